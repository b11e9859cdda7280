// A 100 MiB release downloaded on loopback through the update checker (the signed manifest, the
// web source streaming the file through the file, the SHA-256 and the counter in one pass, the
// flush to the disk and the rename) beside sha256sum reading the same 100 MiB file, alternately
// in one run through bench::Compare. Counters: "ours_us" and "sha256sum_us" are the mean time of
// one of each, "ratio" ours divided by sha256sum, "ours_MiB_per_s" the download's throughput,
// and "rss_growth_MiB" how far this process's peak resident memory rose over its start: the
// download never holds the file, so it stays near zero. The download site runs in a child
// process, so its copy of the file is not counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/release/publisher.h"
#include "core/update/update.h"

extern char** environ;

namespace {

constexpr size_t kSize = size_t{100} << 20;

// VmRSS or VmHWM of this process, in KiB.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

// The download site in a child process: the manifest and the file, until it is killed.
pid_t StartSite(const std::string& file, const std::string& manifest_json, uint16_t& port) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const std::string body = *base::file::ReadWhole(file, kSize);
    auto server = httptest::Server::Start([&](const httptest::Request& r, const base::Context&) {
      if (r.path == "/orvel/manifest.json") return httptest::JSON(manifest_json);
      return httptest::Answer(200, body);
    });
    const uint16_t p = server->Port();
    if (::write(pipe_fds[1], &p, sizeof p) != sizeof p) ::_exit(1);
    ::close(pipe_fds[1]);
    while (true) ::pause();
  }
  ::close(pipe_fds[1]);
  if (::read(pipe_fds[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(pipe_fds[0]);
  return child;
}

bool Sha256sum(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "sha256sum";
  std::vector<char*> argv{program.data(), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Download100MiB(benchmark::State& state) {
  base::TempDir tmp("update-bench");
  const std::string file = tmp.File("lane-2.8.0");
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(42);
    std::string piece(1 << 20, '\0');
    for (size_t written = 0; written < kSize; written += piece.size()) {
      for (size_t i = 0; i < piece.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(piece.data() + i, &v, 8);
      }
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  const release::Publisher publisher(1);
  release::Manifest manifest;
  manifest.version = "2.8.0";
  manifest.files.push_back({.os = "linux",
                            .arch = "amd64",
                            .name = "lane-2.8.0",
                            .url = "lane-2.8.0",
                            .size = static_cast<int64_t>(kSize),
                            .sha256 = *update::FileSHA256(file)});
  const std::string manifest_json =
      base::MustEncodeJSON(release::SignedJSON(publisher.Sign(base::MustEncodeJSON(release::ManifestJSON(manifest)))));
  uint16_t port = 0;
  const pid_t site = StartSite(file, manifest_json, port);
  if (site <= 0 || port == 0) {
    state.SkipWithError("the download site did not start");
    return;
  }

  update::Checker::Options options;
  options.url = "http://127.0.0.1:" + std::to_string(port) + "/orvel/manifest.json";
  options.dir = tmp.File("updates");
  options.build = {.version = "2.7.2", .os = "linux", .arch = "amd64"};
  options.key = publisher.PublicKey();
  std::shared_ptr<update::Checker> checker = update::Checker::New(options);

  const long rss_before = StatusKiB("VmRSS:");
  bench::Compare(
      state, "sha256sum",
      [&] {
        (void)checker->Forget();
        base::Status checked = checker->CheckAndDownload(base::Context::Background());
        if (!checked) state.SkipWithError(checked.error().Message().c_str());
      },
      [&] {
        if (!Sha256sum(file)) state.SkipWithError("sha256sum failed");
      },
      kSize);
  state.counters["ours_MiB_per_s"] = 100.0 / (state.counters["ours_us"] / 1e6);
  state.counters["rss_growth_MiB"] = static_cast<double>(StatusKiB("VmHWM:") - rss_before) / 1024.0;
  ::kill(site, SIGKILL);
  ::waitpid(site, nullptr, 0);
}
BENCHMARK(BM_Download100MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
