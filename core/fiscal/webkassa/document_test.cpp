/*
 * Runs the document builder, the encoder and the answer decoders on fixed inputs and compares
 * exact results. The check tests share the sample lines and payments with the two expected JSON
 * fragments, so a change to a sample has to be made in its fragment too. Documents are compared as
 * encoded text, which makes key order and number format part of what is tested. The decoding tests
 * pair accepted forms with refused ones, mostly in tables whose rows do not depend on each other.
 */
#include "core/fiscal/webkassa/document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace webkassa {
namespace {

using money::Amount;
using money::Qty;
using money::VATRate;

// Quantity is in thousandths, money in tiyn and the rate in hundredths of a percent, so 2000,
// 45000 and 1600 mean 2 pieces at 450 tenge with 16 percent VAT.
fiscal::SaleLine Line(std::string sku, std::string name, std::string unit, int64_t qty, int64_t price, int64_t discount,
                      int32_t rate, int64_t vat_amount) {
  fiscal::SaleLine line;
  line.sku = std::move(sku);
  line.name = std::move(name);
  line.unit = std::move(unit);
  line.qty = Qty(qty);
  line.unit_price = Amount(price);
  line.discount = Amount(discount);
  line.total = money::Extend(line.unit_price, line.qty) - line.discount;
  line.vat_rate = VATRate(rate);
  line.vat_amount = Amount(vat_amount);
  return line;
}

// The lines differ so that together they reach Position's branches for VAT, units, discount and
// marking codes. Their order is that of kPositions.
std::vector<fiscal::SaleLine> Lines() {
  std::vector<fiscal::SaleLine> lines;
  // VAT given; a discount.
  lines.push_back(Line("100", "Молоко", "шт", 2000, 45000, 1000, 1600, 12276));
  // By weight, no rate: the default rate, VAT worked out from the total (2999 tiyn).
  lines.push_back(Line("200", "Яблоки", "kg", 1500, 1999, 0, 0, 0));
  // Exempt, one marking code: Mark with GTIN and NTIN.
  fiscal::SaleLine water = Line("300", "Вода", "796", 1000, 25050, 0, -1, 0);
  water.marking_codes = {"0104600439931256215abc"};
  water.gtin = catalog::GTIN("04600439931256");
  water.ntin = "NT1";
  lines.push_back(water);
  // Two codes: MarkList; no SKU, no NTIN.
  fiscal::SaleLine sugar = Line("", "Сахар", "кг", 250, 100000, 0, 500, 1190);
  sugar.marking_codes = {"m1", "m2"};
  sugar.gtin = catalog::GTIN("04600439931256");
  lines.push_back(sugar);
  return lines;
}

// Card comes first and appears twice, so the expected sums show both the merging and the order of
// first appearance.
std::vector<fiscal::Payment> Payments() {
  return {{fiscal::PaymentKind::kCard, Amount(100000)},
          {fiscal::PaymentKind::kCash, Amount(5049)},
          {fiscal::PaymentKind::kCard, Amount(10000)},
          {fiscal::PaymentKind::kMobile, Amount(1)}};
}

// Keys inside a position stand in the order in which Position sets them, since the encoder sorts
// only the top level.
constexpr char kPositions[] =
    R"("Positions":[)"
    R"({"Count":2,"Price":450,"TaxPercent":16,"Tax":122.76,"TaxType":100,"PositionName":"Молоко","UnitCode":796,)"
    R"("PositionCode":"100","Discount":10},)"
    R"({"Count":1.5,"Price":19.99,"TaxPercent":12,"Tax":3.21,"TaxType":100,"PositionName":"Яблоки","UnitCode":166,)"
    R"("PositionCode":"200"},)"
    R"({"Count":1,"Price":250.5,"TaxPercent":0,"Tax":0,"TaxType":0,"PositionName":"Вода","UnitCode":796,)"
    R"("PositionCode":"300","Mark":"0104600439931256215abc","GTIN":"04600439931256","NTIN":"NT1"},)"
    R"({"Count":0.25,"Price":1000,"TaxPercent":5,"Tax":11.9,"TaxType":100,"PositionName":"Сахар","UnitCode":166,)"
    R"("MarkList":["m1","m2"],"GTIN":"04600439931256"}])";
// Card's 100000 and 10000 tiyn have become a single 1100 at the place of the first one.
constexpr char kPayments[] =
    R"("Payments":[{"Sum":1100,"PaymentType":1},{"Sum":50.49,"PaymentType":0},{"Sum":0.01,"PaymentType":4}])";

TEST(CheckDocument, SaleByteForByte) {
  std::vector<fiscal::SaleLine> lines = Lines();
  std::vector<fiscal::Payment> payments = Payments();
  Check check{"SWK1", OperationType::kSale, &lines, &payments, "tx-1", std::nullopt};
  // The default of 12 percent reaches only the second line; the others have a rate that is not 0.
  base::Result<json::object> doc = CheckDocument(check, TaxSettings{100, VATRate(1200)});
  ASSERT_TRUE(doc) << doc.error().Message();
  // Payments stands before Positions although CheckDocument sets it later: the top level is
  // sorted, and "Pa" comes before "Po".
  EXPECT_EQ(EncodeBody(*doc), std::string(R"({"CashboxUniqueNumber":"SWK1","ExternalCheckNumber":"tx-1",)") +
                                  R"("OperationType":2,)" + kPayments + "," + kPositions + R"(,"RoundType":2})");
}

TEST(CheckDocument, ReturnCarriesItsBasis) {
  std::vector<fiscal::SaleLine> lines = Lines();
  std::vector<fiscal::Payment> payments = Payments();
  // The sale's time in the operator's local time, whatever offset it was kept with.
  ReturnBasis basis{"WK1000001", base::Time::FromCivil(2026, 12, 18, 12, 30, 5, 123456789, 0), "0101", Amount(115050),
                    true};
  Check check{"SWK1", OperationType::kReturn, &lines, &payments, "rf-1", basis};
  base::Result<json::object> doc = CheckDocument(check, TaxSettings{100, VATRate(1200)});
  ASSERT_TRUE(doc) << doc.error().Message();
  // ReturnBasisDetails sorts just before RoundType, while its own keys keep the order in which
  // they were set.
  EXPECT_EQ(EncodeBody(*doc),
            std::string(R"({"CashboxUniqueNumber":"SWK1","ExternalCheckNumber":"rf-1","OperationType":3,)") +
                kPayments + "," + kPositions +
                R"(,"ReturnBasisDetails":{"CheckNumber":"WK1000001","DateTime":"2026-12-18 17:30:05",)"
                R"("RegistrationNumber":"0101","Total":1150.5,"IsOffline":true},"RoundType":2})");
}

TEST(CheckDocument, VATOnlyForTaxTypeHundredAndPositiveRates) {
  struct Case {
    int64_t tax_type;
    int32_t default_vat;
    int32_t line_rate;
    int64_t line_vat;
    std::string want;  // TaxPercent, Tax, TaxType
  };
  // Each line totals 10000 tiyn. The first row has a rate and a VAT amount, but its tax type is 0,
  // so all three values are zero. With tax type 100, 12 percent included is 10000 * 12 / 112,
  // about 1071, and 16 percent is about 1379; the last row's 909 is given on the line and taken as
  // it is.
  const Case cases[] = {
      {0, 1200, 1600, 1379, R"("TaxPercent":0,"Tax":0,"TaxType":0)"},
      {100, 0, 0, 0, R"("TaxPercent":0,"Tax":0,"TaxType":0)"},
      {100, 1200, -1, 0, R"("TaxPercent":0,"Tax":0,"TaxType":0)"},
      {100, 1200, 0, 0, R"("TaxPercent":12,"Tax":10.71,"TaxType":100)"},
      {100, 0, 1600, 0, R"("TaxPercent":16,"Tax":13.79,"TaxType":100)"},
      {100, 1200, 1000, 909, R"("TaxPercent":10,"Tax":9.09,"TaxType":100)"},
  };
  for (const Case& c : cases) {
    std::vector<fiscal::SaleLine> lines = {Line("1", "x", "шт", 1000, 10000, 0, c.line_rate, c.line_vat)};
    std::vector<fiscal::Payment> payments;
    Check check{"K", OperationType::kSale, &lines, &payments, "t", std::nullopt};
    base::Result<json::object> doc = CheckDocument(check, TaxSettings{c.tax_type, VATRate(c.default_vat)});
    ASSERT_TRUE(doc);
    std::string text = EncodeBody(*doc);
    // A search for one piece of text works because Position sets the three tax keys one after
    // another.
    EXPECT_NE(text.find(c.want), std::string::npos) << c.tax_type << " " << c.line_rate << ": " << text;
  }
}

TEST(CheckDocument, RefusesUnknownPaymentKinds) {
  for (int kind : {0, 9}) {
    std::vector<fiscal::SaleLine> lines = Lines();
    // A valid payment comes first, which shows that a later bad one still refuses the whole check.
    std::vector<fiscal::Payment> payments = {{fiscal::PaymentKind::kCash, Amount(100)},
                                             {static_cast<fiscal::PaymentKind>(kind), Amount(100)}};
    Check check{"K", OperationType::kSale, &lines, &payments, "t", std::nullopt};
    base::Result<json::object> doc = CheckDocument(check, TaxSettings{});
    ASSERT_FALSE(doc);
    // A value without a name is shown by its number, so 9 reads payment(9) in the message.
    EXPECT_EQ(doc.error().Message(), "webkassa: неизвестный способ оплаты payment(" + std::to_string(kind) + ")");
  }
}

TEST(EncodeBody, SortsOnlyTheTopLevelKeys) {
  json::object inner;
  inner["b"] = 1;
  inner["a"] = 2;
  json::object body;
  // Token is set in the body and no token argument is given, so it has to stay and be sorted with
  // the other keys.
  body["Token"] = "t";
  body["CashboxUniqueNumber"] = "<K&>";
  body["Nested"] = inner;
  EXPECT_EQ(EncodeBody(body), R"({"CashboxUniqueNumber":"\u003cK\u0026\u003e","Nested":{"b":1,"a":2},"Token":"t"})");
}

TEST(ParseEnvelope, ShapesOfAnswers) {
  struct Case {
    const char* body;
    bool ok;
    size_t errors;
    int64_t first_code;
    // Whether Data holds anything; an absent and a null Data both count as nothing.
    bool data;
  };
  // The accepted rows vary the letter case of keys, add an unknown key and leave members out or
  // null. The refused ones have Errors of the wrong shape, a Code given as text, a body that is
  // not an object, or text that is not complete JSON.
  const Case cases[] = {
      {R"({"Data":{"Token":"x"}})", true, 0, 0, true},
      {R"({"data":{"Token":"x"},"errors":[]})", true, 0, 0, true},
      {R"({"ERRORS":[{"code":11,"TEXT":"a"},{"Code":2,"Text":"b"}],"Extra":1})", true, 2, 11, false},
      {R"({"Errors":null,"Data":null})", true, 0, 0, false},
      {R"({})", true, 0, 0, false},
      {R"({"Errors":"boom"})", false, 0, 0, false},
      {R"({"Errors":[{"Code":"11"}]})", false, 0, 0, false},
      {R"({"Errors":[7]})", false, 0, 0, false},
      {R"([{"Data":1}])", false, 0, 0, false},
      {"<html>502 Bad Gateway</html>", false, 0, 0, false},
      {R"({"Data":{"Token":"x"})", false, 0, 0, false},
      {"", false, 0, 0, false},
  };
  for (const Case& c : cases) {
    base::Result<Envelope> e = ParseEnvelope(c.body);
    ASSERT_EQ(e.has_value(), c.ok) << c.body;
    // A refused body has no envelope to look into, so the loop goes on to the next row.
    if (!e) continue;
    EXPECT_EQ(e->errors.size(), c.errors) << c.body;
    if (c.errors > 0) {
      EXPECT_EQ(e->errors.front().code, c.first_code) << c.body;
    }
    // Compared as a truth value, so that a row need only say whether there is data.
    EXPECT_EQ(!base::IsEmptyJSON(e->data), c.data) << c.body;
  }
}

TEST(DecodeCheckReply, LenientKeysAndNestedRecords) {
  // Key case varies at the top level and inside both nested objects, and each level but
  // Organization also has an unknown key that must not cause an error.
  base::Result<json::value> data = base::ParseJSON(
      R"({"checknumber":"WK1","DATETIME":"18.12.2026 12:30:05","OfflineMode":false,"cashboxOfflineMode":true,)"
      R"("CheckOrderNumber":7,"ShiftNumber":3,"TicketUrl":"https://t","TicketPrintUrl":"https://p","Unknown":[1],)"
      R"("cashbox":{"registrationNumber":"RN","UniqueNumber":"SWK","IdentityNumber":5},)"
      R"("Organization":{"TaxPayerIN":"123","taxpayername":"ТОО"}})");
  ASSERT_TRUE(data);
  CheckReply r;
  ASSERT_TRUE(DecodeCheckReply(*data, r));
  EXPECT_EQ(r.check_number, "WK1");
  EXPECT_EQ(r.date_time, "18.12.2026 12:30:05");
  EXPECT_TRUE(r.cashbox_offline_mode);
  EXPECT_EQ(r.check_order_number, 7);
  EXPECT_EQ(r.shift_number, 3);
  EXPECT_EQ(r.registration_number, "RN");
  EXPECT_EQ(r.unique_number, "SWK");
  EXPECT_EQ(r.taxpayer_in, "123");
  EXPECT_EQ(r.taxpayer_name, "ТОО");

  // Three ways to fail: a number where text is expected, a nested record that is not an object,
  // and data that is not an object at all.
  for (const char* bad : {R"({"CheckNumber":5})", R"({"Cashbox":"x"})", R"("text")"}) {
    base::Result<json::value> v = base::ParseJSON(bad);
    // The text itself must parse, so that the failure expected below can only come from the
    // decoder.
    ASSERT_TRUE(v);
    CheckReply untouched;
    EXPECT_FALSE(DecodeCheckReply(*v, untouched)) << bad;
  }
}

TEST(DecodeCashboxList, EntriesInOrder) {
  base::Result<json::value> data =
      base::ParseJSON(R"({"list":[{"UniqueNumber":"A","IsOffline":true,"Shift":4},{"uniquenumber":"B","shift":0}]})");
  ASSERT_TRUE(data);
  std::vector<CashboxEntry> list;
  ASSERT_TRUE(DecodeCashboxList(*data, list));
  // Stops the test on a wrong size, since the lines below index the vector.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].unique_number, "A");
  EXPECT_TRUE(list[0].is_offline);
  EXPECT_EQ(list[0].shift, 4);
  EXPECT_EQ(list[1].unique_number, "B");
  // The second entry has no IsOffline, so the default stays.
  EXPECT_FALSE(list[1].is_offline);
}

TEST(ReportAmount, DecimalTengeToTiyn) {
  struct Case {
    const char* text;
    int64_t tiyn;
  };
  // "0.0049" gives 0 because only the third decimal rounds: the 9 after it is checked to be a
  // digit but carries nothing over. "1 500" is not read as a grouped number; the inner space makes
  // it 0. The last row is the largest amount that fits, and the row before it is beyond the range
  // and gives 0.
  const Case cases[] = {
      {"1500.5", 150050},
      {" 1500,50 ", 150050},
      {"12", 1200},
      {"0.005", 1},
      {"0.004", 0},
      {"0.0049", 0},
      {"1.995", 200},
      {"-3.07", -307},
      {"+2", 200},
      {".5", 50},
      {"5.", 500},
      {"", 0},
      {"abc", 0},
      {"1 500", 0},
      {"1.2.3", 0},
      {"1e3", 0},
      {"-", 0},
      {".", 0},
      {"1,5,0", 0},
      {"99999999999999999999", 0},
      {"92233720368547758.07", INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportAmount(c.text).Tiyn(), c.tiyn) << c.text;
}

TEST(AnswerTime, OperatorForms) {
  struct Case {
    const char* text;
    // Nothing here means that the text must be refused.
    std::optional<int64_t> unix_nano;
  };
  const int64_t base = 1797597005LL * 1000000000LL;  // 2026-12-18T12:30:05Z, 17:30:05 in Almaty
  // The first rows name the same second with different offsets, or without one, and must meet at
  // base. A fraction is accepted only with the "T" form, with 1 to 9 digits. The refused rows
  // include a date that does not exist, an hour of 24 and a space in place of the "T".
  const Case cases[] = {
      {"2026-12-18T12:30:05Z", base},
      {"2026-12-18T17:30:05+05:00", base},
      {"2026-12-18T17:30:05.25+05:00", base + 250000000},
      // A reading without a zone is the operator's local time.
      {" 2026-12-18T17:30:05 ", base},
      {"2026-12-18T17:30:05.123456789", base + 123456789},
      {"18.12.2026 17:30:05", base},
      {"2026-02-29T12:30:05", std::nullopt},
      {"2026-12-18 12:30:05", std::nullopt},
      {"18.12.2026 12:30:05.5", std::nullopt},
      {"18.12.2026 24:00:00", std::nullopt},
      {"2026-12-18T12:30:05.", std::nullopt},
      {"2026-12-18T12:30:05.1234567890", std::nullopt},
      {"", std::nullopt},
      {"вчера", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<base::Time> t = AnswerTime(c.text, OperatorZone());
    // Stops at the first row that is wrongly accepted or refused, with its text in the message.
    ASSERT_EQ(t.has_value(), c.unix_nano.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->UnixNano(), *c.unix_nano) << c.text;
    }
  }
  // In UTC, as DateTimeUTC is read.
  std::optional<base::Time> utc = AnswerTime("2026-12-18T12:30:05", base::Zone());
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->UnixNano(), base);
}

// An X report as the operator writes it (the shape of the operator's answers quoted by public
// clients of its API): sections of numbers per operation type, times in its local time.
TEST(DecodeReportReply, SectionsOfTheOperatorsReport) {
  // ReportNumber, CashboxUniqueNumber and TotalCount have no field in the record and must be
  // passed over. Amounts come both as whole numbers and as fractions, which the decoder converts
  // in separate branches.
  base::Result<base::json::value> data = base::ParseJSON(R"({
    "ReportNumber": 15, "ShiftNumber": 4, "DocumentCount": 2, "CashboxUniqueNumber": "SWK00035753",
    "StartOn": "10.07.2026 21:41:11", "ReportOn": "10.07.2026 23:22:46",
    "Sell": {"PaymentsByTypesApiModel": [{"Sum": 340, "Type": 0}, {"Sum": 1200.5, "Type": 1}],
             "Discount": 0, "Markup": 0, "Taken": 1640.5, "Change": 100, "Count": 2, "TotalCount": 6, "VAT": 12.5},
    "ReturnSell": {"PaymentsByTypesApiModel": [], "Taken": 0, "Change": 0, "Count": 0, "VAT": 0},
    "EndNonNullable": {"Sell": 126949, "Buy": 0, "ReturnSell": 1449, "ReturnBuy": 0},
    "StartNonNullable": {"Sell": 125308.5, "Buy": 0, "ReturnSell": 1449, "ReturnBuy": 0}})");
  ASSERT_TRUE(data);
  ReportReply r;
  ASSERT_TRUE(DecodeReportReply(*data, r));
  EXPECT_EQ(r.shift_number, 4);
  EXPECT_EQ(r.document_count, 2);
  EXPECT_EQ(r.report_on, "10.07.2026 23:22:46");
  EXPECT_TRUE(r.sell.present);
  EXPECT_EQ(r.sell.count, 2);
  // 164050 taken less 10000 of change is 154050 tiyn, the same as the two payments together, 34000
  // + 120050.
  EXPECT_EQ(r.sell.Net(), Amount(154050));
  EXPECT_EQ(r.sell.vat, Amount(1250));
  // Stops here on a wrong count, because the next lines read the second payment.
  ASSERT_EQ(r.sell.payments.size(), 2u);
  EXPECT_EQ(r.sell.payments[1].type, 1);
  EXPECT_EQ(r.sell.payments[1].sum, Amount(120050));
  // The section holds only zeros and an empty payment list, yet it counts as present because the
  // object is there.
  EXPECT_TRUE(r.return_sell.present);
  EXPECT_EQ(r.return_sell.count, 0);
  // The fraction survives the conversion: 125308.5 tenge is 12530850 tiyn. The whole 1449 checked
  // next becomes 144900.
  EXPECT_EQ(r.start_non_nullable.sell, Amount(12530850));
  EXPECT_EQ(r.end_non_nullable.return_sell, Amount(144900));
}

}  // namespace
}  // namespace webkassa
