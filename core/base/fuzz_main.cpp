#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/fuzz.h"

namespace {

// The input being run, written to crash-input.bin when the target aborts so it can be replayed
// (pass the file as a seed).
const std::string* current_input = nullptr;

void SaveCrash(int sig) {
  if (current_input) {
    int fd = open("crash-input.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ssize_t ignored = write(fd, current_input->data(), current_input->size());
      (void)ignored;
      close(fd);
    }
    const char note[] = "fuzz: the failing input is in crash-input.bin\n";
    ssize_t ignored = write(2, note, sizeof(note) - 1);
    (void)ignored;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Mutate(std::string s, std::mt19937_64& rng, const base::FuzzSeeds& seeds) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < steps; ++k) {
    switch (rng() % 8) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 2:
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), static_cast<char>(rng()));
        break;
      case 3:
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<size_t>(8, s.size() - at)));
        }
        break;
      case 4:
        if (!seeds.words.empty()) s.insert(pick(s.size() + 1), seeds.words[pick(seeds.words.size())]);
        break;
      case 5:
        if (!seeds.inputs.empty()) {
          const std::string& other = seeds.inputs[pick(seeds.inputs.size())];
          size_t cut = pick(s.size() + 1);
          size_t from = pick(other.size() + 1);
          s = s.substr(0, cut) + other.substr(from);
        }
        break;
      case 6: {
        static const char kSpecial[] = {'\0', '\x1d', '"', '\\', '.', '-', '+', '0', '9', '\xff', '\xd0', ' '};
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), kSpecial[pick(sizeof(kSpecial))]);
        break;
      }
      default:
        if (s.size() > 1) {
          size_t a = pick(s.size()), b = pick(s.size());
          std::swap(s[a], s[b]);
        }
    }
  }
  if (s.size() > 4096) s.resize(4096);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  uint64_t seed = std::random_device{}();
  base::FuzzSeeds seeds;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::stod(arg.substr(10));
    } else if (arg.rfind("--seed=", 0) == 0) {
      seed = std::stoull(arg.substr(7));
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg)) seeds.inputs.push_back(ReadFile(e.path()));
    } else {
      seeds.inputs.push_back(ReadFile(arg));
    }
  }
  if (LaneFuzzSeeds) LaneFuzzSeeds(&seeds);
  if (seeds.inputs.empty()) seeds.inputs.push_back("");
  std::printf("fuzz: seed %llu, %zu seed inputs, %.0f s\n", static_cast<unsigned long long>(seed), seeds.inputs.size(),
              seconds);
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  signal(SIGABRT, SaveCrash);
  signal(SIGSEGV, SaveCrash);
  for (const std::string& s : seeds.inputs) {
    current_input = &s;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  std::vector<std::string> pool = seeds.inputs;
  while (std::chrono::steady_clock::now() < until) {
    for (int k = 0; k < 256; ++k, ++runs) {
      std::string input = Mutate(pool[rng() % pool.size()], rng, seeds);
      current_input = &input;
      LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      // Keep some mutants so later rounds go deeper than one step from the seeds.
      current_input = nullptr;
      if (rng() % 64 == 0) {
        if (pool.size() < 512)
          pool.push_back(std::move(input));
        else
          pool[rng() % pool.size()] = std::move(input);
      }
    }
  }
  std::printf("fuzz: %llu runs, no finding\n", static_cast<unsigned long long>(runs));
  return 0;
}
