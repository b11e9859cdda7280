// The journal's text of a 20-, 100- and 400-event log (EncodeLog, which writes it straight from
// the events) against Boost.JSON's serializer writing the same log from a value tree built
// beforehand. The two alternate in one benchmark; "ours_us" and "boost_us" are the mean time of
// one call and "ratio" is ours divided by Boost's. "tree_us" is building the tree and writing it
// with base::MustEncodeJSON, the way the text was made before EncodeLog wrote it directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/basket/event.h"

namespace {

namespace json = base::json;

// A sale as the lane journals it: the start, items (some weighed), quantity changes, a marking
// code, the payment and the receipt.
std::vector<basket::Event> Log(int n) {
  std::vector<basket::Event> events;
  const base::Time start = base::Time::FromCivil(2026, 12, 18, 10, 0, 0, 123000000, 5 * 3600);
  for (int i = 1; i <= n; ++i) {
    basket::Event e;
    e.seq = i;
    e.at = start.Add(std::chrono::seconds(i));
    if (i == 1) {
      e.type = std::string(basket::kTransactionStarted);
      e.started = basket::StartedPayload{"lane-1-1766034000-1", "lane-1", "rules-1"};
    } else if (i == n - 2) {
      e.type = std::string(basket::kPaymentIntentCreated);
      e.intent = basket::IntentPayload{"lane-1-1766034000-1-pay-1", money::Amount(4500000), payment::Method::kCard};
    } else if (i == n - 1) {
      e.type = std::string(basket::kPaymentResolved);
      basket::AuthPayload auth;
      auth.idempotency_key = "lane-1-1766034000-1-pay-1";
      auth.outcome = payment::Outcome::kApproved;
      auth.amount = money::Amount(4500000);
      auth.method = payment::Method::kCard;
      auth.rrn = "601234567890";
      auth.auth_code = "A1B2C3";
      auth.card_mask = "440000******1234";
      e.auth = auth;
    } else if (i == n) {
      e.type = std::string(basket::kFiscalReceiptIssued);
      basket::FiscalPayload fiscal;
      fiscal.fiscal_id = "F-100";
      fiscal.shift_doc_number = 17;
      fiscal.verify_url = "https://ofd.example/t?i=100&f=9";
      e.fiscal = fiscal;
    } else if (i % 10 == 0) {
      e.type = std::string(basket::kQtyChanged);
      e.qty = basket::QtyPayload{i - 1, money::Qty(2000), "customer", "", false};
    } else if (i % 10 == 5) {
      e.type = std::string(basket::kMarkingCodeScanned);
      e.marking = basket::MarkingPayload{i - 1,
                                         "010460000000000821abc" + std::to_string(i),
                                         catalog::GTIN("04600000000008"),
                                         "abc",
                                         "04600000000008|abc",
                                         money::Amount(0),
                                         false};
    } else {
      e.type = std::string(basket::kItemAdded);
      basket::ItemPayload item;
      item.line_id = i - 1;
      item.sku = "sku-" + std::to_string(100000 + i);
      item.ntin = "KZ-NTIN-" + std::to_string(100000 + i);
      item.gtin = catalog::GTIN("04600000000008");
      item.name = i % 3 == 0 ? "Сыр «Российский» 0,4 кг" : "Молоко 2,5% 1 л";
      item.unit = i % 3 == 0 ? "166" : "796";
      item.qty = money::Qty(i % 3 == 0 ? 412 : 1000);
      item.unit_price = money::Amount(45000);
      item.list_price = money::Amount(45000);
      item.vat_rate = money::VATRate(1600);
      item.weighed = i % 3 == 0;
      item.weight_source = i % 3 == 0 ? "scale" : "";
      e.item = item;
    }
    events.push_back(std::move(e));
  }
  return events;
}

void BM_EncodeLog_vs_BoostSerialize(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto events = Log(static_cast<int>(state.range(0)));
  const json::value tree = basket::LogJSON(events);
  if (basket::EncodeLog(events) != base::MustEncodeJSON(tree)) {
    std::fprintf(stderr, "EncodeLog and the tree's text differ\n");
    std::abort();
  }
  Clock::duration ours_total{}, boost_total{}, tree_total{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::string ours = basket::EncodeLog(events);
    benchmark::DoNotOptimize(ours);
    auto t1 = Clock::now();
    std::string theirs = json::serialize(tree);
    benchmark::DoNotOptimize(theirs);
    auto t2 = Clock::now();
    std::string built = base::MustEncodeJSON(basket::LogJSON(events));
    benchmark::DoNotOptimize(built);
    auto t3 = Clock::now();
    ours_total += t1 - t0;
    boost_total += t2 - t1;
    tree_total += t3 - t2;
  }
  auto n = static_cast<double>(state.iterations());
  double ours_us = std::chrono::duration<double, std::micro>(ours_total).count() / n;
  double boost_us = std::chrono::duration<double, std::micro>(boost_total).count() / n;
  state.counters["ours_us"] = ours_us;
  state.counters["boost_us"] = boost_us;
  state.counters["ratio"] = ours_us / boost_us;
  state.counters["tree_us"] = std::chrono::duration<double, std::micro>(tree_total).count() / n;
  state.counters["bytes"] = static_cast<double>(basket::EncodeLog(events).size());
}
BENCHMARK(BM_EncodeLog_vs_BoostSerialize)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
