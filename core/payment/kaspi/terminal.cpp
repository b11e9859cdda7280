/*
 * Runs card and QR payments and refunds on a Smart POS terminal through Client. Purchase and
 * Refund check the request, start a process on the terminal and pass its processId to Wait, which
 * calls Status once a period until there is a definite outcome, a refusal, or an end to the
 * context or ceiling. Status maps the terminal's words to an outcome and sends "unknown" on to
 * Actualize at a limited rate. ErrIndeterminate marks a result that is still open: Wait keeps
 * polling on it, and a caller who receives it can resolve it later through Status with the
 * processId. Calls from several threads share the actualize times, under mu_, and the flag that
 * deviceinfo was asked.
 */
#include <algorithm>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/payment/kaspi/decode.h"
#include "core/payment/kaspi/kaspi.h"

namespace kaspi {

using payment::Auth;
using payment::AuthResult;
using payment::Outcome;

namespace {

constexpr auto kDefaultPoll = std::chrono::seconds(1);
constexpr auto kDefaultActualize = std::chrono::seconds(10);
constexpr auto kDefaultRefundCeiling = std::chrono::seconds(300);

// An error still travels with an Auth, so the caller keeps the amount, time and processId known at
// the moment of failure.
AuthResult Result(Auth auth, base::Error err) { return AuthResult{std::move(auth), base::Fail(std::move(err))}; }
AuthResult Result(Auth auth) { return AuthResult{std::move(auth), base::Ok()}; }

// What a failed payment or refund start means for the lane.
base::Error StartError(const base::Error& err) {
  // An error without a code, such as HTTP 503 or a refused connection, counts as unreachable, the
  // same as code 108. The cause is added with %s, not %w, so its text survives but CodeOf no
  // longer finds a code in the result. Other codes, such as 105, pass through unchanged.
  auto [code, found] = CodeOf(err);
  if (!found || code == 108) return base::Errorf("%w: %s", payment::ErrTerminalUnreachable(), err.Message());
  if (code == 106) return base::Errorf("%w: %s", payment::ErrPaymentsBlocked(), err.Message());
  if (code == 107) return base::Errorf("%w: %s", payment::ErrTerminalBusy(), err.Message());
  return err;
}

// A sleeper returns true after a full wait and false when the context ended first, the reverse of
// WaitFor.
bool WaitOnContext(const base::Context& ctx, base::Duration d) { return !ctx.WaitFor(d); }

}  // namespace

std::shared_ptr<Terminal> Terminal::New(std::shared_ptr<Client> client, TerminalOptions options) {
  return std::shared_ptr<Terminal>(new Terminal(std::move(client), std::move(options)));
}

Terminal::Terminal(std::shared_ptr<Client> client, TerminalOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  options_.now = base::RequireClock(std::move(options_.now), "kaspi: the terminal");
  // Wait divides by the poll period, so zero must not get through; negative values take the
  // default too.
  if (options_.poll <= base::Duration::zero()) options_.poll = kDefaultPoll;
  if (options_.actualize <= base::Duration::zero()) options_.actualize = kDefaultActualize;
  if (options_.refund_ceiling <= base::Duration::zero()) options_.refund_ceiling = kDefaultRefundCeiling;
  if (!options_.sleep) options_.sleep = WaitOnContext;
}

base::Time Terminal::Now() const { return options_.now(); }

payment::Capabilities Terminal::Capabilities() const {
  payment::Capabilities c;
  c.acquirer = "kaspi";
  c.methods = {payment::Method::kCard, payment::Method::kQR};
  c.status_window = base::hours(24);
  c.supports_partial_refund = true;
  // The same option goes out as owncheque with each payment and refund, so what is announced here
  // and what the terminal is told stay in step.
  c.prints_own_slip = !options_.own_cheque;
  c.customer_chooses_method = true;
  return c;
}

base::Result<payment::Totals> Terminal::DayClose(const base::Context&) {
  return base::Fail(base::Error::New("kaspi: the terminal has no day close"));
}

// Fails without contacting the terminal; Capabilities leaves supports_reverse unset to match.
AuthResult Terminal::Reverse(const base::Context&, const payment::ReverseRequest&) {
  return Result(Auth{}, base::Error::New("kaspi: the terminal has no reversal"));
}

base::Status Terminal::Healthy(const base::Context& ctx) {
  // Uses deviceinfo because it starts no process and moves no money.
  auto info = client_->Device(ctx);
  if (!info) return base::Fail(info.error());
  return base::Ok();
}

AuthResult Terminal::Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) {
  if (auto st = request.Validate(); !st) return Result(Auth{}, st.error());
  // 150000 tiyn becomes 1500 tenge, while 150050 is refused. This comes before the call, so a
  // refused amount starts nothing on the terminal.
  auto tenge = Tenge(request.amount);
  if (!tenge) return Result(Auth{}, tenge.error());
  request.Tell(payment::kStageDialling);
  StatusReply started;
  auto st = client_->Call(ctx, "payment",
                          {{"amount", std::to_string(*tenge)}, {"owncheque", options_.own_cheque ? "true" : "false"}},
                          [&](const base::json::value& data) { return DecodeStatusReply(data, started); });
  Auth unknown;
  unknown.amount = request.amount;
  unknown.at = Now();
  if (!st) return Result(unknown, StartError(st.error()));
  // Without a processId there is nothing for Wait to ask about.
  if (started.process_id.empty()) {
    return Result(unknown, base::Error::New("kaspi: the terminal started a payment without a processId"));
  }
  request.Tell(payment::kStageWaiting);
  unknown.process_id = started.process_id;
  unknown.at = Now();
  // A purchase has no ceiling: while the terminal keeps saying "wait", the context alone ends it.
  return Wait(ctx, unknown, std::nullopt);
}

AuthResult Terminal::Refund(const base::Context& ctx, const payment::RefundRequest& request) {
  if (request.idempotency_key.empty()) return Result(Auth{}, base::Error::New("kaspi: refund has no idempotency key"));
  if (request.transaction_id.empty()) {
    return Result(Auth{}, base::Error::New("kaspi: refund needs the sale's transaction id — the order number for a QR "
                                           "payment, the RRN for a card"));
  }
  auto tenge = Tenge(request.amount);
  if (!tenge) return Result(Auth{}, tenge.error());
  StatusReply started;
  auto st = client_->Call(ctx, "refund",
                          {{"amount", std::to_string(*tenge)},
                           {"method", request.method == payment::Method::kQR ? "qr" : "card"},
                           {"owncheque", options_.own_cheque ? "true" : "false"},
                           {"transactionId", request.transaction_id}},
                          [&](const base::json::value& data) { return DecodeStatusReply(data, started); });
  Auth unknown;
  unknown.amount = request.amount;
  unknown.at = Now();
  if (!st) return Result(unknown, StartError(st.error()));
  // Set after a successful start, so a refund that failed to start reports no method.
  unknown.method = request.method;
  if (started.process_id.empty()) {
    return Result(unknown, base::Error::New("kaspi: the terminal started a refund without a processId"));
  }
  unknown.process_id = started.process_id;
  unknown.at = Now();
  // Refunds run under the lane's lock: without a deadline of the caller's, they end on their own.
  std::optional<base::Time> ceiling;
  if (!ctx.Deadline()) ceiling = Now().Add(options_.refund_ceiling);
  return Wait(ctx, unknown, ceiling);
}

// Results leave here with the processId of the start, and with its amount when the terminal gave
// none or one that could not be read.
AuthResult Terminal::Wait(const base::Context& ctx, Auth start, std::optional<base::Time> ceiling) {
  auto stopped = [&](const base::Error& why) {
    return Result(start,
                  base::Errorf("%w: stopped waiting for %s: %w", payment::ErrIndeterminate(), start.process_id, why));
  };
  // A ticker of the poll period counted from the start: the first query one period after it, a
  // query never started while the previous one runs, and ticks that fall due meanwhile dropped.
  const base::Duration period = options_.poll;
  base::Time next = Now().Add(period);
  while (true) {
    // Never longer than a period, so that a clock set back does not stall the wait.
    base::Duration d = std::clamp(next.Sub(Now()), base::Duration::zero(), period);
    if (!options_.sleep(ctx, d)) {
      // A sleeper may stop while the context is still live; that counts as cancelled.
      auto err = ctx.Err();
      return stopped(err ? base::ErrCanceled() : err.error());
    }
    // The context can end just as a full wait does, and no query should follow it.
    if (auto err = ctx.Err(); !err) return stopped(err.error());
    // Checked before the query: with a 1 s period and a 300 s ceiling, queries run at 1 to 299 s
    // and the wait ends at 300 s without another.
    if (ceiling && !Now().Before(*ceiling)) return stopped(base::ErrDeadlineExceeded());
    AuthResult got = Status(ctx, start.process_id);
    if (!got.ok()) {
      // Failed queries and unresolved answers are indeterminate and get another try. Any other
      // error, such as refusal 101, is final.
      if (!base::Is(got.status.error(), payment::ErrIndeterminate())) {
        got.auth.process_id = start.process_id;
        if (got.auth.amount.IsZero()) got.auth.amount = start.amount;
        return got;
      }
    } else if (got.auth.outcome != Outcome::kUnknown) {
      if (got.auth.amount.IsZero()) got.auth.amount = start.amount;
      return got;
    }
    next = next.Add(period);
    // Moves to the first tick after now and keeps the rhythm. With a period of 1 s, next at 11 s
    // and now at 13.5 s, the division gives 2, so 3 periods are added and next is 14 s. A tick due
    // exactly now is dropped too.
    if (base::Time now = Now(); !next.After(now)) next = next.Add(period * (now.Sub(next) / period + 1));
  }
}

// The check and the new time share one lock, so two threads cannot both pass for one process. A
// refused attempt leaves the time alone: with 10 s, calls at 0, 5 and 10 s give yes, no, yes. The
// time is noted before the request is sent, so a failed actualize uses up its turn as well.
bool Terminal::ActualizeAllowed(const std::string& process_id) {
  std::lock_guard lock(mu_);
  base::Time now = Now();
  auto it = actualized_.find(process_id);
  if (it != actualized_.end() && now.Sub(it->second) < options_.actualize) return false;
  actualized_[process_id] = now;
  return true;
}

void Terminal::LearnTerminalIDOnce(const base::Context& ctx) {
  // exchange lets a single caller through even when threads race, and the flag stays set after a
  // failure, so Status does not ask for deviceinfo again.
  if (!client_->TerminalID().empty() || asked_device_.exchange(true)) return;
  (void)client_->Device(ctx);  // a failure leaves the header out, as before
}

AuthResult Terminal::Status(const base::Context& ctx, const std::string& process_id) {
  if (process_id.empty()) return Result(Auth{}, base::Error::New("kaspi: Status needs a processId"));
  // The terminal wants its id with a status query; deviceinfo names it when nothing else has.
  LearnTerminalIDOnce(ctx);
  StatusReply reply;
  auto st = client_->Call(ctx, "status", {{"processId", process_id}},
                          [&](const base::json::value& data) { return DecodeStatusReply(data, reply); });
  if (!st) {
    Auth unknown;
    unknown.process_id = process_id;
    unknown.at = Now();
    // Code 101 is returned unwrapped, which makes Wait stop; other failures say nothing about the
    // payment and become indeterminate.
    if (IsCode(st.error(), 101)) return Result(unknown, st.error());
    return Result(unknown, base::Errorf("%w: %s", payment::ErrIndeterminate(), st.error().Message()));
  }
  // The words are compared exactly, so "Success" is not an approval and falls through to the last
  // return.
  if (reply.status == "success") return Result(AuthOf(reply, Outcome::kApproved, process_id, Now()));
  if (reply.status == "fail") return Result(AuthOf(reply, Outcome::kDeclined, process_id, Now()));
  Auth unknown = AuthOf(reply, Outcome::kUnknown, process_id, Now());
  if (reply.status == "wait") {
    return Result(unknown, base::Errorf("%w: still waiting (%s)", payment::ErrIndeterminate(), reply.sub_status));
  }
  if (reply.status == "unknown") {
    // Passes on the Auth already read from the status reply, so that a failed actualize still
    // returns it.
    if (ActualizeAllowed(process_id)) return Actualize(ctx, process_id, unknown);
    return Result(unknown,
                  base::Errorf("%w: waiting to ask again (%s)", payment::ErrIndeterminate(), reply.sub_status));
  }
  return Result(unknown, base::Errorf("%w: the terminal said %q", payment::ErrIndeterminate(), reply.status));
}

AuthResult Terminal::Actualize(const base::Context& ctx, const std::string& process_id, const Auth& unknown) {
  StatusReply reply;
  auto st = client_->Call(ctx, "actualize", {{"processId", process_id}},
                          [&](const base::json::value& data) { return DecodeStatusReply(data, reply); });
  if (!st) return Result(unknown, base::Errorf("%w: %s", payment::ErrIndeterminate(), st.error().Message()));
  if (reply.status == "fail") {
    // A cancelled outcome is told apart here alone, by the sub-status in any letter case; a "fail"
    // straight from status counts as declined.
    Outcome outcome = base::EqualFold(reply.sub_status, "ProcessCancelled") ? Outcome::kCancelled : Outcome::kDeclined;
    return Result(AuthOf(reply, outcome, process_id, Now()));
  }
  if (reply.status == "success") return Result(AuthOf(reply, Outcome::kApproved, process_id, Now()));
  return Result(AuthOf(reply, Outcome::kUnknown, process_id, Now()),
                base::Errorf("%w: not resolved yet (%s)", payment::ErrIndeterminate(), reply.sub_status));
}

}  // namespace kaspi
