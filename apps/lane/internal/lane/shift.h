// The fiscal shift as shown to staff. A plain value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/json.h"
#include "core/base/time.h"

namespace lane {

struct ShiftState {
  bool open = false;
  bool ready = false;       // the lane itself holds a shift
  std::string id{};         // the shift's id
  int64_t number = 0;       // the shift's number
  base::Time opened_at{};   // when the lane's shift was opened
  std::string source{};     // "kkm": the register's view; "memory": the lane's own
  base::Time checked_at{};  // when the register was last asked

  bool operator==(const ShiftState&) const = default;
};

// {"open", "ready"?, "id"?, "number"?, "openedAt", "source"?, "checkedAt"}: the keys marked ?
// are left out when empty; both times are written even when zero.
base::json::value ShiftStateJSON(const ShiftState& state);

}  // namespace lane
