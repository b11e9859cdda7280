// Fuzzes the strict and lenient barcode normalisers: every GTIN they give is 14 digits with a
// valid check digit, the two agree wherever no repair was needed, and normalising is idempotent.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/text.h"
#include "core/catalog/gtin.h"

namespace {

// Feeds each input to both normalisers and compares their results with each other and with an
// independent recomputation of the check digit. Sound does that sum itself, so an error inside the
// catalog module cannot vouch for itself. A broken rule prints the quoted input and aborts, which
// the fuzzer records as a crash.
void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s; input %s\n", what, base::Quote(input).c_str());
  std::abort();
}

// Weights alternate 3, 1 from the left over the first 13 digits. For 04006381333931 the sum is 89,
// so the last digit must be 10 - 9 = 1. The outer % 10 turns 10 into 0 when the sum is a multiple
// of ten, as with fourteen zeros.
bool Sound(const catalog::GTIN& g) {
  const std::string& s = g.String();
  if (s.size() != 14) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  int sum = 0;
  for (int i = 0; i < 13; ++i) sum += (s[i] - '0') * (i % 2 == 0 ? 3 : 1);
  return s[13] - '0' == (10 - sum % 10) % 10;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view trimmed = base::TrimSpace(input);
  auto strict = catalog::Normalize(input);
  auto lenient = catalog::NormalizeLenient(input);
  if (strict) {
    Check(Sound(*strict), "strict result is not a sound GTIN", input);
    Check(strict->Validate().has_value(), "strict result fails Validate", input);
    // Padding may only add characters on the left, so the trimmed input must survive as the tail.
    Check(strict->String().ends_with(trimmed), "strict result is not the code padded", input);
    Check(lenient && lenient->Code == *strict && lenient->Repair == catalog::Repair::kNone,
          "lenient differs from strict on a sound code", input);
    auto again = catalog::Normalize(strict->String());
    Check(again && *again == *strict, "normalising a GTIN changed it", input);
  } else {
    Check(strict.error().Message().starts_with("catalog: "), "strict error without the module prefix", input);
  }
  if (lenient) {
    Check(Sound(lenient->Code), "lenient result is not a sound GTIN", input);
    Check(lenient->Code.String().ends_with(trimmed), "lenient result is not the code padded", input);
    size_t n = trimmed.size();
    bool canonical = n == 8 || n == 12 || n == 13 || n == 14;
    Check((lenient->Repair == catalog::Repair::kNone) == canonical, "repair flag does not follow the length", input);
    // Works both ways: strict must also refuse any length that lenient had to pad.
    Check(canonical == strict.has_value(), "strict refused a code of canonical length that lenient took", input);
  } else {
    Check(lenient.error().Message().starts_with("catalog: "), "lenient error without the module prefix", input);
    Check(!strict, "lenient refused what strict took", input);
  }
  // A check-digit body has at most 13 characters. The input goes in untrimmed, and a refusal is
  // acceptable here.
  if (size <= 13) {
    auto digit = catalog::CheckDigit(input);
    if (digit) Check(*digit >= '0' && *digit <= '9', "check digit is not a digit", input);
  }
  return 0;
}
