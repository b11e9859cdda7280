// An in-memory payment terminal for tests. Purchases and refunds are approved unless a test
// queues another answer; every answer is kept under its process id so that Status can tell it
// later, and Status answers set by the test take precedence. Every purchase, refund and status
// query is recorded.
// Safe from any thread: one mutex guards the state; the purchase hook and the stage callback
// run without it held.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/time.h"
#include "core/payment/payment.h"

namespace testsupport {

class FakeTerminal : public payment::Terminal, public payment::HealthProbe {
 public:
  // Card then QR, the customer chooses on the terminal, partial refunds, acquirer "fake".
  static payment::Capabilities DefaultCapabilities();

  explicit FakeTerminal(base::Clock clock, payment::Capabilities capabilities = DefaultCapabilities());

  // The next Purchase (after its Validate and stages) gives this answer instead of approving.
  // An answer with a process id is also kept for Status.
  void QueuePurchase(payment::AuthResult result);
  // The next Refund gives this answer instead of approving.
  void QueueRefund(payment::AuthResult result);
  // What Status gives for process_id from now on.
  void SetStatus(const std::string& process_id, payment::AuthResult result);
  // What Healthy gives (Ok at first).
  void SetHealth(base::Status status);
  // Called inside Purchase after the stages and before the answer, without the lock held: lets
  // a test act while a payment is in flight.
  void SetPurchaseHook(std::function<void(const payment::PurchaseRequest&)> hook);

  // The requests received so far, in order (purchases without their stage callback).
  std::vector<payment::PurchaseRequest> Purchases() const;
  std::vector<payment::RefundRequest> Refunds() const;
  std::vector<std::string> StatusQueries() const;

  payment::Capabilities Capabilities() const override;
  // Totals of the approved purchases and refunds so far.
  base::Result<payment::Totals> DayClose(const base::Context& ctx) override;
  // Validate, then "dialling" and "waiting"; a context already done fails wrapping
  // ErrTerminalUnreachable(). Default answer: approved for the amount, process id "fake-<n>",
  // RRN "rrn-<n>", the request's method (card when none).
  payment::AuthResult Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) override;
  // Default answer: approved for the amount, process id "fake-refund-<n>", RRN "refund-rrn-<n>".
  payment::AuthResult Refund(const base::Context& ctx, const payment::RefundRequest& request) override;
  // Refused: "fake terminal: reversal is not supported".
  payment::AuthResult Reverse(const base::Context& ctx, const payment::ReverseRequest& request) override;
  // The answer set for the id, else the one kept from a purchase or refund (an unknown outcome
  // wrapping ErrIndeterminate()), else "fake terminal: unknown process id %q".
  payment::AuthResult Status(const base::Context& ctx, const std::string& process_id) override;
  base::Status Healthy(const base::Context& ctx) override;

 private:
  base::Clock clock_;
  payment::Capabilities capabilities_;
  mutable std::mutex mu_;
  std::deque<payment::AuthResult> purchase_queue_;
  std::deque<payment::AuthResult> refund_queue_;
  std::map<std::string, payment::AuthResult> status_;  // set by the test
  std::map<std::string, payment::Auth> known_;         // answers given, by process id
  base::Status health_;
  std::function<void(const payment::PurchaseRequest&)> hook_;
  std::vector<payment::PurchaseRequest> purchases_;
  std::vector<payment::RefundRequest> refunds_;
  std::vector<std::string> status_queries_;
  int64_t sequence_ = 0;
  payment::Totals totals_;
};

}  // namespace testsupport
