#include "core/sales/sales.h"

#include <limits>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"

namespace sales {

namespace json = base::json;

std::set<int> Sale::RefundedLines() const {
  std::set<int> out;
  for (const Refund& r : refunds) {
    if (r.Blocking()) out.insert(r.lines.begin(), r.lines.end());
  }
  return out;
}

bool Sale::Refundable() const {
  std::set<int> refunded = RefundedLines();
  for (const Line& l : lines) {
    if (!refunded.contains(l.index)) return true;
  }
  return false;
}

std::optional<Payment> Sale::CardPayment() const {
  // A QR payment is known by its order number and often has no RRN.
  constexpr int kMethodQR = 2;
  for (const Payment& p : payments) {
    if (!p.rrn.empty() || (p.method == kMethodQR && !p.order_number.empty())) return p;
  }
  return std::nullopt;
}

namespace {

// A list that is empty is written as null, as the other side expects of an absent list.
template <typename T, typename F>
json::value ListJSON(const std::vector<T>& items, F each) {
  if (items.empty()) return nullptr;
  json::array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(each(item));
  return out;
}

json::value ByKindJSON(const std::map<int, money::Amount>& by_kind) {
  json::object out;
  for (const auto& [kind, amount] : by_kind) out[std::to_string(kind)] = amount.Tiyn();
  return out;
}

}  // namespace

json::value LineJSON(const Line& line) {
  json::object o;
  o["index"] = line.index;
  o["sku"] = line.sku;
  base::PutOmitEmpty(o, "ntin", json::value(line.ntin));
  base::PutOmitEmpty(o, "gtin", json::value(line.gtin.String()));
  o["name"] = line.name;
  o["unit"] = line.unit;
  o["qty"] = line.qty.Milli();
  o["unitPrice"] = line.unit_price.Tiyn();
  base::PutOmitEmpty(o, "discount", line.discount.Tiyn());
  o["total"] = line.total.Tiyn();
  o["vatRate"] = line.vat_rate.Value();
  o["vatAmount"] = line.vat_amount.Tiyn();
  base::PutOmitEmpty(o, "markingCodes", base::StringsJSON(line.marking_codes));
  return o;
}

json::value PaymentJSON(const Payment& payment) {
  json::object o;
  o["kind"] = payment.kind;
  o["amount"] = payment.amount.Tiyn();
  base::PutOmitEmpty(o, "rrn", json::value(payment.rrn));
  base::PutOmitEmpty(o, "authCode", json::value(payment.auth_code));
  base::PutOmitEmpty(o, "cardMask", json::value(payment.card_mask));
  base::PutOmitEmpty(o, "orderNumber", json::value(payment.order_number));
  base::PutOmitEmpty(o, "method", payment.method);
  return o;
}

json::value RefundJSON(const Refund& refund) {
  json::object o;
  o["requestId"] = refund.request_id;
  o["fiscalId"] = refund.fiscal_id;
  o["laneId"] = refund.lane_id;
  o["by"] = refund.by;
  base::PutOmitEmpty(o, "byName", json::value(refund.by_name));
  o["state"] = refund.state;
  o["startedAt"] = base::TimeJSON(refund.started_at);
  o["finishedAt"] = base::TimeJSON(refund.finished_at);
  o["amount"] = refund.amount.Tiyn();
  o["lines"] = ListJSON(refund.lines, [](int i) { return json::value(i); });
  base::PutOmitEmpty(o, "reason", json::value(refund.reason));
  base::PutOmitEmpty(o, "refundFiscalId", json::value(refund.refund_fiscal_id));
  base::PutOmitEmpty(o, "rrn", json::value(refund.rrn));
  base::PutOmitEmpty(o, "note", json::value(refund.note));
  return o;
}

json::value SaleJSON(const Sale& sale) {
  json::object o;
  o["fiscalId"] = sale.fiscal_id;
  o["laneId"] = sale.lane_id;
  o["transactionId"] = sale.transaction_id;
  o["shiftId"] = sale.shift_id;
  o["issuedAt"] = base::TimeJSON(sale.issued_at);
  base::PutOmitEmpty(o, "docNumber", sale.doc_number);
  o["total"] = sale.total.Tiyn();
  o["lines"] = ListJSON(sale.lines, LineJSON);
  o["payments"] = ListJSON(sale.payments, PaymentJSON);
  if (!sale.refunds.empty()) o["refunds"] = ListJSON(sale.refunds, RefundJSON);
  return o;
}

json::value TotalsJSON(const Totals& totals) {
  json::object o;
  base::PutOmitEmpty(o, "shiftId", json::value(totals.shift_id));
  o["sales"] = totals.sales;
  o["salesTotal"] = totals.sales_total.Tiyn();
  o["refunds"] = totals.refunds;
  o["refundsTotal"] = totals.refunds_total.Tiyn();
  if (!totals.by_kind.empty()) o["byKind"] = ByKindJSON(totals.by_kind);
  return o;
}

json::value ShiftSummaryJSON(const ShiftSummary& summary) {
  json::object o;
  o["shiftId"] = summary.shift_id;
  o["laneId"] = summary.lane_id;
  o["startedAt"] = base::TimeJSON(summary.started_at);
  o["lastSaleAt"] = base::TimeJSON(summary.last_sale_at);
  o["sales"] = summary.sales;
  o["salesTotal"] = summary.sales_total.Tiyn();
  o["refunds"] = summary.refunds;
  o["refundsTotal"] = summary.refunds_total.Tiyn();
  o["netTotal"] = summary.net_total.Tiyn();
  o["averageCheck"] = summary.average_check.Tiyn();
  if (!summary.by_kind.empty()) o["byKind"] = ByKindJSON(summary.by_kind);
  return o;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Line& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Line& l) {
    r.Read("index", l.index)
        .Read("sku", l.sku)
        .Read("ntin", l.ntin)
        .Read("gtin", l.gtin)
        .Read("name", l.name)
        .Read("unit", l.unit)
        .Read("qty", l.qty)
        .Read("unitPrice", l.unit_price)
        .Read("discount", l.discount)
        .Read("total", l.total)
        .Read("vatRate", l.vat_rate)
        .Read("vatAmount", l.vat_amount)
        .Read("markingCodes", l.marking_codes);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Payment& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Payment& p) {
    r.Read("kind", p.kind)
        .Read("amount", p.amount)
        .Read("rrn", p.rrn)
        .Read("authCode", p.auth_code)
        .Read("cardMask", p.card_mask)
        .Read("orderNumber", p.order_number)
        .Read("method", p.method);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Refund& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Refund& f) {
    r.Read("requestId", f.request_id)
        .Read("fiscalId", f.fiscal_id)
        .Read("laneId", f.lane_id)
        .Read("by", f.by)
        .Read("byName", f.by_name)
        .Read("state", f.state)
        .Read("startedAt", f.started_at)
        .Read("finishedAt", f.finished_at)
        .Read("amount", f.amount)
        .Read("lines", f.lines)
        .Read("reason", f.reason)
        .Read("refundFiscalId", f.refund_fiscal_id)
        .Read("rrn", f.rrn)
        .Read("note", f.note);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Sale& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Sale& s) {
    r.Read("fiscalId", s.fiscal_id)
        .Read("laneId", s.lane_id)
        .Read("transactionId", s.transaction_id)
        .Read("shiftId", s.shift_id)
        .Read("issuedAt", s.issued_at)
        .Read("docNumber", s.doc_number)
        .Read("total", s.total)
        .Read("lines", s.lines)
        .Read("payments", s.payments)
        .Read("refunds", s.refunds);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Totals& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Totals& t) {
    r.Read("shiftId", t.shift_id)
        .Read("sales", t.sales)
        .Read("salesTotal", t.sales_total)
        .Read("refunds", t.refunds)
        .Read("refundsTotal", t.refunds_total)
        .Read("byKind", t.by_kind);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, ShiftSummary& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, ShiftSummary& m) {
    r.Read("shiftId", m.shift_id)
        .Read("laneId", m.lane_id)
        .Read("startedAt", m.started_at)
        .Read("lastSaleAt", m.last_sale_at)
        .Read("sales", m.sales)
        .Read("salesTotal", m.sales_total)
        .Read("refunds", m.refunds)
        .Read("refundsTotal", m.refunds_total)
        .Read("netTotal", m.net_total)
        .Read("averageCheck", m.average_check)
        .Read("byKind", m.by_kind);
  });
}

}  // namespace sales
