// Benchmark helper: times an operation and its raw baseline alternately in one loop, so both see
// the same machine state, and reports their means and ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace bench
