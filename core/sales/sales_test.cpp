/*
 * Pins the JSON text of the ledger's records and checks the refund rules of Sale. Golden tests
 * compare whole encoded strings, so a renamed, moved or newly written key fails them. Round-trip
 * tests send records through encoding, parsing and lenient reading and expect the same record and
 * the same text. Further tests cover loose input and the exact error messages, and the last two
 * build small sales in memory to check RefundedLines, Refundable and CardPayment. FullSale
 * supplies the filled record for both the golden and the round-trip test.
 */
#include "core/sales/sales.h"

#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"
#include "core/sales/sales_json.h"

namespace sales {
namespace {

// Times on one fixed day at offset +05:00, given in seconds as 18000. No test here depends on the
// clock or on the machine's time zone.
base::Time Almaty(int hour, int minute, int second, int nanos = 0) {
  return base::Time::FromCivil(2026, 12, 18, hour, minute, second, nanos, 5 * 3600);
}

// The figures agree with each other: 90000 less 1000 is 89000, 1.250 units at 7800 make 9750, and
// together they give the total 98750. The payment is 98800 because the sale's total leaves out the
// rounding. The second line and the refund leave optional fields empty, so one record shows keys
// both written and left out. Changing a value here means changing the golden text below.
Sale FullSale() {
  return Sale{
      .fiscal_id = "F-100",
      .lane_id = "lane-1",
      .transaction_id = "lane-1-1766050205-3",
      .shift_id = "42",
      .issued_at = Almaty(14, 30, 5, 120000000),
      .doc_number = 17,
      .total = money::Amount(98750),
      .lines = {{.index = 0,
                 .sku = "cig",
                 .ntin = "0200000000017",
                 .gtin = catalog::GTIN("04006381333931"),
                 .name = "Сигареты",
                 .unit = "796",
                 .qty = money::Qty(1000),
                 .unit_price = money::Amount(90000),
                 .discount = money::Amount(1000),
                 .total = money::Amount(89000),
                 .vat_rate = money::VATRate(1600),
                 .vat_amount = money::Amount(12276),
                 .marking_codes = {"0104006381333931215abc"}},
                {.index = 1,
                 .sku = "apple",
                 .name = "Яблоки",
                 .unit = "166",
                 .qty = money::Qty(1250),
                 .unit_price = money::Amount(7800),
                 .total = money::Amount(9750),
                 .vat_rate = money::kExempt}},
      .payments = {{.kind = 2,
                    .amount = money::Amount(98800),
                    .rrn = "612345678901",
                    .auth_code = "A1",
                    .card_mask = "4400****1234",
                    .method = 1}},
      .refunds = {{.request_id = "F-100-refund-1",
                   .fiscal_id = "F-100",
                   .lane_id = "lane-1",
                   .by = "m1",
                   .state = kStatePending,
                   .started_at = Almaty(15, 0, 0),
                   .amount = money::Amount(9750),
                   .lines = {1}}},
      .registration_number = "010101234567",
      .offline = true,
  };
}

// The whole text is compared, so key order counts as much as the values. Fractions of a second
// lose their trailing zeros (120000000 ns is written .12), the exempt VAT rate is written as -1,
// and Cyrillic names stay unescaped.
TEST(SaleJSON, GoldenForms) {
  EXPECT_EQ(base::MustEncodeJSON(SaleJSON(FullSale())),
            R"({"fiscalId":"F-100","laneId":"lane-1","transactionId":"lane-1-1766050205-3","shiftId":"42",)"
            R"("issuedAt":"2026-12-18T14:30:05.12+05:00","docNumber":17,"total":98750,)"
            R"("lines":[{"index":0,"sku":"cig","ntin":"0200000000017","gtin":"04006381333931","name":"Сигареты",)"
            R"("unit":"796","qty":1000,"unitPrice":90000,"discount":1000,"total":89000,"vatRate":1600,)"
            R"("vatAmount":12276,"markingCodes":["0104006381333931215abc"]},)"
            R"({"index":1,"sku":"apple","name":"Яблоки","unit":"166","qty":1250,"unitPrice":7800,"total":9750,)"
            R"("vatRate":-1,"vatAmount":0}],)"
            R"("payments":[{"kind":2,"amount":98800,"rrn":"612345678901","authCode":"A1","cardMask":"4400****1234",)"
            R"("method":1}],)"
            R"("refunds":[{"requestId":"F-100-refund-1","fiscalId":"F-100","laneId":"lane-1","by":"m1",)"
            R"("state":"pending","startedAt":"2026-12-18T15:00:00+05:00","finishedAt":"0001-01-01T00:00:00Z",)"
            R"("amount":9750,"lines":[1]}],"registrationNumber":"010101234567","offline":true})");
  // No refunds: no key; no register or registered online: no such keys; no lines or payments: null; the zero
  // time written as such.
  EXPECT_EQ(base::MustEncodeJSON(SaleJSON(Sale{})),
            R"({"fiscalId":"","laneId":"","transactionId":"","shiftId":"","issuedAt":"0001-01-01T00:00:00Z",)"
            R"("total":0,"lines":null,"payments":null})");
}

// Each time keeps its own offset: the start is written with +05:00 and the finish, built with
// offset 0, with Z. The two are 30 seconds apart, since 10:00:30Z is 15:00:30 at +05:00. The 5000
// ns come out as .000005.
TEST(RefundJSON, GoldenForms) {
  Refund done{.request_id = "F-1-refund-2",
              .fiscal_id = "F-1",
              .lane_id = "lane-1",
              .by = "m1",
              .by_name = "Айгуль",
              .state = kStateDone,
              .started_at = Almaty(15, 0, 0),
              .finished_at = base::Time::FromCivil(2026, 12, 18, 10, 0, 30, 5000, 0),
              .amount = money::Amount(1500),
              .lines = {0, 2},
              .reason = "брак",
              .refund_fiscal_id = "R-9",
              .rrn = "6123",
              .note = "ok"};
  EXPECT_EQ(base::MustEncodeJSON(RefundJSON(done)),
            R"({"requestId":"F-1-refund-2","fiscalId":"F-1","laneId":"lane-1","by":"m1","byName":"Айгуль",)"
            R"("state":"done","startedAt":"2026-12-18T15:00:00+05:00","finishedAt":"2026-12-18T10:00:30.000005Z",)"
            R"("amount":1500,"lines":[0,2],"reason":"брак","refundFiscalId":"R-9","rrn":"6123","note":"ok"})");
  // The bare record shows which keys are written regardless: lines as null, and both times as the
  // zero time.
  EXPECT_EQ(base::MustEncodeJSON(RefundJSON(Refund{})),
            R"({"requestId":"","fiscalId":"","laneId":"","by":"","state":"","startedAt":"0001-01-01T00:00:00Z",)"
            R"("finishedAt":"0001-01-01T00:00:00Z","amount":0,"lines":null})");
}

// The kinds are given as 2, 1 and must come out as 1, 2. Without a shift id or payments, both of
// those keys disappear while the zero counts stay.
TEST(TotalsJSON, GoldenForms) {
  Totals t{.shift_id = "42",
           .sales = 3,
           .sales_total = money::Amount(300000),
           .refunds = 1,
           .refunds_total = money::Amount(5000),
           .by_kind = {{2, money::Amount(200000)}, {1, money::Amount(100000)}}};
  EXPECT_EQ(base::MustEncodeJSON(TotalsJSON(t)),
            R"({"shiftId":"42","sales":3,"salesTotal":300000,"refunds":1,"refundsTotal":5000,)"
            R"("byKind":{"1":100000,"2":200000}})");
  EXPECT_EQ(base::MustEncodeJSON(TotalsJSON(Totals{})), R"({"sales":0,"salesTotal":0,"refunds":0,"refundsTotal":0})");
  // A two-digit kind tells number order from text order: as text, "10" would come before "2".
  t.by_kind = {{10, money::Amount(1)}, {2, money::Amount(2)}};
  EXPECT_EQ(base::MustEncodeJSON(TotalsJSON(t)),
            R"({"shiftId":"42","sales":3,"salesTotal":300000,"refunds":1,"refundsTotal":5000,)"
            R"("byKind":{"2":2,"10":1}})")
      << "kind numbers ascend as numbers";

  // The net total (2000 less 500) and the average (2000 over 2 sales) are filled in by hand,
  // because the encoder only writes what the record holds.
  ShiftSummary s{.shift_id = "42",
                 .lane_id = "lane-1",
                 .started_at = Almaty(9, 0, 0),
                 .last_sale_at = Almaty(20, 59, 59),
                 .sales = 2,
                 .sales_total = money::Amount(2000),
                 .refunds = 1,
                 .refunds_total = money::Amount(500),
                 .net_total = money::Amount(1500),
                 .average_check = money::Amount(1000),
                 .by_kind = {{3, money::Amount(2000)}}};
  EXPECT_EQ(base::MustEncodeJSON(ShiftSummaryJSON(s)),
            R"({"shiftId":"42","laneId":"lane-1","startedAt":"2026-12-18T09:00:00+05:00",)"
            R"("lastSaleAt":"2026-12-18T20:59:59+05:00","sales":2,"salesTotal":2000,"refunds":1,)"
            R"("refundsTotal":500,"netTotal":1500,"averageCheck":1000,"byKind":{"3":2000}})");
  EXPECT_EQ(base::MustEncodeJSON(ShiftSummaryJSON(ShiftSummary{})),
            R"({"shiftId":"","laneId":"","startedAt":"0001-01-01T00:00:00Z","lastSaleAt":"0001-01-01T00:00:00Z",)"
            R"("sales":0,"salesTotal":0,"refunds":0,"refundsTotal":0,"netTotal":0,"averageCheck":0})");
}

// Each row is a payment as one way of paying leaves it, with the keys it must and must not have.
// The all-zero row guards kind and amount against being treated as optional.
TEST(PaymentJSON, KeysLeftOutWhenEmpty) {
  struct Case {
    const char* name;
    Payment payment;
    const char* want;
  } cases[] = {
      {"cash: only kind and amount", {.kind = 1, .amount = money::Amount(500)}, R"({"kind":1,"amount":500})"},
      {"zero kind and amount are still written", {}, R"({"kind":0,"amount":0})"},
      {"QR by order number",
       {.kind = 3, .amount = money::Amount(98800), .order_number = "QR-77", .method = 2},
       R"({"kind":3,"amount":98800,"orderNumber":"QR-77","method":2})"},
      {"card",
       {.kind = 2,
        .amount = money::Amount(1),
        .rrn = "6123",
        .auth_code = "A1",
        .card_mask = "4400****1234",
        .method = 1},
       R"({"kind":2,"amount":1,"rrn":"6123","authCode":"A1","cardMask":"4400****1234","method":1})"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
  // tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(base::MustEncodeJSON(PaymentJSON(c.payment)), c.want) << c.name;
}

// Reads a ledger record the way the ledger does.
template <typename T>
base::Status Decode(const base::json::value& value, T& out) {
  // With an empty starting path, error messages name fields from the record itself, as in
  // lines[1].qty.
  return base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, out);
}

// Checks one record both ways: the record read back equals the original, and encoding it again
// gives the same text. T needs a default value and ==. A failed ASSERT leaves only this helper, so
// the calling test goes on with its next record.
template <typename T, typename Encode>
void ExpectRoundTrip(const T& value, Encode encode) {
  std::string text = base::MustEncodeJSON(encode(value));
  auto parsed = base::ParseJSON(text);
  ASSERT_TRUE(parsed.has_value()) << text;
  T got{};
  base::Status s = Decode(*parsed, got);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  EXPECT_EQ(got, value) << text;
  EXPECT_EQ(base::MustEncodeJSON(encode(got)), text);
}

// Adds to the golden tests what they leave out: reading the text back. Empty records are included
// because their null lists and missing keys must return as empty lists and defaults.
TEST(SalesJSON, DecodesWhatItEncodes) {
  Sale full = FullSale();
  // Copying an element of the vector into the same vector is allowed for push_back, even when it
  // has to grow. The copy is then changed, so the sale carries two refunds in different states.
  full.refunds.push_back(full.refunds[0]);
  full.refunds[1].state = kStateNeedsHuman;
  // Uses all nine digits of the fraction, so a loss of precision in either direction would show.
  full.refunds[1].finished_at = Almaty(15, 1, 0, 999999999);
  ExpectRoundTrip(full, SaleJSON);
  ExpectRoundTrip(Sale{}, SaleJSON);
  // A negative amount and a two-digit kind must survive as well.
  ExpectRoundTrip(Totals{.shift_id = "9", .sales = 1, .by_kind = {{1, money::Amount(5)}, {10, money::Amount(-3)}}},
                  TotalsJSON);
  ExpectRoundTrip(ShiftSummary{.shift_id = "9", .started_at = Almaty(1, 2, 3), .by_kind = {{2, money::Amount(7)}}},
                  ShiftSummaryJSON);
}

// Runs on the form constants themselves, not through SaleJSON and the ReadJSON overloads. Lines,
// payments and refunds are covered as parts of kSaleJSON.
TEST(SalesJSON, RandomRecordsReadBackAsWritten) {
  for (auto check : {base::CheckJSONRoundTrip(kSaleJSON, 300, 41), base::CheckJSONRoundTrip(kTotalsJSON, 300, 42),
                     base::CheckJSONRoundTrip(kShiftSummaryJSON, 300, 43)}) {
    EXPECT_TRUE(check) << check.error().Message();
  }
}

// Null, an empty list and a missing key differ in the text but not in the record read into a fresh
// Sale. Writing it again settles on one spelling: null for lines and payments, no key for refunds.
TEST(SalesJSON, EmptyAndNullListsReadAlike) {
  auto v = base::ParseJSON(R"({"fiscalId":"F","lines":[],"payments":null,"refunds":[]})");
  ASSERT_TRUE(v.has_value());
  // Starts with a payment already in the list; with an empty one, the test could not tell null
  // that clears from null that is ignored.
  Sale got{.payments = {{.kind = 1}}};
  ASSERT_TRUE(Decode(*v, got).has_value());
  EXPECT_TRUE(got.lines.empty());
  EXPECT_TRUE(got.payments.empty()) << "null empties a list";
  EXPECT_EQ(base::MustEncodeJSON(SaleJSON(got)),
            R"({"fiscalId":"F","laneId":"","transactionId":"","shiftId":"","issuedAt":"0001-01-01T00:00:00Z",)"
            R"("total":0,"lines":null,"payments":null})");
}

// Keys inside the nested payments and refunds are spelled loosely too, so the leniency must reach
// every level and not just the outer object.
TEST(SalesJSON, KeysAreReadWithoutRegardToCaseAndUnknownOnesIgnored) {
  auto v = base::ParseJSON(
      R"({"FiscalID":"F","ISSUEDAT":"2026-12-18T14:30:05+05:00","docnumber":4,"extra":true,)"
      R"("Payments":[{"KIND":2,"Amount":100,"RRN":"r","Method":1}],"refunds":[{"RequestId":"F-refund-1","Lines":[2]}]})");
  ASSERT_TRUE(v.has_value());
  Sale got;
  base::Status s = Decode(*v, got);
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  // Comparing the whole record also proves that the unknown key "extra" changed nothing and that
  // absent fields kept their defaults.
  EXPECT_EQ(got, (Sale{.fiscal_id = "F",
                       .issued_at = Almaty(14, 30, 5),
                       .doc_number = 4,
                       .payments = {{.kind = 2, .amount = money::Amount(100), .rrn = "r", .method = 1}},
                       .refunds = {{.request_id = "F-refund-1", .lines = {2}}}}));
}

// The messages give the full path with list positions counted from 0, so the second line's
// quantity is lines[1].qty. The type named is the one the field stores, or array where a list was
// expected.
TEST(SalesJSON, ReaderErrorsNameTheField) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"lines":[{"index":0},{"qty":"1"}]})", "json: cannot unmarshal string into field lines[1].qty of type int64"},
      {R"({"refunds":[{"lines":[0,"1"]}]})",
       "json: cannot unmarshal string into field refunds[0].lines[1] of type int32"},
      {R"({"fiscalId":"F","issuedAt":"today"})", R"(json: field issuedAt: time: cannot parse "today" as RFC 3339)"},
      {R"({"payments":{}})", "json: cannot unmarshal object into field payments of type array"},
  };
  for (const Case& c : cases) {
    auto v = base::ParseJSON(c.text);
    ASSERT_TRUE(v.has_value());
    Sale s;
    base::Status got = Decode(*v, s);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Message(), c.want);
    // In the third row fiscalId is valid and comes before the bad issuedAt, yet it must not appear
    // in the record: a read takes effect as a whole or not at all.
    EXPECT_EQ(s, Sale{}) << "a failed read leaves the record unchanged: " << c.text;
  }
  // The entry "1":4 is good, but the key "card" is not a decimal number and fails the whole read.
  // The totals stay empty, without the good entry.
  auto v = base::ParseJSON(R"({"shiftId":"9","byKind":{"1":4,"card":5}})");
  ASSERT_TRUE(v.has_value());
  Totals t;
  base::Status got = Decode(*v, t);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "json: cannot unmarshal number card into field byKind of type int32");
  EXPECT_EQ(t, Totals{});
}

// The rows show that the state alone decides: pending and needs_human refunds hold their lines
// just as done ones do, and only a failed refund frees them.
TEST(Sale, RefundedLinesAndRefundable) {
  auto refund = [](const char* state, std::vector<int> lines) {
    return Refund{.state = state, .lines = std::move(lines)};
  };
  Sale sale{.lines = {{.index = 0}, {.index = 1}, {.index = 2}}};
  struct Case {
    const char* name;
    std::vector<Refund> refunds;
    std::set<int> refunded;
    bool refundable;
  } cases[] = {
      {"no refunds", {}, {}, true},
      {"only a failed refund blocks nothing", {refund(kStateFailed, {0, 1, 2})}, {}, true},
      {"done, pending and needs_human cover every line",
       {refund(kStateDone, {0}), refund(kStatePending, {1}), refund(kStateNeedsHuman, {2})},
       {0, 1, 2},
       false},
      {"one line left", {refund(kStateDone, {0, 2}), refund(kStateFailed, {1})}, {0, 2}, true},
  };
  for (const Case& c : cases) {
    sale.refunds = c.refunds;
    EXPECT_EQ(sale.RefundedLines(), c.refunded) << c.name;
    EXPECT_EQ(sale.Refundable(), c.refundable) << c.name;
  }
  // No line can lie outside the refunded set when there are no lines, so the answer is false even
  // without a refund.
  EXPECT_FALSE(Sale{}.Refundable()) << "a sale without lines has nothing to refund";
}

// The kind plays no part: the payment found has kind 3 and no method, and its RRN alone is enough.
// It also wins over the later card payment because it stands first.
TEST(Sale, CardPaymentIsTheFirstWithAnRRNOrQROrderNumber) {
  Sale sale{.payments = {{.kind = 1, .amount = money::Amount(100)},
                         {.kind = 3, .amount = money::Amount(200), .rrn = "first", .order_number = "QR1"},
                         {.kind = 2, .amount = money::Amount(300), .rrn = "second"}}};
  std::optional<Payment> p = sale.CardPayment();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->rrn, "first");
  // Only the cash payment remains, with neither an RRN nor an order number, so there is nothing to
  // refund through.
  sale.payments.resize(1);
  EXPECT_FALSE(sale.CardPayment().has_value());

  // A QR payment without an RRN is refundable by its order number; a card one is not.
  sale.payments = {{.kind = 2, .amount = money::Amount(100), .order_number = "card-no-rrn", .method = 1},
                   {.kind = 3, .amount = money::Amount(200), .order_number = "QR7", .method = 2},
                   {.kind = 2, .amount = money::Amount(300), .rrn = "later"}};
  // The first payment has an order number but method 1, so it is passed over. The QR payment is
  // taken although a later one has an RRN, since an RRN gives no priority over list order.
  p = sale.CardPayment();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->order_number, "QR7");
}

}  // namespace
}  // namespace sales
