/*
 * Runs the marking parser over tables of scanned codes and compares every field, or the exact
 * error text. The first test varies only the wrapping around one body, the second varies the
 * sequence of elements inside it, and the third holds the refusals. Most codes are put together
 * from the shared constants below, which must be defined in this order because kBody is built from
 * the two before it.
 */
#include "core/catalog/marking.h"

#include <gtest/gtest.h>

#include <string>

namespace catalog {
namespace {

// Kept as a string of its own and joined with +, because a hex escape takes in any hex digits that
// follow it: written in one literal, the 8 of 8005 would become part of the escape.
const std::string kGS = "\x1D";
const std::string kGTIN = "04006381333931";
// GTIN, serial, separator, maximum retail price 000250.
const std::string kBody = "01" + kGTIN + "21" + "sN7-x'Q" + kGS + "8005" + "000250";

// All the spellings must clean to the same Raw, so prefix, spaces, placeholder and leading
// separator leave no trace. Only unit 2 changes the price: 000250 is then 250 tenge, or 25000
// tiyn, while unit 1 reads like 0.
TEST(MarkingTest, ParsesAFullCode) {
  struct Case {
    std::string code;
    int32_t mrp_unit;
    int64_t want_mrp;
  } cases[] = {
      {"]d2" + kBody, 0, 250},
      {"]d2" + kBody, 2, 25000},  // whole tenge
      {"]d2" + kBody, 1, 250},
      {"  ]d2" + kBody + " \r\n", 0, 250},
      {"]d2" + std::string("01") + kGTIN + "21sN7-x'Q<GS>8005000250", 0, 250},  // typed placeholder
      {kGS + kBody, 0, 250},                                                    // leading separator
      {"]Q3" + kBody, 0, 250},
      {"]C1" + kBody, 0, 250},
      {"]d1<GS>" + kBody, 0, 250},
  };
  for (const Case& c : cases) {
    auto got = MarkingParser{c.mrp_unit}.Parse(c.code);
    ASSERT_TRUE(got.has_value()) << c.code << ": " << got.error().Message();
    EXPECT_EQ(got->Raw, kBody);
    EXPECT_EQ(got->GTIN.String(), kGTIN);
    EXPECT_EQ(got->Serial, "sN7-x'Q");
    EXPECT_TRUE(got->HasMRP);
    EXPECT_EQ(got->MRP, money::Amount(c.want_mrp));
    EXPECT_EQ(got->Key(), kGTIN + "|sN7-x'Q");
    std::map<std::string, std::string> ais = {{"01", kGTIN}, {"21", "sN7-x'Q"}, {"8005", "000250"}};
    // The map keeps the text as scanned, so the price retains its leading zeros here although MRP
    // holds a number.
    EXPECT_EQ(got->AIs, ais);
  }
}

// The cases cover how one element ends and the next begins. A fixed value such as 17 with 261231
// runs straight into the following 10, whereas LOT-1 needs a separator, or 21 would be read as
// part of the lot. Twenty characters are the limit for a serial and still pass. 240 is recognised
// only at its third digit, since 24 is not in the table.
TEST(MarkingTest, WalksTheElements) {
  struct Case {
    std::string code;
    std::string gtin, serial;
    bool has_mrp;
    std::map<std::string, std::string> ais;
  } cases[] = {
      // A serial that runs to the end needs no separator; no MRP.
      {"0104006381333931"
       "21ABC",
       "04006381333931",
       "ABC",
       false,
       {{"01", kGTIN}, {"21", "ABC"}}},
      // Separators between elements are skipped wherever they stand.
      {kGS + kGS + "0104006381333931" + kGS + kGS + "21ABC" + kGS + kGS,
       kGTIN,
       "ABC",
       false,
       {{"01", kGTIN}, {"21", "ABC"}}},
      // Other AIs are read and kept; a serial of exactly 20 characters.
      {"0104006381333931"
       "17261231"
       "10LOT-1" +
           kGS + "21" + std::string(20, 'z') + kGS + "93dGhK",
       kGTIN,
       std::string(20, 'z'),
       false,
       {{"01", kGTIN}, {"17", "261231"}, {"10", "LOT-1"}, {"21", std::string(20, 'z')}, {"93", "dGhK"}}},
      // A fixed-length value is taken as it stands, separator included.
      {"0104006381333931"
       "11" +
           kGS +
           "23456"
           "21S",
       kGTIN,
       "S",
       false,
       {{"01", kGTIN}, {"11", kGS + "23456"}, {"21", "S"}}},
      {"240ABC" + kGS +
           "0104006381333931"
           "21S" +
           kGS + "8005-00001",
       kGTIN,
       "S",
       true,
       {{"240", "ABC"}, {"01", kGTIN}, {"21", "S"}, {"8005", "-00001"}}},
  };
  for (const Case& c : cases) {
    auto got = MarkingParser{}.Parse(c.code);
    ASSERT_TRUE(got.has_value()) << c.code << ": " << got.error().Message();
    EXPECT_EQ(got->GTIN.String(), c.gtin);
    EXPECT_EQ(got->Serial, c.serial);
    EXPECT_EQ(got->HasMRP, c.has_mrp);
    EXPECT_EQ(got->AIs, c.ais);
    EXPECT_EQ(got->Key(), c.gtin + "|" + c.serial);
  }
}

// Offsets in the messages count from the start of the cleaned text, not the scanned one. In the
// case ending in x, AI 01 takes 16 characters and 21ABC five more, the separator stands at 21, and
// x is therefore at 22. An AI cut short, like 800, or broken by a letter, like 24A1, is reported
// as unknown because its first two characters are digits; a lone 2 fails earlier, as missing AI
// digits.
TEST(MarkingTest, Refuses) {
  struct Case {
    std::string code;
    std::string want;
  } cases[] = {
      {"", "catalog: empty marking code"},
      {"  ]d2 ", "catalog: empty marking code"},
      {"<GS>", "catalog: empty marking code"},
      {"]D2" + kBody, R"(catalog: expected AI digits at offset 0, got "]D")"},
      {"]d2]d1" + kBody, R"(catalog: expected AI digits at offset 0, got "]d")"},
      {"0104006381333931"
       "21ABC" +
           kGS + "x",
       R"(catalog: expected AI digits at offset 22, got "x")"},
      {"0104006381333931"
       "2",
       R"(catalog: expected AI digits at offset 16, got "2")"},
      {"0104006381333931"
       "7003123",
       R"(catalog: unknown application identifier at offset 16 ("7003"); add it to aiTable with a test fixture)"},
      {"0104006381333931"
       "800",
       R"(catalog: unknown application identifier at offset 16 ("800"); add it to aiTable with a test fixture)"},
      {"0104006381333931"
       "24A1",
       R"(catalog: unknown application identifier at offset 16 ("24A1"); add it to aiTable with a test fixture)"},
      {"010400638133", "catalog: AI 01 truncated: want 14 digits, have 10"},
      {"0104006381333931"
       "21" +
           std::string(21, 's'),
       "catalog: AI 21 value \"" + std::string(21, 's') + "\" exceeds 20 chars"},
      {"0104006381333931"
       "21" +
           kGS,
       "catalog: AI 21 has empty value"},
      {"0104006381333931"
       "21A" +
           kGS + "21B",
       "catalog: AI 21 appears twice"},
      {"21ABC", "catalog: marking code has no GTIN (AI 01)"},
      {"0104006381333931"
       "8005000250",
       "catalog: marking code has no serial (AI 21)"},
      {"0104006381333932"
       "21ABC",
       R"(catalog: marking code GTIN: catalog: barcode "04006381333932" has check digit 2, want 1)"},
      {"01040063813339x1"
       "21ABC",
       R"(catalog: marking code GTIN: catalog: barcode "040063813339x1" contains non-digits)"},
      {"0104006381333931"
       "21ABC" +
           kGS + "800500025x",
       R"(catalog: bad MRP "00025x": strconv.ParseInt: parsing "00025x": invalid syntax)"},
  };
  for (const Case& c : cases) {
    auto got = MarkingParser{}.Parse(c.code);
    ASSERT_FALSE(got.has_value()) << c.code;
    // The whole text is compared, so rewording a message in the parser means changing this table
    // too.
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// The GTIN error must also be reachable as the cause, so a caller can get the barcode message
// without the marking-code text in front.
TEST(MarkingTest, GTINErrorIsWrapped) {
  auto got = MarkingParser{}.Parse(
      "0104006381333932"
      "21ABC");
  ASSERT_FALSE(got.has_value());
  ASSERT_NE(got.error().Cause(), nullptr);
  EXPECT_EQ(got.error().Cause()->Message(), R"(catalog: barcode "04006381333932" has check digit 2, want 1)");
}

}  // namespace
}  // namespace catalog
