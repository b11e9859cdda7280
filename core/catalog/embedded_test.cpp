/*
 * Tests decoding and template validation through tables of inputs with the exact result or message
 * expected. Decoding has three outcomes, each with its own test: a label that is read, a code that
 * is no label, and a code that fits a template but is refused. The validation tables use a null
 * message for a valid entry. Messages are compared in full, so rewording an error in the module
 * means changing it here as well.
 */
#include "core/catalog/embedded.h"

#include <gtest/gtest.h>

namespace catalog {
namespace {

// A set with one template per value kind, one of them 14 digits long with an ignored position. The
// literal prefixes 22, 21 and 23 differ, so no code fits two of them and their order does not
// affect these tests.
EmbeddedSet ShopSet() {
  return EmbeddedSet{{
      {"weight-22", "22IIIIIVVVVVC", ValueKind::kWeightGrams},
      {"price-21", "21IIIIIVVVVVC", ValueKind::kPriceTenge},
      {"tiyn-23", "23IIIIXVVVVVVC", ValueKind::kPriceTiyn},
  }};
}

// The first row splits as 22, item 00123, value 01250, check digit 0; the second is the same code
// with white space to trim. In the last row the digits are 23, item 0001, ignored 7, value 000123
// and check digit 5.
TEST(EmbeddedTest, Decodes) {
  struct Case {
    const char* code;
    const char* name;
    const char* item;
    ValueKind kind;
    // Price is in tiyn for both price kinds, so 990 tenge is expected as 99000. The zero in the
    // other column checks that the unused field stays empty.
    int64_t weight, price;
  } cases[] = {
      {"2200123012500", "weight-22", "00123", ValueKind::kWeightGrams, 1250, 0},  // 1.25 kg
      {" 2200123012500\n", "weight-22", "00123", ValueKind::kWeightGrams, 1250, 0},
      {"2100042009905", "price-21", "00042", ValueKind::kPriceTenge, 0, 99000},  // 990.00 tenge
      {"2100042000001", "price-21", "00042", ValueKind::kPriceTenge, 0, 0},      // a price of 0 is accepted
      {"23000170001235", "tiyn-23", "0001", ValueKind::kPriceTiyn, 0, 123},      // 'X' digit ignored
  };
  EmbeddedSet set = ShopSet();
  ASSERT_TRUE(set.Validate().has_value());
  for (const Case& c : cases) {
    auto got = set.Decode(c.code);
    ASSERT_TRUE(got.has_value()) << c.code << ": " << got.error().Message();
    ASSERT_TRUE(got->Matched) << c.code;
    EXPECT_EQ(got->Code.Template, c.name);
    EXPECT_EQ(got->Code.ItemCode, c.item);
    EXPECT_EQ(got->Code.Kind, c.kind);
    EXPECT_EQ(got->Code.Weight, money::Qty(c.weight)) << c.code;
    EXPECT_EQ(got->Code.Price, money::Amount(c.price)) << c.code;
  }
}

TEST(EmbeddedTest, NotALabel) {
  EmbeddedSet set = ShopSet();
  // Each entry misses in its own way: another prefix, nothing after trimming, a letter inside or
  // at the end, or a length or prefix that no template has. The last one starts with a two-byte
  // Arabic-Indic digit, so its 14 bytes match a template length but are not all ASCII digits. Its
  // literal is split because the digits that follow would otherwise be read as part of the hex
  // escape.
  for (const char* code :
       {"4006381333931", "", "   ", "22001230125a0", "2200123012500x", "220012301250", "04006381333931",
        "\xd9\xa2"
        "200123012500"}) {
    auto got = set.Decode(code);
    ASSERT_TRUE(got.has_value()) << code << ": " << got.error().Message();
    EXPECT_FALSE(got->Matched) << code;
  }
  // With no templates configured, a code that looks like a label is simply unmatched, not an
  // error.
  auto none = EmbeddedSet{}.Decode("2200123012500");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->Matched);
}

// The first code should end in 0. The second has a correct check digit, 2, so it gets past that
// test and is refused for its value 00000.
TEST(EmbeddedTest, FitsButCannotBeRead) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      // The weight template decides; the price template is never tried.
      {"2200123012501", R"(catalog: template "weight-22": catalog: barcode "2200123012501" has check digit 1, want 0)"},
      {"2200123000002", R"(catalog: template "weight-22": zero weight in "2200123000002")"},
  };
  EmbeddedSet set = ShopSet();
  for (const Case& c : cases) {
    auto got = set.Decode(c.code);
    ASSERT_FALSE(got.has_value()) << c.code;
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// This order also passes EmbeddedSet::Validate, as the narrower prefix comes first. Both patterns
// take the same item and value positions, so only the name and the kind of value show which
// template was used.
TEST(EmbeddedTest, FirstFittingTemplateDecides) {
  // Both fit "2200123012500"; the first one listed decodes it.
  EmbeddedSet set{{
      {"first", "22IIIIIVVVVVC", ValueKind::kPriceTiyn},
      {"second", "2XIIIIIVVVVVC", ValueKind::kWeightGrams},
  }};
  auto got = set.Decode("2200123012500");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->Matched);
  EXPECT_EQ(got->Code.Template, "first");
  EXPECT_EQ(got->Code.Price, money::Amount(1250));
}

// Apart from the fault under test, the refused rows are well formed, so that an earlier check does
// not hide the expected message. The pattern with the Cyrillic letter is 12 bytes long, which
// passes the length check and reaches the character check. Positions in messages count from 0,
// hence 7 for the misplaced 'C'.
TEST(EmbeddedTest, TemplateValidate) {
  struct Case {
    EmbeddedTemplate t;
    const char* want;  // null: valid
  } cases[] = {
      {{"w", "22IIIIIVVVVVC", ValueKind::kWeightGrams}, nullptr},
      {{"w8", "2IIIVVVC", ValueKind::kPriceTenge}, nullptr},
      {{"w14", "2XIIIIIVVVVVVC", ValueKind::kPriceTiyn}, nullptr},
      {{"", "22IIIIIVVVVVC", ValueKind::kWeightGrams}, "catalog: embedded template has no name"},
      {{"w", "22IIIIIVVVVC", ValueKind::kWeightGrams}, nullptr},  // 12 characters is a GTIN length
      {{"w", "22IIIIIVVVC", ValueKind::kWeightGrams}, R"(catalog: template "w" length 11 is not a GTIN length)"},
      {{"w", "", ValueKind::kWeightGrams}, R"(catalog: template "w" length 0 is not a GTIN length)"},
      {{"w", "22IIIIICVVVVV", ValueKind::kWeightGrams}, R"(catalog: template "w" has 'C' at position 7, must be last)"},
      {{"w", "22IIIIiVVVVVC", ValueKind::kWeightGrams}, R"(catalog: template "w" has invalid pattern char "i")"},
      {{"w", "22IIII-VVVVVC", ValueKind::kWeightGrams}, R"(catalog: template "w" has invalid pattern char "-")"},
      {{"w", "22III\"IVVVVVC", ValueKind::kWeightGrams}, R"(catalog: template "w" has invalid pattern char "\"")"},
      {{"w", "22III\xd0\x98VVVVC", ValueKind::kWeightGrams},  // a Cyrillic I
       "catalog: template \"w\" has invalid pattern char \"\xd0\x98\""},
      {{"w", "IIIIIVVVVVVVC", ValueKind::kWeightGrams},
       R"(catalog: template "w" has no literal prefix, it would match every barcode)"},
      {{"w", "22XXXXXVVVVVC", ValueKind::kWeightGrams}, R"(catalog: template "w" extracts no item code)"},
      {{"w", "22IIIIIXXXXXC", ValueKind::kWeightGrams}, R"(catalog: template "w" extracts no value)"},
      {{"w", "22IIIIIVVVVV", ValueKind::kWeightGrams}, R"(catalog: template "w" must have exactly one 'C')"},
      {{"w", "22IIIIIVVVVVC", ValueKind{}}, R"(catalog: template "w" has invalid value kind 0)"},
      {{"w", "22IIIIIVVVVVC", static_cast<ValueKind>(4)}, R"(catalog: template "w" has invalid value kind 4)"},
  };
  for (const Case& c : cases) {
    auto got = c.t.Validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.t.Pattern << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.t.Pattern;
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

// The "loose" and "w22" rows hold the same two templates in both orders, and only the order with
// the wider one first is refused. In the row with an invalid kind the pair would shadow as well,
// which proves that the kind is reported first. In the last row "x" covers both "y" and "z", and
// "y" is named because it comes earlier.
TEST(EmbeddedTest, SetValidate) {
  struct Case {
    EmbeddedSet set;
    const char* want;
  } cases[] = {
      {ShopSet(), nullptr},
      {{}, nullptr},
      {{{{"loose", "2XIIIIIVVVVVC", ValueKind::kWeightGrams}, {"w22", "22IIIIIVVVVVC", ValueKind::kWeightGrams}}},
       R"(catalog: template "loose" shadows "w22"; order the more specific prefix first)"},
      {{{{"w22", "22IIIIIVVVVVC", ValueKind::kWeightGrams}, {"loose", "2XIIIIIVVVVVC", ValueKind::kWeightGrams}}},
       nullptr},
      // Different lengths never shadow.
      {{{{"short", "2IIIVVVC", ValueKind::kWeightGrams}, {"long", "2IIIIIVVVVVVC", ValueKind::kWeightGrams}}}, nullptr},
      // Equal literals shadow, whatever the other positions hold.
      {{{{"a", "22IIIIIVVVVVC", ValueKind::kWeightGrams}, {"b", "22VVVVVIIIIIC", ValueKind::kPriceTenge}}},
       R"(catalog: template "a" shadows "b"; order the more specific prefix first)"},
      // Each template is validated before any pair is compared.
      {{{{"a", "2XIIIIIVVVVVC", ValueKind::kWeightGrams}, {"b", "22IIIIIVVVVVC", ValueKind{}}}},
       R"(catalog: template "b" has invalid value kind 0)"},
      // The first shadowing pair is reported.
      {{{{"ok", "25IIIIIVVVVVC", ValueKind::kWeightGrams},
         {"x", "2XIIIIIVVVVVC", ValueKind::kWeightGrams},
         {"y", "21IIIIIVVVVVC", ValueKind::kWeightGrams},
         {"z", "22IIIIIVVVVVC", ValueKind::kWeightGrams}}},
       R"(catalog: template "x" shadows "y"; order the more specific prefix first)"},
  };
  for (const Case& c : cases) {
    auto got = c.set.Validate();
    if (c.want == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.want;
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
}

TEST(EmbeddedTest, ValueKindString) {
  EXPECT_EQ(String(ValueKind::kWeightGrams), "weight-grams");
  EXPECT_EQ(String(ValueKind::kPriceTenge), "price-tenge");
  EXPECT_EQ(String(ValueKind::kPriceTiyn), "price-tiyn");
  // The values 0 and 9 match no enumerator; the enum's fixed underlying type makes holding them
  // well defined.
  EXPECT_EQ(String(ValueKind{}), "unknown");
  EXPECT_EQ(String(static_cast<ValueKind>(9)), "unknown");
}

}  // namespace
}  // namespace catalog
