// Building and encoding the customer-screen document of a 25-line and a 200-line basket (the
// rule evaluation, the catalogue's name look-ups, every line and the JSON text), against its
// baseline alternating in one loop through bench::Compare: the journal write that precedes every
// such document, the database's Append of the same basket's event log to a real SQLite file in a
// temporary folder ("sqlite_append_us").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "bench/compare.h"
#include "bench/lane_catalog.h"
#include "core/base/format.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/store/db.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace {

constexpr int kArticles = 1000;

std::string Barcode(int i) {
  std::string body = base::Sprintf("48%010d", i);
  return body + *catalog::CheckDigit(body);
}

std::shared_ptr<products::Catalog> Products() {
  products::File f;
  f.version = 1;
  for (int i = 0; i < kArticles; ++i) {
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.names = {{"ru", base::Sprintf("Товар «%d» с длинным названием", i)}, {"kk", base::Sprintf("Тауар %d", i)}};
    p.barcodes = {Barcode(i)};
    p.price = base::Sprintf("%d.%02d", 100 + i % 5000, i % 100);
    p.vat = i % 3 == 0 ? "0" : "16";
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

struct Lane {
  std::shared_ptr<lanetest::FakeStore> store{};
  std::unique_ptr<lane::Service> service{};
  std::string transaction_id{};
};

// A lane open for business whose basket holds lines distinct articles, in Kazakh.
Lane OpenLane(int lines) {
  static const std::shared_ptr<ProductCatalog> catalog = std::make_shared<ProductCatalog>(Products());
  Lane lane{.store = std::make_shared<lanetest::FakeStore>()};
  auto fiscal = std::make_shared<testsupport::FakeFiscal>(base::SystemClock());
  auto terminal = std::make_shared<testsupport::FakeTerminal>(base::SystemClock());
  policy::RuleSet rules{.version = "bench", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
  rules.categories = {{.id = "alcohol", .bit = policy::kAlcoholStrong, .names = {{"ru", "Алкоголь"}}, .min_age = 21}};
  lane.service = lane::Service::New("lane-1", rules, catalog, terminal, fiscal, lane.store, base::SystemClock());
  lane.service->UseLog(base::DiscardLogger());
  lane.service->UpdateSettings([](lane::Settings& s) {
    s.store_name = "Магазин";
    s.languages = {"kk", "ru", "en"};
    s.theme = {{"--accent", "#0a7"}, {"--bg", "#fff"}};
  });
  lane.service->SetConnectivity(true, true, "");
  if (!lane.service->OpenShift(base::Context::Background(), "bench") || !lane.service->StartTransaction() ||
      !lane.service->SelectLanguage("kk")) {
    std::abort();
  }
  for (int i = 0; i < lines; ++i) {
    if (!lane.service->Scan(Barcode((i * 7919) % kArticles), "ean13", base::Time{}, "ui")) std::abort();
  }
  lane.transaction_id = lane.service->Snapshot().transaction_id;
  if (lane.service->Snapshot().lines.size() != static_cast<size_t>(lines)) std::abort();
  return lane;
}

// Each iteration builds and encodes the document, then appends the basket's log to the database.
void BM_Snapshot(benchmark::State& state) {
  Lane lane = OpenLane(static_cast<int>(state.range(0)));
  const std::vector<basket::Event> events = *lane.store->Journal(lane.transaction_id);
  base::TempDir dir("lane-snapshot-bench");
  auto db = store::DB::Open(dir.File("store.db"), base::SystemClock());
  if (!db) std::abort();
  const size_t bytes = lane::EncodeSnapshot(lane.service->Snapshot()).size();
  bench::Compare(
      state, "sqlite_append", [&] { benchmark::DoNotOptimize(lane::EncodeSnapshot(lane.service->Snapshot())); },
      [&] {
        if (!(*db)->Append(lane.transaction_id, events)) std::abort();
      },
      bytes);
}
BENCHMARK(BM_Snapshot)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
