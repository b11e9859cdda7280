// The basket: the state of one transaction of the lane, from its start to its receipt. It is
// event-sourced: the commands test their preconditions, build one Event, fold it into the state
// and append it to the log, and Replay rebuilds the same state from a stored log. The reading
// operations, the evaluation against the sale rules, the fiscal sale and the recovery plan are
// computed from the lines, the payment intents and the log alone, so a replayed basket answers
// exactly as the one that was running.
//
// Not safe for concurrent use: the caller serialises every command and every read on one
// basket, and hands copies to anything that leaves its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/basket/event.h"
#include "core/basket/item.h"
#include "core/catalog/gtin.h"
#include "core/fiscal/fiscal.h"
#include "core/money/money.h"
#include "core/payment/payment.h"
#include "core/policy/policy.h"

namespace basket {

// The basket's refusals that callers recognise by identity; most are wrapped with a detail.
const base::Error& ErrPhase();         // "basket: command not allowed in this phase"
const base::Error& ErrNoSuchLine();    // "basket: no such line"
const base::Error& ErrEmpty();         // "basket: empty"
const base::Error& ErrPaymentTaken();  // "basket: payment already taken, reverse it instead"

// Where a transaction stands.
enum class Phase : int32_t { kScanning, kPaying, kFiscalizing, kPrinting, kComplete, kVoided, kSuspended };
// "scanning", "paying", "fiscalizing", "printing", "complete", "voided", "suspended".
std::string String(Phase phase);
// True for complete, voided and suspended: the transaction is finished.
bool Terminal(Phase phase);

// What a basket rebuilt after a restart still needs.
enum class RecoveryKind : int32_t { kNone = 0, kDiscard = 1, kResolvePayment = 2, kFiscalize = 3, kReprint = 4 };
// "none", "discard", "resolve-payment", "fiscalize", "reprint"; "unknown" for any other value.
std::string String(RecoveryKind kind);

// One article line. Removed lines stay in the basket and keep their id.
struct Line {
  int64_t id = 0;
  std::string sku;
  std::string ntin;
  catalog::GTIN gtin;
  std::string name;
  std::string unit;
  money::Qty qty;            // 1000 per piece; grams for a weighed article
  money::Amount unit_price;  // per piece or per kilogram
  money::Amount list_price;  // the regular price when unit_price is a promotion, else 0
  money::Amount discount;    // taken off the line total
  money::VATRate vat_rate;
  policy::Restriction restrictions;
  policy::MarkingType marking = policy::MarkingType::kNone;
  money::Qty max_qty;  // 0: no limit
  bool packaging = false;
  bool weighed = false;  // the quantity is a weight
  std::string embedded_template;
  std::string scanned_code;
  QtySource weight_source;
  std::string weight_by;                   // staff id that entered the weight
  std::vector<std::string> marking_codes;  // raw codes attached, in order
  std::vector<std::string> marking_keys;   // the unit key of each attached code, same order
  catalog::GTIN marking_gtin;              // from the last attached code
  money::Amount marking_mrp;               // from the last attached code
  bool marking_has_mrp = false;
  bool package_unmarked = false;
  std::string age_approved_by;
  bool removed = false;

  // unit_price × qty / 1000, a half away from zero, less discount.
  money::Amount Total() const;
  // The VAT contained in Total at vat_rate (0 for the zero rate and exempt).
  money::Amount VATAmount() const;

  bool operator==(const Line&) const = default;
};

// One payment attempt. auth holds only what the journal's auth payload carries.
struct PaymentIntent {
  std::string idempotency_key;
  money::Amount amount;  // what was asked for: the payable amount when it was created
  payment::Method method{};
  bool resolved = false;  // an outcome other than unknown has been recorded
  payment::Auth auth;     // the last recorded terminal answer

  bool operator==(const PaymentIntent&) const = default;
};

// The registered receipt as the basket keeps it: the fiscal operator's own record, filled
// from the "fiscal_receipt_issued" payload; issued_at is not in the journal and stays zero.
using FiscalRef = fiscal::Receipt;

// The answer of Recover.
struct RecoveryPlan {
  RecoveryKind kind = RecoveryKind::kNone;
  std::string idempotency_key;  // the payment concerned, empty when none
  std::string process_id;       // that payment's terminal process id, empty when none recorded
  money::Amount amount;
  std::string reason;  // an English sentence for the log and for staff

  bool operator==(const RecoveryPlan&) const = default;
};

// The answer of Evaluate: the basket-wide blocks and one decision per live line.
struct Evaluation {
  std::vector<policy::Block> blocks;
  std::map<int64_t, policy::Decision> decisions;
};

class Basket {
 public:
  // An empty basket in "scanning" holding event 1, "transaction_started" at `at`. Cannot fail.
  static Basket New(base::Time at, std::string transaction_id, std::string lane_id, std::string rule_set_version);
  // Rebuilds a basket from a stored log, keeping the events as its own log. Each event must
  // pass Validate and carry seq = its index + 1; the log must not be empty and must start the
  // transaction. Phase rules are not tested again. A failed log gives no basket.
  static base::Result<Basket> Replay(std::vector<Event> events);

  std::string transaction_id;
  std::string lane_id;
  std::string rule_set_version;
  std::string language;  // empty until chosen

  // --- Reading operations; none changes the basket. ---
  basket::Phase Phase() const { return phase_; }
  // Copies of the live lines, in the order they were added.
  std::vector<Line> Lines() const;
  // Every line ever added, removed ones included.
  const std::vector<Line>& AllLines() const { return lines_; }
  const std::vector<Event>& Log() const { return log_; }
  const std::vector<PaymentIntent>& Intents() const { return intents_; }
  // The receipt once one is recorded.
  const std::optional<FiscalRef>& Fiscal() const { return fiscal_; }
  bool Printed() const { return printed_; }
  base::Time StartedAt() const { return started_at_; }
  // Zero until the transaction ends.
  base::Time EndedAt() const { return ended_at_; }
  // The first intent that is resolved, approved and not reversed in the log.
  std::optional<PaymentIntent> SettledIntent() const;
  // Over the live lines: 1 for a weighed line, whole pieces for any other.
  int64_t ItemCount() const;
  // As ItemCount, without packaging lines: the count the basket-size rule receives.
  int64_t CountForLimit() const;
  // The sum of the live lines' totals.
  money::Amount Total() const;
  // Total rounded to whole tenge, a half away from zero.
  money::Amount Payable() const;
  // Payable minus Total.
  money::Amount Rounding() const;

  // --- Commands. Each takes the time of the change, tests its preconditions in order and
  // either appends exactly one event or returns an error and changes nothing. ---

  // Any non-terminal phase. Refuses "%w: %s" (ErrPhase()), "basket: empty language".
  base::Status SelectLanguage(base::Time at, std::string code);
  // "scanning" only. Merges into an earlier line of the same counted article at the same
  // prices (a "qty_changed" event) or adds a new line; returns the line's id. Refuses the
  // phase, an empty SKU, a non-positive quantity, an invalid VAT rate, a negative price, list
  // price or discount, an empty name or unit, and a set but invalid GTIN.
  base::Result<int64_t> AddItem(base::Time at, const ItemToAdd& item);
  // "scanning" only; the line must be live (ErrNoSuchLine()). Reason and by may be empty.
  base::Status RemoveLine(base::Time at, int64_t line_id, std::string reason, std::string by);
  // "scanning" only; a positive quantity with a source; staff must be named for "attendant".
  base::Status SetQty(base::Time at, int64_t line_id, money::Qty qty, QtySource source, std::string by);
  // "scanning" only; a non-empty code for a line with an NTIN or a GTIN (the fiscal sale
  // needs one for a marked line), whose key the line does not hold yet.
  base::Status AttachMarkingCode(base::Time at, int64_t line_id, std::string raw, catalog::GTIN gtin,
                                 std::string serial, std::string key, money::Amount mrp, bool has_mrp);
  // "scanning" only; a live line and a staff id.
  base::Status ApproveAge(base::Time at, int64_t line_id, std::string staff_id);
  base::Status ConfirmPackageUnmarked(base::Time at, int64_t line_id, std::string staff_id);
  // "scanning" only, with a live line (ErrEmpty() bare), a key, a method and a positive payable
  // amount; the phase becomes "paying". Returns a copy of the new intent.
  base::Result<PaymentIntent> BeginPayment(base::Time at, std::string key, payment::Method method);
  // "paying" only, for a known intent that has no final outcome yet. An approved answer must
  // pass its Validate and be for the intent's amount. Approved moves to "fiscalizing", unknown
  // stays, others to "scanning".
  base::Status ResolvePayment(base::Time at, const std::string& key, const payment::Auth& auth);
  // "fiscalizing" only, with a fiscal id; the phase becomes "printing".
  base::Status RecordFiscalReceipt(base::Time at, const fiscal::Receipt& receipt);
  // "fiscalizing" only; records the failure and stays, so the sale can be registered later.
  base::Status RecordFiscalFailure(base::Time at, std::string message);
  // "printing" only; may be repeated.
  base::Status MarkPrinted(base::Time at);
  // "printing" only; printing is not required.
  base::Status Complete(base::Time at);
  // Any non-terminal phase unless an approved payment stands (ErrPaymentTaken()).
  base::Status Void(base::Time at, std::string reason, std::string by);
  // "scanning" only.
  base::Status Suspend(base::Time at, std::string reason, std::string by);

  // --- Evaluation, fiscal sale and recovery; none changes the basket. ---

  // The sale rules' verdict at now: the basket-wide blocks and a decision for every live line.
  Evaluation Evaluate(const base::Time& now, const policy::RuleSet& rules) const;
  // True when Evaluate gives any block; an empty basket is never blocked.
  bool Blocked(const base::Time& now, const policy::RuleSet& rules) const;
  // The sale to register: the live lines and every standing approved payment. Refuses ErrEmpty()
  // without live lines, and the request's own Validate error.
  base::Result<fiscal::SaleRequest> ToFiscalSale(const std::string& shift_id, const base::Time& now) const;
  // What this basket still needs after a restart.
  RecoveryPlan Recover() const;

  // Same state and same log.
  bool operator==(const Basket&) const = default;

 private:
  Basket() = default;

  // Folds one event into the state. Tests nothing and never fails.
  void Apply(const Event& event);
  // Gives the event the next sequence number and the time, applies it and appends it.
  void Emit(base::Time at, Event event);
  // The first line with this id, removed or not.
  Line* FindLine(int64_t id);
  const Line* FindLine(int64_t id) const;
  // The live line with this id, or ErrNoSuchLine().
  base::Result<const Line*> LiveLine(int64_t id) const;
  const PaymentIntent* FindIntent(std::string_view key) const;
  // Whether a stored "payment_reversed" event names this key.
  bool Reversed(std::string_view key) const;
  std::optional<int64_t> Mergeable(const ItemToAdd& item) const;
  base::Status StaffAction(base::Time at, std::string_view type, int64_t line_id, std::string staff_id,
                           std::string reason);

  basket::Phase phase_ = basket::Phase::kScanning;
  std::vector<Line> lines_;
  int64_t next_id_ = 1;
  std::vector<PaymentIntent> intents_;
  std::optional<FiscalRef> fiscal_;
  bool printed_ = false;
  base::Time started_at_;
  base::Time ended_at_;
  std::vector<Event> log_;
};

}  // namespace basket
