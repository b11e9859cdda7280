/*
 * Pins the barcode functions to exact results and exact error texts, one table of cases per
 * function. Normalize and NormalizeLenient run on the same inputs, so the tables show where they
 * agree and where only the lenient one goes on to pad. CheckDigit and Validate are then tested
 * directly, on bodies and on GTIN values built without normalising. ASSERT guards each access to a
 * value or an error, because the lines after it would read the wrong side of the result.
 */
#include "core/catalog/gtin.h"

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace catalog {
namespace {

// Padding to 14 leaves the check digit valid because the weights are fixed from the right-hand
// end: the digit next to the check digit always weighs 3. The body of 96385074 sums to 86, giving
// 4, with or without six zeros in front.
TEST(GTINTest, NormalizeAccepts) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"4006381333931", "04006381333931"},      // EAN-13
      {"  4006381333931\t", "04006381333931"},  // trimmed
      {"036000291452", "00036000291452"},       // UPC-A
      {"96385074", "00000096385074"},           // EAN-8
      {"04006381333931", "04006381333931"},     // already a GTIN
      {"00000000000000", "00000000000000"},
  };
  for (const Case& c : cases) {
    auto strict = Normalize(c.code);
    // The streamed error() is evaluated only when the assertion fails, so it is not called on a
    // successful result.
    ASSERT_TRUE(strict.has_value()) << c.code << ": " << strict.error().Message();
    EXPECT_EQ(strict->String(), c.want);
    auto lenient = NormalizeLenient(c.code);
    ASSERT_TRUE(lenient.has_value()) << c.code << ": " << lenient.error().Message();
    EXPECT_EQ(lenient->Code.String(), c.want);
    EXPECT_EQ(lenient->Repair, Repair::kNone);
  }
}

// The cases also fix the order of the tests: 12a is reported for its non-digits although its
// length is non-standard too. Lenient pads 963850 to 00963850, whose body sums to 65 and wants 5,
// not 0, so the repair fails and its message carries the inner one.
TEST(GTINTest, NormalizeRefuses) {
  struct Case {
    const char* code;
    const char* strict;   // Normalize's error
    const char* lenient;  // NormalizeLenient's error, or null when it repairs the code
  } cases[] = {
      {"", "catalog: empty barcode", "catalog: empty barcode"},
      {"   ", "catalog: empty barcode", "catalog: empty barcode"},
      {"4006381333932", R"(catalog: barcode "4006381333932" has check digit 2, want 1)",
       R"(catalog: barcode "4006381333932" has check digit 2, want 1)"},
      // The check-digit message names the trimmed code, the others the code as given.
      {" 4006381333932\t", R"(catalog: barcode "4006381333932" has check digit 2, want 1)",
       R"(catalog: barcode "4006381333932" has check digit 2, want 1)"},
      {" 123456789012345 ", R"(catalog: barcode " 123456789012345 " is longer than 14 digits)",
       R"(catalog: barcode " 123456789012345 " is longer than 14 digits)"},
      {" 963850 ", R"(catalog: barcode " 963850 " has non-standard length 6)",
       R"(catalog: barcode " 963850 " could not be repaired: catalog: barcode "00963850" has check digit 0, want 5)"},
      {" 400638133393A", R"(catalog: barcode " 400638133393A" contains non-digits)",
       R"(catalog: barcode " 400638133393A" contains non-digits)"},
      {"12a", R"(catalog: barcode "12a" contains non-digits)", R"(catalog: barcode "12a" contains non-digits)"},
      {"-4006381333931", R"(catalog: barcode "-4006381333931" contains non-digits)",
       R"(catalog: barcode "-4006381333931" contains non-digits)"},
      {"123456789012345", R"(catalog: barcode "123456789012345" is longer than 14 digits)",
       R"(catalog: barcode "123456789012345" is longer than 14 digits)"},
      {" 1234565 ", R"(catalog: barcode " 1234565 " has non-standard length 7)", nullptr},
      {"1234567895", R"(catalog: barcode "1234567895" has non-standard length 10)", nullptr},
      // An EAN-8 that lost its check digit: the padded form does not hold.
      {"9638507", R"(catalog: barcode "9638507" has non-standard length 7)",
       R"(catalog: barcode "9638507" could not be repaired: catalog: barcode "09638507" has check digit 7, want 1)"},
  };
  for (const Case& c : cases) {
    auto strict = Normalize(c.code);
    ASSERT_FALSE(strict.has_value()) << c.code;
    EXPECT_EQ(strict.error().Message(), c.strict);
    auto lenient = NormalizeLenient(c.code);
    // A null means lenient succeeds where strict fails; NormalizeLenientRepairs checks what it
    // returns for such codes.
    if (c.lenient == nullptr) continue;
    ASSERT_FALSE(lenient.has_value()) << c.code;
    EXPECT_EQ(lenient.error().Message(), c.lenient);
  }
}

// Padding goes up to the next standard length and counts as a repair only if the check digit then
// holds. 1234565 becomes 01234565: its body sums to 45, so 5 is right, and the result is then
// padded on to 14 digits.
TEST(GTINTest, NormalizeLenientRepairs) {
  struct Case {
    const char* code;
    const char* want;
  } cases[] = {
      {"1234565", "00000001234565"},                               // 7 digits: padded to 8
      {" 1234565 ", "00000001234565"},   {"0", "00000000000000"},  // 1 digit
      {"1234567895", "00001234567895"},                            // 10 digits: padded to 12
      {"36000291452", "00036000291452"},                           // a UPC-A that lost its leading zero (11 digits)
  };
  for (const Case& c : cases) {
    auto got = NormalizeLenient(c.code);
    ASSERT_TRUE(got.has_value()) << c.code << ": " << got.error().Message();
    EXPECT_EQ(got->Code.String(), c.want);
    EXPECT_EQ(got->Repair, Repair::kZeroPadded);
    EXPECT_TRUE(got->Code.Validate().has_value());
  }
}

// The inner check-digit error must stay reachable through Cause(), not just as text within the
// outer message. The null test comes first as an ASSERT because the next line dereferences the
// pointer.
TEST(GTINTest, RepairCauseIsWrapped) {
  auto got = NormalizeLenient("9638507");
  ASSERT_FALSE(got.has_value());
  ASSERT_NE(got.error().Cause(), nullptr);
  EXPECT_EQ(got.error().Cause()->Message(), R"(catalog: barcode "09638507" has check digit 7, want 1)");
}

// The body is the code without its check digit, at most 13 digits. For "1" the sum is 1 * 3 = 3,
// which gives 7. An empty body counts as non-digits, and non-digits are reported before excess
// length, as the 14-character body ending in x shows. The want of 0 in the error cases is not
// read.
TEST(GTINTest, CheckDigit) {
  struct Case {
    const char* body;
    char want;
    const char* error;
  } cases[] = {
      {"400638133393", '1', nullptr},
      {"0400638133393", '1', nullptr},  // leading zeros add nothing
      {"03600029145", '2', nullptr},
      {"0", '0', nullptr},
      {"1", '7', nullptr},
      {"", 0, R"(catalog: check digit body "" contains non-digits)"},
      {"12 3", 0, R"(catalog: check digit body "12 3" contains non-digits)"},
      {"12345678901234", 0, R"(catalog: check digit body "12345678901234" too long)"},
      {"1234567890123x", 0, R"(catalog: check digit body "1234567890123x" contains non-digits)"},
  };
  for (const Case& c : cases) {
    auto got = CheckDigit(c.body);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value()) << c.body;
      EXPECT_EQ(got.error().Message(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.body;
    }
  }
}

// Building a GTIN from text checks nothing; Validate does. It wants the padded 14-character form,
// so a good EAN-13 is refused. A bad last character is reported as a wrong check digit, since it
// is merely compared, while a bad character earlier on fails in the check-digit calculation.
TEST(GTINTest, Validate) {
  struct Case {
    const char* gtin;
    const char* error;
  } cases[] = {
      {"04006381333931", nullptr},
      {"4006381333931", R"(catalog: GTIN "4006381333931" must be 14 digits)"},  // a valid EAN-13
      {"", R"(catalog: GTIN "" must be 14 digits)"},
      {"04006381333932", R"(catalog: barcode "04006381333932" has check digit 2, want 1)"},
      {"0400638133393x", R"(catalog: barcode "0400638133393x" has check digit x, want 1)"},
      {"040063813339x1", R"(catalog: check digit body "040063813339x" contains non-digits)"},
  };
  for (const Case& c : cases) {
    auto got = GTIN(c.gtin).Validate();
    if (c.error == nullptr) {
      EXPECT_TRUE(got.has_value()) << c.gtin << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.gtin;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(GTINTest, RepairString) {
  EXPECT_EQ(String(Repair::kNone), "none");
  EXPECT_EQ(String(Repair::kZeroPadded), "zero-padded");
  // A value outside the enumerators must still give a text, and it reads as no repair.
  EXPECT_EQ(String(static_cast<Repair>(7)), "none");
}

}  // namespace
}  // namespace catalog
