// Per-call cost of the scanning path's barcode work: marking-code parsing and GTIN
// normalisation, each against a raw baseline in the same run (a plain scan over the same
// bytes doing the least work that could give the answer), and label
// decoding against a plain prefix check and digit read, each through bench::Compare.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "bench/compare.h"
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

constexpr int kBatch = 1000;

template <typename F>
auto Batch(F f) {
  return [f] {
    for (int i = 0; i < kBatch; ++i) f();
  };
}

// Baseline: skip the prefix, take the 14 GTIN digits and the serial up to the separator into
// strings, with no table, no map and no checks.
void MarkingBaseline() {
  std::string_view s = kMarking;
  benchmark::DoNotOptimize(s);
  s.remove_prefix(3);
  std::string gtin(s.substr(2, 14));
  size_t end = s.find('\x1D', 18);
  std::string serial(s.substr(18, end - 18));
  benchmark::DoNotOptimize(gtin);
  benchmark::DoNotOptimize(serial);
}

// Baseline: a plain digit check and check-digit loop, then the 14-character copy.
void NormalizeBaseline() {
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

void BM_ParseMarking(benchmark::State& state) {
  catalog::MarkingParser parser;
  bench::Compare(state, "plain_scan", Batch([&] { benchmark::DoNotOptimize(parser.Parse(kMarking)); }),
                 Batch(MarkingBaseline));
}
BENCHMARK(BM_ParseMarking);

void BM_Normalize(benchmark::State& state) {
  bench::Compare(state, "check_digit_loop", Batch([] { benchmark::DoNotOptimize(catalog::Normalize(kEAN13)); }),
                 Batch(NormalizeBaseline));
}
BENCHMARK(BM_Normalize);

// A repair (a short code padded) against the same plain check of a whole code.
void BM_NormalizeLenientRepair(benchmark::State& state) {
  bench::Compare(state, "check_digit_loop", Batch([] { benchmark::DoNotOptimize(catalog::NormalizeLenient(kShort)); }),
                 Batch(NormalizeBaseline));
}
BENCHMARK(BM_NormalizeLenientRepair);

// Baseline: the prefix compared and the value's five digits summed into a number, with no
// template table and no check digit.
void LabelBaseline() {
  std::string_view code = "2100042009905";
  benchmark::DoNotOptimize(code);
  int value = 0;
  if (code.substr(0, 2) == "21")
    for (char c : code.substr(7, 5)) value = value * 10 + (c - '0');
  benchmark::DoNotOptimize(value);
}

void BM_DecodeLabel(benchmark::State& state) {
  catalog::EmbeddedSet set{{
      {"weight-22", "22IIIIIVVVVVC", catalog::ValueKind::kWeightGrams},
      {"price-21", "21IIIIIVVVVVC", catalog::ValueKind::kPriceTenge},
  }};
  bench::Compare(state, "prefix_and_digits", Batch([&] { benchmark::DoNotOptimize(set.Decode("2100042009905")); }),
                 Batch(LabelBaseline));
}
BENCHMARK(BM_DecodeLabel);

}  // namespace
