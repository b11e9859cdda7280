// The journal of one sale of n events, for the benchmarks that write or read the journal.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/basket/event.h"

namespace bench {

// A sale as the lane journals it: the start, items (some weighed), quantity changes, a marking
// code, the payment and the receipt.
inline std::vector<basket::Event> SaleLog(int n) {
  std::vector<basket::Event> events;
  // A fixed start keeps the log's text the same in every run; event 1 falls one second later, at
  // 10:00:01.123.
  const base::Time start = base::Time::FromCivil(2026, 12, 18, 10, 0, 0, 123000000, 5 * 3600);
  for (int i = 1; i <= n; ++i) {
    basket::Event e;
    e.seq = i;
    e.at = start.Add(std::chrono::seconds(i));
    // The order of the branches matters: the first and the last three positions are settled before
    // the modulus tests, so event 20 of 20 is the receipt and not a quantity change. That log has
    // 13 items, one quantity change and two marking codes. n must be at least 4 for the start and
    // all three closing events to appear; with n = 3 event 1 is taken as the start and the payment
    // intent is lost.
    if (i == 1) {
      e.type = std::string(basket::kTransactionStarted);
      e.started = basket::StartedPayload{"lane-1-1766034000-1", "lane-1", "rules-1"};
    } else if (i == n - 2) {
      e.type = std::string(basket::kPaymentIntentCreated);
      e.intent = basket::IntentPayload{"lane-1-1766034000-1-pay-1", money::Amount(4500000), payment::Method::kCard};
    } else if (i == n - 1) {
      e.type = std::string(basket::kPaymentResolved);
      basket::AuthPayload auth;
      // The same key, amount and method as in the intent one event earlier; change them together,
      // or the result no longer belongs to that intent.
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
      // Every third position is a weighed item, and name, unit, quantity, weighed and
      // weight_source all turn on this one test, so they must change together. In a log of 20 the
      // weighed items are events 3, 6, 9 and 12; 15 and 18 go to earlier branches.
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

}  // namespace bench
