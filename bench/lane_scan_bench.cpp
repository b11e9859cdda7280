// One scan at the lane: a product barcode that hits the catalogue, through the whole service
// path (badge look-up, selling gate, label templates, GTIN normalisation and look-up, the basket
// command, the journal write of the whole basket to an in-memory store, the wake-up), against its
// raw baseline, alternating in one loop through bench::Compare: the catalogue look-up of the
// same GTIN alone ("catalog_lookup_us"). Baskets are restarted every 20 scans, outside the
// timing, so the journal stays at a checkout's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "bench/compare.h"
#include "bench/lane_catalog.h"
#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace {

constexpr int kArticles = 10000;
constexpr int kScansPerBasket = 20;

std::string Barcode(int i) {
  std::string body = base::Sprintf("48%010d", i);
  return body + *catalog::CheckDigit(body);
}

std::shared_ptr<products::Catalog> Products() {
  products::File f;
  f.version = 1;
  f.embedded_barcodes = {{"weight-22", "22IIIIIVVVVVC", "weight-grams"}, {"price-21", "21IIIIIVVVVVC", "price-tenge"}};
  for (int i = 0; i < kArticles; ++i) {
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.names = {{"ru", base::Sprintf("Товар %d", i)}};
    p.barcodes = {Barcode(i)};
    p.price = base::Sprintf("%d.%02d", 100 + i % 5000, i % 100);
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

using bench::ProductCatalog;

std::shared_ptr<ProductCatalog> SharedCatalog() {
  static const std::shared_ptr<ProductCatalog> c = std::make_shared<ProductCatalog>(Products());
  return c;
}

std::vector<std::string> Codes() {
  std::vector<std::string> codes;
  for (int i = 0; i < 1024; ++i) codes.push_back(Barcode((i * 7919) % kArticles));
  return codes;
}

// A lane open for business with a fresh basket.
std::unique_ptr<lane::Service> OpenLane() {
  auto store = std::make_shared<lanetest::FakeStore>();
  auto fiscal = std::make_shared<testsupport::FakeFiscal>(base::SystemClock());
  auto terminal = std::make_shared<testsupport::FakeTerminal>(base::SystemClock());
  policy::RuleSet rules{.version = "bench", .location = base::Zone(), .min_age = 18};
  auto service = lane::Service::New("lane-1", rules, SharedCatalog(), terminal, fiscal, store, base::SystemClock());
  service->UseLog(base::DiscardLogger());
  auto badges = std::make_shared<lanetest::FakeBadges>();
  badges->Add("BADGE-1", lane::Staff{.id = "a1", .name = "A"});
  service->UseStaffBarcodes(badges);
  service->SetConnectivity(true, true, "");
  if (!service->OpenShift(base::Context::Background(), "bench") || !service->StartTransaction()) std::abort();
  return service;
}

// Each iteration scans once through the service and looks the same GTIN up in the catalogue.
void BM_ScanGTIN(benchmark::State& state) {
  const std::vector<std::string> codes = Codes();
  std::vector<catalog::GTIN> gtins;
  for (const std::string& code : codes) gtins.push_back(*catalog::Normalize(code));
  std::shared_ptr<ProductCatalog> c = SharedCatalog();
  std::unique_ptr<lane::Service> service = OpenLane();
  size_t n = 0;
  size_t looked_up = 0;
  bench::CompareAfter(
      state, "catalog_lookup",
      [&] {
        if (n % kScansPerBasket == 0 && n > 0) service = OpenLane();
      },
      [&] {
        base::Status scanned = service->Scan(codes[n++ & 1023], "ean13", base::Time{}, "ui");
        if (!scanned) state.SkipWithError(scanned.error().Message().c_str());
      },
      [&] {
        auto item = c->ByGTIN(gtins[looked_up++ & 1023]);
        benchmark::DoNotOptimize(item);
      });
}
BENCHMARK(BM_ScanGTIN);

}  // namespace
