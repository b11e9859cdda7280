#include "core/base/time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TimeTest, RFC3339RoundTrips) {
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
    EXPECT_EQ(t->FormatRFC3339Nano(), c.text);
  }
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_TRUE(zero.Before(Time::FromUnix(-62135596799)));

  Time t = Time::FromUnix(1797595200, 120000000, 18000);
  EXPECT_EQ(t.FormatRFC3339Milli(), "2026-12-18T17:00:00.120+05:00");
  EXPECT_EQ(t.FormatRFC3339Nano(), "2026-12-18T17:00:00.12+05:00");
  EXPECT_EQ(t.FormatRFC3339(), "2026-12-18T17:00:00+05:00");
  EXPECT_EQ(Time::FromUnix(1797595200, 0, 0).FormatRFC3339Milli(), "2026-12-18T12:00:00.000Z");
}

TEST(TimeTest, RFC3339Refusals) {
  for (const char* bad : {"", "2026-12-18", "2026-12-18T12:00:00", "2026-12-18 12:00:00Z", "2026-13-01T00:00:00Z",
                          "2026-02-29T00:00:00Z", "2026-12-18T24:00:00Z", "2026-12-18T12:00:00.Z",
                          "2026-12-18T12:00:00.1234567890Z", "2026-12-18T12:00:00+0500", "2026-12-18T12:00:00Zx"}) {
    EXPECT_FALSE(ParseRFC3339(bad).has_value()) << bad;
  }
}

TEST(TimeTest, Zones) {
  auto almaty = Zone::Load("Asia/Almaty");
  ASSERT_TRUE(almaty.has_value());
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
  EXPECT_EQ(almaty->FromCivil(2026, 12, 18, 17, 0, 0, 0).Unix(), 1797595200);
  EXPECT_EQ(almaty->Abbreviation(Time::FromUnix(1797595200)), "+05");
  auto berlin = Zone::Load("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  // 02:30 on 2024-03-31 does not exist in Berlin: read with the offset before the change.
  EXPECT_EQ(berlin->FromCivil(2024, 3, 31, 2, 30, 0, 0).FormatRFC3339(), "2024-03-31T03:30:00+02:00");
  auto unknown = Zone::Load("Mars/Olympus");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "time: unknown time zone Mars/Olympus");
}

TEST(TimeTest, CivilAndArithmetic) {
  Time t = Time::FromCivil(2024, 2, 29, 23, 59, 59, 5, 18000);
  Civil c = t.ToCivil();
  EXPECT_EQ(c.year, 2024);
  EXPECT_EQ(c.month, 2);
  EXPECT_EQ(c.day, 29);
  EXPECT_EQ(c.weekday, 4);  // Thursday
  EXPECT_EQ(c.yearday, 60);
  EXPECT_EQ(t.Add(seconds(1)).ToCivil().day, 1);
  EXPECT_EQ(t.Add(seconds(1)).Sub(t), seconds(1));
  EXPECT_TRUE(t.Equal(t.UTC()));
  EXPECT_FALSE(t == t.UTC());
  EXPECT_EQ(Time::FromUnixNano(-1).FormatRFC3339Nano(), "1969-12-31T23:59:59.999999999Z");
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
    EXPECT_EQ(*ParseDuration(c.want), c.d) << c.want;
  }
  EXPECT_FALSE(ParseDuration("5").has_value());
  EXPECT_FALSE(ParseDuration("5x").has_value());
}

TEST(TimeTest, SettableClock) {
  SettableClock clock(Time::FromUnix(100));
  Clock f = clock.Func();
  clock.Advance(seconds(5));
  EXPECT_EQ(f().Unix(), 105);
  clock.Set(Time::FromUnix(7));
  EXPECT_EQ(f().Unix(), 7);
}

}  // namespace
}  // namespace base
