/*
 * Checks the text helpers against literal expected results, with tables for quoting and signed
 * parsing and single expectations for the rest. Many inputs mix Cyrillic or Kazakh letters with
 * invalid bytes, to pin down that such a byte counts as one character and survives trimming and
 * lower-casing.
 */
#include "core/base/text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Expected values are raw strings, so they show the escapes exactly as Quote writes them. The
// input with a zero byte gives its length explicitly, because construction from a bare literal
// would stop at that byte.
TEST(TextTest, Quote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("\x00\x1d\x7f", 3), R"("\x00\x1d\x7f")"},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xd0", R"("\xd0")"},  // a truncated two-byte character
      {"Молоко 2,5%", R"("Молоко 2,5%")"},
      {"Қазақстан әғңөұүһі", R"("Қазақстан әғңөұүһі")"},
      {"nbsp\xc2\xa0", R"("nbsp\u00a0")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"₸ 5", R"("₸ 5")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(TextTest, TrimSpaceAndCase) {
  EXPECT_EQ(TrimSpace(" \t\u00a0\u3000 x y \u2029\n"), "x y");
  // The literal is split because a hex escape takes in all hex digits after it, here the 010.
  EXPECT_EQ(TrimSpace("\x1d"
                      "010\x1d"),
            "\x1d"
            "010\x1d");  // the GS1 separator is not space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  // Untouched when both ends are plain ASCII, whatever lies between; trimmed at either end alone.
  EXPECT_EQ(TrimSpace("a \xff\u00a0b"), "a \xff\u00a0b");
  EXPECT_EQ(TrimSpace("a\u00a0"), "a");
  EXPECT_EQ(TrimSpace("\u00a0a"), "a");
  EXPECT_EQ(TrimSpace("x"), "x");
  EXPECT_EQ(TrimSpace(""), "");
  EXPECT_EQ(ToLower("ҚАЗАҚСТАН ӘҒҢӨҰҮҺІ Milk"), "қазақстан әғңөұүһі milk");
  EXPECT_EQ(ToUpper("молоко"), "МОЛОКО");
  // ß grows to two letters, which a per-character mapping could not produce.
  EXPECT_EQ(CaseFold("Straße ЁЛКА"), "strasse ёлка");
  EXPECT_EQ(ToLower("A\xff"
                    "B"),
            "a\xff"
            "b");
  EXPECT_TRUE(EqualFold("ProcessId", "processid"));
  EXPECT_TRUE(EqualFold("ҚАЗ", "қаз"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  // The invalid byte is the fourth character, so the cut falls right after it.
  EXPECT_EQ(TruncateRunes("абв\xff"
                          "г",
                          4),
            "абв\xff");
  EXPECT_EQ(RuneCount("аб\xff"), 3u);
  // Two adjacent bad bytes give one replacement, not two.
  EXPECT_EQ(ToValidUTF8("a\xff\xfe"
                        "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_TRUE(ValidUTF8("Қ"));
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // a surrogate
}

// An empty err marks a case that must succeed. The 64-bit and 8-bit rows sit on the limits: -128
// fits 8 bits while 128 does not.
TEST(TextTest, ParseInt) {
  struct Case {
    std::string in;
    int bits;
    int64_t want;
    std::string err;
  } cases[] = {
      {"12", 64, 12, ""},
      {"+7", 64, 7, ""},
      {"-9223372036854775808", 64, INT64_MIN, ""},
      {"9223372036854775808", 64, 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"", 64, 0, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"1 500", 64, 0, "strconv.ParseInt: parsing \"1 500\": invalid syntax"},
      {"-", 64, 0, "strconv.ParseInt: parsing \"-\": invalid syntax"},
      {"128", 8, 0, "strconv.ParseInt: parsing \"128\": value out of range"},
      {"-128", 8, -128, ""},
  };
  for (const Case& c : cases) {
    auto got = ParseInt(c.in, c.bits);
    if (c.err.empty()) {
      ASSERT_TRUE(got.has_value()) << c.in;
      EXPECT_EQ(*got, c.want);
    } else {
      // Stops the test here on an unexpected success, since reading error() below needs a failed
      // result.
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().Message(), c.err);
      // Beyond the message, the wrapped cause must be the shared error value, chosen by how the
      // expected text ends.
      EXPECT_TRUE(Is(got.error(), c.err.ends_with("range") ? ErrRange() : ErrSyntax()));
    }
  }
  EXPECT_EQ(ParseUint("-1").error().Message(), "strconv.ParseUint: parsing \"-1\": invalid syntax");
}

}  // namespace
}  // namespace base
