/*
 * Gives the payment records their checks and wording, and holds the errors that tell kinds of
 * failure apart. Each error lives in a function-local static, so repeated calls return the same
 * object and it can be matched by identity. The checks stop at the first problem, which makes
 * their order part of what a caller sees.
 */
#include "core/payment/payment.h"

#include "core/base/format.h"

namespace payment {

const base::Error& ErrTerminalUnreachable() {
  static const base::Error err = base::Error::New("payment: terminal unreachable");
  return err;
}
const base::Error& ErrTerminalBusy() {
  static const base::Error err = base::Error::New("payment: the terminal is busy with another operation");
  return err;
}
const base::Error& ErrPaymentsBlocked() {
  static const base::Error err = base::Error::New("payment: payments are blocked on this terminal");
  return err;
}
const base::Error& ErrIndeterminate() {
  static const base::Error err = base::Error::New("payment: outcome indeterminate, resolve via Status");
  return err;
}

std::string String(Method method) {
  switch (method) {
    case Method::kCard:
      return "card";
    case Method::kQR:
      return "qr";
    // kNone lands here too and reads "method(0)".
    default:
      return base::Sprintf("method(%d)", static_cast<int32_t>(method));
  }
}

std::string String(Outcome outcome) {
  switch (outcome) {
    case Outcome::kUnknown:
      return "unknown";
    case Outcome::kApproved:
      return "approved";
    case Outcome::kDeclined:
      return "declined";
    case Outcome::kCancelled:
      return "cancelled";
  }
  // Reached only by a number cast to Outcome that names no enumerator: 7 gives "outcome(7)".
  return base::Sprintf("outcome(%d)", static_cast<int32_t>(outcome));
}

bool Resolved(Outcome outcome) { return outcome != Outcome::kUnknown; }

bool Settled(Outcome outcome) { return outcome == Outcome::kApproved; }

void PurchaseRequest::Tell(const Stage& stage) const {
  // Calling an empty std::function would throw std::bad_function_call.
  if (on_stage) on_stage(stage);
}

base::Status PurchaseRequest::Validate() const {
  // The key is checked first because the later messages quote it.
  if (idempotency_key.empty()) {
    return base::Fail(
        base::Errorf("payment: purchase has no IdempotencyKey; it must be persisted before the terminal is called"));
  }
  if (amount.Tiyn() <= 0) {
    return base::Fail(base::Errorf("payment: purchase %s has non-positive amount %s", idempotency_key, amount));
  }
  if (lane_id.empty()) return base::Fail(base::Errorf("payment: purchase %s has no LaneID", idempotency_key));
  return base::Ok();
}

base::Status Auth::Validate() const {
  if (outcome == Outcome::kApproved && process_id.empty()) {
    return base::Fail(
        base::Errorf("payment: approved auth has no ProcessID; it could never be reversed or reconciled"));
  }
  if (outcome == Outcome::kApproved && amount.Tiyn() <= 0) {
    return base::Fail(base::Errorf("payment: approved auth has non-positive amount %s", amount));
  }
  // The amount is not checked for an unknown outcome, so 0 passes; what counts is the handle for
  // Status.
  if (outcome == Outcome::kUnknown && process_id.empty()) {
    return base::Fail(base::Errorf("payment: indeterminate auth has no ProcessID; the outcome can never be resolved"));
  }
  return base::Ok();
}

bool Auth::NeedsResolution() const { return outcome == Outcome::kUnknown; }

// Returns a reference into this Auth, so it must not be kept longer than the record. With neither
// number set it refers to an empty string.
const std::string& Auth::TransactionID() const { return order_number.empty() ? rrn : order_number; }

}  // namespace payment
