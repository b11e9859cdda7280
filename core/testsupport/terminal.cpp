/*
 * Answers payment calls from memory. A purchase or refund is recorded, takes the front of its
 * queue or a made-up approval, is remembered by process id, and joins the running totals once
 * settled. Status looks at the answers set by the test before the remembered ones, and DayClose
 * hands out the totals and starts them again. One mutex covers the queues, maps, records and
 * totals, and Purchase releases it midway for its callbacks.
 */
#include "core/testsupport/terminal.h"

#include <utility>

#include "core/base/format.h"

namespace testsupport {

payment::Capabilities FakeTerminal::DefaultCapabilities() {
  return payment::Capabilities{.acquirer = "fake",
                               .methods = {payment::Method::kCard, payment::Method::kQR},
                               .supports_partial_refund = true,
                               .customer_chooses_method = true};
}

FakeTerminal::FakeTerminal(base::Clock clock, payment::Capabilities capabilities)
    : clock_(std::move(clock)), capabilities_(std::move(capabilities)) {}

void FakeTerminal::QueuePurchase(payment::AuthResult result) {
  std::lock_guard lock(mu_);
  purchase_queue_.push_back(std::move(result));
}

void FakeTerminal::QueueRefund(payment::AuthResult result) {
  std::lock_guard lock(mu_);
  refund_queue_.push_back(std::move(result));
}

void FakeTerminal::SetStatus(const std::string& process_id, payment::AuthResult result) {
  std::lock_guard lock(mu_);
  status_[process_id] = std::move(result);
}

void FakeTerminal::SetHealth(base::Status status) {
  std::lock_guard lock(mu_);
  health_ = std::move(status);
}

void FakeTerminal::SetPurchaseHook(std::function<void(const payment::PurchaseRequest&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<payment::PurchaseRequest> FakeTerminal::Purchases() const {
  std::lock_guard lock(mu_);
  return purchases_;
}

std::vector<payment::RefundRequest> FakeTerminal::Refunds() const {
  std::lock_guard lock(mu_);
  return refunds_;
}

std::vector<std::string> FakeTerminal::StatusQueries() const {
  std::lock_guard lock(mu_);
  return status_queries_;
}

payment::Capabilities FakeTerminal::Capabilities() const { return capabilities_; }

base::Result<payment::Totals> FakeTerminal::DayClose(const base::Context& ctx) {
  // Returns before the totals are touched, so a cancelled close loses nothing and a later one
  // still reports them.
  if (base::Status s = ctx.Err(); !s) return base::Fail(base::Errorf("fake terminal: %w", s.error()));
  std::lock_guard lock(mu_);
  payment::Totals out = totals_;
  // The clock runs with the lock held, here and in the default answers, so it must not call back
  // into this terminal: mu_ is not recursive.
  out.closed_at = clock_();
  totals_ = payment::Totals{};
  return out;
}

payment::AuthResult FakeTerminal::Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) {
  // An invalid request leaves no trace: it is not recorded, reports no stage and uses up no queued
  // answer.
  if (base::Status s = request.Validate(); !s) return {.auth = {}, .status = s};
  std::function<void(const payment::PurchaseRequest&)> hook;
  {
    std::lock_guard lock(mu_);
    payment::PurchaseRequest recorded = request;
    // The callback may refer to the caller's locals, which can be gone by the time a test reads
    // Purchases().
    recorded.on_stage = nullptr;
    purchases_.push_back(std::move(recorded));
    // Copied under the lock and called after it is released, so SetPurchaseHook may run meanwhile
    // without changing the hook in use.
    hook = hook_;
  }
  // By now the request is recorded, but a queued answer stays in place for the next purchase.
  if (base::Status s = ctx.Err(); !s) {
    return {.auth = {.amount = request.amount, .at = clock_()},
            .status = base::Fail(base::Errorf("fake terminal: %w: %w", payment::ErrTerminalUnreachable(), s.error()))};
  }
  request.Tell(payment::kStageDialling);
  request.Tell(payment::kStageWaiting);
  if (hook) hook(request);

  // Purchases running together take queued answers in the order they reach this lock, which can
  // differ from their order in purchases_.
  std::lock_guard lock(mu_);
  payment::AuthResult result;
  if (!purchase_queue_.empty()) {
    result = std::move(purchase_queue_.front());
    purchase_queue_.pop_front();
  } else {
    // Refund shares this counter: a default purchase followed by a default refund gives fake-1 and
    // fake-refund-2. Queued answers do not advance it.
    int64_t n = ++sequence_;
    result.auth =
        payment::Auth{.outcome = payment::Outcome::kApproved,
                      .process_id = base::Sprintf("fake-%d", n),
                      .amount = request.amount,
                      .method = request.method == payment::Method::kNone ? payment::Method::kCard : request.method,
                      .rrn = base::Sprintf("rrn-%d", n),
                      .auth_code = base::Sprintf("A%d", n),
                      .card_mask = "4400****0000",
                      .at = clock_()};
  }
  // Kept even when the status is an error, so an indeterminate purchase can be asked about later.
  // A repeated id replaces the earlier entry.
  if (!result.auth.process_id.empty()) known_[result.auth.process_id] = result.auth;
  if (result.ok() && payment::Settled(result.auth.outcome)) {
    ++totals_.sales_count;
    totals_.sales_total += result.auth.amount;
    totals_.by_method[result.auth.method] += result.auth.amount;
  }
  return result;
}

payment::AuthResult FakeTerminal::Refund(const base::Context& ctx, const payment::RefundRequest& request) {
  std::lock_guard lock(mu_);
  // Recorded before the context check and without validation, so cancelled refunds show up in
  // Refunds() too.
  refunds_.push_back(request);
  if (base::Status s = ctx.Err(); !s) {
    return {.auth = {},
            .status = base::Fail(base::Errorf("fake terminal: %w: %w", payment::ErrTerminalUnreachable(), s.error()))};
  }
  payment::AuthResult result;
  if (!refund_queue_.empty()) {
    result = std::move(refund_queue_.front());
    refund_queue_.pop_front();
  } else {
    int64_t n = ++sequence_;
    result.auth = payment::Auth{.outcome = payment::Outcome::kApproved,
                                .process_id = base::Sprintf("fake-refund-%d", n),
                                .amount = request.amount,
                                .method = request.method,
                                .rrn = base::Sprintf("refund-rrn-%d", n),
                                .at = clock_()};
  }
  if (!result.auth.process_id.empty()) known_[result.auth.process_id] = result.auth;
  if (result.ok() && payment::Settled(result.auth.outcome)) {
    ++totals_.refund_count;
    totals_.refund_total += result.auth.amount;
  }
  return result;
}

payment::AuthResult FakeTerminal::Reverse(const base::Context&, const payment::ReverseRequest&) {
  return {.auth = {}, .status = base::Fail(base::Errorf("fake terminal: reversal is not supported"))};
}

payment::AuthResult FakeTerminal::Status(const base::Context& ctx, const std::string& process_id) {
  std::lock_guard lock(mu_);
  status_queries_.push_back(process_id);
  if (base::Status s = ctx.Err(); !s) {
    return {.auth = {},
            .status = base::Fail(base::Errorf("fake terminal: %w: %w", payment::ErrTerminalUnreachable(), s.error()))};
  }
  // Returned exactly as the test set it; the check for an open outcome below applies just to
  // remembered answers.
  if (auto it = status_.find(process_id); it != status_.end()) return it->second;
  if (auto it = known_.find(process_id); it != known_.end()) {
    // Only the auth was remembered, so the status is rebuilt from the outcome: a resolved one
    // comes back without an error, even if its queued answer carried one.
    payment::AuthResult result{.auth = it->second, .status = {}};
    if (!payment::Resolved(result.auth.outcome)) {
      result.status =
          base::Fail(base::Errorf("fake terminal: %w: %s is still open", payment::ErrIndeterminate(), process_id));
    }
    return result;
  }
  return {.auth = {}, .status = base::Fail(base::Errorf("fake terminal: unknown process id %q", process_id))};
}

base::Status FakeTerminal::Healthy(const base::Context& ctx) {
  // A cancelled context wins over whatever SetHealth stored.
  if (base::Status s = ctx.Err(); !s) return base::Fail(base::Errorf("fake terminal: %w", s.error()));
  std::lock_guard lock(mu_);
  return health_;
}

}  // namespace testsupport
