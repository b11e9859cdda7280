// What waits for a person at this lane: one Request per situation, call, doubtful payment,
// duplicated weight label or sale-rule block, as the attendant console and the shop server see
// it; and the two rule-set readings the staff operations share (the age a line's categories
// need, a category's name). Plain values and pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/time.h"
#include "core/policy/policy.h"

namespace lane {

// The kinds of request, as their JSON text.
using RequestKind = std::string;
inline constexpr char kRequestClosed[] = "closed";
inline constexpr char kRequestOffline[] = "offline";
inline constexpr char kRequestCustomerCall[] = "customer_call";
inline constexpr char kRequestReceiptStuck[] = "receipt_stuck";
inline constexpr char kRequestPaymentUnknown[] = "payment_unknown";
inline constexpr char kRequestDuplicateLabel[] = "duplicate_label";
inline constexpr char kRequestAgeCheck[] = "age_check";
inline constexpr char kRequestMarkingOverride[] = "marking_override";
inline constexpr char kRequestPriceAlert[] = "price_alert";
inline constexpr char kRequestBlocked[] = "blocked";

// One entry of the attendant request list. Empty fields are left out of the JSON form.
struct Request {
  RequestKind kind{};
  int64_t line_id = 0;     // 0 for lane- and basket-level requests
  std::string item{};      // the line's name as the basket recorded it
  std::string photo{};     // the line's photo address
  int min_age = 0;         // the block's minimum age
  std::string category{};  // the block's category name in the document language
  std::string code{};      // the block code
  std::string detail{};    // explanation for staff
  base::Time since{};      // when the wait began
  std::string waiting{};   // how long it has waited, as WaitedFor gives it
  std::string until{};     // opening time, for "closed"
  std::string amount{};    // money text
  bool can_approve = false;
  bool can_deny = false;
  bool urgent = false;  // goes to the top of the list

  bool operator==(const Request&) const = default;
};

// The JSON object with keys in this order: kind, lineId, item, photo, minAge, category, code,
// detail, since, waiting, until, amount, canApprove, canDeny, urgent; lineId, minAge and the
// texts are left out when empty, urgent when false.
base::json::value RequestJSON(const Request& request);

// The category with that id, or none.
const policy::Category* CategoryByID(const policy::RuleSet& rules, std::string_view id);

}  // namespace lane
