// Names the service's own files share and nobody else needs.
#pragma once

#include "core/base/error.h"

namespace lane {

// The shift id a fiscal operator gives when the register opens the shift with its first receipt.
inline constexpr char kPendingShift[] = "pending";

// "lane: this lane has no fiscal operator"
const base::Error& ErrNoFiscal();

}  // namespace lane
