/*
 * Answers what can still be refunded on a sale and through which payment, and turns the ledger's
 * records into JSON and back. The refund questions are worked out afresh from the sale's lists on
 * each call, so they follow changes to those lists. The JSON functions forward to the record forms
 * in sales_json.h, so writing and reading share one table of keys.
 */
#include "core/sales/sales.h"

#include <limits>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/sales/sales_json.h"

namespace sales {

namespace json = base::json;

// The set merges duplicates: a done refund of {0, 2} and a failed one of {1} give {0, 2}.
std::set<int> Sale::RefundedLines() const {
  std::set<int> out;
  for (const Refund& r : refunds) {
    if (r.Blocking()) out.insert(r.lines.begin(), r.lines.end());
  }
  return out;
}

// Matches by Line::index, not by place in the vector. A sale without lines gives false, as the
// loop never runs.
bool Sale::Refundable() const {
  std::set<int> refunded = RefundedLines();
  for (const Line& l : lines) {
    if (!refunded.contains(l.index)) return true;
  }
  return false;
}

// Returns a copy, so it outlives changes to payments. The list order decides, not the payment's
// kind.
std::optional<Payment> Sale::CardPayment() const {
  // A QR payment is known by its order number and often has no RRN.
  constexpr int kMethodQR = 2;
  for (const Payment& p : payments) {
    if (!p.rrn.empty() || (p.method == kMethodQR && !p.order_number.empty())) return p;
  }
  return std::nullopt;
}

json::value LineJSON(const Line& line) { return kLineJSON.Tree(line); }
json::value PaymentJSON(const Payment& payment) { return kPaymentJSON.Tree(payment); }
json::value RefundJSON(const Refund& refund) { return kRefundJSON.Tree(refund); }
json::value SaleJSON(const Sale& sale) { return kSaleJSON.Tree(sale); }
json::value TotalsJSON(const Totals& totals) { return kTotalsJSON.Tree(totals); }
json::value ShiftSummaryJSON(const ShiftSummary& summary) { return kShiftSummaryJSON.Tree(summary); }

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Line& out) {
  return kLineJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Payment& out) {
  return kPaymentJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Refund& out) {
  return kRefundJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Sale& out) {
  return kSaleJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Totals& out) {
  return kTotalsJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, ShiftSummary& out) {
  return kShiftSummaryJSON.Read(value, path, mode, out);
}

}  // namespace sales
