// One attendant response: which request staff settled at a lane, who did it, what they did and
// how long the customer waited. The lane service writes one per answered call and per decided
// age check; the database keeps them for the manager's statistics and the shop link reports
// them to the shop server. Its JSON form is the record on that wire and in the database.
// A plain value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"

namespace hub {

struct Response {
  std::string request_id{};  // "<transaction>:<kind>:<line>", "<transaction>:<kind>", or empty
  std::string lane_id{};
  std::string kind{};  // "customer_call" or "age_check"
  std::string staff_id{};
  std::string staff_name{};
  std::string action{};  // "answered", "approved" or "refused"
  int64_t waited = 0;    // milliseconds from the start of the wait to the answer
  base::Time at{};       // the answer, with the lane clock's offset

  bool operator==(const Response&) const = default;
};

// The JSON object with keys in this order: requestId (omitted when empty), laneId, kind,
// staffId, staffName (omitted when empty), action, waitedMs, at (RFC 3339, up to nine
// fractional digits).
base::json::value ResponseJSON(const Response& response);

// The reader of that object: in lenient mode unknown keys are ignored and keys match without
// regard to letter case; a failed read leaves out unchanged. Errors begin "json: ".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Response& out);

}  // namespace hub
