/*
 * Derives three things from a basket without changing it: the verdict of the sale rules, the
 * fiscal sale request and the step to take after an interruption. The first two walk the lines and
 * skip removed ones, while the request and the recovery step read the payment intents, where a
 * payment counts once it is resolved, settled and not reversed. Everything is computed afresh on
 * each call, so a result describes the basket only as it stood at that moment.
 */
#include <utility>

#include "core/base/format.h"
#include "core/basket/basket.h"

namespace basket {

namespace {

// The sale rules' view of one basket line. A line with several codes is judged for duplicates
// by its first key and for price and GTIN by its last code.
policy::Line ToPolicyLine(const Line& line) {
  policy::Line v;
  v.sku = line.sku;
  v.restrictions = line.restrictions;
  v.marking = line.marking;
  v.unit_price = line.unit_price;
  v.qty = line.qty;
  v.max_qty = line.max_qty;
  v.item_gtin = line.gtin;
  // Depends on the codes, not the keys, so a line with a code but no key still counts as scanned,
  // with an empty key.
  v.marking_scanned = !line.marking_codes.empty();
  v.marking_gtin = line.marking_gtin;
  v.marking_has_mrp = line.marking_has_mrp;
  v.marking_mrp = line.marking_mrp;
  v.marking_key = line.marking_keys.empty() ? std::string() : line.marking_keys.front();
  v.package_unmarked = line.package_unmarked;
  v.age_approved_by = line.age_approved_by;
  return v;
}

}  // namespace

Evaluation Basket::Evaluate(const base::Time& now, const policy::RuleSet& rules) const {
  Evaluation result;
  std::vector<policy::Line> views;
  for (const Line& line : lines_) {
    if (line.removed) continue;
    views.push_back(ToPolicyLine(line));
    // Keyed by line id, not position, so ids may have gaps where lines were removed.
    result.decisions[line.id] = policy::Decision{rules.EvalLine(now, views.back())};
  }
  // The count is passed separately because it can differ from the quantities in the views:
  // packaging is among the views but is not counted.
  result.blocks = rules.EvalBasket(now, views, CountForLimit());
  return result;
}

bool Basket::Blocked(const base::Time& now, const policy::RuleSet& rules) const {
  Evaluation evaluation = Evaluate(now, rules);
  if (!evaluation.blocks.empty()) return true;
  for (const auto& [id, decision] : evaluation.decisions) {
    if (!decision.blocks.empty()) return true;
  }
  return false;
}

base::Result<fiscal::SaleRequest> Basket::ToFiscalSale(const std::string& shift_id, const base::Time& now) const {
  fiscal::SaleRequest request;
  request.client_request_id = transaction_id;
  request.lane_id = lane_id;
  request.shift_id = shift_id;
  request.occurred_at = now;
  request.rule_set_version = rule_set_version;
  request.rounding = Rounding();
  for (const Line& line : lines_) {
    if (line.removed) continue;
    fiscal::SaleLine sale_line;
    sale_line.sku = line.sku;
    sale_line.ntin = line.ntin;
    sale_line.gtin = line.gtin;
    sale_line.name = line.name;
    sale_line.unit = line.unit;
    sale_line.qty = line.qty;
    sale_line.unit_price = line.unit_price;
    sale_line.discount = line.discount;
    sale_line.total = line.Total();
    sale_line.vat_rate = line.vat_rate;
    sale_line.vat_amount = line.VATAmount();
    sale_line.marking_codes = line.marking_codes;
    request.lines.push_back(std::move(sale_line));
  }
  // Checked before the payments so that an empty basket, or one with only removed lines, gets
  // ErrEmpty rather than a validation error.
  if (request.lines.empty()) return base::Fail(ErrEmpty());
  for (const PaymentIntent& intent : intents_) {
    // Declined, unanswered and reversed intents contribute nothing; if no other payment covers the
    // lines, Validate refuses the sale below.
    if (!intent.resolved || !payment::Settled(intent.auth.outcome) || Reversed(intent.idempotency_key)) continue;
    fiscal::Payment p;
    p.kind = intent.auth.method == payment::Method::kQR ? fiscal::PaymentKind::kMobile : fiscal::PaymentKind::kCard;
    p.amount = intent.auth.amount;
    p.rrn = intent.auth.rrn;
    p.auth_code = intent.auth.auth_code;
    p.card_mask = intent.auth.card_mask;
    p.order_number = intent.auth.order_number;
    request.payments.push_back(std::move(p));
  }
  if (base::Status status = request.Validate(); !status) return base::Fail(status.error());
  return request;
}

RecoveryPlan Basket::Recover() const {
  RecoveryPlan plan;
  // A terminal basket gets the default plan, which asks for nothing.
  if (Terminal(phase_)) return plan;
  // An unresolved intent comes before a settled one, since money may have moved without a record.
  // The first in order wins, and its requested amount is used because no outcome is recorded.
  for (const PaymentIntent& intent : intents_) {
    if (intent.resolved) continue;
    plan.kind = RecoveryKind::kResolvePayment;
    plan.idempotency_key = intent.idempotency_key;
    plan.process_id = intent.auth.process_id;
    plan.amount = intent.amount;
    plan.reason = base::Sprintf("payment %s for %s was attempted with no recorded outcome", intent.idempotency_key,
                                intent.amount);
    if (plan.process_id.empty()) {
      plan.reason += "; no ProcessID was captured, so this needs manual reconciliation";
    }
    return plan;
  }
  if (std::optional<PaymentIntent> settled = SettledIntent()) {
    // With a receipt both registered and printed, neither branch applies and the default plan is
    // returned.
    if (!fiscal_) {
      plan.kind = RecoveryKind::kFiscalize;
      plan.idempotency_key = settled->idempotency_key;
      plan.process_id = settled->auth.process_id;
      plan.amount = settled->auth.amount;
      plan.reason = base::Sprintf("%s was taken but no fiscal receipt was registered", settled->auth.amount);
    } else if (!printed_) {
      plan.kind = RecoveryKind::kReprint;
      plan.amount = settled->auth.amount;
      plan.reason = base::Sprintf("receipt %s is registered but was not printed", fiscal_->fiscal_id);
    }
    return plan;
  }
  plan.kind = RecoveryKind::kDiscard;
  plan.reason = "no live payment was authorized";
  return plan;
}

}  // namespace basket
