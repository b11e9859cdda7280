// The basket's journal entries: one Event per change of a transaction, with its payload records
// and their JSON form. The JSON form is what the lane's database stores and later builds read
// back, so its keys, their order and the rules for leaving a key out are fixed: the encoder
// writes exactly that form, and the decoder ignores keys it does not know and matches keys
// without regard to letter case.
//
// Plain values: safe to copy between threads; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/basket/item.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"
#include "core/payment/payment.h"
#include "core/policy/policy.h"

namespace basket {

// The type of an event, as stored. Kept as text so that a stored log with a type this build
// does not know still decodes and is refused by Validate with the type named.
using EventType = std::string;

inline constexpr std::string_view kTransactionStarted = "transaction_started";
inline constexpr std::string_view kLanguageSelected = "language_selected";
inline constexpr std::string_view kItemAdded = "item_added";
inline constexpr std::string_view kItemRemoved = "item_removed";
inline constexpr std::string_view kQtyChanged = "qty_changed";
inline constexpr std::string_view kMarkingCodeScanned = "marking_code_scanned";
inline constexpr std::string_view kAgeApproved = "age_approved";
inline constexpr std::string_view kPackageUnmarked = "package_unmarked";
inline constexpr std::string_view kPaymentIntentCreated = "payment_intent_created";
inline constexpr std::string_view kPaymentResolved = "payment_resolved";
inline constexpr std::string_view kPaymentReversed = "payment_reversed";
inline constexpr std::string_view kFiscalReceiptIssued = "fiscal_receipt_issued";
inline constexpr std::string_view kFiscalFailed = "fiscal_failed";
inline constexpr std::string_view kReceiptPrinted = "receipt_printed";
inline constexpr std::string_view kTransactionCompleted = "transaction_completed";
inline constexpr std::string_view kTransactionVoided = "transaction_voided";
inline constexpr std::string_view kTransactionSuspended = "transaction_suspended";

// "started": who and what the transaction is.
struct StartedPayload {
  std::string transaction_id;
  std::string lane_id;
  std::string rule_set_version;

  bool operator==(const StartedPayload&) const = default;
};

// "language": the customer's language code.
struct LanguagePayload {
  std::string language;

  bool operator==(const LanguagePayload&) const = default;
};

// "item": a new line with its id and the article fields the line keeps.
struct ItemPayload {
  int64_t line_id = 0;
  std::string sku;
  std::string ntin;
  catalog::GTIN gtin;
  std::string name;
  std::string unit;
  money::Qty qty;
  money::Amount unit_price;
  money::Amount list_price;
  money::Amount discount;
  money::VATRate vat_rate;
  policy::Restriction restrictions;
  policy::MarkingType marking = policy::MarkingType::kNone;
  money::Qty max_qty;
  bool weighed = false;
  bool packaging = false;
  std::string embedded_template;
  QtySource weight_source;
  std::string scanned_code;

  bool operator==(const ItemPayload&) const = default;
};

// "line_ref": a line removed, with why and by whom (both may be empty).
struct LineRefPayload {
  int64_t line_id = 0;
  std::string reason;
  std::string by;

  bool operator==(const LineRefPayload&) const = default;
};

// "qty": a line's new quantity (not a difference) and where it came from.
struct QtyPayload {
  int64_t line_id = 0;
  money::Qty qty;
  QtySource source;
  std::string by;
  bool from_scale = false;

  bool operator==(const QtyPayload&) const = default;
};

// "marking": a marking code attached to a line.
struct MarkingPayload {
  int64_t line_id = 0;
  std::string raw;
  catalog::GTIN gtin;
  std::string serial;
  std::string key;
  money::Amount mrp;
  bool has_mrp = false;

  bool operator==(const MarkingPayload&) const = default;
};

// "staff": an attendant's action on a line.
struct StaffPayload {
  int64_t line_id = 0;
  std::string staff_id;
  std::string reason;

  bool operator==(const StaffPayload&) const = default;
};

// "intent": a payment attempt as it was started.
struct IntentPayload {
  std::string idempotency_key;
  money::Amount amount;
  payment::Method method{};

  bool operator==(const IntentPayload&) const = default;
};

// "auth": a terminal's answer for a payment attempt. order_number identifies a QR payment,
// which often has no RRN; it is left out when empty, so logs written without it still read.
struct AuthPayload {
  std::string idempotency_key;
  payment::Outcome outcome{};
  std::string process_id;
  money::Amount amount;
  payment::Method method{};
  std::string rrn;
  std::string auth_code;
  std::string card_mask;
  std::string decline_code;
  std::string decline_reason;
  std::string order_number;

  bool operator==(const AuthPayload&) const = default;
};

// "fiscal": a registered receipt, or only error for a failed registration.
struct FiscalPayload {
  std::string fiscal_id;
  int64_t shift_doc_number = 0;
  std::string ofd_marker;
  std::string verify_url;
  bool offline = false;
  std::string error;
  std::string print_url;
  int64_t shift_number = 0;
  std::string registration_number;
  std::string cashbox_number;
  std::string taxpayer_name;
  std::string taxpayer_in;

  bool operator==(const FiscalPayload&) const = default;
};

// "note": why a transaction was voided or suspended, and by whom (both may be empty).
struct NotePayload {
  std::string reason;
  std::string by;

  bool operator==(const NotePayload&) const = default;
};

// One journal entry. seq counts from 1 and equals the entry's position in its log plus one;
// an event carries at most one payload, but a stored one with more keeps them all.
struct Event {
  int64_t seq = 0;
  EventType type;
  base::Time at;
  std::optional<StartedPayload> started;
  std::optional<LanguagePayload> language;
  std::optional<ItemPayload> item;
  std::optional<LineRefPayload> line_ref;
  std::optional<QtyPayload> qty;
  std::optional<MarkingPayload> marking;
  std::optional<StaffPayload> staff;
  std::optional<IntentPayload> intent;
  std::optional<AuthPayload> auth;
  std::optional<FiscalPayload> fiscal;
  std::optional<NotePayload> note;

  // The shape checks of one event: a sequence number, a time, and the payload its type needs.
  // Errors: "basket: event has no sequence number", "basket: event %d (%s) has no timestamp",
  // "basket: event %d (%s) is missing %s", "basket: event %d has unknown type %q".
  base::Status Validate() const;

  bool operator==(const Event&) const = default;
};

// The event as the journal stores it: seq, type, at, then each present payload under its key.
base::json::value EventJSON(const Event& event);
// A log as one JSON array of events, in order.
base::json::value LogJSON(const std::vector<Event>& events);
// The log's JSON text (what the journal writes).
std::string EncodeLog(const std::vector<Event>& events);

// The reader of an event with its payloads (their forms are in basket_json.h), found by
// base::ObjectReader and base::ReadJSONValue. The journal is read in lenient mode: unknown keys
// ignored, keys matched without regard to letter case. A payload key with null leaves the payload
// absent; a failed read leaves out unchanged. Errors are the JSON reader's ("json: ..."), with the
// field's path in them.
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Event& out);

// Parses JSON text and reads it as a log (a JSON array of events, leniently). The events are
// not validated here; Replay does that.
base::Result<std::vector<Event>> DecodeLog(std::string_view text);

}  // namespace basket
