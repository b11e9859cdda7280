// Benchmark helper: times an operation and its raw baseline alternately in one loop, so both see
// the same machine state, and reports their means and ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// As Compare below, with prepare() run before each iteration outside both timings (a basket
// restarted every so many scans, say).
template <typename Prepare, typename Ours, typename Baseline>
void CompareAfter(benchmark::State& state, std::string_view baseline_name, Prepare prepare, Ours ours,
                  Baseline baseline, size_t bytes = 0) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_total{}, baseline_total{};
  for (auto _ : state) {
    prepare();
    auto t0 = Clock::now();
    ours();
    auto t1 = Clock::now();
    baseline();
    auto t2 = Clock::now();
    ours_total += t1 - t0;
    baseline_total += t2 - t1;
  }
  auto n = static_cast<double>(state.iterations());
  double ours_us = std::chrono::duration<double, std::micro>(ours_total).count() / n;
  double baseline_us = std::chrono::duration<double, std::micro>(baseline_total).count() / n;
  state.counters["ours_us"] = ours_us;
  state.counters[std::string(baseline_name) + "_us"] = baseline_us;
  state.counters["ratio"] = ours_us / baseline_us;
  if (bytes > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// Runs ours() then baseline() once per iteration; counters ours_us, <baseline>_us (the
// baseline's mean, its column named for what it really is: "boost_json", "sqlite", "libsodium",
// "handwritten") and ratio = ours / baseline. bytes, when set, is the input size of one call.
template <typename Ours, typename Baseline>
void Compare(benchmark::State& state, std::string_view baseline_name, Ours ours, Baseline baseline, size_t bytes = 0) {
  CompareAfter(
      state, baseline_name, [] {}, std::move(ours), std::move(baseline), bytes);
}

// As above with the column "baseline_us", for a caller that has not named its baseline yet.
template <typename Ours, typename Baseline>
void Compare(benchmark::State& state, Ours ours, Baseline baseline, size_t bytes = 0) {
  Compare(state, "baseline", std::move(ours), std::move(baseline), bytes);
}

// As Compare, for operations with set-up or tidying of their own (a process started and stopped):
// ours() and baseline() each return the time of just the part measured. Adds the medians and
// 95th percentiles of both (ours_p50_us, ours_p95_us, <baseline>_p50_us, <baseline>_p95_us).
template <typename Ours, typename Baseline>
void CompareMeasured(benchmark::State& state, std::string_view baseline_name, Ours ours, Baseline baseline) {
  using Us = std::chrono::duration<double, std::micro>;
  std::vector<double> ours_us, baseline_us;
  for (auto _ : state) {
    ours_us.push_back(std::chrono::duration_cast<Us>(ours()).count());
    baseline_us.push_back(std::chrono::duration_cast<Us>(baseline()).count());
  }
  auto mean = [](const std::vector<double>& v) {
    double total = 0;
    for (double x : v) total += x;
    return v.empty() ? 0 : total / static_cast<double>(v.size());
  };
  auto percentile = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
  };
  state.counters["ours_us"] = mean(ours_us);
  const std::string column(baseline_name);
  state.counters[column + "_us"] = mean(baseline_us);
  state.counters["ratio"] = mean(ours_us) / mean(baseline_us);
  state.counters["ours_p50_us"] = percentile(ours_us, 0.5);
  state.counters["ours_p95_us"] = percentile(ours_us, 0.95);
  state.counters[column + "_p50_us"] = percentile(baseline_us, 0.5);
  state.counters[column + "_p95_us"] = percentile(baseline_us, 0.95);
}

}  // namespace bench
