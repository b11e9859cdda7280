// The settling of one interrupted transaction, as Service::Recover reports it at start-up.
// A plain value, safe to copy between threads.
#pragma once

#include <optional>
#include <string>

#include "core/base/error.h"
#include "core/basket/basket.h"

namespace lane {

struct RecoveryOutcome {
  std::string transaction_id{};
  basket::RecoveryKind kind = basket::RecoveryKind::kNone;  // what the basket needed
  bool resolved = false;                                    // the need was met, or there was nothing to do
  bool needs_human = false;                                 // recovery could not settle it; a person must
  std::string detail{};                                     // the basket's own explanation of its state
  std::optional<base::Error> err{};                         // why recovery failed; none on success
};

}  // namespace lane
