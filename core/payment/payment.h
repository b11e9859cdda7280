// What the lane expects of a card or QR payment terminal: the Terminal interface, its request
// and answer records with their checks, and the four shared errors by which a caller tells the
// kinds of failure apart (matched by identity through wrapping with base::Is). No terminal
// logic lives here; the terminal clients, the simulator and the refusing terminal implement it.
//
// The records are plain values, safe to copy between threads. Implementations of Terminal may
// be called from several threads at once (a purchase and a health probe) and guard their own
// state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/money/money.h"

namespace payment {

// How the customer pays. kNone: no method given.
enum class Method : int32_t { kNone = 0, kCard = 1, kQR = 2 };
// "card", "qr"; "method(%d)" for any other value.
std::string String(Method method);

// The result of a terminal operation.
enum class Outcome : int32_t {
  kUnknown = 0,  // indeterminate: nobody knows yet whether money moved
  kApproved = 1,
  kDeclined = 2,
  kCancelled = 3,
};
// "unknown", "approved", "declined", "cancelled"; "outcome(%d)" for any other value.
std::string String(Outcome outcome);
// True for every outcome but kUnknown: the outcome is known.
bool Resolved(Outcome outcome);
// True for kApproved alone: money was taken.
bool Settled(Outcome outcome);

// Progress of a purchase shown on the customer screen.
using Stage = std::string;
inline constexpr char kStageDialling[] = "dialling";    // contacting the terminal
inline constexpr char kStageWaiting[] = "waiting";      // waiting for the customer's card or QR scan
inline constexpr char kStageApproving[] = "approving";  // the terminal is obtaining approval

// A payment to take.
struct PurchaseRequest {
  std::string idempotency_key{};  // the payment intent's key, journalled before the terminal is called
  money::Amount amount{};         // tiyn; positive
  payment::Method method = Method::kNone;
  std::string lane_id{};
  std::string receipt_hint{};                    // shown or printed with the slip; the lane passes the transaction id
  std::function<void(const Stage&)> on_stage{};  // optional; receives the stages as they happen

  // Calls on_stage with stage when it is set; does nothing otherwise. Implementations report
  // stages only through it.
  void Tell(const Stage& stage) const;
  // The first problem of: no idempotency key, an amount of 0 or less, no lane id. The method
  // is not checked. Messages begin "payment: ".
  base::Status Validate() const;
};

// Money to return from an earlier sale.
struct RefundRequest {
  std::string idempotency_key{};           // the refund's own key
  std::string transaction_id{};            // the sale's QR order number when it has one, else its RRN
  payment::Method method = Method::kNone;  // method of the sale's payment
  money::Amount amount{};

  bool operator==(const RefundRequest&) const = default;
};

// A reversal of an earlier operation; nothing in the system asks for one.
struct ReverseRequest {
  std::string idempotency_key{};
  std::string process_id{};
  money::Amount amount{};
  std::string reason{};

  bool operator==(const ReverseRequest&) const = default;
};

// A terminal's answer.
struct Auth {
  payment::Outcome outcome = Outcome::kUnknown;
  std::string process_id{};  // the terminal's id of the operation; the handle for Status
  money::Amount amount{};
  payment::Method method = Method::kNone;  // method actually used
  std::string rrn{};                       // retrieval reference number of a card operation
  std::string auth_code{};
  std::string order_number{};  // order number of a QR payment
  std::string card_mask{};
  std::string card_brand{};
  std::string decline_code{};
  std::string decline_reason{};
  base::Time at{};  // when the answer was obtained
  std::vector<std::string> slip_lines{};

  // The first problem of an answer: approved without a process id, approved with an amount of
  // 0 or less, unknown without a process id. Declined and cancelled answers always pass.
  base::Status Validate() const;
  // True while the outcome is unknown: Status must be asked with the process id.
  bool NeedsResolution() const;
  // The acquirer's reference by which the operation is refunded: the QR order number when
  // there is one, else the RRN.
  const std::string& TransactionID() const;

  bool operator==(const Auth&) const = default;
};

// What a terminal can do, asked without contacting it.
struct Capabilities {
  std::string acquirer{};           // name of the acquirer or terminal kind
  std::vector<Method> methods{};    // in the order pay buttons show them
  base::Duration status_window{0};  // how long Status can still tell an outcome; 0 not stated
  bool supports_reverse = false;
  bool supports_day_close = false;
  bool supports_partial_refund = false;
  bool prints_own_slip = false;
  bool supports_installments = false;
  bool customer_chooses_method = false;  // the customer picks card or QR on the terminal

  bool operator==(const Capabilities&) const = default;
};

// The result of a day close.
struct Totals {
  std::string business_day{};
  base::Time closed_at{};
  int64_t sales_count = 0;
  money::Amount sales_total{};
  int64_t refund_count = 0;
  money::Amount refund_total{};
  int64_t reversal_count = 0;
  std::map<Method, money::Amount> by_method{};

  bool operator==(const Totals&) const = default;
};

// What Purchase, Refund, Reverse and Status give: the answer and, apart from it, the call's
// error. Both matter at once: an error wrapping ErrIndeterminate() comes with an answer that
// carries the process id when one was obtained.
struct AuthResult {
  payment::Auth auth{};
  base::Status status{};  // Ok, or the error

  bool ok() const { return status.has_value(); }
};

// The terminal did not answer or refused to start; no money moved.
const base::Error& ErrTerminalUnreachable();  // "payment: terminal unreachable"
// The terminal is serving another operation; no money moved.
const base::Error& ErrTerminalBusy();  // "payment: the terminal is busy with another operation"
// The terminal refuses payments; no money moved.
const base::Error& ErrPaymentsBlocked();  // "payment: payments are blocked on this terminal"
// The operation may or may not have happened; ask Status with the process id.
const base::Error& ErrIndeterminate();  // "payment: outcome indeterminate, resolve via Status"

// A card or QR payment terminal. Every operation but Capabilities takes a context whose
// deadline bounds the call.
class Terminal {
 public:
  virtual ~Terminal() = default;

  // What the terminal can do. Never fails; does not contact the terminal.
  virtual payment::Capabilities Capabilities() const = 0;
  // Closes the terminal's business day. Nothing in the system calls it; it may be refused.
  virtual base::Result<Totals> DayClose(const base::Context& ctx) = 0;
  // Takes a payment and waits for its outcome. Applies Validate of the request first and
  // returns its error with an empty answer without contacting the terminal. Reports stages
  // through Tell. Gives an approved, declined or cancelled answer with no error; or an error
  // wrapping ErrIndeterminate() with the process id when one was obtained; or an error saying
  // the operation did not start (wrapping ErrTerminalUnreachable(), ErrTerminalBusy() or
  // ErrPaymentsBlocked() where one applies) with no outcome and no process id.
  virtual AuthResult Purchase(const base::Context& ctx, const PurchaseRequest& request) = 0;
  // Returns money of an earlier sale: approved means it went back; an error wrapping
  // ErrIndeterminate() means nobody knows yet; any other error or outcome means it did not.
  virtual AuthResult Refund(const base::Context& ctx, const RefundRequest& request) = 0;
  // Reverses an earlier operation. Nothing in the system calls it; it may be refused.
  virtual AuthResult Reverse(const base::Context& ctx, const ReverseRequest& request) = 0;
  // The outcome of an earlier operation as the terminal now knows it; an error wrapping
  // ErrIndeterminate() while it is undecided, another error when the terminal cannot tell.
  virtual AuthResult Status(const base::Context& ctx, const std::string& process_id) = 0;
};

// The optional health probe a terminal client may offer beside Terminal; the lane's terminal
// monitor looks for it at run time and relies only on error versus success.
class HealthProbe {
 public:
  virtual ~HealthProbe() = default;
  // Asks the terminal something cheap; Ok when it answered.
  virtual base::Status Healthy(const base::Context& ctx) = 0;
};

}  // namespace payment
