// The heartbeat of a 100-line basket with 20 age checks waiting: the look at the lane (the
// screen document and the request list from one hold of the service's mutex), the heartbeat
// built from it and its JSON text, against the baseline alternating in one loop through
// bench::Compare: Boost.JSON's bare serialisation of the finished heartbeat as a tree
// ("boost_json_us"). The aim is well under a millisecond, since the heartbeat runs every second.
// BM_HeartbeatText times the document and its text alone against the same baseline.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/shop/shop.h"
#include "bench/compare.h"
#include "bench/lane_catalog.h"
#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/hub/link.h"
#include "core/products/catalog.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace {

constexpr int kLines = 100;
constexpr int kAgeChecks = 20;  // every fifth article is strong alcohol

std::string Barcode(int i) {
  std::string body = base::Sprintf("48%010d", i);
  return body + *catalog::CheckDigit(body);
}

std::shared_ptr<products::Catalog> Products() {
  products::File f;
  f.version = 1;
  for (int i = 0; i < kLines; ++i) {
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.names = {{"ru", base::Sprintf("Товар «%d» с длинным названием", i)}, {"kk", base::Sprintf("Тауар %d", i)}};
    p.barcodes = {Barcode(i)};
    p.price = base::Sprintf("%d.%02d", 100 + i * 37 % 5000, i % 100);
    p.vat = "16";
    p.unit = "piece";
    if (i % (kLines / kAgeChecks) == 0) p.categories = {"alcohol"};
    f.products.push_back(std::move(p));
  }
  auto built =
      products::New(std::move(f), {{"alcohol", policy::Restriction(policy::kAlcoholStrong)}}, base::SystemClock());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().Message().c_str());
    std::abort();
  }
  return *built;
}

// The lane of the benchmark: the basket and its look.
struct Look {
  std::unique_ptr<lane::Service> svc;
  lane::Snapshot snap;
  std::vector<lane::Request> requests;
};

Look Basket() {
  auto catalog = std::make_shared<bench::ProductCatalog>(Products());
  auto fiscal = std::make_shared<testsupport::FakeFiscal>(base::SystemClock());
  auto terminal = std::make_shared<testsupport::FakeTerminal>(base::SystemClock());
  policy::RuleSet rules{.version = "bench", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
  rules.categories = {{.id = "alcohol", .bit = policy::kAlcoholStrong, .names = {{"ru", "Алкоголь"}}, .min_age = 21}};
  std::unique_ptr<lane::Service> svc = lane::Service::New("lane-1", rules, catalog, terminal, fiscal,
                                                          std::make_shared<lanetest::FakeStore>(), base::SystemClock());
  svc->UseLog(base::DiscardLogger());
  svc->SetConnectivity(true, true, "");
  if (!svc->OpenShift(base::Context::Background(), "bench") || !svc->StartTransaction()) std::abort();
  for (int i = 0; i < kLines; ++i) {
    if (!svc->Scan(Barcode(i), "ean13", base::Time{}, "ui")) std::abort();
  }
  auto [snap, requests] = svc->SnapshotAndRequests();
  if (snap.lines.size() != static_cast<size_t>(kLines) || requests.size() < static_cast<size_t>(kAgeChecks)) {
    std::fprintf(stderr, "%zu lines, %zu requests\n", snap.lines.size(), requests.size());
    std::abort();
  }
  return Look{.svc = std::move(svc), .snap = std::move(snap), .requests = std::move(requests)};
}

const shop::BeatFacts kFacts{.lane_id = "lane-1", .store_name = "Магазин", .at = base::Time::FromUnix(1773126000)};

// The whole heartbeat: the look at the lane, the document and its text.
void BM_Heartbeat(benchmark::State& state) {
  Look look = Basket();
  lane::Service* svc = look.svc.get();
  const auto& snap = look.snap;
  const auto& requests = look.requests;
  const shop::BeatFacts& facts = kFacts;
  const boost::json::value tree = hub::kHeartbeatJSON.Tree(shop::HeartbeatOf(snap, requests, {}, facts));
  const size_t bytes = boost::json::serialize(tree).size();
  state.counters["requests"] = static_cast<double>(requests.size());
  bench::Compare(
      state, "boost_json",
      [&] {
        auto [s, r] = svc->SnapshotAndRequests();
        benchmark::DoNotOptimize(hub::kHeartbeatJSON.Text(shop::HeartbeatOf(s, r, {}, facts)));
      },
      [&] { benchmark::DoNotOptimize(boost::json::serialize(tree)); }, bytes);
}
BENCHMARK(BM_Heartbeat)->Unit(benchmark::kMicrosecond);

// The document and its text alone, from a look already taken.
void BM_HeartbeatText(benchmark::State& state) {
  Look look = Basket();
  const boost::json::value tree = hub::kHeartbeatJSON.Tree(shop::HeartbeatOf(look.snap, look.requests, {}, kFacts));
  bench::Compare(
      state, "boost_json",
      [&] {
        benchmark::DoNotOptimize(hub::kHeartbeatJSON.Text(shop::HeartbeatOf(look.snap, look.requests, {}, kFacts)));
      },
      [&] { benchmark::DoNotOptimize(boost::json::serialize(tree)); }, boost::json::serialize(tree).size());
}
BENCHMARK(BM_HeartbeatText)->Unit(benchmark::kMicrosecond);

}  // namespace
