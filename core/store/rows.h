// Helpers of the store's row readers: stored JSON texts read back into records. Internal to the
// store.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/base/json.h"

namespace store::rows {

// Reads a stored JSON text into out the way the ledger's records are read (lenient); null
// empties a list. A text that is not JSON or does not fit leaves out unchanged.
template <typename T>
base::Status DecodeText(std::string_view text, T& out) {
  return base::DecodeJSON(text, base::DecodeMode::kLenient, out);
}

}  // namespace store::rows
