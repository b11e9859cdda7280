/*
 * Does exact arithmetic on money, quantities and VAT rates held as scaled integers: hundredths of
 * a tenge, thousandths of a unit and hundredths of a percent. Products are formed in 128 bits,
 * rounded by DivRoundHalfUp and brought back to 64 bits by Clamp, so they saturate instead of
 * wrapping. The String methods and ParseTenge convert to and from decimal text, whereas the JSON
 * readers take the scaled integers themselves.
 */
#include "core/money/money.h"

#include <cstdio>
#include <limits>

#include "core/base/format.h"
#include "core/base/text.h"

namespace money {
namespace {

using int128 = __int128;

constexpr int128 kMax = std::numeric_limits<int64_t>::max();
// Held in 128 bits so that -kMin, which is 2^63, can be formed; ParseTenge compares with it.
constexpr int128 kMin = std::numeric_limits<int64_t>::min();

// Out-of-range results stick at the nearest limit, and the caller gets no sign that this happened.
int64_t Clamp(int128 v) {
  if (v > kMax) return INT64_MAX;
  if (v < kMin) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// n / d rounded to the nearest integer, a half away from zero; d > 0.
int128 DivRoundHalfUp(int128 n, int128 d) {
  // Division truncates towards zero, so half the divisor is added to the magnitude and the sign
  // put back afterwards. With d = 1000, 499500 gives 500 and -499500 gives -500.
  int128 h = d / 2;
  if (n >= 0) return (n + h) / d;
  return -((-n + h) / d);
}

// The magnitude without overflow for the most negative value.
uint64_t Magnitude(int64_t v) { return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

// Go's strconv text for a syntax error of the signed reader, for texts it would have taken.
base::Error SyntaxError(std::string_view text) {
  return base::Errorf("strconv.ParseInt: parsing %q: %w", text, base::ErrSyntax());
}

// True for empty text as well, so a caller that needs a digit must check for that itself.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string Amount::String() const {
  // Written from the end without printf: the catalogue formats a price for every entry it lists.
  const uint64_t m = Magnitude(tiyn_);
  // Large enough: 2^63 has 19 digits, and the point and sign make 21 characters.
  char buf[32];
  char* end = buf + sizeof buf;
  char* at = end;
  const uint64_t frac = m % 100;
  *--at = static_cast<char>('0' + frac % 10);
  *--at = static_cast<char>('0' + frac / 10);
  *--at = '.';
  uint64_t whole = m / 100;
  // Runs at least once, so 5 tiyn is written "0.05" with its leading zero.
  do {
    *--at = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  if (tiyn_ < 0) *--at = '-';
  return std::string(at, static_cast<size_t>(end - at));
}

std::string Qty::String() const {
  uint64_t m = Magnitude(milli_);
  char buf[40];
  // The sign is printed apart from the number because -500 has a whole part of 0 and would
  // otherwise lose it: the result is "-0.5".
  int n = std::snprintf(buf, sizeof buf, "%s%llu", milli_ < 0 ? "-" : "", static_cast<unsigned long long>(m / 1000));
  std::string out(buf, static_cast<size_t>(n));
  // Whole quantities get no point: 2000 gives "2" and 1500 gives "1.5". The trimming loop stops in
  // time because frac has a non-zero digit.
  if (uint64_t frac = m % 1000; frac != 0) {
    std::snprintf(buf, sizeof buf, ".%03llu", static_cast<unsigned long long>(frac));
    std::string_view f(buf);
    while (f.back() == '0') f.remove_suffix(1);
    out += f;
  }
  return out;
}

std::string VATRate::String() const {
  // Exactly -1 marks an exempt rate; other negative values are printed as numbers.
  if (value_ == -1) return "exempt";
  int64_t v = value_;
  const char* sign = v < 0 ? "-" : "";
  uint64_t m = Magnitude(v);
  char buf[32];
  // 1200 gives "12%". Below, 1250 becomes "12.50" and is trimmed to "12.5%"; the zeros cannot run
  // out to the point, since m % 100 is not 0 there.
  if (m % 100 == 0) {
    std::snprintf(buf, sizeof buf, "%s%llu%%", sign, static_cast<unsigned long long>(m / 100));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%s%llu.%02llu", sign, static_cast<unsigned long long>(m / 100),
                static_cast<unsigned long long>(m % 100));
  std::string out(buf);
  while (out.back() == '0') out.pop_back();
  return out + "%";
}

Amount Tenge(int64_t whole) { return Amount(Clamp(int128{whole} * 100)); }

Qty Units(int64_t whole) { return Qty(Clamp(int128{whole} * 1000)); }

Amount Extend(Amount unit_price, Qty quantity) {
  // Tiyn times thousandths is a thousand times too large, hence the divisor. 12.34 for 1.5 units
  // is 1234 * 1500 / 1000 = 1851, or 18.51.
  return Amount(Clamp(DivRoundHalfUp(int128{unit_price.Tiyn()} * quantity.Milli(), 1000)));
}

Amount VATIncluded(Amount gross, VATRate rate) {
  // Zero and exempt rates contain no tax. Leaving here also keeps the divisor below positive, as
  // DivRoundHalfUp requires.
  if (rate.Value() <= 0) return Amount();
  int128 r = rate.Value();
  // The gross already includes the tax, so the share is r / (10000 + r). At 12%, 112.00 gives
  // 11200 * 1200 / 11200 = 1200, or 12.00.
  return Amount(Clamp(DivRoundHalfUp(int128{gross.Tiyn()} * r, 10000 + r)));
}

Amount RoundToTenge(Amount a) {
  // In 128 bits so that neither +50 nor the negation can overflow; the result always fits
  // (the extreme values round towards zero).
  int128 v = a.Tiyn();
  // Halves go away from zero: 1250 becomes 1300, -1250 becomes -1300 and 1249 becomes 1200.
  int128 r = v >= 0 ? (v + 50) / 100 * 100 : -((-v + 50) / 100 * 100);
  return Amount(static_cast<int64_t>(r));
}

base::Result<Amount> ParseTenge(std::string_view text) {
  std::string_view body = base::TrimSpace(text);
  if (body.empty()) return base::Fail(base::Errorf("money: empty amount"));
  bool negative = false;
  if (body.front() == '-') {
    negative = true;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);

  std::string_view whole = body;
  std::string_view fraction;
  bool has_point = false;
  if (size_t dot = body.find('.'); dot != std::string_view::npos) {
    whole = body.substr(0, dot);
    fraction = body.substr(dot + 1);
    has_point = true;
  }

  // The sign was taken above; a second one is refused rather than read by the integer reader.
  int64_t units = 0;
  // With nothing before the point units stays 0, so ".5" reads as 50 tiyn.
  if (!whole.empty()) {
    if (!AllDigits(whole)) return base::Fail(base::Errorf("money: bad amount %q: %w", body, SyntaxError(whole)));
    auto parsed = base::ParseInt(whole);
    if (!parsed) return base::Fail(base::Errorf("money: bad amount %q: %w", body, parsed.error()));
    units = *parsed;
  }

  int64_t cents = 0;
  if (has_point) {
    // Further digits are refused, not rounded, even when they are zeros as in "1.000".
    if (fraction.size() > 2) {
      return base::Fail(base::Errorf("money: %q has more than two decimal places", body));
    }
    std::string padded(fraction);
    // Padding on the right gives a single digit its place value: "5" becomes "50", and an empty
    // fraction becomes "00". Both indexes used below then exist.
    padded.resize(2, '0');
    if (!AllDigits(padded)) {
      return base::Fail(base::Errorf("money: bad fraction in %q: %w", body, SyntaxError(padded)));
    }
    cents = (padded[0] - '0') * 10 + (padded[1] - '0');
  }

  // The magnitude may reach 2^63 only for a negative amount (the most negative value).
  int128 magnitude = int128{units} * 100 + cents;
  // "-92233720368547758.08" has the magnitude 2^63 and is accepted; the same text without the sign
  // is refused.
  if (negative ? magnitude > -kMin : magnitude > kMax) {
    base::Error range = base::Errorf("strconv.ParseInt: parsing %q: %w", whole, base::ErrRange());
    return base::Fail(base::Errorf("money: bad amount %q: %w", body, range));
  }
  return Amount(static_cast<int64_t>(negative ? -magnitude : magnitude));
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Amount& out) {
  int64_t tiyn = 0;
  // The JSON number is in tiyn, so 1250 means 12.50. On failure out keeps its old value, as in the
  // two readers below.
  if (base::Status s = base::ReadJSONValue(value, path, mode, tiyn); !s) return s;
  out = Amount(tiyn);
  return base::Ok();
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Qty& out) {
  int64_t milli = 0;
  // Counts thousandths: 1500 is one and a half units.
  if (base::Status s = base::ReadJSONValue(value, path, mode, milli); !s) return s;
  out = Qty(milli);
  return base::Ok();
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, VATRate& out) {
  // Read as 32 bits, unlike the amounts and quantities; 1200 means 12%.
  int32_t hundredths = 0;
  if (base::Status s = base::ReadJSONValue(value, path, mode, hundredths); !s) return s;
  out = VATRate(hundredths);
  return base::Ok();
}

}  // namespace money
