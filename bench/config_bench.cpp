// PIN verification at the lane's parameters (Argon2id, m=65536 KiB, t=3, p=2) against the
// reference library's own verify of the same hash in its "$argon2id$..." form, in the same run:
// each iteration runs one of each, alternating. Counters: "ours_ms" and "bare_ms" are the mean
// time of one verification, "ratio" is ours divided by bare; "ours_peak_MiB" and
// "bare_peak_MiB" are the peak resident set of a child process that did one verification.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/config/staff.h"

namespace {

// The peak resident set, in MiB, of a child process that ran fn once; -1 when fn failed.
template <typename F>
double ChildPeakMiB(F fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void BM_VerifyPIN(benchmark::State& state) {
  auto hash = config::HashPIN("5817");
  if (!hash) {
    state.SkipWithError("HashPIN failed");
    return;
  }
  const std::string ours = *hash;
  const std::string bare = "$" + ours;  // the library's encoding begins with "$"
  auto run_ours = [&] { return config::VerifyPIN(ours, "5817"); };
  auto run_bare = [&] { return argon2id_verify(bare.c_str(), "5817", 4) == ARGON2_OK; };

  using Clock = std::chrono::steady_clock;
  Clock::duration ours_total{}, bare_total{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bool a = run_ours();
    auto t1 = Clock::now();
    bool b = run_bare();
    auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("a verification failed");
      return;
    }
    ours_total += t1 - t0;
    bare_total += t2 - t1;
  }
  auto n = static_cast<double>(state.iterations());
  double ours_ms = std::chrono::duration<double, std::milli>(ours_total).count() / n;
  double bare_ms = std::chrono::duration<double, std::milli>(bare_total).count() / n;
  state.counters["ours_ms"] = ours_ms;
  state.counters["bare_ms"] = bare_ms;
  state.counters["ratio"] = ours_ms / bare_ms;
  state.counters["ours_peak_MiB"] = ChildPeakMiB(run_ours);
  state.counters["bare_peak_MiB"] = ChildPeakMiB(run_bare);
}
BENCHMARK(BM_VerifyPIN)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
