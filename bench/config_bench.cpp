// PIN verification at the lane's parameters (Argon2id, m=65536 KiB, t=3, p=2) against the
// reference library's own verify of the same hash in its "$argon2id$..." form, in the same run:
// each iteration runs one of each, alternating (bench::Compare). Counters: "ours_us" and
// "argon2_verify_us" are the mean time of one verification, "ratio" is ours divided by the
// library's; "ours_peak_MiB" and "bare_peak_MiB" are the peak resident set of a child process
// that did one verification.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/compare.h"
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

  bool failed = false;
  bench::Compare(
      state, "argon2_verify", [&] { failed = failed || !run_ours(); }, [&] { failed = failed || !run_bare(); });
  if (failed) {
    state.SkipWithError("a verification failed");
    return;
  }
  state.counters["ours_peak_MiB"] = ChildPeakMiB(run_ours);
  state.counters["bare_peak_MiB"] = ChildPeakMiB(run_bare);
}
BENCHMARK(BM_VerifyPIN)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
