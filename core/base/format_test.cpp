/*
 * Compares the output of Sprintf and Errorf with literal strings, grouped by kind of verb,
 * including the markers for wrong calls. The rows go through ExpectAll as pairs of actual and
 * wanted text; the wrapping test also asks Is whether the cause was kept.
 */
#include "core/base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

// Has no text form but String(), so it reaches that branch of MakeArg.
struct Named {
  std::string String() const { return "named"; }
};

struct Case {
  std::string got, want;
};

void ExpectAll(std::initializer_list<Case> cases) {
  // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The Kazakh letters take two bytes each, so the width and precision rows fail if bytes are
// counted instead of characters.
TEST(FormatTest, PlainVerbs) {
  ExpectAll({
      {Sprintf("%s|%v", "kaspi", "halyk"), "kaspi|halyk"},
      {Sprintf("%v %v %v %v", -3, 7u, true, 1.5), "-3 7 true 1.5"},
      {Sprintf("%s", Error::New("lane: busy")), "lane: busy"},
      {Sprintf("%s %v", std::chrono::milliseconds(250), Named{}), "250ms named"},
      {Sprintf("%.2s|%.0s|%.9s", "ҚАЗАҚ", "x", "ab"), "ҚА||ab"},
      {Sprintf("%5s|%-5s|", "ҚАЗ", "ҚАЗ"), "  ҚАЗ|ҚАЗ  |"},
      {Sprintf("%05v|%05v", 42, -42), "00042|-0042"},
      {Sprintf("%-05d|", 7), "7    |"},
  });
}

// MakeArg stores char and char32_t as integers, which is why 'x' comes out in single quotes.
TEST(FormatTest, QuotedVerb) {
  ExpectAll({
      {Sprintf("%q", "a\"b"), "\"a\\\"b\""},
      {Sprintf("%q", "ҚАЗ\x01\n"), "\"ҚАЗ\\x01\\n\""},
      {Sprintf("%.2q", "abc"), "\"ab\""},
      {Sprintf("%q %q", 'x', U'Қ'), "'x' 'Қ'"},
      {Sprintf("%q", Error::New("x")), "\"x\""},
      {Sprintf("%6q|", "ab"), "  \"ab\"|"},
  });
}

// The 64-bit extremes show that signed and unsigned values stay apart: the unsigned maximum held
// as signed would print as -1.
TEST(FormatTest, IntegerVerbs) {
  ExpectAll({
      {Sprintf("%d %d", std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()),
       "-9223372036854775808 18446744073709551615"},
      {Sprintf("%+d %+d %+d", 5, 0, -5), "+5 +0 -5"},
      {Sprintf("%04d|%-4d|%4d", -7, 7, 7), "-007|7   |   7"},
      {Sprintf("%d.%02d", 1500, 5), "1500.05"},
      {Sprintf("%d %d", 1.5, true), "%!d(float64=1.5) %!d(bool=true)"},
      {Sprintf("%c%c%c", 'A', 0x4B, U'Қ'), "AKҚ"},
      {Sprintf("%c", "a"), "%!c(string=a)"},
      {Sprintf("%x %X %x", 255, 255, -255), "ff FF -ff"},
      {Sprintf("%x", std::numeric_limits<uint64_t>::max()), "ffffffffffffffff"},
      {Sprintf("%x %X", "\x01\xab", "\x01\xab"), "01ab 01AB"},
      {Sprintf("%04x", 10), "000a"},
      {Sprintf("%x", true), "%!x(bool=true)"},
  });
}

// "-1.500" has six characters, so width 8 adds two zeros after the sign.
TEST(FormatTest, BoolAndFloatVerbs) {
  ExpectAll({
      {Sprintf("%t %t", true, false), "true false"},
      {Sprintf("%t", 1), "%!t(int=1)"},
      {Sprintf("%f|%.2f|%.0f", 1.5, 3.14159, 7.0), "1.500000|3.14|7"},
      {Sprintf("%8.3f|%08.3f", -1.5, -1.5), "  -1.500|-001.500"},
      {Sprintf("%f", 1), "%!f(int=1)"},
  });
}

TEST(FormatTest, WrapVerb) {
  Error inner = Error::New("terminal: unreachable");
  Error err = Errorf("lane: pay %d: %w", 3, inner);
  EXPECT_EQ(err.Message(), "lane: pay 3: terminal: unreachable");
  EXPECT_TRUE(Is(err, inner));
  // %v prints the same text as %w but records no cause.
  EXPECT_FALSE(Is(Errorf("lane: %v", inner), inner));
  ExpectAll({
      {Sprintf("%w", inner), "terminal: unreachable"},
      {Sprintf("%3w|", Error::New("x")), "  x|"},
      {Sprintf("%w %w", "x", 3), "%!w(string=x) %!w(int=3)"},
  });
}

TEST(FormatTest, Malformed) {
  ExpectAll({
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%s %d", "a"), "a %!d(MISSING)"},
      {Sprintf("a%"), "a%!(NOVERB)"},
      {Sprintf("a%-5", 1), "a%!(NOVERB)%!(EXTRA 1)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("%y", "s"), "%!y(string=s)"},
  });
}

}  // namespace
}  // namespace base
