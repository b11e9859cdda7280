// JSON encoding and decoding of a 1,000-element document: our writer and reader against
// Boost.JSON's own serializer and parser in the same run.
#include <benchmark/benchmark.h>

#include "core/base/json.h"

namespace {

base::json::value Document() {
  base::json::array items;
  for (int i = 0; i < 1000; ++i) {
    base::json::object o;
    o["sku"] = "SKU-" + std::to_string(i);
    o["name"] = "Молоко 2,5% <" + std::to_string(i) + ">";
    o["price"] = 45000 + i;
    o["barcodes"] = base::json::array{"4870000000" + std::to_string(1000 + i)};
    o["weighed"] = i % 3 == 0;
    items.push_back(std::move(o));
  }
  return base::json::object{{"version", 1}, {"products", std::move(items)}};
}

void BM_EncodeJSON(benchmark::State& state) {
  auto doc = Document();
  for (auto _ : state) benchmark::DoNotOptimize(base::EncodeJSON(doc));
}
BENCHMARK(BM_EncodeJSON);

void BM_EncodeBoostBaseline(benchmark::State& state) {
  auto doc = Document();
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(doc));
}
BENCHMARK(BM_EncodeBoostBaseline);

void BM_DecodeStrict(benchmark::State& state) {
  std::string text = base::EncodeJSON(Document());
  for (auto _ : state) {
    auto v = base::ParseJSON(text);
    int64_t sum = 0;
    base::ObjectReader doc(*v, base::DecodeMode::kStrict);
    int64_t version = 0;
    doc.Read("version", version).Array("products", [&](const base::json::value& e, const std::string& path) {
      base::ObjectReader r(e, base::DecodeMode::kStrict, path);
      std::string sku, name;
      int64_t price = 0;
      bool weighed = false;
      std::vector<std::string> barcodes;
      r.Read("sku", sku).Read("name", name).Read("price", price).Read("barcodes", barcodes).Read("weighed", weighed);
      sum += price;
      return r.Finish();
    });
    benchmark::DoNotOptimize(doc.Finish());
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_DecodeStrict);

void BM_ParseBoostBaseline(benchmark::State& state) {
  std::string text = base::EncodeJSON(Document());
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
}
BENCHMARK(BM_ParseBoostBaseline);

}  // namespace
