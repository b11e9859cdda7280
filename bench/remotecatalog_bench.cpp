// A 50-line document built at a linked lane: 50 product scans through the lane service into one
// basket and the customer screen's document of it, each look-up asked of a loopback shop server
// answering after an injected latency (0.2 ms, 5 ms), against the same build on the local
// catalogue in the same run (the raw baseline).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/remotecatalog/remotecatalog.h"
#include "bench/compare.h"
#include "bench/lane_catalog.h"
#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/hub/hubtest/fake_shop.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace {

// Products() makes one in-memory catalogue that backs both sides of the comparison: the local lane
// reads it directly, the remote lane through the routes ServeCatalogue puts on the fake shop. Both
// sides run the same Build, so only the catalogue passed in differs. Build opens a new lane each
// time and starts its clock afterwards, so the shift's opening stays out of the figures.
constexpr int kArticles = 500;
constexpr int kLines = 50;

std::string Barcode(int i) {
  std::string body = base::Sprintf("48%010d", i);
  // Twelve digits go in and the check digit makes the thirteenth: 37 gives 480000000037, whose
  // weighted sum is 4 + 24 + 3 + 21 = 52, hence 8.
  return body + *catalog::CheckDigit(body);
}

std::shared_ptr<products::Catalog> Products() {
  products::File f;
  f.version = 1;
  f.embedded_barcodes = {{"weight-22", "22IIIIIVVVVVC", "weight-grams"}};
  for (int i = 0; i < kArticles; ++i) {
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.names = {{"ru", base::Sprintf("Товар %d", i)}};
    p.barcodes = {Barcode(i)};
    p.price = base::Sprintf("%d.%02d", 100 + i, i % 100);
    p.vat = "16";
    p.unit = "piece";
    f.products.push_back(std::move(p));
  }
  auto built = products::New(std::move(f), {}, base::SystemClock());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().Message().c_str());
    std::abort();
  }
  return *built;
}

// The shop server's catalogue over the same products.
void ServeCatalogue(hubtest::FakeShop& shop, std::shared_ptr<products::Catalog> products) {
  // The handler holds its own shared pointer, so the catalogue lives as long as the route does.
  shop.Route("GET /api/v1/catalog/item", [products](const httptest::Request& r) {
    // Skips the five characters of "gtin=", so the code has to be the first parameter. With '&' at
    // 18 the count is 13; without one, npos - 5 stays huge and substr stops at the end.
    const std::string gtin = r.query.substr(5, r.query.find('&') - 5);
    auto item = products->ByGTIN(catalog::GTIN(gtin));
    if (!item) return httptest::JSON(R"({"found":false})");
    base::json::object doc;
    doc["found"] = true;
    doc["item"] = basket::ItemToAddJSON(*item);
    return httptest::JSON(base::MustEncodeJSON(base::json::value(std::move(doc))));
  });
  // Repeats the template given in Products(); change the two together.
  shop.Route("GET /api/v1/catalog/templates",
             httptest::JSON(R"([{"name":"weight-22","pattern":"22IIIIIVVVVVC","value":"weight-grams"}])"));
}

std::unique_ptr<lane::Service> OpenLane(std::shared_ptr<lane::Catalog> catalogue) {
  auto store = std::make_shared<lanetest::FakeStore>();
  auto fiscal = std::make_shared<testsupport::FakeFiscal>(base::SystemClock());
  auto terminal = std::make_shared<testsupport::FakeTerminal>(base::SystemClock());
  policy::RuleSet rules{.version = "bench", .location = base::Zone(), .min_age = 18};
  auto service =
      lane::Service::New("lane-1", rules, std::move(catalogue), terminal, fiscal, store, base::SystemClock());
  service->UseLog(base::DiscardLogger());
  service->SetConnectivity(true, true, "");
  // The transaction starts only once the shift is open.
  if (!service->OpenShift(base::Context::Background(), "bench") || !service->StartTransaction()) std::abort();
  return service;
}

std::chrono::steady_clock::duration Build(std::shared_ptr<lane::Catalog> catalogue) {
  std::unique_ptr<lane::Service> service = OpenLane(std::move(catalogue));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kLines; ++i) {
    // 37 and 500 share no factor, so the 50 scans name 50 different articles (i = 14 gives 518 %
    // 500 = 18), as the line count checked below expects.
    if (!service->Scan(Barcode((i * 37) % kArticles), "ean13", base::Time{}, "ui")) std::abort();
  }
  lane::Snapshot doc = service->Snapshot();
  auto took = std::chrono::steady_clock::now() - t0;
  if (doc.lines.size() != static_cast<size_t>(kLines)) std::abort();
  return took;
}

void BM_DocumentRemoteVersusLocal(benchmark::State& state) {
  std::shared_ptr<products::Catalog> products = Products();
  auto local = std::make_shared<bench::ProductCatalog>(products);
  hubtest::FakeShop shop;
  ServeCatalogue(shop, products);
  // The argument is in microseconds: at 5000, fifty look-ups wait about 250 ms in all.
  shop.Latency(std::chrono::microseconds(state.range(0)));
  std::shared_ptr<hub::Client> client = *hub::Client::New(shop.URL(), "t", "lane-1");
  auto remote = std::make_shared<remotecatalog::Catalog>(client);
  bench::CompareMeasured(
      state, "local", [&] { return Build(remote); }, [&] { return Build(local); });
}
BENCHMARK(BM_DocumentRemoteVersusLocal)->Arg(200)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
