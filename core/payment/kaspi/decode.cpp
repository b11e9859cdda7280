/*
 * Turns the terminal's JSON answers into typed records, and those records into payment values. A
 * body goes through DecodeEnvelope first; its untyped data then goes to the record decoder that
 * fits the operation. The records keep amounts and dates as the text the terminal sent, and
 * reading that text is a second step with its own fallbacks, so an odd amount does not make the
 * whole answer undecodable. AuthOf does this step for a status answer, drawing on ReadTenge,
 * MethodOf and SlipLines, while ParseExpiry does it for the expiry text of a registration.
 */
#include "core/payment/kaspi/decode.h"

#include <cctype>

#include "core/base/format.h"
#include "core/base/text.h"

namespace kaspi {

namespace json = base::json;
using base::DecodeMode;
using base::ObjectReader;

// Fails on text that does not parse, on a body that is not an object and on whatever Finish
// reports. A non-zero statusCode is not a failure here: it is returned in the envelope for the
// caller to judge.
base::Result<Envelope> DecodeEnvelope(std::string_view body) {
  auto parsed = base::ParseJSON(body);
  if (!parsed) return base::Fail(parsed.error());
  if (!parsed->is_object()) return base::Fail(base::JSONTypeError(*parsed, "", "envelope object"));
  Envelope env;
  ObjectReader r(*parsed, DecodeMode::kLenient);
  r.Read("statusCode", env.status_code).Read("errorText", env.error_text);
  // The data stays untyped because its shape depends on the operation. When the key is absent
  // env.data remains null, which the record decoders below refuse as a non-object.
  if (const json::value* data = r.Raw("data")) env.data = *data;
  if (auto st = r.Finish(); !st) return base::Fail(st.error());
  return env;
}

// The Read of "addInfo" in DecodeStatusReply finds this overload by its argument types, so it has
// to stay in this namespace with this signature.
base::Status ReadJSON(const json::value& value, const base::JSONPath& path, DecodeMode mode, AddInfo& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& a, AddInfo& info) {
    a.Read("LoanTerm", info.loan_term).Read("IsOffer", info.is_offer).Read("ProductType", info.product_type);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, DecodeMode mode, Cheque& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& c, Cheque& q) {
    c.Read("status", q.status)
        .Read("storeName", q.store_name)
        .Read("city", q.city)
        .Read("address", q.address)
        .Read("amount", q.amount)
        .Read("date", q.date)
        .Read("bin", q.bin)
        .Read("terminalId", q.terminal_id)
        .Read("orderNumber", q.order_number)
        .Read("cardMask", q.card_mask)
        .Read("icc", q.icc)
        .Read("rrn", q.rrn)
        .Read("authorizationCode", q.authorization_code)
        .Read("hostResponseCode", q.host_response_code)
        .Read("method", q.method)
        .Read("type", q.type)
        .Read("discountCertAmount", q.discount_cert_amount);
  });
}

// Several fields exist both here and in the nested cheque, such as amount, rrn and method. Both
// copies are kept apart; AuthOf and MethodOf later prefer the top-level one.
base::Status DecodeStatusReply(const json::value& data, StatusReply& out) {
  if (!data.is_object()) return base::Fail(base::JSONTypeError(data, "", "status record"));
  ObjectReader r(data, DecodeMode::kLenient);
  r.Read("processId", out.process_id)
      .Read("status", out.status)
      .Read("subStatus", out.sub_status)
      .Read("amount", out.amount)
      .Read("transactionId", out.transaction_id)
      .Read("orderNumber", out.order_number)
      .Read("rrn", out.rrn)
      .Read("authorizationCode", out.authorization_code)
      .Read("cardMask", out.card_mask)
      .Read("hostResponseCode", out.host_response_code)
      .Read("method", out.method);
  r.Read("addInfo", out.add_info).Read("chequeInfo", out.cheque);
  return r.Finish();
}

base::Status DecodeRegistration(const json::value& data, Registration& out) {
  if (!data.is_object()) return base::Fail(base::JSONTypeError(data, "", "registration record"));
  ObjectReader r(data, DecodeMode::kLenient);
  r.Read("accessToken", out.access_token).Read("refreshToken", out.refresh_token).Read("terminalId", out.terminal_id);
  // The expiry is a text; a bare number of milliseconds is taken as well.
  if (const json::value* raw = r.Raw("expirationDate")) {
    if (raw->is_string()) {
      out.expiration_date = std::string(raw->get_string());
    } else if (raw->is_int64()) {
      // The number is turned into digits so that the field has one form; ParseExpiry recognises an
      // all-digit text as milliseconds.
      out.expiration_date = std::to_string(raw->get_int64());
    } else if (raw->is_uint64()) {
      // Values above INT64_MAX arrive here. They still decode, but ParseExpiry cannot hold them
      // and uses its 24 h fallback.
      out.expiration_date = std::to_string(raw->get_uint64());
    } else if (!raw->is_null()) {
      // A null is accepted and leaves the text as it was; other kinds, such as a boolean or an
      // object, are handed to the reader as an error instead of returning at once.
      r.Keep(base::Fail(base::JSONTypeError(*raw, base::JSONPath("expirationDate"), "string")));
    }
  }
  return r.Finish();
}

base::Status DecodeDeviceInfo(const json::value& data, DeviceInfo& out) {
  if (!data.is_object()) return base::Fail(base::JSONTypeError(data, "", "device record"));
  ObjectReader r(data, DecodeMode::kLenient);
  r.Read("posNum", out.pos_num).Read("serialNum", out.serial_num).Read("terminalId", out.terminal_id);
  return r.Finish();
}

namespace {

// Removes every occurrence of what from s.
void Erase(std::string& s, std::string_view what) {
  // The search resumes at the same position because the erase moves the following text there. The
  // mark must not be empty: find would match it at once every time and the loop would not end.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // The cast is needed because isdigit is undefined for negative char values, which bytes of
    // UTF-8 text can be.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Digits to a non-negative integer at most limit; nullopt when larger.
std::optional<int64_t> Digits(std::string_view s, int64_t limit) {
  int64_t v = 0;
  for (char c : s) {
    int d = c - '0';
    // Tests before multiplying, so v cannot overflow. With limit 25 and v = 2, the digit 5 passes
    // since (25 - 5) / 10 = 2, while 6 is refused since (25 - 6) / 10 = 1. Callers must have
    // checked that s holds digits only.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string Trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

}  // namespace

std::optional<int64_t> ReadTenge(std::string_view text) {
  std::string s = Trimmed(text);
  // Marks are removed wherever they stand, not just at the ends, so "- 1 500 ₸" becomes "-1500"
  // and the sign test below sees the minus directly before the digits.
  for (std::string_view mark : {"\u20B8", "T", "\u0442", " ", "\u00A0"}) Erase(s, mark);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  std::string_view v = s;
  if (v.front() == '+' || v.front() == '-') {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // One below the quotient leaves room for up to 99 tiyn after multiplying by 100, and for the
  // change of sign.
  constexpr int64_t kMaxTenge = INT64_MAX / 100 - 1;
  if (AllDigits(v)) {
    auto whole = Digits(v, kMaxTenge);
    if (!whole) return std::nullopt;
    return (negative ? -1 : 1) * *whole * 100;
  }
  std::string d(v);
  // A comma is a decimal mark, not a thousands separator: "1,500" gives 150 tiyn. Only the first
  // is replaced, so "1,500.50" becomes "1.500.50" and is refused because its fraction is not all
  // digits.
  if (size_t comma = d.find(','); comma != std::string::npos) d[comma] = '.';
  size_t point = d.find('.');
  if (point == std::string::npos) return std::nullopt;
  std::string_view whole_text = std::string_view(d).substr(0, point);
  std::string_view fraction = std::string_view(d).substr(point + 1);
  // One side of the point may be missing, but not both: ".5" gives 50 tiyn and "7." gives 700,
  // while "." is refused.
  if ((whole_text.empty() && fraction.empty()) || (!whole_text.empty() && !AllDigits(whole_text)) ||
      (!fraction.empty() && !AllDigits(fraction))) {
    return std::nullopt;
  }
  auto whole = whole_text.empty() ? std::optional<int64_t>(0) : Digits(whole_text, kMaxTenge);
  if (!whole) return std::nullopt;
  int64_t tiyn = 0;
  // The first decimal counts tens of tiyn and the second single ones, so "2.5" gives 250 and
  // "2.059" gives 205.
  if (fraction.size() >= 1) tiyn += (fraction[0] - '0') * 10;
  if (fraction.size() >= 2) tiyn += fraction[1] - '0';
  return (negative ? -1 : 1) * (*whole * 100 + tiyn);
}

namespace {

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); }

// "YYYY-MM-DD<sep>hh:mm:ss[.fff]" without a zone, as a reading in zone.
std::optional<base::Time> ParseLocalForm(std::string_view s, char sep, const base::Zone& zone) {
  // The length test comes first because it makes the fixed positions after it, up to index 18,
  // valid to read.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':' || s[16] != ':') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!IsDigitAt(s, i)) return std::nullopt;
  }
  std::string_view rest = s.substr(19);
  int nanos = 0;
  if (!rest.empty()) {
    // Allows a point with one to nine digits. A zone suffix such as "Z" or "+05:00" fails here, so
    // this form does not silently drop a zone.
    if (rest[0] != '.' || rest.size() < 2 || rest.size() > 10 || !AllDigits(rest.substr(1))) return std::nullopt;
    std::string digits(rest.substr(1));
    // Right-padding scales the fraction to nanoseconds: ".25" becomes "250000000". Nine digits
    // still fit an int.
    digits.resize(9, '0');
    nanos = std::stoi(digits);
  }
  // stoi cannot throw here, since each position it is given was checked to be a digit.
  auto num = [&](size_t at, size_t n) { return std::stoi(std::string(s.substr(at, n))); };
  int month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return zone.FromCivil(num(0, 4), month, day, hour, minute, second, nanos);
}

// "MMM d, yyyy HH:mm:ss" with English month abbreviations, as a reading in zone.
std::optional<base::Time> ParseMonthForm(std::string_view s, const base::Zone& zone) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() < 4 || s[3] != ' ') return std::nullopt;
  int month = 0;
  for (int i = 0; i < 12; ++i) {
    if (base::EqualFold(s.substr(0, 3), kMonths[i])) month = i + 1;
  }
  if (month == 0) return std::nullopt;
  std::string_view rest = s.substr(4);
  size_t comma = rest.find(", ");
  // The comma's position is the length of the day, so this admits one or two digits.
  if (comma == std::string_view::npos || comma < 1 || comma > 2 || !AllDigits(rest.substr(0, comma))) {
    return std::nullopt;
  }
  int day = std::stoi(std::string(rest.substr(0, comma)));
  rest.remove_prefix(comma + 2);
  // "yyyy HH:mm:ss", the hour with one or two digits.
  if (rest.size() < 12 || !AllDigits(rest.substr(0, 4)) || rest[4] != ' ') return std::nullopt;
  int year = std::stoi(std::string(rest.substr(0, 4)));
  std::string_view clock = rest.substr(5);
  size_t colon = clock.find(':');
  // The size must be exactly colon + 6, the colon plus "mm:ss": "9:05:00" has colon 1 and size 7.
  // This also keeps the reads at colon + 3 and colon + 4 in bounds.
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || clock.size() != colon + 6 ||
      clock[colon + 3] != ':' || !AllDigits(clock.substr(0, colon)) || !AllDigits(clock.substr(colon + 1, 2)) ||
      !AllDigits(clock.substr(colon + 4, 2))) {
    return std::nullopt;
  }
  int hour = std::stoi(std::string(clock.substr(0, colon)));
  int minute = std::stoi(std::string(clock.substr(colon + 1, 2)));
  int second = std::stoi(std::string(clock.substr(colon + 4, 2)));
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return zone.FromCivil(year, month, day, hour, minute, second, 0);
}

}  // namespace

base::Time ParseExpiry(std::string_view text, base::Time now, const base::Zone& zone) {
  std::string_view s = base::TrimSpace(text);
  // The form that carries its own zone is tried first; the forms after it take their zone from the
  // argument.
  if (auto t = base::ParseRFC3339(s)) return *t;
  if (auto t = ParseLocalForm(s, 'T', zone)) return *t;
  if (auto t = ParseLocalForm(s, ' ', zone)) return *t;
  if (auto t = ParseMonthForm(s, zone)) return *t;
  if (AllDigits(s)) {
    // The lower bound of 10^12 keeps shorter numbers from passing as milliseconds: 1700000000, a
    // plausible count of seconds, would otherwise land in January 1970.
    if (auto ms = Digits(s, INT64_MAX); ms && *ms >= 1'000'000'000'000) return base::Time::FromUnixMilli(*ms);
  }
  // Empty or unreadable text ends here, so the caller gets a time in every case. With the 2 h
  // margin of Credentials::NeedsRefresh, such an expiry makes renewal due after 22 h.
  return now.Add(base::hours(24));
}

namespace {

// Returns a reference to one of the caller's strings, which must outlive its use; the static
// string gives the same guarantee when all are empty. A text of spaces counts as a value here,
// unlike in Blank.
const std::string& First(std::initializer_list<const std::string*> values) {
  static const std::string empty;
  for (const std::string* v : values) {
    if (!v->empty()) return *v;
  }
  return empty;
}

bool Blank(const std::string& s) { return base::TrimSpace(s).empty(); }

}  // namespace

payment::Method MethodOf(const StatusReply& reply) {
  std::string word;
  // The cheque's word is looked at only when the top-level one is blank. An unrecognised top-level
  // word therefore leads to the number tests below, not to the cheque's word.
  for (const std::string* m : {&reply.method, &reply.cheque.method}) {
    if (!Blank(*m)) {
      word = base::ToLower(base::TrimSpace(*m));
      break;
    }
  }
  if (word == "qr") return payment::Method::kQR;
  if (word == "card" || word == "alaqan") return payment::Method::kCard;
  bool order = !Blank(reply.order_number) || !Blank(reply.cheque.order_number);
  bool rrn = !Blank(reply.rrn) || !Blank(reply.cheque.rrn);
  if (order && !rrn) return payment::Method::kQR;
  return rrn ? payment::Method::kCard : payment::Method::kNone;
}

std::vector<std::string> SlipLines(const StatusReply& reply) {
  const Cheque& c = reply.cheque;
  std::vector<std::string> lines;
  // Without one of these four the cheque is taken as absent, and even a filled-in product or loan
  // term prints nothing.
  if (c.status.empty() && c.terminal_id.empty() && c.rrn.empty() && c.order_number.empty()) return lines;
  auto add = [&](std::string_view label, const std::string& value) {
    if (Blank(value)) return;
    lines.push_back(label.empty() ? value : std::string(label) + ": " + value);
  };
  add("", c.status);
  // Trimming the joined text removes the stray space when the name or the city is missing, and
  // makes it blank, so skipped, when both are.
  add("Магазин", Trimmed(c.store_name + " " + c.city));
  add("Адрес", c.address);
  add("Сумма", c.amount);
  add("Дата", c.date);
  add("БИН", c.bin);
  add("Терминал", c.terminal_id);
  add("Заказ", c.order_number);
  // The amount is read only to decide whether to print; the line shows the terminal's own text. A
  // zero or unreadable discount gives no line.
  if (auto discount = ReadTenge(c.discount_cert_amount); discount && *discount != 0) {
    add("Скидка", c.discount_cert_amount);
  }
  add("Продукт", reply.add_info.product_type);
  if (reply.add_info.loan_term > 0) add("Рассрочка", base::Sprintf("%d мес.", reply.add_info.loan_term));
  add("Карта", c.card_mask);
  add("ICC", c.icc);
  add("RRN", c.rrn);
  add("Код авторизации", c.authorization_code);
  add("Ответ хоста", c.host_response_code);
  return lines;
}

payment::Auth AuthOf(const StatusReply& reply, payment::Outcome outcome, const std::string& process_id, base::Time at) {
  const Cheque& c = reply.cheque;
  payment::Auth a;
  a.outcome = outcome;
  a.process_id = process_id;
  // A refund's amount is written with a minus ("- 1500 ₸"): the amount is what it says.
  if (auto tiyn = ReadTenge(First({&reply.amount, &c.amount}))) a.amount = money::Amount(*tiyn < 0 ? -*tiyn : *tiyn);
  a.method = MethodOf(reply);
  a.rrn = First({&reply.rrn, &c.rrn});
  a.auth_code = First({&reply.authorization_code, &c.authorization_code});
  // The transaction id stands in when neither order number is given. MethodOf ignores that id, so
  // such an answer can carry an order number here and still have no method.
  a.order_number = First({&reply.order_number, &c.order_number, &reply.transaction_id});
  a.card_mask = First({&reply.card_mask, &c.card_mask});
  if (outcome == payment::Outcome::kDeclined || outcome == payment::Outcome::kCancelled) {
    // The host's code is preferred, with the sub-status as the last resort; the reason takes the
    // cheque's status text first.
    a.decline_code = First({&reply.host_response_code, &c.host_response_code, &reply.sub_status});
    a.decline_reason = First({&c.status, &reply.sub_status});
  }
  a.at = at;
  a.slip_lines = SlipLines(reply);
  return a;
}

}  // namespace kaspi
