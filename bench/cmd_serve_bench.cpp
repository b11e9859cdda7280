// The lane program started and stopped as a process, against the floors of each.
//
// BM_StartToReady/N: from starting the program on a base whose database holds N articles to its
// "lane ready" line; the floor is the work no start can skip, in this process: opening the
// database, loading the stored configuration and building the catalogue from its rows.
// BM_StopToExit: from SIGTERM to the exit of a lane that is ready (the HTTP shutdown, the tasks
// joined, the audit journal, database and log closed), 20 runs; the floor is the same lane
// ended by SIGKILL, which is the system's part of any ending. Both report means, medians and
// 95th percentiles; ratio is ours against the floor.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/startup.h"
#include "bench/compare.h"
#include "core/base/format.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

class QuietConsole final : public cmd::Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
  void ReadByte() override {}
};

template <typename T>
T Must(base::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().Message().c_str());
    std::abort();
  }
  return std::move(*result);
}

void Must(const base::Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().Message().c_str());
    std::abort();
  }
}

std::vector<products::Product> Articles(int n) {
  std::vector<products::Product> out;
  for (int i = 0; i < n; ++i) {
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.names = {{"ru", base::Sprintf("Молоко 2,5%% %d мл", 100 + i % 900)},
               {"kk", base::Sprintf("Сүт 2,5%% %d мл", 100 + i % 900)}};
    std::string body = base::Sprintf("48%010d", i);
    p.barcodes = {body + *catalog::CheckDigit(body)};
    p.price = base::Sprintf("%d.%02d", 100 + i % 5000, i % 100);
    p.vat = "16";
    p.unit = i % 9 == 0 ? "kg" : "piece";
    p.group = i % 2 == 0 ? "Молочное" : "Бакалея";
    p.in_picker = i % 10 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

// A base whose database holds n articles and the stored configuration of a lane set up.
void Prepare(const std::string& dir, int n) {
  QuietConsole console;
  cmd::Options options;
  options.dir = dir;
  options.no_setup = true;
  {
    cmd::Process p(options, console);
    for (const cmd::Step& step :
         std::vector<cmd::Step>{&cmd::Process::OpenWorkingDirectory, &cmd::Process::OpenDatabase}) {
      Must(step(p));
    }
    Must(p.db->ReplaceAll(Articles(n), products::Sample().embedded_barcodes));
    p.Close();
  }
}

std::string FreeAddress() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    std::abort();
  }
  ::close(s);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// The program on a base, its standard error read until "lane ready".
class Lane {
 public:
  explicit Lane(const std::string& dir) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) std::abort();
    const int quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, quiet, 0);
    posix_spawn_file_actions_adddup2(&actions, quiet, 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args{LANE_PROGRAM, "-dir", dir, "-no-setup", "-no-browser", "-addr", FreeAddress()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = Clock::now();
    if (::posix_spawn(&pid_, LANE_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    ::close(quiet);
    err_ = err[0];
  }
  ~Lane() { ::close(err_); }

  // The time from the start to "lane ready".
  Clock::duration Ready() {
    std::string text;
    char buffer[4096];
    while (text.find("msg=\"lane ready\"") == std::string::npos) {
      const ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n <= 0) {
        std::fprintf(stderr, "the lane ended before it was ready:\n%s\n", text.c_str());
        std::abort();
      }
      text.append(buffer, static_cast<size_t>(n));
    }
    return Clock::now() - started_;
  }

  // The time from the signal to the end of the process.
  Clock::duration Stop(int signo) {
    const auto sent = Clock::now();
    ::kill(pid_, signo);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) std::abort();
    const auto ended = Clock::now();
    if (signo == SIGTERM && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      std::fprintf(stderr, "the lane did not stop in order (status %d)\n", status);
      std::abort();
    }
    return ended - sent;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  Clock::time_point started_;
};

// What every start has to do in some form: open the database, read the configuration, build the
// catalogue from the stored rows.
Clock::duration Floor(const std::string& dir) {
  const auto began = Clock::now();
  auto db = Must(store::DB::Open(dir + "/data/store.db"));
  db->UseProtector(config::NewKeyFileProtector(dir + "/secret.key"));
  const config::Config cfg = *Must(db->LoadConfig());
  const std::vector<products::Product> rows = Must(db->Products());
  const std::vector<products::EmbeddedBarcode> templates = Must(db->EmbeddedBarcodes());
  benchmark::DoNotOptimize(Must(products::FromRows(rows, templates, cmd::CategoriesOf(cfg), base::SystemClock())));
  Must(db->Close());
  return Clock::now() - began;
}

void BM_StartToReady(benchmark::State& state) {
  base::TempDir dir("cmd-serve-bench");
  Prepare(dir.Path(), static_cast<int>(state.range(0)));
  bench::CompareMeasured(
      state, "open_and_build",
      [&] {
        Lane lane(dir.Path());
        const Clock::duration ready = lane.Ready();
        lane.Stop(SIGTERM);
        return ready;
      },
      [&] { return Floor(dir.Path()); });
  state.counters["articles"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_StartToReady)->Arg(0)->Arg(10000)->Arg(50000)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_StopToExit(benchmark::State& state) {
  base::TempDir dir("cmd-serve-bench");
  Prepare(dir.Path(), 0);
  bench::CompareMeasured(
      state, "sigkill_floor",
      [&] {
        Lane lane(dir.Path());
        lane.Ready();
        return lane.Stop(SIGTERM);
      },
      [&] {
        Lane lane(dir.Path());
        lane.Ready();
        return lane.Stop(SIGKILL);
      });
}
BENCHMARK(BM_StopToExit)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
