// Small builders shared by the basket's tests: times, articles, answers and baskets in each
// phase.
#pragma once

#include <string>

#include "core/basket/basket.h"

namespace basket::testing {

// Second s of a morning at the shop's +05:00 offset.
inline base::Time At(int s) { return base::Time::FromCivil(2026, 12, 18, 10, 0, s, 0, 5 * 3600); }

// A counted article at 16 % with a national catalogue code: milli thousandths at tiyn each.
inline ItemToAdd Item(std::string sku, int64_t milli = 1000, int64_t tiyn = 10000) {
  ItemToAdd item;
  item.name = "Article " + sku;
  item.ntin = "NT-" + sku;
  item.sku = std::move(sku);
  item.unit = "796";
  item.qty = money::Qty(milli);
  item.unit_price = money::Amount(tiyn);
  item.vat_rate = money::VATRate(1600);
  return item;
}

inline payment::Auth Answer(payment::Outcome outcome, int64_t tiyn, std::string process_id = "p-1",
                            payment::Method method = payment::Method::kCard) {
  payment::Auth auth;
  auth.outcome = outcome;
  auth.process_id = std::move(process_id);
  auth.amount = money::Amount(tiyn);
  auth.method = method;
  return auth;
}

inline fiscal::Receipt Receipt(std::string fiscal_id = "F-1") {
  fiscal::Receipt r;
  r.fiscal_id = std::move(fiscal_id);
  r.shift_doc_number = 3;
  r.verify_url = "https://ofd.example/v/1";
  return r;
}

inline Basket Fresh() { return Basket::New(At(0), "lane-1-1766034000-1", "lane-1", "rules-1"); }

// A basket with line 1 (one piece at 100.00) in the given phase; voided and suspended are
// reached from scanning.
inline Basket InPhase(Phase phase) {
  Basket b = Fresh();
  (void)b.AddItem(At(1), Item("A"));
  if (phase == Phase::kVoided) {
    (void)b.Void(At(2), "test", "");
    return b;
  }
  if (phase == Phase::kSuspended) {
    (void)b.Suspend(At(2), "test", "");
    return b;
  }
  if (phase == Phase::kScanning) return b;
  (void)b.BeginPayment(At(2), "k-1", payment::Method::kCard);
  if (phase == Phase::kPaying) return b;
  (void)b.ResolvePayment(At(3), "k-1", Answer(payment::Outcome::kApproved, 10000));
  if (phase == Phase::kFiscalizing) return b;
  (void)b.RecordFiscalReceipt(At(4), Receipt());
  if (phase == Phase::kPrinting) return b;
  (void)b.Complete(At(5));
  return b;
}

}  // namespace basket::testing
