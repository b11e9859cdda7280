// Internal to the catalog module: the whole-code check-digit test shared by the GTIN
// normalisers and the label decoder.
#pragma once

#include <string_view>

#include "core/base/error.h"

namespace catalog::internal {

// Tests a code's last digit against the check digit of the characters before it: the
// CheckDigit error unwrapped, or "catalog: barcode %q has check digit %c, want %c".
// code holds at least one character.
base::Status Verify(std::string_view code);

}  // namespace catalog::internal
