// The journal's text of a 20-, 100- and 400-event log (EncodeLog, which writes it straight from
// the events) against Boost.JSON's serializer writing the same log from a value tree built
// beforehand. The two alternate in one benchmark; "ours_us" and "boost_us" are the mean time of
// one call and "ratio" is ours divided by Boost's. "tree_us" is building the tree and writing it
// with base::MustEncodeJSON, the way the text was made before EncodeLog wrote it directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/basket_log.h"
#include "core/basket/event.h"

namespace {

namespace json = base::json;

void BM_EncodeLog_vs_BoostSerialize(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto events = bench::SaleLog(static_cast<int>(state.range(0)));
  const json::value tree = basket::LogJSON(events);
  if (basket::EncodeLog(events) != base::MustEncodeJSON(tree)) {
    std::fprintf(stderr, "EncodeLog and the tree's text differ\n");
    std::abort();
  }
  Clock::duration ours_total{}, boost_total{}, tree_total{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string ours = basket::EncodeLog(events);
    benchmark::DoNotOptimize(ours);
    auto t1 = Clock::now();
    std::string theirs = json::serialize(tree);
    benchmark::DoNotOptimize(theirs);
    auto t2 = Clock::now();
    std::string built = base::MustEncodeJSON(basket::LogJSON(events));
    benchmark::DoNotOptimize(built);
    auto t3 = Clock::now();
    ours_total += t1 - t0;
    boost_total += t2 - t1;
    tree_total += t3 - t2;
  }
  auto n = static_cast<double>(state.iterations());
  double ours_us = std::chrono::duration<double, std::micro>(ours_total).count() / n;
  double boost_us = std::chrono::duration<double, std::micro>(boost_total).count() / n;
  state.counters["ours_us"] = ours_us;
  state.counters["boost_us"] = boost_us;
  state.counters["ratio"] = ours_us / boost_us;
  state.counters["tree_us"] = std::chrono::duration<double, std::micro>(tree_total).count() / n;
  state.counters["bytes"] = static_cast<double>(basket::EncodeLog(events).size());
}
BENCHMARK(BM_EncodeLog_vs_BoostSerialize)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
