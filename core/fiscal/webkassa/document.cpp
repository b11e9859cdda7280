/*
 * Builds the check document sent to the operator and decodes the operator's answers. On the way
 * out, a Check passes through CheckDocument, which turns lines into positions and folds payments
 * by type, then through EncodeBody, which adds the token and fixes the key order. On the way in,
 * ParseEnvelope splits a body into errors and data, and the Decode functions read that data. Each
 * of them fills a local record and hands it over only after the reader finishes without error, so
 * a failed decode leaves the caller's record as it was. Money stays in whole tiyn and becomes
 * tenge only in the JSON.
 */
#include "core/fiscal/webkassa/document.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"

namespace webkassa {

namespace {

// Serves twice: as the register setting that lets positions carry VAT, and as the TaxType written
// on a position that does.
constexpr int64_t kVATTaxType = 100;
constexpr int64_t kUnitKilogram = 166;
constexpr int64_t kUnitPiece = 796;

// The switch has no default, so a value outside the three kinds, such as one cast from an integer,
// reaches the error below it and gets no operator type.
base::Result<int32_t> PaymentType(fiscal::PaymentKind kind) {
  switch (kind) {
    case fiscal::PaymentKind::kCash:
      return 0;
    case fiscal::PaymentKind::kCard:
      return 1;
    case fiscal::PaymentKind::kMobile:
      return 4;
  }
  return base::Fail(base::Errorf("webkassa: неизвестный способ оплаты %s", fiscal::String(kind)));
}

// Quantities are held in thousandths: 1500 is written as 1.5 and 250 as 0.25.
json::value Thousandths(int64_t milli) { return json::value(static_cast<double>(milli) / 1000.0); }

json::object Position(const fiscal::SaleLine& line, const TaxSettings& tax) {
  money::VATRate rate = line.vat_rate;
  // Only a rate of exactly 0 takes the register's default. A negative rate passes through
  // unchanged and then fails the test for VAT, which is how a line stays exempt even where a
  // default is set.
  if (rate.Value() == 0) rate = tax.default_vat.Value() > 0 ? tax.default_vat : money::VATRate{0};
  const bool vat = tax.tax_type == kVATTaxType && rate.Value() > 0;
  money::Amount vat_amount{};
  // A VAT amount given on the line wins. A zero one is worked out as the part already included in
  // the total: 2999 tiyn at 12 percent gives 2999 * 12 / 112, about 321 tiyn, written as 3.21.
  if (vat) vat_amount = line.vat_amount.IsZero() ? money::VATIncluded(line.total, rate) : line.vat_amount;

  json::object p;
  p["Count"] = Thousandths(line.qty.Milli());
  p["Price"] = TengeJSON(line.unit_price);
  // Rates are in hundredths of a percent, so 1600 is written as 16. TaxPercent, Tax and TaxType
  // hang on the same flag and so are zero together.
  p["TaxPercent"] = vat ? json::value(static_cast<double>(rate.Value()) / 100.0) : json::value(0);
  p["Tax"] = vat ? TengeJSON(vat_amount) : json::value(0);
  p["TaxType"] = vat ? kVATTaxType : 0;
  p["PositionName"] = line.name;
  // The match is exact. Any other unit, an empty one included, is sent as a piece.
  p["UnitCode"] = line.unit == "kg" || line.unit == "кг" || line.unit == "166" ? kUnitKilogram : kUnitPiece;
  if (!line.sku.empty()) p["PositionCode"] = line.sku;
  if (line.discount.Tiyn() > 0) p["Discount"] = TengeJSON(line.discount);
  // One code goes out as plain text in Mark, several as an array in MarkList in the line's order;
  // a position never has both keys.
  if (line.marking_codes.size() == 1) {
    p["Mark"] = line.marking_codes.front();
  } else if (line.marking_codes.size() > 1) {
    json::array marks;
    for (const std::string& code : line.marking_codes) marks.emplace_back(code);
    p["MarkList"] = std::move(marks);
  }
  // GTIN and NTIN go along only with marking codes; a line that has a GTIN but no code is sent
  // without it.
  if (!line.marking_codes.empty()) {
    if (!line.gtin.Empty()) p["GTIN"] = line.gtin.String();
    if (!line.ntin.empty()) p["NTIN"] = line.ntin;
  }
  return p;
}

// Reads "Cashbox"/"Organization"-style nested objects through the reader's lenient key match.
template <typename F>
void Nested(base::ObjectReader& reader, std::string_view key, F&& fields) {
  const json::value* raw = reader.Raw(key);
  // A missing or null object is not an error: the callback is not run, and the caller's fields
  // keep their defaults.
  if (!raw || raw->is_null()) return;
  if (!raw->is_object()) {
    // The callers get no result from here, so the error is left with the outer reader and comes
    // out when they call Finish on it.
    reader.Keep(base::Fail(base::JSONTypeError(*raw, std::string(key), "object")));
    return;
  }
  base::ObjectReader nested(*raw, base::DecodeMode::kLenient);
  fields(nested);
  // Carries errors found inside the nested object to the outer reader; without this a wrong type
  // in there would go unnoticed.
  reader.Keep(nested.Finish());
}

base::Status NotAnObject(const json::value& data, std::string_view want) {
  return base::Fail(base::JSONTypeError(data, "", want));
}

// Reads exactly count ASCII digits, with no sign or space, and sets out only on success. The
// callers ask for 2 or 4 digits, so the value always fits an int.
bool Digits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be within 1 to 12, because it indexes the table; CivilUTC tests it before
// calling.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Decides whether the parts name a real date and time of day. AnswerTime uses only the presence of
// a result and then builds the instant in its own zone.
std::optional<base::Time> CivilUTC(int year, int month, int day, int hour, int minute, int second, int nanos) {
  // The order matters: a month of 0 or 13 ends the test before DaysIn can index its table with it.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return std::nullopt;
  // Upper bounds are enough, since Digits cannot produce a negative part. A leap second, written
  // as 60, is refused.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return base::Time::FromCivil(year, month, day, hour, minute, second, nanos, 0);
}

// "hh:mm:ss" at pos, optionally followed by "." and 1 to 9 digits when fraction is allowed; the
// whole of the rest of text.
bool ClockReading(std::string_view text, size_t pos, bool fraction, int& hour, int& minute, int& second, int& nanos) {
  // Each separator's index is compared with the length before it is read, so a text that is cut
  // short fails instead of being read past its end.
  if (!Digits(text, pos, 2, hour) || pos + 2 >= text.size() || text[pos + 2] != ':' ||
      !Digits(text, pos + 3, 2, minute) || pos + 5 >= text.size() || text[pos + 5] != ':' ||
      !Digits(text, pos + 6, 2, second)) {
    return false;
  }
  size_t at = pos + 8;
  nanos = 0;
  if (at == text.size()) return true;
  if (!fraction || text[at] != '.') return false;
  // Counts what follows the point; a bare point gives 0 and is refused, as are ten digits or more.
  size_t digits = text.size() - at - 1;
  if (digits < 1 || digits > 9) return false;
  // The first digit is worth 100000000 nanoseconds and each next one a tenth of that, so short
  // fractions need no padding: ".25" gives 200000000 + 50000000 = 250000000.
  int scale = 100000000;
  for (size_t i = at + 1; i < text.size(); ++i, scale /= 10) {
    if (text[i] < '0' || text[i] > '9') return false;
    nanos += (text[i] - '0') * scale;
  }
  return true;
}

}  // namespace

json::value TengeJSON(money::Amount amount) { return json::value(static_cast<double>(amount.Tiyn()) / 100.0); }

// A linear search is enough, as there are at most three types. Card 100000, cash 5049, card 10000
// and mobile 1 give type 1 with 110000, type 0 with 5049 and type 4 with 1.
base::Result<std::vector<PaymentSum>> AggregatePayments(const std::vector<fiscal::Payment>& payments) {
  std::vector<PaymentSum> sums;
  for (const fiscal::Payment& payment : payments) {
    base::Result<int32_t> type = PaymentType(payment.kind);
    // One unknown kind refuses the whole list; the sums gathered so far are dropped.
    if (!type) return base::Fail(type.error());
    auto found = std::find_if(sums.begin(), sums.end(), [&](const PaymentSum& s) { return s.type == *type; });
    if (found == sums.end()) {
      sums.push_back({*type, payment.amount});
    } else {
      found->sum += payment.amount;
    }
  }
  return sums;
}

base::Result<json::object> CheckDocument(const Check& check, const TaxSettings& tax) {
  // Null lines or payments count as empty lists. The references below need an object that outlives
  // the expression, hence the statics.
  static const std::vector<fiscal::SaleLine> kNoLines;
  static const std::vector<fiscal::Payment> kNoPayments;
  const std::vector<fiscal::SaleLine>& lines = check.lines ? *check.lines : kNoLines;
  const std::vector<fiscal::Payment>& payments = check.payments ? *check.payments : kNoPayments;

  // The only step that can refuse a check, so it runs before any position is built.
  base::Result<std::vector<PaymentSum>> sums = AggregatePayments(payments);
  if (!sums) return base::Fail(sums.error());

  json::array positions;
  positions.reserve(lines.size());
  for (const fiscal::SaleLine& line : lines) positions.emplace_back(Position(line, tax));
  json::array paid;
  for (const PaymentSum& sum : *sums) {
    json::object p;
    p["Sum"] = TengeJSON(sum.sum);
    p["PaymentType"] = sum.type;
    paid.emplace_back(std::move(p));
  }

  json::object doc;
  doc["CashboxUniqueNumber"] = check.cashbox;
  doc["OperationType"] = static_cast<int32_t>(check.operation);
  doc["Positions"] = std::move(positions);
  doc["Payments"] = std::move(paid);
  doc["RoundType"] = 2;
  doc["ExternalCheckNumber"] = check.external_number;
  // Presence of the basis alone decides whether the key is written; the operation type is not
  // consulted, so the caller has to pair the two.
  if (check.return_basis) {
    const ReturnBasis& basis = *check.return_basis;
    json::object b;
    b["CheckNumber"] = basis.check_number;
    b["DateTime"] = BasisTime(basis.occurred_at, OperatorZone());
    b["RegistrationNumber"] = basis.registration_number;
    b["Total"] = TengeJSON(basis.total);
    b["IsOffline"] = basis.offline;
    doc["ReturnBasisDetails"] = std::move(b);
  }
  return doc;
}

std::string EncodeBody(const json::object& body, std::string_view token) {
  // The entries keep a pointer to this value, so it has to live until the text is finished.
  const json::value token_value(json::string_view(token.data(), token.size()));
  std::vector<std::pair<std::string_view, const json::value*>> entries;
  entries.reserve(body.size() + 1);
  for (const json::key_value_pair& kv : body) {
    // A token passed in replaces one already in the body, so the key cannot appear twice. With an
    // empty argument the body's own Token stays.
    if (!token.empty() && kv.key() == "Token") continue;
    // Views and pointers into body, not copies; body must not change while they are in use.
    entries.emplace_back(std::string_view(kv.key()), &kv.value());
  }
  if (!token.empty()) entries.emplace_back("Token", &token_value);
  // The keys are all different at this point, so the comparison leaves no ties and the same body
  // gives the same text each time.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Written member by member, so that the document is not copied to reorder it. Bodies hold
  // texts, integers and tenge amounts made from integers: never a non-finite number.
  std::string text = "{";
  for (const auto& [key, value] : entries) {
    // A size above 1 means that something already follows the opening brace.
    if (text.size() > 1) text += ',';
    text += base::MustEncodeJSON(json::value(json::string_view(key.data(), key.size())));
    text += ':';
    text += base::MustEncodeJSON(*value);
  }
  text += '}';
  return text;
}

base::Result<Envelope> ParseEnvelope(std::string_view body) {
  base::Result<json::value> parsed = base::ParseJSON(body);
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->is_object()) return base::Fail(base::JSONTypeError(*parsed, "", "object"));
  Envelope envelope;
  base::ObjectReader reader(*parsed, base::DecodeMode::kLenient);
  // Missing and null Errors both mean an answer without errors; any other value that is not an
  // array fails the whole envelope.
  if (const json::value* errors = reader.Raw("Errors"); errors && !errors->is_null()) {
    if (!errors->is_array()) return base::Fail(base::JSONTypeError(*errors, "Errors", "array"));
    for (const json::value& item : errors->get_array()) {
      AnswerError e;
      // A null element still counts as an error, with code 0 and no text, so the list does not
      // look empty to the caller.
      if (!item.is_null()) {
        if (!item.is_object()) return base::Fail(base::JSONTypeError(item, "Errors", "object"));
        base::ObjectReader fields(item, base::DecodeMode::kLenient);
        fields.Read("Code", e.code).Read("Text", e.text);
        if (base::Status status = fields.Finish(); !status) return base::Fail(status.error());
      }
      envelope.errors.push_back(std::move(e));
    }
  }
  // Copied, because the pointer leads into parsed, which ends with this call. Its type is not
  // checked here; the Decode functions refuse data that is not an object.
  if (const json::value* data = reader.Raw("Data")) envelope.data = *data;
  if (base::Status status = reader.Finish(); !status) return base::Fail(status.error());
  return envelope;
}

base::Status DecodeCheckReply(const json::value& data, CheckReply& out) {
  if (!data.is_object()) return NotAnObject(data, "object");
  CheckReply r;
  base::ObjectReader reader(data, base::DecodeMode::kLenient);
  reader.Read("CheckNumber", r.check_number)
      .Read("DateTime", r.date_time)
      .Read("DateTimeUTC", r.date_time_utc)
      .Read("OfflineMode", r.offline_mode)
      .Read("CashboxOfflineMode", r.cashbox_offline_mode)
      .Read("CheckOrderNumber", r.check_order_number)
      .Read("ShiftNumber", r.shift_number)
      .Read("EmployeeName", r.employee_name)
      .Read("TicketUrl", r.ticket_url)
      .Read("TicketPrintUrl", r.ticket_print_url);
  // The nested values land in the same flat record as the top-level ones.
  Nested(reader, "Cashbox", [&](base::ObjectReader& c) {
    c.Read("RegistrationNumber", r.registration_number).Read("UniqueNumber", r.unique_number);
  });
  Nested(reader, "Organization",
         [&](base::ObjectReader& o) { o.Read("TaxPayerIN", r.taxpayer_in).Read("TaxPayerName", r.taxpayer_name); });
  if (base::Status status = reader.Finish(); !status) return status;
  out = std::move(r);
  return base::Ok();
}

namespace {

// An amount of a report: a JSON number of tenge, or a text as ReportAmount reads it.
money::Amount AmountOf(const json::value* v) {
  if (!v) return money::Amount{};
  if (v->is_string()) return ReportAmount(v->get_string());
  // Whole tenge are multiplied as integers, without going through a double: 340 becomes 34000
  // tiyn.
  if (v->is_int64()) return money::Amount(v->get_int64() * 100);
  // The bound keeps the multiplication by 100 within int64; a larger value falls through to zero.
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX / 100)) {
    return money::Amount(static_cast<int64_t>(v->get_uint64()) * 100);
  }
  if (v->is_double()) {
    // Rounded rather than cut off, because most decimal fractions have no exact double. The limits
    // lie just inside the int64 range, beyond which llround has no defined result.
    double tiyn = v->get_double() * 100;
    if (tiyn > -9.2e18 && tiyn < 9.2e18) return money::Amount(static_cast<int64_t>(std::llround(tiyn)));
  }
  return money::Amount{};
}

void ReadSection(base::ObjectReader& reader, std::string_view key, ReportSection& out) {
  Nested(reader, key, [&](base::ObjectReader& o) {
    // Tells a section full of zeros from one that the report does not have.
    out.present = true;
    // Amounts are taken raw, so an unreadable one becomes 0, while a Count of the wrong type fails
    // the report.
    out.taken = AmountOf(o.Raw("Taken"));
    out.change = AmountOf(o.Raw("Change"));
    out.discount = AmountOf(o.Raw("Discount"));
    out.markup = AmountOf(o.Raw("Markup"));
    out.vat = AmountOf(o.Raw("VAT"));
    o.Read("Count", out.count);
    const json::value* list = o.Raw("PaymentsByTypesApiModel");
    // This return leaves only the callback, so whatever else the section needs has to be read
    // above it.
    if (!list || !list->is_array()) return;
    for (const json::value& item : list->get_array()) {
      if (!item.is_object()) continue;
      base::ObjectReader p(item, base::DecodeMode::kLenient);
      PaymentSum sum;
      p.Read("Type", sum.type);
      sum.sum = AmountOf(p.Raw("Sum"));
      // The entry's error is not passed on to the outer reader: a payment with an unreadable Type
      // is left out and the rest of the report still decodes.
      if (p.Finish()) out.payments.push_back(sum);
    }
  });
}

void ReadNonNullable(base::ObjectReader& reader, std::string_view key, NonNullable& out) {
  Nested(reader, key, [&](base::ObjectReader& o) {
    out.sell = AmountOf(o.Raw("Sell"));
    out.buy = AmountOf(o.Raw("Buy"));
    out.return_sell = AmountOf(o.Raw("ReturnSell"));
    out.return_buy = AmountOf(o.Raw("ReturnBuy"));
  });
}

}  // namespace

base::Status DecodeReportReply(const json::value& data, ReportReply& out) {
  if (!data.is_object()) return NotAnObject(data, "object");
  ReportReply r;
  base::ObjectReader reader(data, base::DecodeMode::kLenient);
  // SellSum, BuySum and ReturnSellSum are kept as text here, unlike the section amounts, which are
  // converted to tiyn at once.
  reader.Read("ShiftNumber", r.shift_number)
      .Read("DateTime", r.date_time)
      .Read("ReportOn", r.report_on)
      .Read("CloseOn", r.close_on)
      .Read("StartOn", r.start_on)
      .Read("DocumentCount", r.document_count)
      .Read("CheckNumber", r.check_number)
      .Read("SellSum", r.sell_sum)
      .Read("BuySum", r.buy_sum)
      .Read("SellCount", r.sell_count)
      .Read("ReturnSellSum", r.return_sell_sum)
      .Read("ReturnSellCount", r.return_sell_count);
  ReadSection(reader, "Sell", r.sell);
  ReadSection(reader, "ReturnSell", r.return_sell);
  ReadNonNullable(reader, "StartNonNullable", r.start_non_nullable);
  ReadNonNullable(reader, "EndNonNullable", r.end_non_nullable);
  if (base::Status status = reader.Finish(); !status) return status;
  out = std::move(r);
  return base::Ok();
}

base::Status DecodeStateReply(const json::value& data, StateReply& out) {
  if (!data.is_object()) return NotAnObject(data, "object");
  StateReply r;
  base::ObjectReader reader(data, base::DecodeMode::kLenient);
  reader.Read("UniqueNumber", r.unique_number)
      .Read("IdentityNumber", r.identity_number)
      .Read("RegistrationNumber", r.registration_number)
      .Read("OfdProtocolVersion", r.ofd_protocol_version)
      .Read("OrganizationName", r.organization_name)
      .Read("OrganizationXin", r.organization_xin);
  if (base::Status status = reader.Finish(); !status) return status;
  out = std::move(r);
  return base::Ok();
}

base::Status DecodeCashboxList(const json::value& data, std::vector<CashboxEntry>& out) {
  if (!data.is_object()) return NotAnObject(data, "object");
  std::vector<CashboxEntry> entries;
  base::ObjectReader reader(data, base::DecodeMode::kLenient);
  if (const json::value* list = reader.Raw("List"); list && !list->is_null()) {
    if (!list->is_array()) return base::Fail(base::JSONTypeError(*list, "List", "array"));
    for (const json::value& item : list->get_array()) {
      CashboxEntry e;
      // A null element becomes an entry with default values, so the list keeps its length and
      // order.
      if (!item.is_null()) {
        if (!item.is_object()) return base::Fail(base::JSONTypeError(item, "List", "object"));
        base::ObjectReader fields(item, base::DecodeMode::kLenient);
        fields.Read("UniqueNumber", e.unique_number).Read("IsOffline", e.is_offline).Read("Shift", e.shift);
        if (base::Status status = fields.Finish(); !status) return status;
      }
      entries.push_back(std::move(e));
    }
  }
  if (base::Status status = reader.Finish(); !status) return status;
  // Replaces whatever the caller's vector held; nothing is appended to it.
  out = std::move(entries);
  return base::Ok();
}

money::Amount ReportAmount(std::string_view text) {
  std::string s(base::TrimSpace(text));
  // After this "1,5,0" has two points, and the second one makes the final check refuse it.
  std::replace(s.begin(), s.end(), ',', '.');
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Whole tenge, then the fraction's digits: two kept, the third rounds, the rest only checked.
  __int128 tiyn = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    tiyn = tiyn * 10 + (s[i] - '0');
    // Tested at each digit, so a text of any length stops here before the wide integer could
    // overflow.
    if (tiyn > INT64_MAX) return money::Amount{};
    any = true;
  }
  tiyn *= 100;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int place = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++place) {
      int digit = s[i] - '0';
      // The first digit counts tens of tiyn and the second single ones: "1.995" runs 100, 190, 199
      // and, with the third digit rounding up, 200.
      if (place == 0) tiyn += digit * 10;
      if (place == 1) tiyn += digit;
      if (place == 2 && digit >= 5) tiyn += 1;
      any = true;
    }
  }
  // Any character left over, such as an inner space or a letter, makes the whole text 0. The range
  // is tested again because of the multiplication: 92233720368547758.07 is exactly the largest
  // value that fits.
  if (!any || i != s.size() || tiyn > INT64_MAX) return money::Amount{};
  int64_t value = static_cast<int64_t>(tiyn);
  // The sign is applied after rounding the magnitude, which sends halves away from zero: "-1.995"
  // gives -200.
  return money::Amount(negative ? -value : value);
}

std::optional<base::Time> AnswerTime(std::string_view text, const base::Zone& zone) {
  std::string_view t = base::TrimSpace(text);
  // A text with its own offset fixes the instant, so zone plays no part in it.
  if (base::Result<base::Time> rfc = base::ParseRFC3339(t)) return *rfc;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
  bool read = false;
  // The length is tested first, which makes the fixed indexes that follow valid.
  if (t.size() >= 19 && Digits(t, 0, 4, year) && t[4] == '-' && Digits(t, 5, 2, month) && t[7] == '-' &&
      Digits(t, 8, 2, day) && t[10] == 'T' && ClockReading(t, 11, true, hour, minute, second, nanos)) {
    read = true;
  } else if (t.size() == 19 && Digits(t, 0, 2, day) && t[2] == '.' && Digits(t, 3, 2, month) && t[5] == '.' &&
             Digits(t, 6, 4, year) && t[10] == ' ' && ClockReading(t, 11, false, hour, minute, second, nanos)) {
    read = true;
    nanos = 0;
  }
  // The patterns check only digits and separators; 29 February 2026 fits them and is refused here.
  if (!read || !CivilUTC(year, month, day, hour, minute, second, nanos)) return std::nullopt;
  return zone.FromCivil(year, month, day, hour, minute, second, nanos);
}

const base::Zone& OperatorZone() {
  // Kazakhstan keeps one time, UTC+5, since March 2024; the fixed offset stands in when the
  // system has no zone database.
  static const base::Zone zone = [] {
    base::Result<base::Zone> loaded = base::Zone::Load(base::kDefaultZone);
    return loaded ? *loaded : base::Zone::Fixed(std::string(base::kDefaultZone), 5 * 3600);
  }();
  return zone;
}

std::string BasisTime(const base::Time& t, const base::Zone& zone) {
  // Converts the instant to the zone's clock and drops the fraction of a second: 12:30:05.123 UTC
  // is written as 17:30:05 at UTC+5.
  base::Civil c = zone.In(t).ToCivil();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return buf;
}

}  // namespace webkassa
