/*
 * Turns instants, durations and zone offsets into text and back, in Go's forms and in integer
 * arithmetic. An instant is Unix seconds plus nanoseconds in 0..999,999,999; the factories and Add
 * end in FromUnix, which restores that range, so comparing and formatting can rely on it. Civil
 * dates pass through a count of days since 1970-01-01 in both directions. The UTC offset only
 * affects the reading: ToCivil adds it, FromCivil subtracts it and Compare ignores it. Zone finds
 * the offset in force at an instant and leaves the instant alone.
 */
#include "core/base/time.h"

#include <date/tz.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/base/text.h"

namespace base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no later month.
  y -= m <= 2;
  // An era is 400 years. Subtracting 399 first makes the division round down for negative years:
  // -1 gives era -1 and yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April gives 155 / 5
  // = 31.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 itself era is 4, yoe
  // 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same March-based eras; z may be negative.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, where without it the result would be
  // 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the previous March-based year, so they move to the next
  // civil one.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Division rounding toward minus infinity, so the remainder a caller derives is not negative for a
// positive b: -1 over 86400 is -1, leaving 86399, where plain division gives 0 and leaves -1.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1..12, since it indexes the table; ParseRFC3339 checks the month before it calls
  // this.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// width counts digits without the sign: -5 at width 4 is written -0005. Longer numbers are not
// cut.
void AppendInt(std::string& out, int64_t v, int width) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (v < 0) out.push_back('-');
  for (int k = static_cast<int>(digits.size()); k < width; ++k) out.push_back('0');
  out.append(digits);
}

// fraction: -1 up to nine digits with trailing zeros dropped; 0 none; 3 exactly three.
std::string FormatRFC3339(const Time& t, int fraction) {
  Civil c = t.ToCivil();
  std::string out;
  out.reserve(35);
  AppendInt(out, c.year, 4);
  out.push_back('-');
  AppendInt(out, c.month, 2);
  out.push_back('-');
  AppendInt(out, c.day, 2);
  out.push_back('T');
  AppendInt(out, c.hour, 2);
  out.push_back(':');
  AppendInt(out, c.minute, 2);
  out.push_back(':');
  AppendInt(out, c.second, 2);
  if (fraction == 3) {
    out.push_back('.');
    // Cut, not rounded: 999,999,999 ns is written .999, so the text cannot run over into the next
    // second.
    AppendInt(out, c.nanosecond / 1'000'000, 3);
  } else if (fraction < 0 && c.nanosecond != 0) {
    std::string digits;
    // Padding to nine digits comes before trimming, so leading zeros keep their place value: 5 ns
    // stays 000000005, while 120,000,000 ns becomes 12.
    AppendInt(digits, c.nanosecond, 9);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out.push_back('.');
    out.append(digits);
  }
  int32_t off = t.Offset();
  if (off == 0) {
    out.push_back('Z');
  } else {
    out.push_back(off < 0 ? '-' : '+');
    // Hours and minutes are taken from the magnitude because the sign is already written: -12600
    // gives -03:30.
    int32_t a = off < 0 ? -off : off;
    AppendInt(out, a / 3600, 2);
    out.push_back(':');
    AppendInt(out, (a / 60) % 60, 2);
  }
  return out;
}

// Go's fmtFrac: writes the fraction of v / 10^prec without trailing zeros (and without the
// point when the fraction is zero); returns v / 10^prec.
uint64_t FracInto(std::string& tail, uint64_t v, int prec) {
  bool print = false;
  std::string digits;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    // Digits come lowest first, so zeros are skipped until the first nonzero one; zeros above it
    // are kept. With v = 1,234,567 and prec = 6 the tail gains .234567 and 1 is returned.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) tail = "." + digits + tail;
  return v;
}

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negated as unsigned, because the most negative count has no positive int64_t counterpart; here
  // it becomes 2^63.
  uint64_t u = neg ? ~static_cast<uint64_t>(n) + 1 : static_cast<uint64_t>(n);
  std::string tail;
  std::string head;
  if (u < static_cast<uint64_t>(kNanosPerSecond)) {
    if (u == 0) return "0s";
    int prec;
    if (u < 1000) {
      prec = 0;
      tail = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      tail = "\xC2\xB5s";
    } else {
      prec = 6;
      tail = "ms";
    }
    // The unit is already in tail, so the fraction and then the whole part are put in front of it.
    u = FracInto(tail, u, prec);
    tail = std::to_string(u) + tail;
  } else {
    // Built from the right, seconds first. 90 s leaves u = 90, giving 30s, then 1m in front. Once
    // a larger unit appears the smaller ones are written even when zero, as in 1h0m0s, and hours
    // do not roll over into days.
    tail = "s";
    u = FracInto(tail, u, 9);
    tail = std::to_string(u % 60) + tail;
    u /= 60;
    if (u > 0) {
      tail = std::to_string(u % 60) + "m" + tail;
      u /= 60;
      if (u > 0) tail = std::to_string(u) + "h" + tail;
    }
  }
  return neg ? "-" + tail : tail;
}

namespace {

// Go's time.quote: bytes outside printable ASCII are written as \x escapes, unlike %q.
std::string QuoteForTime(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  return out + "\"";
}

constexpr uint64_t kDurationLimit = uint64_t{1} << 63;  // the magnitude of the most negative Duration

// The leading digits of s as an integer; false when it exceeds kDurationLimit.
bool LeadingInt(std::string_view& s, uint64_t& x) {
  x = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Checked before multiplying so that x * 10 cannot wrap. The second check then allows exactly
    // 2^63, which ParseDuration accepts only with a minus sign.
    if (x > kDurationLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kDurationLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// The leading digits of a fraction as x / scale; digits past what x or scale can hold (leading
// zeros count for scale) are dropped, which changes the value by far less than a nanosecond.
void LeadingFraction(std::string_view& s, uint64_t& x, unsigned __int128& scale) {
  constexpr unsigned __int128 kMaxScale = ~static_cast<unsigned __int128>(0);
  x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Dropped digits are still consumed, so that the unit is what follows in s.
    if (overflow) continue;
    // Leading zeros leave x at 0 but still grow scale, so both need a bound. scale stops at 10^38,
    // as another factor of ten would not fit in 128 bits.
    if (x > (kDurationLimit - 1) / 10 || scale > kMaxScale / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kDurationLimit) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  // Both spellings of the micro prefix are accepted, U+00B5 (micro sign) and U+03BC (Greek mu), in
  // UTF-8.
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  // No unit is worth 0 ns, so 0 tells ParseDuration that the unit is unknown.
  return 0;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  auto invalid = [&] { return Fail(Error::New("time: invalid duration " + QuoteForTime(text))); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare 0 is the one number accepted without a unit; 00 goes on into the loop and is refused
  // for lacking one.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  // Sums the magnitude of each number and unit pair; the sign is applied once at the end, so it
  // covers the whole text: -1m30s is -90 s.
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(s, whole)) return invalid();
    bool pre = s.size() != before;
    uint64_t frac = 0;
    unsigned __int128 scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      before = s.size();
      LeadingFraction(s, frac, scale);
      post = s.size() != before;
    }
    if (!pre && !post) return invalid();  // "." or ".s"
    // A unit runs up to the next digit or point, so in 1h-5m it is "h-", which is then refused as
    // unknown.
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return Fail(Error::New("time: missing unit in duration " + QuoteForTime(text)));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return Fail(Error::New("time: unknown unit " + QuoteForTime(unit_text) + " in duration " + QuoteForTime(text)));
    }
    // Keeps whole * unit within 2^63. The fraction added below is less than one unit, so v cannot
    // wrap before the next check.
    if (whole > kDurationLimit / unit) return invalid();
    uint64_t v = whole * unit;
    // The fraction in whole nanoseconds, truncated: frac * unit fits in 128 bits.
    v += static_cast<uint64_t>(static_cast<unsigned __int128>(frac) * unit / scale);
    // Compares with the room left instead of adding first: two terms of 2^63 would wrap total to
    // 0.
    if (v > kDurationLimit || v > kDurationLimit - total) return invalid();
    total += v;
  }
  // The positive side ends one lower, at 2^63 - 1.
  if (!neg && total > kDurationLimit - 1) return invalid();
  return Duration(neg ? static_cast<int64_t>(~total + 1) : static_cast<int64_t>(total));
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds, int32_t offset_seconds) {
  Time t;
  // The carry goes into seconds before nanoseconds is reduced, since both are derived from its
  // original value. Negative input borrows: 0 s and -1 ns become -1 s and 999,999,999 ns.
  seconds += FloorDiv(nanoseconds, kNanosPerSecond);
  nanoseconds -= FloorDiv(nanoseconds, kNanosPerSecond) * kNanosPerSecond;
  t.sec_ = seconds;
  t.nsec_ = static_cast<int32_t>(nanoseconds);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::FromUnixNano(int64_t ns, int32_t offset_seconds) {
  return FromUnix(FloorDiv(ns, kNanosPerSecond), ns - FloorDiv(ns, kNanosPerSecond) * kNanosPerSecond, offset_seconds);
}

Time Time::FromUnixMilli(int64_t ms, int32_t offset_seconds) {
  return FromUnix(FloorDiv(ms, 1000), (ms - FloorDiv(ms, 1000) * 1000) * 1'000'000, offset_seconds);
}

Time Time::FromCivil(int year, int month, int day, int hour, int minute, int second, int nanosecond,
                     int32_t offset_seconds) {
  // Normalise the month first, then let days and seconds carry.
  int64_t m0 = static_cast<int64_t>(month) - 1;
  // Month 13 gives m0 = 12, so January of the next year; month 0 gives m0 = -1, so December of the
  // year before.
  int64_t y = year + FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
  // Counting from the first of the month lets day be any number: day 32 of December lands on 1
  // January.
  int64_t days = DaysFromCivil(y, m0 + 1, 1) + (day - 1);
  int64_t secs =
      days * 86400 + static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second - offset_seconds;
  return FromUnix(secs, nanosecond, offset_seconds);
}

Time Time::NowUTC() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec, 0);
}

Time Time::NowLocal() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  time_t secs = ts.tv_sec;
  // The offset is looked up for the same reading of the clock that is returned, so the two agree
  // even at a change of offset.
  localtime_r(&secs, &tm);
  return FromUnix(ts.tv_sec, ts.tv_nsec, static_cast<int32_t>(tm.tm_gmtoff));
}

int64_t Time::Unix() const { return sec_; }

namespace {

// Clamps instead of wrapping; the callers compute in 128 bits so that the true value reaches this
// test.
int64_t Saturate(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

int64_t Time::UnixNano() const { return Saturate(static_cast<__int128>(sec_) * kNanosPerSecond + nsec_); }

int64_t Time::UnixMilli() const { return Saturate(static_cast<__int128>(sec_) * 1000 + nsec_ / 1'000'000); }

Time Time::WithOffset(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  // The remainder has the sign of d, and FromUnix carries or borrows it. Splitting d first avoids
  // turning sec_ into nanoseconds, which would overflow for distant times.
  return FromUnix(sec_ + n / kNanosPerSecond, static_cast<int64_t>(nsec_) + n % kNanosPerSecond, offset_);
}

Duration Time::Sub(const Time& earlier) const {
  return Duration(Saturate((static_cast<__int128>(sec_) - earlier.sec_) * kNanosPerSecond + (nsec_ - earlier.nsec_)));
}

Civil Time::ToCivil() const {
  int64_t local = sec_ + offset_;
  // Rounding down keeps rest in 0..86399 before 1970 too: local = -1 is day -1 with rest 86399, or
  // 23:59:59.
  int64_t days = FloorDiv(local, 86400);
  int64_t rest = local - days * 86400;
  Civil c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>((rest / 60) % 60);
  c.second = static_cast<int>(rest % 60);
  c.nanosecond = nsec_;
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  c.yearday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

Time Time::Truncate(Duration d) const {
  if (d.count() <= 0) return *this;
  // Counted from the year 1 in 128 bits, since the span can exceed int64_t nanoseconds. The offset
  // plays no part, so truncating to 24 hours gives midnight UTC, not local midnight.
  __int128 since_zero = (static_cast<__int128>(sec_) - kZeroSec) * kNanosPerSecond + nsec_;
  __int128 rem = since_zero % d.count();
  if (rem < 0) rem += d.count();  // before the zero time: still down, not toward it
  return Add(Duration(-static_cast<int64_t>(rem)));
}

int Time::Compare(const Time& o) const {
  // Seconds decide first, which is right for negative times too because nsec_ is never negative.
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

std::string Time::FormatRFC3339Nano() const { return base::FormatRFC3339(*this, -1); }
std::string Time::FormatRFC3339Milli() const { return base::FormatRFC3339(*this, 3); }
std::string Time::FormatRFC3339() const { return base::FormatRFC3339(*this, 0); }

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(Errorf("time: cannot parse %q as RFC 3339", s)); };
  // Reads exactly len digits at pos. It checks the bounds itself and leaves out untouched on
  // failure.
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    int v = 0;
    for (size_t k = pos; k < pos + len; ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      v = v * 10 + (s[k] - '0');
    }
    out = v;
    return true;
  };
  int y, mo, d, h, mi, sec;
  // 20 is the length of the shortest accepted text, with Z and no fraction. The size test stands
  // before the first direct index so that the separators can be read without further checks.
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) || s[10] != 'T' ||
      !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, sec)) {
    return bad();
  }
  // The month is checked before DaysIn uses it as an index. A leap second, written as 60, is
  // refused.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysIn(y, mo) || h > 23 || mi > 59 || sec > 59) {
    return Fail(Errorf("time: %q is out of range", s));
  }
  size_t i = 19;
  int nanos = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t n = i - start;
    if (n == 0 || n > 9) return bad();
    int frac = 0;
    num(start, n, frac);
    // Scales to nanoseconds: "5" has n = 1 and is multiplied by ten eight times, giving
    // 500,000,000. The limit of nine digits keeps this within int.
    for (size_t k = n; k < 9; ++k) frac *= 10;
    nanos = frac;
  }
  int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The first num call proves that two digits follow the sign, and the size test then covers the
    // colon's position.
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
    if (oh > 23 || om > 59) return Fail(Errorf("time: %q has an offset out of range", s));
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  return Time::FromCivil(y, mo, d, h, mi, sec, nanos, offset);
}

struct Zone::Impl {
  std::string name;
  // Not owned: it points into the date library's zone database.
  const date::time_zone* tz = nullptr;  // null: fixed offset
  int32_t offset = 0;
};

Zone::Zone() : impl_(std::make_shared<const Impl>(Impl{"UTC", nullptr, 0})) {}

Result<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return Zone();
  // locate_zone reports an unknown name by throwing; the exception is turned into an error Result
  // here and does not reach the caller.
  try {
    const date::time_zone* tz = date::locate_zone(name);
    Zone z;
    z.impl_ = std::make_shared<const Impl>(Impl{std::string(name), tz, 0});
    return z;
  } catch (const std::exception&) {
    return Fail(Errorf("time: unknown time zone %s", name));
  }
}

Zone Zone::Fixed(std::string name, int32_t offset_seconds) {
  Zone z;
  z.impl_ = std::make_shared<const Impl>(Impl{std::move(name), nullptr, offset_seconds});
  return z;
}

const std::string& Zone::Name() const { return impl_->name; }

Time Zone::In(const Time& t) const {
  if (!impl_->tz) return t.WithOffset(impl_->offset);
  date::sys_seconds at{std::chrono::seconds(t.Unix())};
  auto info = impl_->tz->get_info(at);
  return t.WithOffset(static_cast<int32_t>(info.offset.count()));
}

std::string Zone::Abbreviation(const Time& t) const {
  if (!impl_->tz) return impl_->name;
  date::sys_seconds at{std::chrono::seconds(t.Unix())};
  return impl_->tz->get_info(at).abbrev;
}

Time Zone::FromCivil(int year, int month, int day, int hour, int minute, int second, int nanosecond) const {
  // The reading with every field normalised, taken as if it were UTC.
  Time wall = Time::FromCivil(year, month, day, hour, minute, second, nanosecond, 0);
  // With one offset there are no gaps or overlaps, so a single subtraction gives the instant.
  if (!impl_->tz) return Time::FromUnix(wall.Unix() - impl_->offset, wall.Nanosecond(), impl_->offset);
  // As Go's time.Date: guess the offset in force at the wall reading read as UTC; keep it when
  // the instant it gives lies in the same period, else take the offset in force at that
  // instant. In a gap this moves the reading forward by the gap's length; in an overlap it
  // picks the earlier instant west of Greenwich and the later one east of it.
  auto guess = impl_->tz->get_info(date::sys_seconds{std::chrono::seconds(wall.Unix())});
  int64_t offset = guess.offset.count();
  int64_t utc = wall.Unix() - offset;
  // A period includes its begin and excludes its end. For Almaty 2024-02-29 22:59:59 the guess is
  // +05:00, giving 17:59:59Z, before that period begins at 18:00Z; the offset there is +06:00.
  if (utc < guess.begin.time_since_epoch().count() || utc >= guess.end.time_since_epoch().count()) {
    offset = impl_->tz->get_info(date::sys_seconds{std::chrono::seconds(utc)}).offset.count();
  }
  // In looks the offset up again because in a gap the one subtracted is not the one in force at
  // the result: Berlin 02:30 less +01:00 is 01:30Z, which reads 03:30+02:00.
  return In(Time::FromUnix(wall.Unix() - offset, wall.Nanosecond(), 0));
}

Clock SystemClock() {
  return [] { return Time::NowLocal(); };
}

Clock RequireClock(Clock clock, std::string_view who) {
  if (!clock) {
    // The precision argument is needed because a string_view need not end in a null character.
    std::fprintf(stderr, "%.*s needs a clock\n", static_cast<int>(who.size()), who.data());
    std::abort();
  }
  return clock;
}

SettableClock::SettableClock(Time start) : now_(start) {}

Time SettableClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void SettableClock::Set(Time t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

void SettableClock::Advance(Duration d) {
  // Reading and writing under one lock keeps concurrent calls from losing a step. Calling Now or
  // Set in here would lock mu_ twice, which std::mutex does not allow.
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
}

Clock SettableClock::Func() const {
  return [this] { return Now(); };
}

}  // namespace base
