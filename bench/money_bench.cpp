// Per-call cost of the tenge reader and of a line's value, against the plain integer reader and
// a plain 64-bit multiply in the same run.
#include <benchmark/benchmark.h>

#include "core/base/text.h"
#include "core/money/money.h"

namespace {

void BM_ParseTenge(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(money::ParseTenge(" 1234.50 "));
}
BENCHMARK(BM_ParseTenge);

void BM_ParseIntBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::ParseInt("123450"));
}
BENCHMARK(BM_ParseIntBaseline);

void BM_Extend(benchmark::State& state) {
  money::Amount price(12345);
  money::Qty qty(500);
  for (auto _ : state) {
    benchmark::DoNotOptimize(price);
    benchmark::DoNotOptimize(qty);
    benchmark::DoNotOptimize(money::Extend(price, qty));
  }
}
BENCHMARK(BM_Extend);

void BM_ExtendBaseline(benchmark::State& state) {
  int64_t price = 12345, qty = 500;
  for (auto _ : state) {
    benchmark::DoNotOptimize(price);
    benchmark::DoNotOptimize(qty);
    benchmark::DoNotOptimize((price * qty + 500) / 1000);
  }
}
BENCHMARK(BM_ExtendBaseline);

void BM_AmountString(benchmark::State& state) {
  money::Amount a(150050);
  for (auto _ : state) benchmark::DoNotOptimize(a.String());
}
BENCHMARK(BM_AmountString);

}  // namespace
