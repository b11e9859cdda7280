// Product barcodes in their one compared, stored and looked-up form: the GTIN, 14 decimal
// digits whose last is the GS1 check digit of the 13 before it (EAN-8, UPC-A and EAN-13 codes
// are left-padded with zeros). A strict normaliser for codes that must already be correct, a
// lenient one for price lists that lost leading zeros, and the GS1 check digit.
// Safe from any thread: pure functions and immutable values.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"
#include "core/base/json.h"

namespace catalog {

// A GTIN as a record keeps it: the text is taken as given (use Normalize to make one from a
// scanned code, Validate to check one read back). Empty means "no barcode".
class GTIN {
 public:
  GTIN() = default;
  explicit GTIN(std::string digits) : digits_(std::move(digits)) {}

  const std::string& String() const { return digits_; }
  bool Empty() const { return digits_.empty(); }
  // Refuses "catalog: GTIN %q must be 14 digits", then the check-digit error of the code.
  base::Status Validate() const;

  friend auto operator<=>(const GTIN&, const GTIN&) = default;
  friend bool operator==(const GTIN&, const GTIN&) = default;

 private:
  std::string digits_;
};

// What the lenient normaliser had to do to a code.
enum class Repair : int32_t {
  kNone = 0,        // already of a canonical length (8, 12, 13 or 14)
  kZeroPadded = 1,  // padded with zeros to the next canonical length
};
// "zero-padded" for kZeroPadded, "none" for every other value.
std::string String(Repair repair);

// Trimmed code of 8, 12, 13 or 14 digits with a valid check digit, padded to 14. Refuses
// "catalog: empty barcode", "catalog: barcode %q contains non-digits", "... is longer than 14
// digits", "... has non-standard length %d" and the check-digit error (code quoted untrimmed).
base::Result<GTIN> Normalize(std::string_view code);

// The result of a lenient normalisation.
struct NormalizedGTIN {
  catalog::GTIN Code;
  catalog::Repair Repair = catalog::Repair::kNone;
};
// As Normalize, but a code of 1 to 7 or 9 to 11 digits is left-padded to 8 or 12 digits and
// accepted when its check digit then holds (Repair kZeroPadded); otherwise "catalog: barcode
// %q could not be repaired: %w" wrapping the check-digit error of the padded form.
base::Result<NormalizedGTIN> NormalizeLenient(std::string_view code);

// The GS1 check digit ('0'..'9') of a body of 1 to 13 digits. Refuses "catalog: check digit
// body %q contains non-digits" (the empty body too) and "catalog: check digit body %q too long".
base::Result<char> CheckDigit(std::string_view body);

// The JSON form of a GTIN, its text (for base::JSONRecord's writers), and its reader, which takes
// the text as it is (Validate checks it).
inline const std::string& JSONScalar(const GTIN& gtin) { return gtin.String(); }
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, GTIN& out);

}  // namespace catalog

template <>
struct std::hash<catalog::GTIN> {
  size_t operator()(const catalog::GTIN& g) const noexcept { return std::hash<std::string>()(g.String()); }
};
