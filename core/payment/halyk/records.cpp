// The terminal's records and texts: transaction and QR records, amounts, channels, slip lines and
// the lane's process ids.
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/payment/halyk/halyk.h"

namespace halyk {

namespace {

// A decimal integer with an optional sign, nothing else; absent on overflow.
std::optional<int64_t> ParseInteger(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed by hand: "+15" gives
  // 15, while "+-15" is refused.
  bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text: "12a" stops after two characters. An overflowing number
  // is reported through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// True for empty text as well, which lets ReadTerminalAmount take ".5" and "5.".
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

base::Result<TxReply> DecodeTx(const base::json::object& data) {
  TxReply tx;
  std::string card_no;  // the card's mask under the name some firmware gives it
  base::json::value value = data;
  base::ObjectReader reader(value, base::DecodeMode::kLenient, "data");
  reader.Read("result", tx.result)
      .Read("msg", tx.msg)
      .Read("channel", tx.channel)
      .Read("tagRRN", tx.tag_rrn)
      .Read("billNumber", tx.bill_number)
      .Read("amount", tx.amount)
      .Read("dateTime", tx.date_time)
      .Read("cardNumber", tx.card_number)
      .Read("cardNo", card_no)
      .Read("authCode", tx.auth_code)
      .Read("cardType", tx.card_type)
      .Read("receiptInfo", tx.receipt_info)
      .Read("terminalId", tx.terminal_id);
  if (auto done = reader.Finish(); !done)
    return base::Fail(base::Errorf("halyk: reading the transaction: %w", done.error()));
  // cardNumber wins when the reply has both names.
  if (tx.card_number.empty()) tx.card_number = std::move(card_no);
  return tx;
}

base::Result<QRStatus> DecodeQR(const base::json::object& data) {
  QRStatus qr;
  base::json::value value = data;
  base::ObjectReader reader(value, base::DecodeMode::kLenient, "data");
  reader.Read("result", qr.result)
      .Read("msg", qr.msg)
      .Read("billNumber", qr.bill_number)
      .Read("status", qr.status)
      .Read("amount", qr.amount)
      .Read("tagRRN", qr.tag_rrn);
  if (auto done = reader.Finish(); !done)
    return base::Fail(base::Errorf("halyk: reading the QR bill: %w", done.error()));
  return qr;
}

// Drops currency marks and spaces, then reads whole tenge or a decimal and returns tiyn: "1 500
// тг." becomes "1500" and gives 150000, "1500,50" gives 150050. Absent means empty, malformed or
// overflowing, so a caller can tell an unreadable amount from a real zero.
std::optional<money::Amount> ReadTerminalAmount(std::string_view raw) {
  static constexpr std::string_view kTengeSign = "\u20b8";
  // "1500 тг." as some firmware writes it: the abbreviation, with or without its point, goes
  // like the sign.
  static constexpr std::string_view kTengeWord = "\u0442\u0433";
  std::string cleaned;
  // Moves by bytes, and substr shortens itself near the end, so comparing with the multi-byte
  // marks never reads past raw.
  for (size_t i = 0; i < raw.size();) {
    if (raw.substr(i, kTengeSign.size()) == kTengeSign) {
      i += kTengeSign.size();
    } else if (raw.substr(i, kTengeWord.size()) == kTengeWord) {
      i += kTengeWord.size();
      if (i < raw.size() && raw[i] == '.') ++i;
    } else if (raw[i] == ' ') {
      ++i;
    } else {
      cleaned += raw[i++];
    }
  }
  std::string_view text = base::TrimSpace(cleaned);
  if (text.empty()) return std::nullopt;
  if (auto whole = ParseInteger(text)) {
    int64_t tiyn = 0;
    if (__builtin_mul_overflow(*whole, int64_t{100}, &tiyn)) return std::nullopt;
    return money::Amount(tiyn);
  }
  std::string decimal(text);
  // Only the first comma turns into a point, so "1,500.00" becomes "1.500.00", whose fraction is
  // not all digits, and is refused.
  if (auto comma = decimal.find(','); comma != std::string::npos) decimal[comma] = '.';
  std::string_view rest = decimal;
  bool negative = false;
  // The sign is set aside and applied at the end; parsed with the units, the minus of "-0.50"
  // would be lost in a zero.
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  size_t point = rest.find('.');
  // Reached by text that is neither an integer nor has a separator, such as letters or a number
  // too large for ParseInteger.
  if (point == std::string_view::npos) return std::nullopt;
  std::string_view units = rest.substr(0, point), fraction = rest.substr(point + 1);
  if ((units.empty() && fraction.empty()) || !AllDigits(units) || !AllDigits(fraction)) return std::nullopt;
  int64_t whole = 0;
  if (!units.empty()) {
    auto parsed = ParseInteger(units);
    if (!parsed) return std::nullopt;
    whole = *parsed;
  }
  int64_t cents = 0;
  // Takes exactly two fraction digits, padding with zero and cutting the rest: "5" gives 50, "509"
  // gives 50.
  for (size_t i = 0; i < 2; ++i) cents = cents * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  int64_t tiyn = 0;
  if (__builtin_mul_overflow(whole, int64_t{100}, &tiyn) || __builtin_add_overflow(tiyn, cents, &tiyn)) {
    return std::nullopt;
  }
  return money::Amount(negative ? -tiyn : tiyn);
}

// Must stay in step with ChannelLabel, which names the same codes. An unknown channel gives kNone,
// which Refund replaces with the method of its request.
payment::Method ChannelMethod(int64_t channel) {
  switch (channel) {
    case 4:
    case 5:
    case 6:
    case 10:
      return payment::Method::kCard;
    case 7:
    case 8:
    case 9:
    case 11:
      return payment::Method::kQR;
    default:
      return payment::Method::kNone;
  }
}

// An unknown channel gives an empty label, and SlipLines then prints no payment line.
std::string ChannelLabel(int64_t channel) {
  switch (channel) {
    case 4:
      return "NFC";
    case 5:
      return "банковская карта";
    case 6:
      return "GoCard";
    case 7:
      return "Halyk QR";
    case 8:
      return "Halyk QR, возврат";
    case 9:
      return "Halyk QR, рассрочка";
    case 10:
      return "FacePay";
    case 11:
      return "WeChat";
    default:
      return "";
  }
}

namespace {
// A field of the answer as one slip line: control characters (a line break above all) become
// spaces, so a field never splits or ends the printed line.
std::string OneLine(std::string_view field) {
  std::string line(field);
  for (char& c : line) {
    // Without the cast, the bytes of Cyrillic UTF-8 text would be negative where char is signed,
    // and would all be blanked as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return std::string(base::TrimSpace(line));
}
}  // namespace

// The terminal's own receipt text comes first, split into lines; the labelled fields follow, each
// left out when empty.
std::vector<std::string> SlipLines(const TxReply& tx) {
  std::vector<std::string> lines;
  std::string_view rest = tx.receipt_info;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a further line break, the line above took all that remained, and the empty rest ends
    // the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    // Blank lines are dropped, but leading spaces are kept, so the receipt's indentation survives.
    if (!base::TrimSpace(line).empty()) lines.emplace_back(line);
  }
  if (std::string label = ChannelLabel(tx.channel); !label.empty()) lines.push_back("Оплата: " + label);
  if (std::string rrn = OneLine(tx.tag_rrn); !rrn.empty()) lines.push_back("RRN: " + rrn);
  if (std::string bill = OneLine(tx.bill_number); !bill.empty()) lines.push_back("Счёт: " + bill);
  if (std::string terminal = OneLine(tx.terminal_id); !terminal.empty()) lines.push_back("Терминал: " + terminal);
  return lines;
}

// The amount is in tiyn and the start in Unix seconds: 1500 tenge started at 1700000000 gives
// "halyk:150000:1700000000", with ":" and the bill added when there is one. Parse must accept
// whatever format is written here.
std::string ProcessID::String() const {
  std::string text = base::Sprintf("halyk:%d:%d", amount.Tiyn(), start_unix);
  if (!bill.empty()) text += ":" + bill;
  return text;
}

std::optional<ProcessID> ProcessID::Parse(std::string_view text) {
  static constexpr std::string_view kPrefix = "halyk:";
  if (text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = text.substr(kPrefix.size());
  while (true) {
    size_t colon = rest.find(':');
    // When no colon is left, substr takes the whole rest, so the last part is stored before the
    // loop ends.
    parts.push_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  // The bill is optional; a third part that is present but empty reads the same as no bill.
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  auto amount = ParseInteger(parts[0]);
  auto start = ParseInteger(parts[1]);
  if (!amount || !start) return std::nullopt;
  ProcessID id{money::Amount(*amount), *start, ""};
  if (parts.size() == 3) id.bill = std::string(parts[2]);
  return id;
}

}  // namespace halyk
