/*
 * Checks the shape of journal events and carries them to and from JSON. Tree building, text
 * encoding and reading share the descriptor kEventJSON, so a change there reaches all of them.
 * DecodeLog parses text and reads its events leniently without calling Validate, so a decoded log
 * may still hold events that Validate refuses.
 */
#include "core/basket/event.h"

#include "core/base/format.h"
#include "core/basket/basket_json.h"

namespace basket {

namespace json = base::json;

// The first failed check decides the error, so an event with neither sequence number nor time
// reports the sequence number. Payloads that the type does not need are not looked at.
base::Status Event::Validate() const {
  if (seq < 1) return base::Fail(base::Errorf("basket: event has no sequence number"));
  if (at.IsZero()) return base::Fail(base::Errorf("basket: event %d (%s) has no timestamp", seq, type));
  auto missing = [this](std::string_view word) {
    return base::Fail(base::Errorf("basket: event %d (%s) is missing %s", seq, type, word));
  };
  if (type == kTransactionStarted) {
    if (!started) return missing("started payload");
    if (started->transaction_id.empty() || started->lane_id.empty()) return missing("transaction or lane id");
  } else if (type == kLanguageSelected) {
    if (!language || language->language.empty()) return missing("language");
  } else if (type == kItemAdded) {
    if (!item) return missing("item payload");
  } else if (type == kItemRemoved) {
    if (!line_ref) return missing("line reference");
  } else if (type == kQtyChanged) {
    if (!qty) return missing("quantity payload");
  } else if (type == kMarkingCodeScanned) {
    if (!marking || marking->raw.empty()) return missing("marking payload");
  } else if (type == kAgeApproved || type == kPackageUnmarked) {
    if (!staff || staff->staff_id.empty()) return missing("staff id");
  } else if (type == kPaymentIntentCreated) {
    if (!intent || intent->idempotency_key.empty()) return missing("payment intent");
  } else if (type == kPaymentResolved || type == kPaymentReversed) {
    if (!auth) return missing("auth payload");
  } else if (type == kFiscalReceiptIssued) {
    if (!fiscal || fiscal->fiscal_id.empty()) return missing("fiscal receipt");
  } else if (type == kFiscalFailed) {
    // A failed registration may have no receipt id, so the payload's presence is enough here;
    // kFiscalReceiptIssued also needs a non-empty fiscal_id.
    if (!fiscal) return missing("fiscal payload");
  } else if (type == kTransactionVoided || type == kTransactionSuspended) {
    // An empty note passes: its absence is refused, not an empty reason inside it.
    if (!note) return missing("reason");
  } else if (type == kReceiptPrinted || type == kTransactionCompleted) {
    // no payload
  } else {
    return base::Fail(base::Errorf("basket: event %d has unknown type %q", seq, type));
  }
  return base::Ok();
}

json::value EventJSON(const Event& e) { return kEventJSON.Tree(e); }

json::value LogJSON(const std::vector<Event>& events) { return base::JSONTree(events, kEventJSON); }

std::string EncodeLog(const std::vector<Event>& events) {
  std::string out;
  // The 2 covers the brackets. Three events reserve 770 bytes; a longer text makes the string
  // grow.
  out.reserve(2 + events.size() * 256);  // about the size of an item event
  base::AppendJSON(out, events, kEventJSON);
  return out;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Event& out) {
  return kEventJSON.Read(value, path, mode, out);
}

base::Result<std::vector<Event>> DecodeLog(std::string_view text) {
  return base::DecodeJSONWith(text, [](const json::value& value) -> base::Result<std::vector<Event>> {
    if (!value.is_array()) return base::Fail(base::JSONTypeError(value, {}, "array of events"));
    std::vector<Event> events;
    // The empty path makes error paths start at the array index, as in "[0].seq".
    if (base::Status s = base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, events); !s) {
      return base::Fail(s.error());
    }
    return events;
  });
}

}  // namespace basket
