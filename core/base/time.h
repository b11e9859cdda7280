// Time: an instant with nanoseconds and the UTC offset of the clock that produced it, Go-style.
// The zero Time is 0001-01-01T00:00:00Z, what IsZero detects; earlier instants (year 0 and
// before) can still be made and compare before it. The RFC 3339 text the formatters write parses
// back to the same instant and offset when the offset is in whole minutes and the year is
// 0000..9999; parsing accepts more than they write ("+00:00" is read as UTC and written "Z",
// trailing zeros of a fraction are dropped), so text is not kept byte for byte. Zone is a named
// or fixed zone; a Zone is an immutable handle, safe to share between threads. Clock is the one
// function that every component is handed to read the current time.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/format.h"

namespace base {

using Duration = std::chrono::nanoseconds;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Go's Duration.String: "250ms", "20s", "1m30s", "1h0m0s", "1.5s", "0s".
std::string FormatDuration(Duration d);

struct Civil {
  int year = 1, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0;
  int nanosecond = 0;
  int weekday = 1;  // 0 = Sunday .. 6 = Saturday
  int yearday = 1;  // 1..366
};

class Time {
 public:
  Time() = default;  // the zero time

  static Time FromUnix(int64_t seconds, int64_t nanoseconds = 0, int32_t offset_seconds = 0);
  static Time FromUnixNano(int64_t nanoseconds, int32_t offset_seconds = 0);
  static Time FromUnixMilli(int64_t milliseconds, int32_t offset_seconds = 0);
  // The instant of a wall-clock reading at a fixed offset; fields out of range are normalised.
  static Time FromCivil(int year, int month, int day, int hour, int minute, int second, int nanosecond,
                        int32_t offset_seconds);
  // Now, in UTC and in the machine's local offset.
  static Time NowUTC();
  static Time NowLocal();

  bool IsZero() const { return sec_ == kZeroSec && nsec_ == 0; }
  int64_t Unix() const;       // seconds since 1970-01-01T00:00:00Z
  int64_t UnixNano() const;   // saturates outside the int64 range
  int64_t UnixMilli() const;  // saturates outside the int64 range
  int32_t Nanosecond() const { return nsec_; }
  int32_t Offset() const { return offset_; }  // seconds east of UTC

  Time UTC() const { return WithOffset(0); }
  Time WithOffset(int32_t offset_seconds) const;
  Time Add(Duration d) const;
  Duration Sub(const Time& earlier) const;  // saturating
  Civil ToCivil() const;                    // in this time's own offset
  Time Truncate(Duration d) const;          // down to a multiple of d since the zero time; d <= 0: t

  bool Before(const Time& o) const { return Compare(o) < 0; }
  bool After(const Time& o) const { return Compare(o) > 0; }
  bool Equal(const Time& o) const { return Compare(o) == 0; }  // same instant, any offset
  int Compare(const Time& o) const;
  // Same instant and same offset (what == means for stored records).
  bool operator==(const Time& o) const = default;

  // RFC 3339 with up to nine fractional digits, trailing zeros dropped (Go's RFC3339Nano).
  std::string FormatRFC3339Nano() const;
  // RFC 3339 with exactly three fractional digits.
  std::string FormatRFC3339Milli() const;
  // RFC 3339 without fractional digits.
  std::string FormatRFC3339() const;
  std::string String() const { return FormatRFC3339Nano(); }

 private:
  // Seconds since 0001-01-01T00:00:00Z would make the zero time all zeros; kept Unix-based here.
  static constexpr int64_t kZeroSec = -62135596800;
  int64_t sec_ = kZeroSec;  // Unix seconds
  int32_t nsec_ = 0;        // 0..999,999,999
  int32_t offset_ = 0;
};

// Parses RFC 3339 ("2026-12-18T12:00:00.5+05:00", "...Z"), fractions of 1 to 9 digits.
// Errors begin "time: ".
Result<Time> ParseRFC3339(std::string_view text);

// Parses a duration in Go's form ("1m30s", "-1.5h", ".5s"; units ns, us, µs, ms, s, m, h), in
// integer arithmetic: a fraction is truncated to whole nanoseconds ("1.5ns" is 1ns). Refuses with
// Go's texts: "time: invalid duration \".s\"" (also for a value outside Duration's range),
// "time: missing unit in duration \"1\"", "time: unknown unit \"x\" in duration \"1x\"";
// bytes outside printable ASCII are quoted as \xNN.
Result<Duration> ParseDuration(std::string_view text);

class Zone {
 public:
  // UTC.
  Zone();
  // A zone of the system zone database; "" and "UTC" give UTC. Errors begin "time: ".
  static Result<Zone> Load(std::string_view name);
  // A fixed offset under a name (as used for tests and configured offsets).
  static Zone Fixed(std::string name, int32_t offset_seconds);

  const std::string& Name() const;
  // The same instant with this zone's offset at that instant.
  Time In(const Time& t) const;
  // The zone's abbreviation at t ("+05", "CET"); a fixed zone answers its name.
  std::string Abbreviation(const Time& t) const;
  // The instant of a wall-clock reading in this zone, fields out of range normalised first. As
  // Go's time.Date: the offset is the one in force at the reading taken as if it were UTC, unless
  // the instant it gives falls outside that offset's period, then the one in force at that
  // instant. So in an overlap the reading is the later instant east of Greenwich (Asia/Almaty
  // 2024-02-29 23:30 is +05:00) and the earlier one west of it; in a gap it moves by the gap's
  // length, forward in the east (Berlin 02:30 becomes 03:30+02:00), back in the west.
  Time FromCivil(int year, int month, int day, int hour, int minute, int second, int nanosecond) const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

inline constexpr std::string_view kDefaultZone = "Asia/Almaty";

// The current-time function handed to every component; safe to call from any thread.
using Clock = std::function<Time()>;
// The machine's clock in its local offset.
Clock SystemClock();
// clock itself; an empty one ends the process with "<who> needs a clock". For components that
// are handed their clock and have none of their own to fall back to.
Clock RequireClock(Clock clock, std::string_view who);

// A clock for tests: starts at a given time and moves only when told. Safe from any thread.
class SettableClock {
 public:
  explicit SettableClock(Time start);
  Time Now() const;
  void Set(Time t);
  void Advance(Duration d);
  // A Clock reading this one; the SettableClock must outlive it.
  Clock Func() const;

 private:
  mutable std::mutex mu_;
  Time now_;
};

}  // namespace base
