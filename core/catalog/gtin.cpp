/*
 * Turns barcodes of several lengths into one 14-digit form and checks their last digit. Both
 * normalisers share NormalizeCode and differ only in whether an odd length may be padded. Verify
 * compares a code's last character with what CheckDigit computes from the rest, and label decoding
 * uses it too.
 */
#include "core/catalog/gtin.h"

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/catalog/verify.h"

namespace catalog {
namespace {

bool CanonicalLength(size_t n) { return n == 8 || n == 12 || n == 13 || n == 14; }

// A code already at or beyond the width is returned unchanged; the comparison keeps the unsigned
// subtraction from wrapping.
std::string PadLeft(std::string_view code, size_t width) {
  std::string out(width > code.size() ? width - code.size() : 0, '0');
  out += code;
  return out;
}

base::Result<NormalizedGTIN> NormalizeCode(std::string_view code, bool lenient) {
  std::string_view work = base::TrimSpace(code);
  if (work.empty()) return base::Fail(base::Errorf("catalog: empty barcode"));
  for (char c : work) {
    if (c < '0' || c > '9') return base::Fail(base::Errorf("catalog: barcode %q contains non-digits", code));
  }
  if (work.size() > 14) return base::Fail(base::Errorf("catalog: barcode %q is longer than 14 digits", code));
  // Checking before padding is enough: weights are counted from the right and added zeros
  // contribute nothing, so the check digit also holds for the 14-digit form.
  if (CanonicalLength(work.size())) {
    if (auto ok = internal::Verify(work); !ok) return base::Fail(ok.error());
    return NormalizedGTIN{GTIN(PadLeft(work, 14)), Repair::kNone};
  }
  if (!lenient) {
    return base::Fail(base::Errorf("catalog: barcode %q has non-standard length %d", code, work.size()));
  }
  // Only 1 to 7 or 9 to 11 digits get here. "36000291452" becomes "036000291452", whose check
  // digit 2 holds, and is then padded to 14.
  std::string padded = PadLeft(work, work.size() < 8 ? 8 : 12);
  if (auto ok = internal::Verify(padded); !ok) {
    return base::Fail(base::Errorf("catalog: barcode %q could not be repaired: %w", code, ok.error()));
  }
  return NormalizedGTIN{GTIN(PadLeft(padded, 14)), Repair::kZeroPadded};
}

}  // namespace

namespace internal {

// The code must not be empty, as its last character is split off. A non-digit there fails the
// comparison.
base::Status Verify(std::string_view code) {
  auto want = CheckDigit(code.substr(0, code.size() - 1));
  if (!want) return base::Fail(want.error());
  if (code.back() != *want) {
    return base::Fail(base::Errorf("catalog: barcode %q has check digit %c, want %c", code, code.back(), *want));
  }
  return base::Ok();
}

}  // namespace internal

std::string String(Repair repair) { return repair == Repair::kZeroPadded ? "zero-padded" : "none"; }

// An empty GTIN fails here, so callers that allow "no barcode" test Empty first.
base::Status GTIN::Validate() const {
  if (digits_.size() != 14) return base::Fail(base::Errorf("catalog: GTIN %q must be 14 digits", digits_));
  return internal::Verify(digits_);
}

base::Result<GTIN> Normalize(std::string_view code) {
  auto n = NormalizeCode(code, false);
  if (!n) return base::Fail(n.error());
  return std::move(n->Code);
}

base::Result<NormalizedGTIN> NormalizeLenient(std::string_view code) { return NormalizeCode(code, true); }

base::Result<char> CheckDigit(std::string_view body) {
  bool digits = !body.empty();
  for (char c : body) digits = digits && c >= '0' && c <= '9';
  if (!digits) return base::Fail(base::Errorf("catalog: check digit body %q contains non-digits", body));
  if (body.size() > 13) return base::Fail(base::Errorf("catalog: check digit body %q too long", body));
  int sum = 0;
  int weight = 3;
  // Weights run 3, 1, 3, 1 from the rightmost digit. For "400638133393" the sum is 89, giving '1';
  // the outer remainder below turns 10 into 0 when the sum ends in 0.
  for (size_t i = body.size(); i-- > 0;) {
    sum += (body[i] - '0') * weight;
    weight = 4 - weight;
  }
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, GTIN& out) {
  // Reading into a local leaves out unchanged when the value is refused.
  std::string digits;
  if (base::Status s = base::ReadJSONValue(value, path, mode, digits); !s) return s;
  out = GTIN(std::move(digits));
  return base::Ok();
}

}  // namespace catalog
