/*
 * Simulates a payment terminal in memory, with the outcome of a purchase chosen beforehand through
 * SetBehavior. Purchase and Refund file their results under a generated process id, and Status
 * reads them back, which is how a caller settles a purchase that ended as indeterminate. A second
 * map leads from idempotency keys to approved purchases, so a repeated key gets the first approval
 * back. One mutex guards the behaviour, the counter and both maps; methods ending in Locked rely
 * on the caller holding it.
 */
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/format.h"

namespace simulator {

namespace {

constexpr char kCardMask[] = "440043******0017";

}  // namespace

std::shared_ptr<Terminal> NewTerminal(base::Clock clock, std::string acquirer) {
  return std::make_shared<Terminal>(std::move(clock), std::move(acquirer));
}

Terminal::Terminal(base::Clock clock, std::string acquirer)
    : now_(base::RequireClock(std::move(clock), "simulator: the terminal")), acquirer_(std::move(acquirer)) {}

void Terminal::SetBehavior(Behavior behavior) {
  std::lock_guard lock(mu_);
  behavior_ = behavior;
}

base::Time Terminal::Now() const { return now_(); }

payment::Capabilities Terminal::Capabilities() const {
  return payment::Capabilities{.acquirer = acquirer_,
                               .methods = {payment::Method::kCard, payment::Method::kQR},
                               .status_window = base::hours(24),
                               .supports_reverse = true,
                               .supports_day_close = true,
                               .supports_partial_refund = false,
                               .prints_own_slip = true,
                               .supports_installments = false,
                               .customer_chooses_method = false};
}

base::Result<payment::Totals> Terminal::DayClose(const base::Context&) {
  return base::Fail(base::Error::New("simulator: day close is not simulated"));
}

// Purchases and refunds draw on the same counter, so ids are unique within one terminal. With
// acquirer "acq" and seq_ going from 6 to 7, the id is "acq-p-7".
std::string Terminal::NewProcessIDLocked() {
  ++seq_;
  return base::Sprintf("%s-p-%d", acquirer_, seq_);
}

// Reference numbers reuse the counter value just taken: at 7 the rrn is "000000000007" and the
// auth code "A00007". Both maps are written under the same lock, so a key in by_key_ has its
// charge in charges_.
payment::Auth Terminal::ApproveLocked(const payment::PurchaseRequest& request) {
  std::string process_id = NewProcessIDLocked();
  payment::Auth auth{.outcome = payment::Outcome::kApproved,
                     .process_id = process_id,
                     .amount = request.amount,
                     .method = request.method,
                     .rrn = base::Sprintf("%012d", seq_),
                     .auth_code = base::Sprintf("A%05d", seq_),
                     .card_mask = kCardMask,
                     .card_brand = "VISA",
                     .at = Now()};
  charges_[process_id] = auth;
  by_key_[request.idempotency_key] = process_id;
  return auth;
}

payment::AuthResult Terminal::Purchase(const base::Context&, const payment::PurchaseRequest& request) {
  // An invalid request is turned away before it takes a number or leaves a record.
  if (base::Status valid = request.Validate(); !valid) return {.auth = {}, .status = valid};
  // Held from the key look-up to the insertion; otherwise two simultaneous purchases with one key
  // could both be approved.
  std::lock_guard lock(mu_);
  // Checked before the behaviour, so a key approved earlier stays approved even if the terminal is
  // now set to decline. The new request's amount is not compared with the kept one.
  if (auto it = by_key_.find(request.idempotency_key); it != by_key_.end()) {
    const payment::Auth& kept = charges_.at(it->second);
    if (behavior_ == Behavior::kApprovedUnknown)
      return {.auth = kept, .status = base::Fail(payment::ErrIndeterminate())};
    return {.auth = kept, .status = base::Ok()};
  }
  switch (behavior_) {
    case Behavior::kDecline:
      return {.auth = payment::Auth{.outcome = payment::Outcome::kDeclined,
                                    .amount = request.amount,
                                    .method = request.method,
                                    .decline_code = "51",
                                    .decline_reason = "insufficient funds",
                                    .at = Now()},
              .status = base::Ok()};
    // Nothing is stored, so a retry with the same key is decided afresh by the behaviour then set.
    case Behavior::kUnreachable:
      return {.auth = {}, .status = base::Fail(payment::ErrTerminalUnreachable())};
    // The charge is stored in full, but the caller learns only its process id and must ask Status
    // for the outcome.
    case Behavior::kApprovedUnknown: {
      payment::Auth approved = ApproveLocked(request);
      return {.auth = payment::Auth{.process_id = approved.process_id},
              .status = base::Fail(payment::ErrIndeterminate())};
    }
    // The decline can be found through Status, but its key is not recorded, so repeating the
    // purchase starts a new attempt.
    case Behavior::kDeclinedUnknown: {
      std::string process_id = NewProcessIDLocked();
      charges_[process_id] = payment::Auth{.outcome = payment::Outcome::kDeclined,
                                           .process_id = process_id,
                                           .amount = request.amount,
                                           .method = request.method,
                                           .decline_code = "91",
                                           .decline_reason = "issuer unavailable",
                                           .at = Now()};
      return {.auth = payment::Auth{.process_id = process_id}, .status = base::Fail(payment::ErrIndeterminate())};
    }
    case Behavior::kApprove:
    default:
      return {.auth = ApproveLocked(request), .status = base::Ok()};
  }
}

// Approves whatever behaviour is set, and each call makes a new record. The rrn carries the
// request's transaction id instead of a generated number.
payment::AuthResult Terminal::Refund(const base::Context&, const payment::RefundRequest& request) {
  std::lock_guard lock(mu_);
  std::string process_id = NewProcessIDLocked();
  payment::Auth auth{.outcome = payment::Outcome::kApproved,
                     .process_id = process_id,
                     .amount = request.amount,
                     .method = request.method,
                     .rrn = request.transaction_id,
                     .at = Now()};
  charges_[process_id] = auth;
  return {.auth = auth, .status = base::Ok()};
}

payment::AuthResult Terminal::Reverse(const base::Context&, const payment::ReverseRequest&) {
  return {.auth = {}, .status = base::Fail(base::Error::New("simulator: reversal is not simulated"))};
}

payment::AuthResult Terminal::Status(const base::Context&, const std::string& process_id) {
  std::lock_guard lock(mu_);
  auto it = charges_.find(process_id);
  // Plain declines and unreachable attempts were never filed, so they have no id to ask about.
  if (it == charges_.end()) {
    return {.auth = {}, .status = base::Fail(base::Errorf("simulator: unknown processID %q", process_id))};
  }
  return {.auth = it->second, .status = base::Ok()};
}

}  // namespace simulator
