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

struct Product {
  std::string sku;
  std::string name;
  int64_t price = 0;
  std::vector<std::string> barcodes;
  bool weighed = false;
};

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Product& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Product& p) {
    r.Read("sku", p.sku)
        .Read("name", p.name)
        .Read("price", p.price)
        .Read("barcodes", p.barcodes)
        .Read("weighed", p.weighed);
  });
}

void BM_DecodeStrict(benchmark::State& state) {
  std::string text = base::EncodeJSON(Document());
  for (auto _ : state) {
    auto v = base::ParseJSON(text);
    base::ObjectReader doc(*v, base::DecodeMode::kStrict);
    int64_t version = 0;
    std::vector<Product> products;
    doc.Read("version", version).Read("products", products);
    benchmark::DoNotOptimize(doc.Finish());
    benchmark::DoNotOptimize(products.data());
  }
}
BENCHMARK(BM_DecodeStrict);

void BM_ParseBoostBaseline(benchmark::State& state) {
  std::string text = base::EncodeJSON(Document());
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::parse(text));
}
BENCHMARK(BM_ParseBoostBaseline);

}  // namespace
