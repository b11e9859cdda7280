// Per-call cost of the scanning path's barcode work: marking-code parsing and GTIN
// normalisation, each against a raw baseline in the same run (a plain scan over the same
// bytes doing the least work that could give the answer), and label decoding.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/catalog/embedded.h"
#include "core/catalog/gtin.h"
#include "core/catalog/marking.h"

namespace {

const std::string kMarking =
    "]d20104006381333931"
    "21sN7-x'Q5mZ1ab"
    "\x1D"
    "8005000250"
    "\x1D"
    "93dGhK";
const std::string kEAN13 = "4006381333931";
const std::string kShort = "1234565";

void BM_ParseMarking(benchmark::State& state) {
  catalog::MarkingParser parser;
  for (auto _ : state) benchmark::DoNotOptimize(parser.Parse(kMarking));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMarking);

// Baseline: skip the prefix, take the 14 GTIN digits and the serial up to the separator into
// strings, with no table, no map and no checks.
void BM_ParseMarkingBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view s = kMarking;
    s.remove_prefix(3);
    std::string gtin(s.substr(2, 14));
    size_t end = s.find('\x1D', 18);
    std::string serial(s.substr(18, end - 18));
    benchmark::DoNotOptimize(gtin);
    benchmark::DoNotOptimize(serial);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseMarkingBaseline);

void BM_Normalize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(catalog::Normalize(kEAN13));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Normalize);

void BM_NormalizeLenientRepair(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(catalog::NormalizeLenient(kShort));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeLenientRepair);

// Baseline: a plain digit check and check-digit loop, then the 14-character copy.
void BM_NormalizeBaseline(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view code = kEAN13;
    benchmark::DoNotOptimize(code);
    bool ok = true;
    int sum = 0, weight = 3;
    for (size_t i = code.size() - 1; i-- > 0;) {
      char c = code[i];
      ok = ok && c >= '0' && c <= '9';
      sum += (c - '0') * weight;
      weight = 4 - weight;
    }
    ok = ok && code.back() - '0' == (10 - sum % 10) % 10;
    std::string gtin(14 - code.size(), '0');
    gtin += code;
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(gtin);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeBaseline);

void BM_DecodeLabel(benchmark::State& state) {
  catalog::EmbeddedSet set{{
      {"weight-22", "22IIIIIVVVVVC", catalog::ValueKind::kWeightGrams},
      {"price-21", "21IIIIIVVVVVC", catalog::ValueKind::kPriceTenge},
  }};
  for (auto _ : state) benchmark::DoNotOptimize(set.Decode("2100042009905"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeLabel);

}  // namespace
