/*
 * Folds journal events into the state of one basket and computes totals, counts and the standing
 * payment from that state. A new basket reaches Apply through Emit and a stored log reaches it
 * through Replay, so both take the same path from event to lines, intents, phase and receipt. Emit
 * and Replay append to the log after the fold, and the next sequence number comes from the log's
 * length. Reversals are looked up in the log rather than kept on the intent, so the log is part of
 * the state the reads depend on.
 */
#include "core/basket/basket.h"

#include <utility>

#include "core/base/format.h"

namespace basket {

// The function-local static is built on first use and the same object comes back on later calls,
// which recognition by identity depends on. Returning a fresh Error each time would break those
// comparisons.
const base::Error& ErrPhase() {
  static const base::Error err = base::Error::New("basket: command not allowed in this phase");
  return err;
}
const base::Error& ErrNoSuchLine() {
  static const base::Error err = base::Error::New("basket: no such line");
  return err;
}
const base::Error& ErrEmpty() {
  static const base::Error err = base::Error::New("basket: empty");
  return err;
}
const base::Error& ErrPaymentTaken() {
  static const base::Error err = base::Error::New("basket: payment already taken, reverse it instead");
  return err;
}

std::string String(Phase phase) {
  switch (phase) {
    case Phase::kScanning:
      return "scanning";
    case Phase::kPaying:
      return "paying";
    case Phase::kFiscalizing:
      return "fiscalizing";
    case Phase::kPrinting:
      return "printing";
    case Phase::kComplete:
      return "complete";
    case Phase::kVoided:
      return "voided";
    case Phase::kSuspended:
      return "suspended";
  }
  // Reached for a number outside the enum, for example 9 gives "phase(9)", so a bad value still
  // shows up in a message.
  return base::Sprintf("phase(%d)", static_cast<int32_t>(phase));
}

bool Terminal(Phase phase) {
  return phase == Phase::kComplete || phase == Phase::kVoided || phase == Phase::kSuspended;
}

std::string String(RecoveryKind kind) {
  switch (kind) {
    case RecoveryKind::kNone:
      return "none";
    case RecoveryKind::kDiscard:
      return "discard";
    case RecoveryKind::kResolvePayment:
      return "resolve-payment";
    case RecoveryKind::kFiscalize:
      return "fiscalize";
    case RecoveryKind::kReprint:
      return "reprint";
  }
  return "unknown";
}

// The discount comes off once, after the multiplication, and does not grow with the quantity. A
// price of 400 at qty 1500 with a discount of 50 gives 600 - 50 = 550.
money::Amount Line::Total() const { return money::Extend(unit_price, qty) - discount; }

// The tax is taken from the discounted total, so a discount lowers the VAT as well.
money::Amount Line::VATAmount() const { return money::VATIncluded(Total(), vat_rate); }

namespace {

// The Auth an intent keeps: only what the auth payload carries.
payment::Auth AuthFromPayload(const AuthPayload& p) {
  // The idempotency key is not copied because the intent already holds it. Members of Auth not
  // assigned here keep their defaults, so a live and a replayed intent compare equal.
  payment::Auth a;
  a.outcome = p.outcome;
  a.process_id = p.process_id;
  a.amount = p.amount;
  a.method = p.method;
  a.rrn = p.rrn;
  a.auth_code = p.auth_code;
  a.order_number = p.order_number;
  a.card_mask = p.card_mask;
  a.decline_code = p.decline_code;
  a.decline_reason = p.decline_reason;
  return a;
}

}  // namespace

Basket Basket::New(base::Time at, std::string transaction_id, std::string lane_id, std::string rule_set_version) {
  Basket b;
  Event e;
  e.type = std::string(kTransactionStarted);
  e.started = StartedPayload{std::move(transaction_id), std::move(lane_id), std::move(rule_set_version)};
  b.Emit(at, std::move(e));
  return b;
}

base::Result<Basket> Basket::Replay(std::vector<Event> events) {
  if (events.empty()) return base::Fail(base::Errorf("basket: empty log"));
  Basket b;
  b.log_.reserve(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    Event& e = events[i];
    // Validation comes before the fold because Apply reports nothing: it would pass over an event
    // with a missing payload in silence.
    if (base::Status status = e.Validate(); !status) return base::Fail(status.error());
    // Gaps and duplicates both fail here: sequence numbers 1, 2, 2 stop at index 2 with seq 2,
    // want 3. Emit relies on this when it continues a replayed log from its size.
    const int64_t want = static_cast<int64_t>(i) + 1;
    if (e.seq != want) {
      return base::Fail(base::Errorf("basket: log out of order at index %d: seq %d, want %d", i, e.seq, want));
    }
    // Apply must read the event before the next line moves its strings into the log.
    b.Apply(e);
    b.log_.push_back(std::move(e));
  }
  if (b.transaction_id.empty()) {
    return base::Fail(base::Errorf("basket: log does not start with %s", kTransactionStarted));
  }
  return b;
}

// Any seq or time already in the event is overwritten. With four events in the log the new one
// gets seq 5.
void Basket::Emit(base::Time at, Event event) {
  event.seq = static_cast<int64_t>(log_.size()) + 1;
  event.at = at;
  Apply(event);
  log_.push_back(std::move(event));
}

// The current phase is not consulted, so an event has its effect wherever it stands in the log.
// Stored logs are folded by this same code, so changing a branch also changes what old
// transactions replay to.
void Basket::Apply(const Event& e) {
  const std::string_view type = e.type;
  if (type == kTransactionStarted) {
    if (e.started) {
      transaction_id = e.started->transaction_id;
      lane_id = e.started->lane_id;
      rule_set_version = e.started->rule_set_version;
    }
    started_at_ = e.at;
    phase_ = Phase::kScanning;
  } else if (type == kLanguageSelected) {
    if (e.language) language = e.language->language;
  } else if (type == kItemAdded) {
    if (!e.item) return;
    const ItemPayload& p = *e.item;
    Line line;
    line.id = p.line_id;
    line.sku = p.sku;
    line.ntin = p.ntin;
    line.gtin = p.gtin;
    line.name = p.name;
    line.unit = p.unit;
    line.qty = p.qty;
    line.unit_price = p.unit_price;
    line.list_price = p.list_price;
    line.discount = p.discount;
    line.vat_rate = p.vat_rate;
    line.restrictions = p.restrictions;
    line.marking = p.marking;
    line.max_qty = p.max_qty;
    line.packaging = p.packaging;
    line.weighed = p.weighed;
    line.embedded_template = p.embedded_template;
    line.scanned_code = p.scanned_code;
    line.weight_source = p.weight_source;
    lines_.push_back(std::move(line));
    // A stored id at the top of the range leaves the next id where it is rather than overflow.
    if (p.line_id < INT64_MAX && p.line_id + 1 > next_id_) next_id_ = p.line_id + 1;
  } else if (type == kItemRemoved) {
    if (!e.line_ref) return;
    // The line is marked and not erased, so later events that name its id still find it.
    if (Line* line = FindLine(e.line_ref->line_id)) line->removed = true;
  } else if (type == kQtyChanged) {
    if (!e.qty) return;
    const QtyPayload& p = *e.qty;
    Line* line = FindLine(p.line_id);
    if (!line) return;
    line->qty = p.qty;
    QtySource source = p.source;
    // An event without a source falls back to its from_scale flag: true reads as kQtyScale, false
    // as kQtyCount.
    if (source.empty()) source = p.from_scale ? kQtyScale : kQtyCount;
    // A source that is not a weight changes the quantity alone and leaves the three weight fields
    // as they were.
    if (Weighed(source)) {
      line->weighed = true;
      line->weight_source = source;
      line->weight_by = p.by;
    }
  } else if (type == kMarkingCodeScanned) {
    if (!e.marking) return;
    const MarkingPayload& p = *e.marking;
    Line* line = FindLine(p.line_id);
    if (!line) return;
    // Push the code and its key together, since entry i of one list belongs to entry i of the
    // other. The payload's serial stays in the log and is not kept on the line.
    line->marking_codes.push_back(p.raw);
    line->marking_keys.push_back(p.key);
    line->marking_gtin = p.gtin;
    line->marking_mrp = p.mrp;
    line->marking_has_mrp = p.has_mrp;
  } else if (type == kAgeApproved) {
    if (!e.staff) return;
    if (Line* line = FindLine(e.staff->line_id)) line->age_approved_by = e.staff->staff_id;
  } else if (type == kPackageUnmarked) {
    if (!e.staff) return;
    // The line keeps just the fact; who confirmed it and why remain in the logged event.
    if (Line* line = FindLine(e.staff->line_id)) line->package_unmarked = true;
  } else if (type == kPaymentIntentCreated) {
    if (e.intent) {
      PaymentIntent intent;
      intent.idempotency_key = e.intent->idempotency_key;
      intent.amount = e.intent->amount;
      intent.method = e.intent->method;
      intents_.push_back(std::move(intent));
    }
    phase_ = Phase::kPaying;
  } else if (type == kPaymentResolved) {
    if (!e.auth) return;
    payment::Auth auth = AuthFromPayload(*e.auth);
    for (PaymentIntent& intent : intents_) {
      if (intent.idempotency_key == e.auth->idempotency_key) {
        intent.auth = auth;
        // An unknown outcome stores its answer but leaves the intent unresolved, so a final answer
        // can still follow under the same key.
        intent.resolved = payment::Resolved(auth.outcome);
        break;
      }
    }
    // Settled is tested first because an approved outcome is resolved too and would otherwise
    // return to scanning. An unknown outcome matches neither test and leaves the phase alone.
    if (payment::Settled(auth.outcome)) {
      phase_ = Phase::kFiscalizing;
    } else if (payment::Resolved(auth.outcome)) {
      phase_ = Phase::kScanning;
    }
  } else if (type == kPaymentReversed) {
    // The intent keeps its approved answer; SettledIntent passes over it because Reversed finds
    // this event in the log.
    phase_ = Phase::kScanning;
  } else if (type == kFiscalReceiptIssued) {
    if (e.fiscal) {
      const FiscalPayload& p = *e.fiscal;
      fiscal_ = FiscalRef{.fiscal_id = p.fiscal_id,
                          .shift_doc_number = p.shift_doc_number,
                          .ofd_marker = p.ofd_marker,
                          .verify_url = p.verify_url,
                          .offline = p.offline,
                          .print_url = p.print_url,
                          .shift_number = p.shift_number,
                          .registration_number = p.registration_number,
                          .cashbox_number = p.cashbox_number,
                          .taxpayer_name = p.taxpayer_name,
                          .taxpayer_in = p.taxpayer_in};
    }
    phase_ = Phase::kPrinting;
  } else if (type == kReceiptPrinted) {
    // Printing leaves the phase at kPrinting, so a receipt can be printed again until the
    // transaction is completed.
    printed_ = true;
  } else if (type == kTransactionCompleted) {
    phase_ = Phase::kComplete;
    // The end time comes from the event and not from a clock, so a replay gives the same value.
    ended_at_ = e.at;
  } else if (type == kTransactionVoided) {
    phase_ = Phase::kVoided;
    ended_at_ = e.at;
  } else if (type == kTransactionSuspended) {
    phase_ = Phase::kSuspended;
    ended_at_ = e.at;
  }
  // "fiscal_failed" and unknown types change nothing.
}

// The pointer leads into lines_ and is invalid once a line is added. Callers that need a live line
// must test removed themselves.
Line* Basket::FindLine(int64_t id) {
  for (Line& line : lines_) {
    if (line.id == id) return &line;
  }
  return nullptr;
}

const Line* Basket::FindLine(int64_t id) const {
  for (const Line& line : lines_) {
    if (line.id == id) return &line;
  }
  return nullptr;
}

const PaymentIntent* Basket::FindIntent(std::string_view key) const {
  for (const PaymentIntent& intent : intents_) {
    if (intent.idempotency_key == key) return &intent;
  }
  return nullptr;
}

// During Apply the current event is not in the log yet, so a reversal counts here from the moment
// it is appended.
bool Basket::Reversed(std::string_view key) const {
  for (const Event& e : log_) {
    if (e.type == kPaymentReversed && e.auth && e.auth->idempotency_key == key) return true;
  }
  return false;
}

std::vector<Line> Basket::Lines() const {
  std::vector<Line> live;
  for (const Line& line : lines_) {
    if (!line.removed) live.push_back(line);
  }
  return live;
}

std::optional<PaymentIntent> Basket::SettledIntent() const {
  for (const PaymentIntent& intent : intents_) {
    // Reversed comes last because it scans the whole log. If payment A was approved and reversed
    // and B then approved, the answer is B.
    if (intent.resolved && payment::Settled(intent.auth.outcome) && !Reversed(intent.idempotency_key)) {
      return intent;
    }
  }
  return std::nullopt;
}

namespace {

// Pieces over the live lines (a weighed line counts once). The sum is clamped so that a stored
// log with absurd quantities cannot overflow it.
int64_t CountPieces(const std::vector<Line>& lines, bool with_packaging) {
  int64_t n = 0;
  for (const Line& line : lines) {
    if (line.removed || (line.packaging && !with_packaging)) continue;
    // Division drops a part piece: qty 2500 counts as 2, while a weighed line of 1340 grams counts
    // as 1.
    const int64_t pieces = line.weighed ? 1 : line.qty.Milli() / 1000;
    // On overflow the builtin leaves a wrapped value in n, so n is replaced. Overflow needs both
    // operands to have the same sign, so the sign of pieces tells which limit was passed.
    if (__builtin_add_overflow(n, pieces, &n)) n = pieces > 0 ? INT64_MAX : INT64_MIN;
  }
  return n;
}

}  // namespace

int64_t Basket::ItemCount() const { return CountPieces(lines_, true); }

// Three pieces, one weighed line and two bags on a packaging line give 6 in ItemCount and 4 here.
int64_t Basket::CountForLimit() const { return CountPieces(lines_, false); }

// Lines are rounded one by one before they are added, so the sum agrees with the line totals shown
// separately.
money::Amount Basket::Total() const {
  money::Amount total;
  for (const Line& line : lines_) {
    if (!line.removed) total += line.Total();
  }
  return total;
}

money::Amount Basket::Payable() const { return money::RoundToTenge(Total()); }

money::Amount Basket::Rounding() const { return Payable() - Total(); }

}  // namespace basket
