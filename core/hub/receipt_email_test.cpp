/*
 * Pins the exact JSON text of the receipt e-mail for a filled, an empty and a no-VAT record, then
 * checks that random records survive writing and reading back. The pinned texts guard key names,
 * key order and which keys vanish when empty; the random records guard that reader and writer
 * agree.
 */
#include "core/hub/receipt_email.h"

#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"
#include "core/hub/records_json.h"

namespace hub {
namespace {

TEST(ReceiptEmail, JSONForm) {
  struct Case {
    const char* name;
    ReceiptEmail email;
    const char* want;
  };
  const Case cases[] = {
      {"every field",
       {.to = "a@b.kz",
        .store = "Магазин <1>",
        .language = "kk",
        .receipt = {.fiscal_id = "F-1",
                    .total = "988.00",
                    .issued_at = "10.03.2026 12:00",
                    .taxpayer_name = "ТОО",
                    .taxpayer_in = "123456789012",
                    .registration_number = "RN1",
                    .cashbox_number = "CB1",
                    .shift_number = 7,
                    .doc_number = 12,
                    .rounding = "0.50",
                    .vat_total = "105.86",
                    .verify_url = "https://ofd.example/?i=1&f=2",
                    .offline = true,
                    .lines = {{.name = "Молоко",
                               .qty = "1.5",
                               .unit_price = "658.33",
                               .total = "987.50",
                               .vat_rate = "16%",
                               .vat_amount = "136.21"},
                              {.name = "Пакет", .qty = "1", .total = "0.00"}},
                    .payments = {{.name = "card", .sum = "988.00"}}}},
       R"({"to":"a@b.kz","store":"Магазин \u003c1\u003e","language":"kk","receipt":{"fiscalId":"F-1",)"
       R"("total":"988.00","issuedAt":"10.03.2026 12:00","taxpayerName":"ТОО","taxpayerIn":"123456789012",)"
       R"("registrationNumber":"RN1","cashboxNumber":"CB1","shiftNumber":7,"docNumber":12,"rounding":"0.50",)"
       R"("vatTotal":"105.86","verifyUrl":"https://ofd.example/?i=1\u0026f=2","offline":true,"lines":[)"
       R"({"name":"Молоко","qty":"1.5","unitPrice":"658.33","total":"987.50","vatRate":"16%","vatAmount":"136.21"},)"
       R"({"name":"Пакет","qty":"1","total":"0.00"}],"payments":[{"name":"card","sum":"988.00"}]}})"},
      {"empty: to, fiscalId and total stay, everything else is left out",
       {},
       R"({"to":"","receipt":{"fiscalId":"","total":""}})"},
      {"no VAT: the note instead of the total; an online receipt has no offline key",
       {.receipt = {.fiscal_id = "F-2", .total = "500.00", .vat_note = "Без НДС"}},
       R"({"to":"","receipt":{"fiscalId":"F-2","total":"500.00","vatNote":"Без НДС"}})"},
  };
  // The tree from ReceiptEmailJSON is encoded to text before comparing, so the order of the keys
  // counts; the trace names the case that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::MustEncodeJSON(ReceiptEmailJSON(c.email)), c.want);
  }
}

TEST(ReceiptEmail, RandomRecordsReadBackAsWritten) {
  // This uses the form itself, because receipt_email.h offers only the writing direction.
  base::Status s = base::CheckJSONRoundTrip(kReceiptEmailJSON, 200, 82);
  EXPECT_TRUE(s) << s.error().Message();
}

}  // namespace
}  // namespace hub
