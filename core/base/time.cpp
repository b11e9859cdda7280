#include "core/base/time.h"

#include <date/tz.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/base/text.h"

namespace base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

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
    AppendInt(out, c.nanosecond / 1'000'000, 3);
  } else if (fraction < 0 && c.nanosecond != 0) {
    std::string digits;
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
    u = FracInto(tail, u, prec);
    tail = std::to_string(u) + tail;
  } else {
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

Result<Duration> ParseDuration(std::string_view text) {
  auto bad = [&] { return Fail(Errorf("time: invalid duration %q", text)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return bad();
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        value += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
    if (!digits) return bad();
    size_t u = i;
    while (u < s.size() && !(s[u] >= '0' && s[u] <= '9') && s[u] != '.') ++u;
    std::string_view unit = s.substr(i, u - i);
    long double mult;
    if (unit == "ns")
      mult = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      mult = 1e3L;
    else if (unit == "ms")
      mult = 1e6L;
    else if (unit == "s")
      mult = 1e9L;
    else if (unit == "m")
      mult = 60e9L;
    else if (unit == "h")
      mult = 3600e9L;
    else
      return Fail(
          Errorf(unit.empty() ? "time: missing unit in duration %q" : "time: unknown unit in duration %q", text));
    total += value * mult;
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) return bad();
    s.remove_prefix(u);
  }
  int64_t n = static_cast<int64_t>(total + 0.5L);
  return Duration(neg ? -n : n);
}

Time Time::FromUnix(int64_t seconds, int64_t nanoseconds, int32_t offset_seconds) {
  Time t;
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
  int64_t y = year + FloorDiv(m0, 12);
  m0 -= FloorDiv(m0, 12) * 12;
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
  localtime_r(&secs, &tm);
  return FromUnix(ts.tv_sec, ts.tv_nsec, static_cast<int32_t>(tm.tm_gmtoff));
}

int64_t Time::Unix() const { return sec_; }

int64_t Time::UnixNano() const {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (sec_ > kMax / kNanosPerSecond - 1) return kMax;
  if (sec_ < kMin / kNanosPerSecond + 1) return kMin;
  return sec_ * kNanosPerSecond + nsec_;
}

int64_t Time::UnixMilli() const { return sec_ * 1000 + nsec_ / 1'000'000; }

Time Time::WithOffset(int32_t offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Add(Duration d) const {
  int64_t n = d.count();
  return FromUnix(sec_ + n / kNanosPerSecond, static_cast<int64_t>(nsec_) + n % kNanosPerSecond, offset_);
}

Duration Time::Sub(const Time& earlier) const {
  __int128 diff = (static_cast<__int128>(sec_) - earlier.sec_) * kNanosPerSecond + (nsec_ - earlier.nsec_);
  if (diff > std::numeric_limits<int64_t>::max()) return Duration(std::numeric_limits<int64_t>::max());
  if (diff < std::numeric_limits<int64_t>::min()) return Duration(std::numeric_limits<int64_t>::min());
  return Duration(static_cast<int64_t>(diff));
}

Civil Time::ToCivil() const {
  int64_t local = sec_ + offset_;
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
  __int128 since_zero = (static_cast<__int128>(sec_) - kZeroSec) * kNanosPerSecond + nsec_;
  __int128 rem = since_zero % d.count();
  return Add(Duration(-static_cast<int64_t>(rem)));
}

int Time::Compare(const Time& o) const {
  if (sec_ != o.sec_) return sec_ < o.sec_ ? -1 : 1;
  if (nsec_ != o.nsec_) return nsec_ < o.nsec_ ? -1 : 1;
  return 0;
}

std::string Time::FormatRFC3339Nano() const { return base::FormatRFC3339(*this, -1); }
std::string Time::FormatRFC3339Milli() const { return base::FormatRFC3339(*this, 3); }
std::string Time::FormatRFC3339() const { return base::FormatRFC3339(*this, 0); }

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail(Errorf("time: cannot parse %q as RFC 3339", s)); };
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
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) || s[10] != 'T' ||
      !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, sec)) {
    return bad();
  }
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
    for (size_t k = n; k < 9; ++k) frac *= 10;
    nanos = frac;
  }
  int32_t offset = 0;
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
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
  const date::time_zone* tz = nullptr;  // null: fixed offset
  int32_t offset = 0;
};

Zone::Zone() : impl_(std::make_shared<const Impl>(Impl{"UTC", nullptr, 0})) {}

Result<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return Zone();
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
  if (!impl_->tz) return Time::FromCivil(year, month, day, hour, minute, second, nanosecond, impl_->offset);
  // The wall reading as if it were UTC, then shifted by the offset that applies to it.
  Time wall = Time::FromCivil(year, month, day, hour, minute, second, 0, 0);
  date::local_seconds local{std::chrono::seconds(wall.Unix())};
  auto info = impl_->tz->get_info(local);
  int32_t offset = static_cast<int32_t>(info.first.offset.count());
  Time t = Time::FromUnix(wall.Unix() - offset, nanosecond, 0);
  return In(t);
}

Clock SystemClock() {
  return [] { return Time::NowLocal(); };
}

Clock ZoneClock(Zone zone) {
  return [zone] { return zone.In(Time::NowUTC()); };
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
  std::lock_guard lock(mu_);
  now_ = now_.Add(d);
}

Clock SettableClock::Func() const {
  return [this] { return Now(); };
}

}  // namespace base
