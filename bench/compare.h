// Benchmark helper: times an operation and its raw baseline alternately in one loop, so both see
// the same machine state, and reports their means and ratio as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace bench {

// Runs ours() then baseline() once per iteration; counters ours_us, boost_us (the baseline's
// mean, named for the library most baselines here call) and ratio = ours / baseline. bytes, when
// set, is the input size of one call.
template <typename Ours, typename Baseline>
void Compare(benchmark::State& state, Ours ours, Baseline baseline, size_t bytes = 0) {
  using Clock = std::chrono::steady_clock;
  Clock::duration ours_total{}, baseline_total{};
  for (auto _ : state) {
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
  state.counters["boost_us"] = baseline_us;
  state.counters["ratio"] = ours_us / baseline_us;
  if (bytes > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace bench
