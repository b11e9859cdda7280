/*
 * Checks parsing, formatting, zone rules, arithmetic limits and the settable clock, mostly through
 * tables whose rows pair an input with its expected result. Loops add the row's text or name to
 * most failure messages. Results are asserted to hold a value before the table loops read them, so
 * a failed parse ends its test instead of reading an absent value. The Almaty, Berlin and New York
 * rows depend on the zone database, including Almaty's change of offset in 2024.
 */
#include "core/base/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

TEST(TimeTest, RFC3339RoundTrips) {
  // The second row is the first one's instant read at +05:00, so both expect the same Unix
  // seconds. In the -03:30 row, 23:59:59 on the last day of 1969 is 03:29:59Z on 1 January, hence
  // 12599 and not a negative number.
  struct Case {
    std::string text;
    int64_t unix;
    int32_t nanos;
    int32_t offset;
  } cases[] = {
      {"2026-12-18T12:00:00Z", 1797595200, 0, 0},
      {"2026-12-18T17:00:00+05:00", 1797595200, 0, 18000},
      {"2026-12-18T17:00:00.123456789+05:00", 1797595200, 123456789, 18000},
      {"2026-12-18T12:00:00.5Z", 1797595200, 500000000, 0},
      {"1969-12-31T23:59:59.999-03:30", 12599, 999000000, -12600},
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().Message();
    EXPECT_EQ(t->Unix(), c.unix) << c.text;
    EXPECT_EQ(t->Nanosecond(), c.nanos) << c.text;
    EXPECT_EQ(t->Offset(), c.offset) << c.text;
    // Text equality works because the rows are already in the form the formatter writes; a row
    // ending in +00:00 or in .50 would parse but come back as Z or .5.
    EXPECT_EQ(t->FormatRFC3339Nano(), c.text);
  }
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  // One second after the zero time, the smallest whole-second step.
  EXPECT_TRUE(zero.Before(Time::FromUnix(-62135596799)));

  // 120 ms tells the formatters apart: three fixed digits keep the last zero, the trimmed form
  // writes .12, and the plain form drops the fraction.
  Time t = Time::FromUnix(1797595200, 120000000, 18000);
  EXPECT_EQ(t.FormatRFC3339Milli(), "2026-12-18T17:00:00.120+05:00");
  EXPECT_EQ(t.FormatRFC3339Nano(), "2026-12-18T17:00:00.12+05:00");
  EXPECT_EQ(t.FormatRFC3339(), "2026-12-18T17:00:00+05:00");
  EXPECT_EQ(Time::FromUnix(1797595200, 0, 0).FormatRFC3339Milli(), "2026-12-18T12:00:00.000Z");
}

TEST(TimeTest, RFC3339Refusals) {
  // Among the less obvious rows: 2026 is not a leap year, a point needs at least one digit, ten
  // fraction digits are one too many, an offset needs its colon, and nothing may follow the Z.
  for (const char* bad : {"", "2026-12-18", "2026-12-18T12:00:00", "2026-12-18 12:00:00Z", "2026-13-01T00:00:00Z",
                          "2026-02-29T00:00:00Z", "2026-12-18T24:00:00Z", "2026-12-18T12:00:00.Z",
                          "2026-12-18T12:00:00.1234567890Z", "2026-12-18T12:00:00+0500", "2026-12-18T12:00:00Zx"}) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
}

TEST(TimeTest, Zones) {
  auto almaty = Zone::Load("Asia/Almaty");
  ASSERT_TRUE(almaty.has_value());
  // The rows change the offset but not the instant: 1709208000 is 12:00Z on 29 February, read as
  // 18:00 while Almaty was still at +06:00.
  struct Case {
    Zone zone;
    int64_t unix;
    std::string want;
  } cases[] = {
      {*almaty, 1797595200, "2026-12-18T17:00:00+05:00"},
      {*almaty, 1709208000, "2024-02-29T18:00:00+06:00"},  // before the 2024 change
      {*almaty, 1709294400, "2024-03-01T17:00:00+05:00"},
      {Zone::Fixed("UTC+3", 3 * 3600), 1797595200, "2026-12-18T15:00:00+03:00"},
      {Zone(), 1797595200, "2026-12-18T12:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.zone.In(Time::FromUnix(c.unix)).FormatRFC3339Nano(), c.want);
  // The way back: 17:00 on the wall at +05:00 is 12:00Z, the instant of the first row.
  EXPECT_EQ(almaty->FromCivil(2026, 12, 18, 17, 0, 0, 0).Unix(), 1797595200);
  EXPECT_EQ(almaty->Abbreviation(Time::FromUnix(1797595200)), "+05");
  auto unknown = Zone::Load("Mars/Olympus");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "time: unknown time zone Mars/Olympus");
}

// Wall readings resolved as Go's time.Date resolves them, gaps and overlaps included.
TEST(TimeTest, ZoneFromCivil) {
  // Each row gives a wall reading and the text of the instant chosen for it. New York's gap shows
  // the less obvious direction: 02:30 is first read with -05:00 as 07:30Z, past the change at
  // 07:00Z, so -04:00 is subtracted instead, giving 06:30Z, which is 01:30-05:00.
  struct Case {
    const char* zone;
    int year, month, day, hour, minute, second, nanosecond;
    std::string want;
  } cases[] = {
      {"Asia/Almaty", 2026, 12, 18, 17, 0, 0, 0, "2026-12-18T17:00:00+05:00"},
      // Almaty left +06:00 at 2024-03-01 00:00: 23:00 to midnight came twice.
      {"Asia/Almaty", 2024, 2, 29, 22, 59, 59, 0, "2024-02-29T22:59:59+06:00"},
      {"Asia/Almaty", 2024, 2, 29, 23, 30, 0, 0, "2024-02-29T23:30:00+05:00"},
      {"Asia/Almaty", 2024, 2, 29, 23, 0, 0, 0, "2024-02-29T23:00:00+05:00"},
      {"Asia/Almaty", 2024, 3, 1, 0, 0, 0, 0, "2024-03-01T00:00:00+05:00"},
      // Nanoseconds carry into the reading before the zone is consulted.
      {"Asia/Almaty", 2024, 2, 29, 22, 59, 59, 2'000'000'000, "2024-02-29T23:00:01+05:00"},
      // Out-of-range fields normalise: day 32 of December is the first of January.
      {"Asia/Almaty", 2026, 12, 32, 25, 0, 0, 0, "2027-01-02T01:00:00+05:00"},
      {"Europe/Berlin", 2024, 3, 31, 2, 30, 0, 0, "2024-03-31T03:30:00+02:00"},     // gap
      {"Europe/Berlin", 2024, 10, 27, 2, 30, 0, 0, "2024-10-27T02:30:00+01:00"},    // overlap
      {"America/New_York", 2024, 3, 10, 2, 30, 0, 0, "2024-03-10T01:30:00-05:00"},  // gap
      {"America/New_York", 2024, 11, 3, 1, 30, 0, 0, "2024-11-03T01:30:00-04:00"},  // overlap
      {"UTC", 2024, 2, 29, 23, 30, 0, 5, "2024-02-29T23:30:00.000000005Z"},
  };
  for (const Case& c : cases) {
    auto zone = Zone::Load(c.zone);
    ASSERT_TRUE(zone.has_value()) << c.zone;
    Time t = zone->FromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond);
    EXPECT_EQ(t.FormatRFC3339Nano(), c.want) << c.zone;
  }
  // A fixed zone takes the shorter path in FromCivil, and this checks that nanoseconds carry there
  // too: 1,500,000,000 becomes one second and .5.
  Zone fixed = Zone::Fixed("+03", 3 * 3600);
  EXPECT_EQ(fixed.FromCivil(2026, 12, 18, 17, 0, 0, 1'500'000'000).FormatRFC3339Nano(), "2026-12-18T17:00:01.5+03:00");
}

TEST(TimeTest, CivilAndArithmetic) {
  // One second before midnight on a leap day, so adding a second has to carry through minute,
  // hour, day and month. Day 60 of the year is 31 + 29.
  Time t = Time::FromCivil(2024, 2, 29, 23, 59, 59, 5, 18000);
  Civil c = t.ToCivil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.weekday, 4);  // Thursday
  EXPECT_EQ(c.yearday, 60);
  EXPECT_EQ(t.Add(seconds(1)).ToCivil().day, 1);
  EXPECT_EQ(t.Add(seconds(1)).Sub(t), seconds(1));
  // Equal compares instants, while == also compares offsets, so the same moment in UTC passes one
  // and fails the other.
  EXPECT_TRUE(t.Equal(t.UTC()));
  EXPECT_FALSE(t == t.UTC());
  // One nanosecond before 1970 has to borrow a whole second instead of giving a negative fraction.
  EXPECT_EQ(Time::FromUnixNano(-1).FormatRFC3339Nano(), "1969-12-31T23:59:59.999999999Z");
}

TEST(TimeTest, LimitsAndTruncation) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The nano rows sit on and beside both ends of int64_t, showing that the exact ends are reached
  // and what lies past them is clamped. The smallest value is -9223372037 s plus 145224192 ns
  // because nanoseconds count upward from the second below. In the far rows the seconds are a
  // hundredth of the limit, so a thousand times that is ten times too large.
  struct Case {
    const char* name;
    int64_t got, want;
  } cases[] = {
      {"largest nano", Time::FromUnix(9223372036, 854775807).UnixNano(), kMax},
      {"below largest nano", Time::FromUnix(9223372036, 854775806).UnixNano(), kMax - 1},
      {"past largest nano", Time::FromUnix(9223372036, 854775808).UnixNano(), kMax},
      {"smallest nano", Time::FromUnix(-9223372037, 145224192).UnixNano(), kMin},
      {"above smallest nano", Time::FromUnix(-9223372037, 145224193).UnixNano(), kMin + 1},
      {"before smallest nano", Time::FromUnix(-9223372037, 145224191).UnixNano(), kMin},
      {"milli", Time::FromUnix(-1, 999'999'999).UnixMilli(), -1},
      {"milli far future", Time::FromUnix(kMax / 100).UnixMilli(), kMax},
      {"milli far past", Time::FromUnix(kMin / 100).UnixMilli(), kMin},
      // Truncation goes down also before the zero time (year 0 here).
      {"truncate after zero", Time::FromUnix(-62135596800 + 90, 5).Truncate(minutes(1)).Unix(), -62135596800 + 60},
      {"truncate before zero", Time::FromUnix(-62135596801, 500'000'000).Truncate(seconds(1)).Unix(), -62135596801},
      {"truncate before zero, nanos", Time::FromUnix(-62135596801, 500'000'000).Truncate(seconds(1)).Nanosecond(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Year 0000 is accepted by the parser and sorts before the default Time.
  EXPECT_TRUE(ParseRFC3339("0000-12-31T23:59:59Z")->Before(Time()));
}

TEST(TimeTest, DurationText) {
  struct Case {
    Duration d;
    std::string want;
  } cases[] = {
      {milliseconds(250), "250ms"}, {seconds(20), "20s"},
      {seconds(90), "1m30s"},       {hours(1), "1h0m0s"},
      {Duration(0), "0s"},          {milliseconds(1500), "1.5s"},
      {microseconds(3), "3µs"},     {Duration(7), "7ns"},
      {-seconds(5), "-5s"},         {Duration(1234567), "1.234567ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
    // The same rows are read backwards, so each text has to be the one the formatter writes as
    // well as one the parser accepts.
    EXPECT_EQ(*ParseDuration(c.want), c.d) << c.want;
  }
}

TEST(TimeTest, ParseDuration) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The rows cover signs, truncation, unit spellings, very long fractions and both ends of the
  // range. Truncation is toward zero, since the sign is applied last: -1.5ns is -1. The 128 zeros
  // would need a scale of 10^128, far beyond 128 bits, so they test that surplus digits are
  // dropped. The hour, minute and second rows at the end add up to exactly 2^63 - 1 and -2^63.
  struct Case {
    std::string text;
    int64_t nanos;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"1.5ns", 1},  // fractions truncate
      {"1.9999ns", 1},
      {"-1.5ns", -1},
      {"0.0000000019s", 1},
      {"1.0000000001s", 1'000'000'000},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"+5s", 5'000'000'000},
      {"-1m30s", -90'000'000'000},
      {"1h2m3.4s", 3'723'400'000'000},
      {"1.5h", 5'400'000'000'000},
      {"0.1h", 360'000'000'000},
      {"1us", 1000},
      {"1\xC2\xB5s", 1000},
      {"1\xCE\xBCs", 1000},
      {"3ms4us5ns", 3'004'005},
      {"1.00000000000000000000000000001s", 1'000'000'000},
      // Digits past the precision of the fraction are cut, however many zeros lead them.
      {"0." + std::string(128, '0') + "s", 0},
      {"-0." + std::string(128, '0') + "1h", 0},
      {"1." + std::string(40, '0') + "1h", 3'600'000'000'000},
      {"0.000000001" + std::string(60, '0') + "9s", 1},
      {"2.5" + std::string(200, '9') + "ms", 2'599'999},
      {"9223372036854775807ns", kMax},
      {"-9223372036854775808ns", kMin},
      {"2562047h47m16.854775807s", kMax},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().Message();
    EXPECT_EQ(d->count(), c.nanos) << c.text;
  }

  // want is the whole message, so the choice of error and the quoting are both checked. A sign is
  // allowed only at the start, which makes "h-" a unit in 1h-5m. In 2562047.99h the whole hours
  // fit and the fraction passes the limit. The last row adds 2^63 twice, which would wrap to 0 in
  // 64 bits if the sum were not checked first.
  struct Refusal {
    std::string text, want;
  } refusals[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-.", R"(time: invalid duration "-.")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"00", R"(time: missing unit in duration "00")"},
      {"1.5.5s", R"(time: missing unit in duration "1.5.5s")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1h-5m", R"(time: unknown unit "h-" in duration "1h-5m")"},
      {"5 s", R"(time: unknown unit " s" in duration "5 s")"},
      {"1\"\\", R"(time: unknown unit "\"\\" in duration "1\"\\")"},
      {"1\xD0\xBC\xD0\xB8\xD0\xBD",
       R"(time: unknown unit "\xd0\xbc\xd0\xb8\xd0\xbd" in duration "1\xd0\xbc\xd0\xb8\xd0\xbd")"},
      {"1\xFFs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"2562047.99h", R"(time: invalid duration "2562047.99h")"},
      {"9223372036854775807ns1ns", R"(time: invalid duration "9223372036854775807ns1ns")"},
      {"-9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "-9223372036854775808ns9223372036854775808ns")"},
  };
  for (const Refusal& r : refusals) {
    auto d = ParseDuration(r.text);
    ASSERT_FALSE(d.has_value()) << r.text;
    EXPECT_EQ(d.error().Message(), r.want);
  }
}

TEST(TimeTest, SettableClock) {
  SettableClock clock(Time::FromUnix(100));
  // Made before the clock is moved, so the later readings show that f follows the clock and did
  // not keep a copy of its time.
  Clock f = clock.Func();
  clock.Advance(seconds(5));
  EXPECT_EQ(f().Unix(), 105);
  // Set may also go back in time, here from 105 to 7.
  clock.Set(Time::FromUnix(7));
  EXPECT_EQ(f().Unix(), 7);
}

}  // namespace
}  // namespace base
