// In-store labels: barcodes printed by the shop's own scales, with a fixed prefix, the
// article's scale item code and the package's weight or price. The shop describes its labels
// with templates; a set of templates is checked for usability and decodes scanned codes.
// Safe from any thread: templates and sets are values; validation and decoding keep no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/money/money.h"

namespace catalog {

// What a label's value digits hold.
enum class ValueKind : int32_t {
  kWeightGrams = 1,  // the package's weight in grams
  kPriceTenge = 2,   // the package's price in whole tenge
  kPriceTiyn = 3,    // the package's price in tiyn
};
// "weight-grams", "price-tenge", "price-tiyn"; "unknown" for every other value.
std::string String(ValueKind kind);

// One label layout. Pattern has one character per digit of the code: a decimal digit is a
// literal the code must carry, 'I' an item-code digit, 'V' a value digit, 'X' an ignored
// digit, 'C' the check digit (last).
struct EmbeddedTemplate {
  std::string Name;
  std::string Pattern;
  ValueKind Value{};

  // The first problem: no name, a length other than 8, 12, 13 or 14, 'C' not last, an invalid
  // pattern character, no literal, no 'I', no 'V', not exactly one 'C', an unknown value kind.
  base::Status Validate() const;
};

// A decoded label.
struct EmbeddedCode {
  std::string Template;  // name of the template that decoded it
  std::string ItemCode;  // the item-code digits in code order, leading zeros kept
  ValueKind Kind{};
  money::Qty Weight;    // grams for kWeightGrams (1 g is one thousandth of a kilogram); else 0
  money::Amount Price;  // for the price kinds; else 0
};

// What Decode found when it did not fail. Matched false: not an in-store label, treat the code
// as a GTIN.
struct EmbeddedMatch {
  EmbeddedCode Code;
  bool Matched = false;
};

// The shop's label templates in order: the first template that fits a code decides it.
struct EmbeddedSet {
  std::vector<EmbeddedTemplate> Templates;

  // Each template's Validate in order, then "catalog: template %q shadows %q; order the more
  // specific prefix first" for the first earlier template that would decode every code of a
  // later one.
  base::Status Validate() const;

  // Decodes a scanned code. A trimmed code that is empty or has a non-digit, or that fits no
  // template, is not a label (Matched false). An error means the code fits a template but
  // cannot be read (bad check digit, bad or zero weight): the caller must not fall back to a
  // GTIN look-up.
  base::Result<EmbeddedMatch> Decode(std::string_view code) const;
};

}  // namespace catalog
