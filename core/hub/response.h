// One attendant response: who settled a request a customer was waiting on, what they did and
// how long the customer waited. The lane service writes it, the database keeps it for the
// statistics, and the shop link reports it to the shop server in its heartbeat.
// A plain value, safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"

namespace hub {

struct Response {
  std::string request_id{};  // "<transaction>:<kind>[:<line>]"; empty when there was no basket
  std::string lane_id{};
  std::string kind{};  // "customer_call" or "age_check"
  std::string staff_id{};
  std::string staff_name{};
  std::string action{};  // "answered", "approved" or "refused"
  int64_t waited = 0;    // milliseconds from the start of the wait to the answer
  base::Time at{};       // the moment of the answer, in the lane clock's offset
  // The database row the record was read from (0 when it was not read from one), so that a
  // record without a request id can be marked sent. Never part of the JSON.
  int64_t row_id = 0;

  bool operator==(const Response&) const = default;
};

// The JSON form, keys in this order: requestId (left out when empty), laneId, kind, staffId,
// staffName (left out when empty), action, waitedMs, at (RFC 3339, up to nine fractional
// digits, the time's own offset).
base::json::value ResponseJSON(const Response& response);

// Reads the JSON form; an absent key or null leaves a field as it was, a failed read leaves out
// unchanged. Errors begin "json: ".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Response& out);

}  // namespace hub
