#include "core/hub/receipt_email.h"

namespace hub {

namespace json = base::json;

namespace {

json::value RowJSON(const ReceiptRow& row) {
  json::object o;
  o["name"] = row.name;
  o["qty"] = row.qty;
  base::PutOmitEmpty(o, "unitPrice", json::string(row.unit_price));
  o["total"] = row.total;
  base::PutOmitEmpty(o, "vatRate", json::string(row.vat_rate));
  base::PutOmitEmpty(o, "vatAmount", json::string(row.vat_amount));
  return o;
}

json::value DocumentJSON(const ReceiptDocument& r) {
  json::object o;
  o["fiscalId"] = r.fiscal_id;
  o["total"] = r.total;
  base::PutOmitEmpty(o, "issuedAt", json::string(r.issued_at));
  base::PutOmitEmpty(o, "taxpayerName", json::string(r.taxpayer_name));
  base::PutOmitEmpty(o, "taxpayerIn", json::string(r.taxpayer_in));
  base::PutOmitEmpty(o, "registrationNumber", json::string(r.registration_number));
  base::PutOmitEmpty(o, "cashboxNumber", json::string(r.cashbox_number));
  base::PutOmitEmpty(o, "shiftNumber", r.shift_number);
  base::PutOmitEmpty(o, "docNumber", r.doc_number);
  base::PutOmitEmpty(o, "rounding", json::string(r.rounding));
  base::PutOmitEmpty(o, "vatTotal", json::string(r.vat_total));
  base::PutOmitEmpty(o, "vatNote", json::string(r.vat_note));
  base::PutOmitEmpty(o, "verifyUrl", json::string(r.verify_url));
  base::PutOmitEmpty(o, "offline", r.offline);
  if (!r.lines.empty()) {
    json::array lines;
    for (const ReceiptRow& row : r.lines) lines.push_back(RowJSON(row));
    o["lines"] = std::move(lines);
  }
  if (!r.payments.empty()) {
    json::array payments;
    for (const ReceiptPaid& paid : r.payments) {
      json::object p;
      p["name"] = paid.name;
      p["sum"] = paid.sum;
      payments.push_back(std::move(p));
    }
    o["payments"] = std::move(payments);
  }
  return o;
}

}  // namespace

json::value ReceiptEmailJSON(const ReceiptEmail& email) {
  json::object o;
  o["to"] = email.to;
  base::PutOmitEmpty(o, "store", json::string(email.store));
  base::PutOmitEmpty(o, "language", json::string(email.language));
  o["receipt"] = DocumentJSON(email.receipt);
  return o;
}

}  // namespace hub
