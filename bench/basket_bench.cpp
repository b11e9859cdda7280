// The journal's text of a 20-, 100- and 400-event log (EncodeLog, which writes it straight from
// the events) against Boost.JSON's serializer writing the same log from a value tree built
// beforehand, and against building the tree and writing it with base::MustEncodeJSON (the way the
// text was made before EncodeLog wrote it directly), each pair alternating in one benchmark
// through bench::Compare: "ours_us", "boost_json_us" or "tree_us", and "ratio" ours divided by
// the baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/basket_log.h"
#include "bench/compare.h"
#include "core/basket/event.h"

namespace {

namespace json = base::json;

const std::vector<basket::Event>& Log(int n) {
  static std::map<int, std::vector<basket::Event>> logs;
  auto [it, fresh] = logs.try_emplace(n);
  if (fresh) {
    it->second = bench::SaleLog(n);
    if (basket::EncodeLog(it->second) != base::MustEncodeJSON(basket::LogJSON(it->second))) {
      std::fprintf(stderr, "EncodeLog and the tree's text differ\n");
      std::abort();
    }
  }
  return it->second;
}

void BM_EncodeLog_vs_BoostSerialize(benchmark::State& state) {
  const auto& events = Log(static_cast<int>(state.range(0)));
  const json::value tree = basket::LogJSON(events);
  bench::Compare(
      state, "boost_json", [&] { benchmark::DoNotOptimize(basket::EncodeLog(events)); },
      [&] { benchmark::DoNotOptimize(json::serialize(tree)); }, basket::EncodeLog(events).size());
}
BENCHMARK(BM_EncodeLog_vs_BoostSerialize)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

void BM_EncodeLog_vs_TreeThenEncode(benchmark::State& state) {
  const auto& events = Log(static_cast<int>(state.range(0)));
  bench::Compare(
      state, "tree", [&] { benchmark::DoNotOptimize(basket::EncodeLog(events)); },
      [&] { benchmark::DoNotOptimize(base::MustEncodeJSON(basket::LogJSON(events))); },
      basket::EncodeLog(events).size());
}
BENCHMARK(BM_EncodeLog_vs_TreeThenEncode)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
