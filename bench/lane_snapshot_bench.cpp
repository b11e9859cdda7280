// Building and encoding the customer-screen document of a 25-line and a 200-line basket (the
// rule evaluation, the catalogue's name look-ups, every line and the JSON text), beside its
// baseline in the same run: the journal write that precedes every such document, the database's
// Append of the same basket's event log to a real SQLite file in a temporary folder. After the
// table the ratio of each pair is printed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "bench/lane_catalog.h"
#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/store/db.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace {

namespace fs = std::filesystem;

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

void BM_Snapshot(benchmark::State& state) {
  Lane lane = OpenLane(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = lane::EncodeSnapshot(lane.service->Snapshot());
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Snapshot)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

std::string TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "lane-snapshot-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Baseline: the journal write of the same basket, to a real database file.
void BM_Append(benchmark::State& state) {
  Lane lane = OpenLane(static_cast<int>(state.range(0)));
  const std::vector<basket::Event> events = *lane.store->Journal(lane.transaction_id);
  const std::string dir = TempFolder();
  auto db = store::DB::Open(dir + "/store.db");
  if (!db) std::abort();
  for (auto _ : state) {
    if (!(*db)->Append(lane.transaction_id, events)) std::abort();
  }
  db->reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_Append)->Arg(25)->Arg(200)->Unit(benchmark::kMicrosecond);

// Prints the table as usual, then each BM_Snapshot/n against BM_Append/n.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* n : {"25", "200"}) {
      auto ours = times_.find(std::string("BM_Snapshot/") + n);
      auto base = times_.find(std::string("BM_Append/") + n);
      if (ours == times_.end() || base == times_.end() || base->second <= 0) continue;
      std::printf("Snapshot/%s against the journal Append: %.3fx\n", n, ours->second / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
