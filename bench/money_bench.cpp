// Per-call cost of the tenge reader and of a line's value, against the plain integer reader and
// a plain 64-bit multiply in the same run, and of an amount's text against snprintf's.
// Each iteration times a batch of calls, so the clock's own cost stays out of the figures.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>

#include "bench/compare.h"
#include "core/base/text.h"
#include "core/money/money.h"

namespace {

constexpr int kBatch = 1000;

template <typename F>
auto Batch(F f) {
  return [f] {
    for (int i = 0; i < kBatch; ++i) f();
  };
}

void BM_ParseTenge(benchmark::State& state) {
  bench::Compare(state, "parse_int", Batch([] { benchmark::DoNotOptimize(money::ParseTenge(" 1234.50 ")); }),
                 Batch([] { benchmark::DoNotOptimize(base::ParseInt("123450")); }));
}
BENCHMARK(BM_ParseTenge);

void BM_Extend(benchmark::State& state) {
  money::Amount price(12345);
  money::Qty qty(500);
  int64_t raw_price = 12345, raw_qty = 500;
  bench::Compare(state, "multiply", Batch([&] {
                   benchmark::DoNotOptimize(price);
                   benchmark::DoNotOptimize(qty);
                   benchmark::DoNotOptimize(money::Extend(price, qty));
                 }),
                 Batch([&] {
                   benchmark::DoNotOptimize(raw_price);
                   benchmark::DoNotOptimize(raw_qty);
                   benchmark::DoNotOptimize((raw_price * raw_qty + 500) / 1000);
                 }));
}
BENCHMARK(BM_Extend);

void BM_AmountString(benchmark::State& state) {
  money::Amount a(150050);
  int64_t raw = 150050;
  bench::Compare(state, "snprintf", Batch([&] { benchmark::DoNotOptimize(a.String()); }), Batch([&] {
                   benchmark::DoNotOptimize(raw);
                   char buf[32];
                   std::snprintf(buf, sizeof buf, "%" PRId64 ".%02" PRId64, raw / 100, raw % 100);
                   std::string s(buf);
                   benchmark::DoNotOptimize(s);
                 }));
}
BENCHMARK(BM_AmountString);

}  // namespace
