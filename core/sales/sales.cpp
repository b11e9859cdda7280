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

json::value StringsJSON(const std::vector<std::string>& items) {
  json::array out;
  for (const std::string& s : items) out.push_back(json::value(s));
  return out;
}

json::value ByKindJSON(const std::map<int, money::Amount>& by_kind) {
  json::object out;
  for (const auto& [kind, amount] : by_kind) out[std::to_string(kind)] = amount.Tiyn();
  return out;
}

base::Status ReadByKind(base::ObjectReader& r, std::string_view key, std::map<int, money::Amount>& out) {
  const json::value* raw = r.Raw(key);
  if (!raw || raw->is_null() || !r.ok()) return base::Ok();
  const std::string path = r.FieldPath(key);
  if (!raw->is_object()) return base::Fail(base::JSONTypeError(*raw, path, "object"));
  std::map<int, money::Amount> by_kind;
  for (const auto& entry : raw->get_object()) {
    auto kind = base::ParseInt(std::string_view(entry.key()), 32);
    if (!kind) {
      return base::Fail(base::Errorf("json: field %s has key %q, which is not a payment kind number", path,
                                     std::string_view(entry.key())));
    }
    int64_t tiyn = 0;
    if (base::Status s =
            base::ReadInteger(entry.value(), path + "." + std::string(entry.key()), std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max(), "int64", tiyn);
        !s) {
      return s;
    }
    by_kind[static_cast<int>(*kind)] = money::Amount(tiyn);
  }
  out = std::move(by_kind);
  return base::Ok();
}

// Reads a list under key, replacing out when the key holds an array; absent or null keeps out.
template <typename T, typename F>
void ReadList(base::ObjectReader& r, std::string_view key, std::vector<T>& out, F decode) {
  const json::value* raw = r.Raw(key);
  if (!raw || raw->is_null()) return;
  std::vector<T> items;
  r.Array(key, [&](const json::value& v, const std::string& path) {
    T item{};
    base::Status s = decode(v, path, item);
    items.push_back(std::move(item));
    return s;
  });
  if (r.ok()) out = std::move(items);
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
  base::PutOmitEmpty(o, "markingCodes", StringsJSON(line.marking_codes));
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

base::Status DecodeLine(const json::value& value, const std::string& path, Line& out) {
  std::string gtin = out.gtin.String();
  int64_t qty = out.qty.Milli(), unit_price = out.unit_price.Tiyn(), discount = out.discount.Tiyn(),
          total = out.total.Tiyn(), vat_amount = out.vat_amount.Tiyn();
  int32_t vat_rate = out.vat_rate.Value();
  base::ObjectReader r(value, base::DecodeMode::kLenient, path);
  r.Read("index", out.index)
      .Read("sku", out.sku)
      .Read("ntin", out.ntin)
      .Read("gtin", gtin)
      .Read("name", out.name)
      .Read("unit", out.unit)
      .Read("qty", qty)
      .Read("unitPrice", unit_price)
      .Read("discount", discount)
      .Read("total", total)
      .Read("vatRate", vat_rate)
      .Read("vatAmount", vat_amount)
      .Read("markingCodes", out.marking_codes);
  if (base::Status s = r.Finish(); !s) return s;
  out.gtin = catalog::GTIN(std::move(gtin));
  out.qty = money::Qty(qty);
  out.unit_price = money::Amount(unit_price);
  out.discount = money::Amount(discount);
  out.total = money::Amount(total);
  out.vat_rate = money::VATRate(vat_rate);
  out.vat_amount = money::Amount(vat_amount);
  return base::Ok();
}

base::Status DecodePayment(const json::value& value, const std::string& path, Payment& out) {
  int64_t amount = out.amount.Tiyn();
  base::ObjectReader r(value, base::DecodeMode::kLenient, path);
  r.Read("kind", out.kind)
      .Read("amount", amount)
      .Read("rrn", out.rrn)
      .Read("authCode", out.auth_code)
      .Read("cardMask", out.card_mask)
      .Read("orderNumber", out.order_number)
      .Read("method", out.method);
  if (base::Status s = r.Finish(); !s) return s;
  out.amount = money::Amount(amount);
  return base::Ok();
}

base::Status DecodeRefund(const json::value& value, const std::string& path, Refund& out) {
  int64_t amount = out.amount.Tiyn();
  base::ObjectReader r(value, base::DecodeMode::kLenient, path);
  r.Read("requestId", out.request_id)
      .Read("fiscalId", out.fiscal_id)
      .Read("laneId", out.lane_id)
      .Read("by", out.by)
      .Read("byName", out.by_name)
      .Read("state", out.state)
      .Read("startedAt", out.started_at)
      .Read("finishedAt", out.finished_at)
      .Read("amount", amount);
  ReadList(r, "lines", out.lines, [](const json::value& v, const std::string& p, int& index) {
    int64_t n = 0;
    base::Status s = base::ReadInteger(v, p, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "int", n);
    index = static_cast<int>(n);
    return s;
  });
  r.Read("reason", out.reason).Read("refundFiscalId", out.refund_fiscal_id).Read("rrn", out.rrn).Read("note", out.note);
  if (base::Status s = r.Finish(); !s) return s;
  out.amount = money::Amount(amount);
  return base::Ok();
}

base::Status DecodeSale(const json::value& value, const std::string& path, Sale& out) {
  int64_t total = out.total.Tiyn();
  base::ObjectReader r(value, base::DecodeMode::kLenient, path);
  r.Read("fiscalId", out.fiscal_id)
      .Read("laneId", out.lane_id)
      .Read("transactionId", out.transaction_id)
      .Read("shiftId", out.shift_id)
      .Read("issuedAt", out.issued_at)
      .Read("docNumber", out.doc_number)
      .Read("total", total);
  ReadList(r, "lines", out.lines, DecodeLine);
  ReadList(r, "payments", out.payments, DecodePayment);
  ReadList(r, "refunds", out.refunds, DecodeRefund);
  if (base::Status s = r.Finish(); !s) return s;
  out.total = money::Amount(total);
  return base::Ok();
}

base::Status DecodeTotals(const json::value& value, const std::string& path, Totals& out) {
  int64_t sales_total = out.sales_total.Tiyn(), refunds_total = out.refunds_total.Tiyn();
  base::ObjectReader r(value, base::DecodeMode::kLenient, path);
  r.Read("shiftId", out.shift_id)
      .Read("sales", out.sales)
      .Read("salesTotal", sales_total)
      .Read("refunds", out.refunds)
      .Read("refundsTotal", refunds_total);
  if (r.ok()) r.Keep(ReadByKind(r, "byKind", out.by_kind));
  if (base::Status s = r.Finish(); !s) return s;
  out.sales_total = money::Amount(sales_total);
  out.refunds_total = money::Amount(refunds_total);
  return base::Ok();
}

base::Status DecodeShiftSummary(const json::value& value, const std::string& path, ShiftSummary& out) {
  int64_t sales_total = out.sales_total.Tiyn(), refunds_total = out.refunds_total.Tiyn(),
          net_total = out.net_total.Tiyn(), average_check = out.average_check.Tiyn();
  base::ObjectReader r(value, base::DecodeMode::kLenient, path);
  r.Read("shiftId", out.shift_id)
      .Read("laneId", out.lane_id)
      .Read("startedAt", out.started_at)
      .Read("lastSaleAt", out.last_sale_at)
      .Read("sales", out.sales)
      .Read("salesTotal", sales_total)
      .Read("refunds", out.refunds)
      .Read("refundsTotal", refunds_total)
      .Read("netTotal", net_total)
      .Read("averageCheck", average_check);
  if (r.ok()) r.Keep(ReadByKind(r, "byKind", out.by_kind));
  if (base::Status s = r.Finish(); !s) return s;
  out.sales_total = money::Amount(sales_total);
  out.refunds_total = money::Amount(refunds_total);
  out.net_total = money::Amount(net_total);
  out.average_check = money::Amount(average_check);
  return base::Ok();
}

}  // namespace sales
