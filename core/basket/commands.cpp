/*
 * Turns requests to change a basket into events. Each command first checks the phase, then its
 * arguments and the lines or intents they name, and returns an error before anything has changed;
 * if the checks pass, it builds one event and hands it to Emit, which logs it and applies it to
 * the state. The commands do not write lines_, intents_ or phase_ themselves, so replaying the log
 * leads to the same basket. The order of the checks matters, because the first that fails decides
 * the error the caller sees.
 */
#include <utility>

#include "core/base/format.h"
#include "core/basket/basket.h"

namespace basket {

namespace {

// Wraps ErrPhase with %w so callers can test for it with base::Is whatever the rest of the text
// says. Returning std::unexpected lets commands with different result types share it.
std::unexpected<base::Error> PhaseError(std::string_view what, Phase phase) {
  return base::Fail(base::Errorf("%w: %s %s", ErrPhase(), what, String(phase)));
}

}  // namespace

// FindLine also returns removed lines, as they stay in lines_; this turns them into the same
// ErrNoSuchLine as an unknown id. The pointer refers to the basket's own state, so use it before
// Emit changes that state.
base::Result<const Line*> Basket::LiveLine(int64_t id) const {
  const Line* line = FindLine(id);
  if (!line || line->removed) return base::Fail(base::Errorf("%w: %d", ErrNoSuchLine(), id));
  return line;
}

base::Status Basket::SelectLanguage(base::Time at, std::string code) {
  // The language may change in any phase that is not terminal, even while a payment is in flight,
  // unlike the commands that need scanning.
  if (Terminal(phase_)) return base::Fail(base::Errorf("%w: %s", ErrPhase(), String(phase_)));
  if (code.empty()) return base::Fail(base::Errorf("basket: empty language"));
  Event e;
  e.type = std::string(kLanguageSelected);
  e.language = LanguagePayload{std::move(code)};
  Emit(at, std::move(e));
  return base::Ok();
}

// Finds a line that can absorb the item by quantity alone. A merge logs nothing but a new
// quantity, so whatever else would change the price or the handling of the goods has to agree, or
// the item gets its own line. The newest matching line wins.
std::optional<int64_t> Basket::Mergeable(const ItemToAdd& item) const {
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    const Line& line = *it;
    if (line.removed || line.weighed || item.weighed) continue;
    if (line.marking != policy::MarkingType::kNone || item.marking != policy::MarkingType::kNone) continue;
    // AttachMarkingCode does not require a marking type, so a line of type kNone may still hold
    // codes and must be ruled out separately.
    if (!line.marking_codes.empty()) continue;
    if (line.sku != item.sku || line.unit_price != item.unit_price || line.list_price != item.list_price) continue;
    // A discount is an amount for the whole line. Merging would lose the item's discount, as only
    // the quantity is recorded.
    if (!line.discount.IsZero() || !item.discount.IsZero()) continue;
    // A limit of zero or less means no limit. With a limit of 2.000, a line at 1.000 takes one
    // more piece, but a line at 2.000 does not, and the search goes on to older lines.
    if (line.max_qty.Milli() <= 0 || line.max_qty >= line.qty + item.qty) return line.id;
  }
  return std::nullopt;
}

base::Result<int64_t> Basket::AddItem(base::Time at, const ItemToAdd& item) {
  if (phase_ != Phase::kScanning) return PhaseError("cannot add items while", phase_);
  if (item.sku.empty()) return base::Fail(base::Errorf("basket: item has no SKU"));
  if (item.qty.Milli() <= 0) {
    return base::Fail(base::Errorf("basket: item %s has non-positive quantity %s", item.sku, item.qty));
  }
  if (!item.vat_rate.Valid()) {
    return base::Fail(base::Errorf("basket: item %s has invalid VAT rate %d", item.sku, item.vat_rate.Value()));
  }
  // What the fiscal sale would refuse once money is taken is refused while it still can be.
  if (item.unit_price.Tiyn() < 0) {
    return base::Fail(base::Errorf("basket: item %s has negative unit price %s", item.sku, item.unit_price));
  }
  if (item.list_price.Tiyn() < 0) {
    return base::Fail(base::Errorf("basket: item %s has negative list price %s", item.sku, item.list_price));
  }
  if (item.discount.Tiyn() < 0) {
    return base::Fail(base::Errorf("basket: item %s has negative discount %s", item.sku, item.discount));
  }
  if (item.name.empty()) return base::Fail(base::Errorf("basket: item %s has no name", item.sku));
  if (item.unit.empty()) return base::Fail(base::Errorf("basket: item %s has no unit of measure", item.sku));
  // An empty GTIN is allowed here; one that is present must pass validation, and its error is
  // wrapped with the SKU.
  if (!item.gtin.Empty()) {
    if (base::Status status = item.gtin.Validate(); !status) {
      return base::Fail(base::Errorf("basket: item %s: %w", item.sku, status.error()));
    }
  }

  if (std::optional<int64_t> into = Mergeable(item)) {
    const Line* line = FindLine(*into);
    // The sum is the line's new total, not an increment: 1.000 held plus 2.000 added is logged as
    // 3.000. Going through SetQty makes the merge a qty_changed event, and the caller gets the
    // existing line's id.
    if (base::Status status = SetQty(at, *into, line->qty + item.qty, kQtyCount, ""); !status) {
      return base::Fail(status.error());
    }
    return *into;
  }

  // The id is read here but not advanced; applying the event moves next_id_ on, so a replayed log
  // arrives at the same next id. Take it before Emit, since it is also the return value.
  const int64_t id = next_id_;
  Event e;
  e.type = std::string(kItemAdded);
  ItemPayload p;
  p.line_id = id;
  p.sku = item.sku;
  p.ntin = item.ntin;
  p.gtin = item.gtin;
  p.name = item.name;
  p.unit = item.unit;
  p.qty = item.qty;
  p.unit_price = item.unit_price;
  p.list_price = item.list_price;
  p.discount = item.discount;
  p.vat_rate = item.vat_rate;
  p.restrictions = item.restrictions;
  p.marking = item.marking;
  p.max_qty = item.max_qty;
  p.weighed = item.weighed;
  p.packaging = item.packaging;
  p.embedded_template = item.embedded_template;
  p.weight_source = item.weight_source;
  p.scanned_code = item.scanned_code;
  e.item = std::move(p);
  Emit(at, std::move(e));
  return id;
}

base::Status Basket::RemoveLine(base::Time at, int64_t line_id, std::string reason, std::string by) {
  if (phase_ != Phase::kScanning) return PhaseError("cannot remove items while", phase_);
  // A second removal of the same line fails here. The reason and staff id are optional.
  if (auto line = LiveLine(line_id); !line) return base::Fail(line.error());
  Event e;
  e.type = std::string(kItemRemoved);
  e.line_ref = LineRefPayload{line_id, std::move(reason), std::move(by)};
  Emit(at, std::move(e));
  return base::Ok();
}

// Sets the quantity to qty rather than adding to it. Zero is refused, so taking a line out needs
// RemoveLine.
base::Status Basket::SetQty(base::Time at, int64_t line_id, money::Qty qty, QtySource source, std::string by) {
  if (phase_ != Phase::kScanning) return PhaseError("cannot change quantity while", phase_);
  if (auto line = LiveLine(line_id); !line) return base::Fail(line.error());
  if (qty.Milli() <= 0) return base::Fail(base::Errorf("basket: quantity must be positive, got %s", qty));
  if (source.empty()) {
    return base::Fail(base::Errorf("basket: a quantity change must say where the number came from"));
  }
  // Other sources may come without a staff id, and a source outside the known names is accepted.
  if (source == kQtyAttendant && by.empty()) {
    return base::Fail(base::Errorf("basket: a weight set by staff must name them"));
  }
  Event e;
  e.type = std::string(kQtyChanged);
  // Must be computed before the payload is built: the braced list is evaluated from left to right,
  // so source would already be moved from by the time the flag is reached.
  const bool from_scale = Measured(source);
  e.qty = QtyPayload{line_id, qty, std::move(source), std::move(by), from_scale};
  Emit(at, std::move(e));
  return base::Ok();
}

base::Status Basket::AttachMarkingCode(base::Time at, int64_t line_id, std::string raw, catalog::GTIN gtin,
                                       std::string serial, std::string key, money::Amount mrp, bool has_mrp) {
  if (phase_ != Phase::kScanning) return PhaseError("cannot scan marking codes while", phase_);
  auto line = LiveLine(line_id);
  if (!line) return base::Fail(line.error());
  if (raw.empty()) return base::Fail(base::Errorf("basket: empty marking code"));
  // The fiscal sale refuses a line with marking codes but no article code; once paid, such a
  // basket could never be registered, so the code is refused while it still can be.
  if ((*line)->ntin.empty() && (*line)->gtin.Empty()) {
    return base::Fail(base::Errorf(
        "basket: line %d (%s) carries neither an NTIN nor a GTIN; a marking code cannot be registered without one",
        line_id, (*line)->sku));
  }
  // Duplicates are recognised by key, not by raw text, and only within this line; the same key on
  // another line is accepted.
  for (const std::string& held : (*line)->marking_keys) {
    if (held == key) return base::Fail(base::Errorf("basket: marking code %s is already on line %d", key, line_id));
  }
  Event e;
  e.type = std::string(kMarkingCodeScanned);
  e.marking = MarkingPayload{line_id, std::move(raw), std::move(gtin), std::move(serial), std::move(key), mrp, has_mrp};
  Emit(at, std::move(e));
  return base::Ok();
}

// Shared checks for the attendant events; the event type is the caller's only difference apart
// from the reason. Repeating an action is not refused and appends another event.
base::Status Basket::StaffAction(base::Time at, std::string_view type, int64_t line_id, std::string staff_id,
                                 std::string reason) {
  if (phase_ != Phase::kScanning) return PhaseError("cannot record attendant actions while", phase_);
  if (auto line = LiveLine(line_id); !line) return base::Fail(line.error());
  if (staff_id.empty()) return base::Fail(base::Errorf("basket: attendant action needs a staff id"));
  Event e;
  e.type = std::string(type);
  e.staff = StaffPayload{line_id, std::move(staff_id), std::move(reason)};
  Emit(at, std::move(e));
  return base::Ok();
}

base::Status Basket::ApproveAge(base::Time at, int64_t line_id, std::string staff_id) {
  return StaffAction(at, kAgeApproved, line_id, std::move(staff_id), "");
}

base::Status Basket::ConfirmPackageUnmarked(base::Time at, int64_t line_id, std::string staff_id) {
  return StaffAction(at, kPackageUnmarked, line_id, std::move(staff_id), "attendant confirmed no marking on package");
}

base::Result<PaymentIntent> Basket::BeginPayment(base::Time at, std::string key, payment::Method method) {
  if (phase_ != Phase::kScanning)
    return base::Fail(base::Errorf("%w: cannot start payment while %s", ErrPhase(), String(phase_)));
  bool any_live = false;
  // Removed lines remain in lines_, so a non-empty list does not prove there is something to pay
  // for.
  for (const Line& line : lines_) any_live = any_live || !line.removed;
  if (!any_live) return base::Fail(ErrEmpty());
  if (key.empty()) return base::Fail(base::Errorf("basket: payment needs an idempotency key"));
  if (method == payment::Method::kNone) return base::Fail(base::Errorf("basket: payment needs a method"));
  const money::Amount payable = Payable();
  // A live line can still owe nothing: a total of 0.40 rounds to 0.00.
  if (payable.Tiyn() <= 0) return base::Fail(base::Errorf("basket: total is %s", payable));
  Event e;
  e.type = std::string(kPaymentIntentCreated);
  e.intent = IntentPayload{key, payable, method};
  Emit(at, std::move(e));
  // Emit has already applied the event, so the last intent is the new one. It is returned by value
  // and does not follow later answers.
  return intents_.back();
}

base::Status Basket::ResolvePayment(base::Time at, const std::string& key, const payment::Auth& auth) {
  if (phase_ != Phase::kPaying)
    return base::Fail(base::Errorf("%w: no payment in flight (%s)", ErrPhase(), String(phase_)));
  const PaymentIntent* intent = FindIntent(key);
  if (!intent) return base::Fail(base::Errorf("basket: no payment intent %q", key));
  // Only the attempt in flight takes an answer: an earlier attempt already has its outcome,
  // and an approval recorded there would stand for an amount the basket no longer owes.
  if (intent->resolved) return base::Fail(base::Errorf("basket: payment %q already has an outcome", key));
  // Validation and the amount check apply to settled outcomes only. A decline is recorded with any
  // amount, and an unknown outcome leaves the intent unresolved, so a later answer for the same
  // key is still taken.
  if (payment::Settled(auth.outcome)) {
    if (base::Status status = auth.Validate(); !status) return status;
    if (auth.amount != intent->amount) {
      return base::Fail(base::Errorf("basket: authorized %s but the basket owes %s", auth.amount, intent->amount));
    }
  }
  Event e;
  e.type = std::string(kPaymentResolved);
  // The answer's card_brand, at and slip_lines are not put in the log, so the live basket does not
  // keep them either and stays equal to its replay.
  AuthPayload p;
  p.idempotency_key = key;
  p.outcome = auth.outcome;
  p.process_id = auth.process_id;
  p.amount = auth.amount;
  p.method = auth.method;
  p.rrn = auth.rrn;
  p.auth_code = auth.auth_code;
  p.card_mask = auth.card_mask;
  p.decline_code = auth.decline_code;
  p.decline_reason = auth.decline_reason;
  p.order_number = auth.order_number;
  e.auth = std::move(p);
  Emit(at, std::move(e));
  return base::Ok();
}

base::Status Basket::RecordFiscalReceipt(base::Time at, const fiscal::Receipt& receipt) {
  if (phase_ != Phase::kFiscalizing)
    return base::Fail(base::Errorf("%w: not fiscalizing (%s)", ErrPhase(), String(phase_)));
  if (receipt.fiscal_id.empty()) return base::Fail(base::Errorf("basket: fiscal receipt has no id"));
  Event e;
  e.type = std::string(kFiscalReceiptIssued);
  FiscalPayload p;
  p.fiscal_id = receipt.fiscal_id;
  p.shift_doc_number = receipt.shift_doc_number;
  p.ofd_marker = receipt.ofd_marker;
  p.verify_url = receipt.verify_url;
  p.offline = receipt.offline;
  p.print_url = receipt.print_url;
  p.shift_number = receipt.shift_number;
  p.registration_number = receipt.registration_number;
  p.cashbox_number = receipt.cashbox_number;
  p.taxpayer_name = receipt.taxpayer_name;
  p.taxpayer_in = receipt.taxpayer_in;
  e.fiscal = std::move(p);
  Emit(at, std::move(e));
  return base::Ok();
}

// The phase stays fiscalizing, so a receipt can still be recorded after one or more failures.
base::Status Basket::RecordFiscalFailure(base::Time at, std::string message) {
  if (phase_ != Phase::kFiscalizing)
    return base::Fail(base::Errorf("%w: not fiscalizing (%s)", ErrPhase(), String(phase_)));
  Event e;
  e.type = std::string(kFiscalFailed);
  FiscalPayload p;
  p.error = std::move(message);
  e.fiscal = std::move(p);
  Emit(at, std::move(e));
  return base::Ok();
}

// The phase stays printing; Complete closes the basket and does not ask whether this was called.
base::Status Basket::MarkPrinted(base::Time at) {
  if (phase_ != Phase::kPrinting)
    return base::Fail(base::Errorf("%w: nothing to print (%s)", ErrPhase(), String(phase_)));
  Event e;
  e.type = std::string(kReceiptPrinted);
  Emit(at, std::move(e));
  return base::Ok();
}

base::Status Basket::Complete(base::Time at) {
  if (phase_ != Phase::kPrinting) return PhaseError("cannot complete from", phase_);
  Event e;
  e.type = std::string(kTransactionCompleted);
  Emit(at, std::move(e));
  return base::Ok();
}

base::Status Basket::Void(base::Time at, std::string reason, std::string by) {
  if (Terminal(phase_)) return base::Fail(base::Errorf("%w: already %s", ErrPhase(), String(phase_)));
  // An approval that still stands blocks voiding. A payment in flight without an answer, or one
  // that was reversed, does not.
  if (std::optional<PaymentIntent> settled = SettledIntent()) {
    return base::Fail(base::Errorf("%w: %s authorized", ErrPaymentTaken(), settled->amount));
  }
  Event e;
  e.type = std::string(kTransactionVoided);
  e.note = NotePayload{std::move(reason), std::move(by)};
  Emit(at, std::move(e));
  return base::Ok();
}

base::Status Basket::Suspend(base::Time at, std::string reason, std::string by) {
  if (phase_ != Phase::kScanning) return PhaseError("cannot suspend from", phase_);
  Event e;
  e.type = std::string(kTransactionSuspended);
  e.note = NotePayload{std::move(reason), std::move(by)};
  Emit(at, std::move(e));
  return base::Ok();
}

}  // namespace basket
