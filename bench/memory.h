// Benchmark helper: the peak resident memory of one piece of work, measured in a fresh child
// process (the high-water mark, reset before the work, less the resident size before it), so
// that no run inherits another's heap; and the same for an operation and its raw baseline side
// by side, reported as counters with their ratio.
#pragma once

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long StatusKiB(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') value = std::strtol(line + len + 1, nullptr, 10);
  }
  std::fclose(f);
  return value;
}

struct Peak {
  double peak = 0;  // bytes the work added at its highest
  double held = 0;  // bytes still resident when it returned
};

// Runs work once in a child process and measures its memory there.
inline Peak MeasureInChild(const std::function<void()>& work) {
  malloc_trim(0);
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* reset = std::fopen("/proc/self/clear_refs", "w");  // "5" resets the high-water mark
    if (reset != nullptr) {
      std::fputs("5", reset);
      std::fclose(reset);
    }
    long before = StatusKiB("VmRSS");
    work();
    long after = StatusKiB("VmRSS");
    long high = StatusKiB("VmHWM");
    Peak p{static_cast<double>(high - before) * 1024, static_cast<double>(after - before) * 1024};
    if (write(fds[1], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Peak p;
  if (read(fds[0], &p, sizeof p) != static_cast<ssize_t>(sizeof p)) std::abort();
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return p;
}

// The peaks of ours() and baseline(), each in a child of its own, as counters ours_peak_MiB,
// <baseline>_peak_MiB and peak_ratio = ours / baseline. The loop runs once per iteration.
inline void ComparePeak(benchmark::State& state, std::string_view baseline_name, const std::function<void()>& ours,
                        const std::function<void()>& baseline) {
  Peak mine, theirs;
  for (auto _ : state) {
    mine = MeasureInChild(ours);
    theirs = MeasureInChild(baseline);
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["ours_peak_MiB"] = mine.peak / kMiB;
  state.counters[std::string(baseline_name) + "_peak_MiB"] = theirs.peak / kMiB;
  state.counters["peak_ratio"] = theirs.peak > 0 ? mine.peak / theirs.peak : 0;
}

}  // namespace bench
