/*
 * Checks the arithmetic, text forms and tenge reader of money with tables of raw inputs and exact
 * results. Everyday values stand beside both ends of the 64-bit range, where clamping and sign
 * handling matter. ParseTenge is tested for what it accepts and for the wording and cause of each
 * refusal, then on text written by Amount::String, which ties the two directions together. The
 * tests share two constants and no changing state, so they can run in any order.
 */
#include "core/money/money.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "core/base/text.h"

namespace money {

// Readable values in failure messages.
void PrintTo(Amount a, std::ostream* os) { *os << a.String(); }
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stand directly in
// money; inside the unnamed namespace below they would not be found.
void PrintTo(Qty q, std::ostream* os) { *os << q.String(); }

namespace {

// The range is lopsided: kMin is -9223372036854775808 and has no positive counterpart in 64 bits,
// so code that negates before dividing or printing can work at kMax and still break at kMin.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The negative twin of the first row pins the rounding direction: -6172.5 must become -6173, while
// adding a half and rounding down would give -6172. kMin times kMin is 2^126, which fits in 128
// bits and is positive, so it clamps to kMax.
TEST(MoneyTest, Extend) {
  struct Case {
    int64_t price, qty, want;
  } cases[] = {
      {12345, 500, 6173},    // 123.45 per kg for 0.500 kg: 6172.5 rounds up
      {-12345, 500, -6173},  // a half rounds away from zero
      {100, 1, 0},           // 0.1 tiyn
      {500, 1, 1},           // 0.5 tiyn
      {-500, 1, -1},        {499, 1, 0},        {15000, 3000, 45000},
      {0, 1000, 0},         {kMax, 1000, kMax},  // the product leaves 64 bits, the result does not
      {kMin, 1000, kMin},   {kMax, kMax, kMax},  // clamped instead of wrapping
      {kMin, kMax, kMin},   {kMin, kMin, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Extend(Amount(c.price), Qty(c.qty)), Amount(c.want)) << c.price << " x " << c.qty;
  }
}

// 6173 × 1600 / 11600 is 851.45, hence 851. For kMax the exact quotient ends in 697.52 and rounds
// up to 698. With the largest 32-bit rate, 10000 + rate no longer fits in 32 bits, so the divisor
// must be wider; the quotient of 99.9995 then rounds to 100.
TEST(MoneyTest, VATIncluded) {
  struct Case {
    int64_t gross;
    int32_t rate;
    int64_t want;
  } cases[] = {
      {6173, 1600, 851},
      {6173, 0, 0},
      {6173, -1, 0},
      {6173, -500, 0},
      {11600, 1600, 1600},
      {-11600, 1600, -1600},
      {11000, 1000, 1000},
      {10500, 500, 500},
      {1, 1600, 0},
      {-6173, 1600, -851},
      // gross times rate leaves 64 bits; the contained VAT never exceeds the gross
      {kMax, 1600, 1272189246462727698},
      {kMin, 1600, -1272189246462727698},
      {100, std::numeric_limits<int32_t>::max(), 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VATIncluded(Amount(c.gross), VATRate(c.rate)), Amount(c.want)) << c.gross << " at " << c.rate;
  }
}

// 98750 leaves 50 tiyn and moves away from zero, 98749 leaves 49 and moves toward it. kMax leaves
// 7 and kMin leaves -8, so both ends round toward zero and need no clamping.
TEST(MoneyTest, RoundToTenge) {
  struct Case {
    int64_t in, want;
  } cases[] = {
      {98750, 98800},
      {-98750, -98800},
      {98749, 98700},
      {-98749, -98700},
      {49, 0},
      {50, 100},
      {-49, 0},
      {-50, -100},
      {0, 0},
      {100, 100},
      {kMax, 9223372036854775800},
      {kMin, -9223372036854775800},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundToTenge(Amount(c.in)), Amount(c.want)) << c.in;
}

// Tenge multiplies by 100 and Units by 1000, so the extreme inputs cannot be represented and must
// come back clamped with their sign kept.
TEST(MoneyTest, ConstructorsAndAccessors) {
  EXPECT_EQ(Tenge(5).Tiyn(), 500);
  EXPECT_EQ(Tenge(-3).Tiyn(), -300);
  EXPECT_EQ(Tenge(kMax).Tiyn(), kMax);
  EXPECT_EQ(Tenge(kMin).Tiyn(), kMin);
  EXPECT_EQ(Units(2).Milli(), 2000);
  EXPECT_EQ(Units(kMin).Milli(), kMin);
  EXPECT_TRUE(Amount(100).WholeTenge());
  EXPECT_TRUE(Amount(-200).WholeTenge());
  EXPECT_TRUE(Amount(0).WholeTenge());
  EXPECT_FALSE(Amount(150).WholeTenge());
  // In C++ the remainder takes the sign of the dividend: -1 % 100 is -1, which still counts as a
  // part of a tenge.
  EXPECT_FALSE(Amount(-1).WholeTenge());
  EXPECT_TRUE(Qty(0).IsZero());
  EXPECT_FALSE(Qty(1).IsZero());
  for (int32_t r : {1600, 1000, 500, 0, -1}) EXPECT_TRUE(VATRate(r).Valid()) << r;
  // Valid is a closed list, not a range: 1200 is a well-formed rate of 12% and is still refused.
  for (int32_t r : {1200, -2, 1, 1601, 12}) EXPECT_FALSE(VATRate(r).Valid()) << r;
}

// Negating kMin would need kMax + 1, so the result is one short of the true magnitude instead of
// wrapping back to kMin.
TEST(MoneyTest, SumsClampInsteadOfOverflowing) {
  EXPECT_EQ(Amount(150) + Amount(-200), Amount(-50));
  EXPECT_EQ(Amount(kMax) + Amount(1), Amount(kMax));
  EXPECT_EQ(Amount(kMin) - Amount(1), Amount(kMin));
  EXPECT_EQ(-Amount(kMin), Amount(kMax));
  EXPECT_EQ(Qty(kMax) + Qty(kMax), Qty(kMax));
  // A default Amount is zero, so a running total needs no starting value.
  Amount total;
  total += Amount(250);
  total -= Amount(50);
  EXPECT_EQ(total, Amount(200));
  EXPECT_LT(Amount(-1), Amount(0));
  EXPECT_LT(Qty(999), Qty(1000));
}

// -5 / 100 is 0 and carries no sign, so the minus of "-0.05" has to come from the full value and
// not from its tenge part.
TEST(MoneyTest, AmountString) {
  struct Case {
    int64_t tiyn;
    const char* want;
  } cases[] = {
      {0, "0.00"},
      {5, "0.05"},
      {150, "1.50"},
      {-150, "-1.50"},
      {-5, "-0.05"},
      {100, "1.00"},
      {150050, "1500.50"},
      {kMax, "92233720368547758.07"},
      {kMin, "-92233720368547758.08"},
  };
  for (const Case& c : cases) EXPECT_EQ(Amount(c.tiyn).String(), c.want);
}

// Only trailing zeros are dropped. 1010 has the thousandths 010 and gives "1.01"; losing the
// leading zero too would give "1.1", which is 1100.
TEST(MoneyTest, QtyString) {
  struct Case {
    int64_t milli;
    const char* want;
  } cases[] = {
      {1000, "1"},
      {1500, "1.5"},
      {250, "0.25"},
      {1, "0.001"},
      {1010, "1.01"},
      {-2000, "-2"},
      {999, "0.999"},
      {1100, "1.1"},
      {0, "0"},
      {-1, "-0.001"},
      {125, "0.125"},
      {kMin, "-9223372036854775.808"},
      {kMax, "9223372036854775.807"},
  };
  for (const Case& c : cases) EXPECT_EQ(Qty(c.milli).String(), c.want);
}

// -1 has to be picked out before the number is formatted. The fraction keeps its leading zero and
// drops a trailing one: 1205 gives "12.05%", 1210 gives "12.1%".
TEST(MoneyTest, VATRateString) {
  struct Case {
    int32_t rate;
    const char* want;
  } cases[] = {
      {-1, "exempt"},  {1600, "16%"},    {1000, "10%"}, {500, "5%"},     {0, "0%"},
      {1250, "12.5%"}, {1205, "12.05%"}, {5, "0.05%"},  {1210, "12.1%"},
  };
  for (const Case& c : cases) EXPECT_EQ(VATRate(c.rate).String(), c.want);
}

// One minus may be followed by one plus, so "-+3.07" is read as -307. Missing digits count as zero
// on either side of the point, which is why ".", "-" and "+" give 0.
TEST(MoneyTest, ParseTengeAccepts) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"12", 1200},
      {"12.5", 1250},
      {"12.50", 1250},
      {".5", 50},
      {"5.", 500},
      {".", 0},
      {"-3.07", -307},
      {"  8.00 \t", 800},
      {"\u00a08.00\u2003", 800},  // any Unicode white space
      {"-", 0},
      {"+", 0},
      {"+12", 1200},
      {"-+3.07", -307},
      {"-1.5", -150},
      {"-.5", -50},
      {"-0", 0},
      {"007.05", 705},
      {"92233720368547758.07", kMax},
      {"-92233720368547758.08", kMin},
  };
  for (const Case& c : cases) {
    auto got = ParseTenge(c.text);
    // ASSERT leaves the test on failure, so the value below is read only when there is one; the
    // streamed error is evaluated only when the check fails.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, Amount(c.want)) << c.text;
  }
}

// Messages quote the text after trimming and after the sign is taken, so "-1.234" is reported as
// "1.234". A third decimal is refused before the fraction is read as an integer, hence no cause; a
// short fraction is padded first, so "1.a" complains about "a0".
TEST(MoneyTest, ParseTengeRefuses) {
  enum Cause { kNone, kSyntax, kRange };
  struct Case {
    const char* text;
    const char* want;
    Cause cause;
  } cases[] = {
      {"", "money: empty amount", kNone},
      {"  \t ", "money: empty amount", kNone},
      {"1,50", R"(money: bad amount "1,50": strconv.ParseInt: parsing "1,50": invalid syntax)", kSyntax},
      {"1 500", R"(money: bad amount "1 500": strconv.ParseInt: parsing "1 500": invalid syntax)", kSyntax},
      {"abc", R"(money: bad amount "abc": strconv.ParseInt: parsing "abc": invalid syntax)", kSyntax},
      {"1.505", R"(money: "1.505" has more than two decimal places)", kNone},
      {"1.234", R"(money: "1.234" has more than two decimal places)", kNone},
      {"-1.234", R"(money: "1.234" has more than two decimal places)", kNone},
      {"1.a", R"(money: bad fraction in "1.a": strconv.ParseInt: parsing "a0": invalid syntax)", kSyntax},
      {"1.5.", R"(money: bad fraction in "1.5.": strconv.ParseInt: parsing "5.": invalid syntax)", kSyntax},
      // One sign only: a second one is not read as the integer's own sign.
      {"--5", R"(money: bad amount "-5": strconv.ParseInt: parsing "-5": invalid syntax)", kSyntax},
      {"+-5", R"(money: bad amount "-5": strconv.ParseInt: parsing "-5": invalid syntax)", kSyntax},
      {"-++5", R"(money: bad amount "+5": strconv.ParseInt: parsing "+5": invalid syntax)", kSyntax},
      {"1.-5", R"(money: bad fraction in "1.-5": strconv.ParseInt: parsing "-5": invalid syntax)", kSyntax},
      {"1.+5", R"(money: bad fraction in "1.+5": strconv.ParseInt: parsing "+5": invalid syntax)", kSyntax},
      {"1.-", R"(money: bad fraction in "1.-": strconv.ParseInt: parsing "-0": invalid syntax)", kSyntax},
      // Whole tenge whose value in tiyn leaves the 64-bit range.
      {"92233720368547758.08",
       R"(money: bad amount "92233720368547758.08": strconv.ParseInt: parsing "92233720368547758": value out of range)",
       kRange},
      {"-92233720368547758.09",
       R"(money: bad amount "92233720368547758.09": strconv.ParseInt: parsing "92233720368547758": value out of range)",
       kRange},
      {"92233720368547759",
       R"(money: bad amount "92233720368547759": strconv.ParseInt: parsing "92233720368547759": value out of range)",
       kRange},
      {"9223372036854775808",
       R"(money: bad amount "9223372036854775808": strconv.ParseInt: parsing "9223372036854775808": value out of range)",
       kRange},
  };
  // The sign takes part in the range check: 92233720368547758.08 is kMax + 1 tiyn and is refused
  // here, while the same digits with a minus are exactly kMin and are accepted above.
  for (const Case& c : cases) {
    auto got = ParseTenge(c.text);
    ASSERT_FALSE(got.has_value()) << c.text << " read " << got->String();
    EXPECT_EQ(got.error().Message(), c.want) << c.text;
    // Both causes are tested for each row, so an error wrapping the wrong one fails, and kNone
    // must match neither.
    EXPECT_EQ(base::Is(got.error(), base::ErrSyntax()), c.cause == kSyntax) << c.text;
    EXPECT_EQ(base::Is(got.error(), base::ErrRange()), c.cause == kRange) << c.text;
  }
}

// -5 and -99 are less than one tenge, so their text has a minus before a zero whole part; a reader
// taking the sign from that zero would lose it.
TEST(MoneyTest, ParseTengeReadsItsOwnText) {
  for (int64_t tiyn : {int64_t{0}, int64_t{5}, int64_t{-5}, int64_t{150050}, int64_t{-99}, kMax, kMin}) {
    auto back = ParseTenge(Amount(tiyn).String());
    ASSERT_TRUE(back.has_value()) << tiyn;
    EXPECT_EQ(*back, Amount(tiyn));
  }
}

}  // namespace
}  // namespace money
