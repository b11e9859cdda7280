// In-memory stand-ins for a payment terminal and a fiscal register, used by a lane that has no
// usable terminal or no fiscal data operator configured. Both keep the real contracts and can
// be set to answer the ways the lane must handle: declines, an unreachable device, outcomes not
// known at once, an operator that is offline. Neither keeps anything across a restart, and
// neither looks at the context it is given.
// Safe from any thread: each holds its own mutex for the whole of every operation.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/time.h"
#include "core/fiscal/fiscal.h"
#include "core/payment/payment.h"

namespace simulator {

// How the simulated terminal answers purchases; read at each call.
enum class Behavior : int32_t {
  kApprove = 0,
  kDecline = 1,          // declined, code "51", "insufficient funds"
  kUnreachable = 2,      // payment::ErrTerminalUnreachable()
  kApprovedUnknown = 3,  // approved and kept, the caller told only the process id with ErrIndeterminate()
  kDeclinedUnknown = 4,  // declined "91" and kept, the caller told only the process id with ErrIndeterminate()
};

class Terminal : public payment::Terminal {
 public:
  // A terminal whose process ids begin with acquirer (the process gives "kaspi"); clock must not
  // be empty (base::RequireClock).
  Terminal(base::Clock clock, std::string acquirer);

  void SetBehavior(Behavior behavior);

  // Card then QR, a 24 h status window, reversal and day close offered, no partial refunds,
  // prints its own slip, no instalments, the lane chooses the method.
  payment::Capabilities Capabilities() const override;
  // Refused: "simulator: day close is not simulated".
  base::Result<payment::Totals> DayClose(const base::Context& ctx) override;
  // Validate of the request first; a repeated idempotency key of an approved purchase gets the
  // kept answer (with ErrIndeterminate() while the behaviour is kApprovedUnknown); otherwise as
  // the behaviour says. Process ids "<acquirer>-p-<n>", RRN "%012d", approval code "A%05d".
  payment::AuthResult Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) override;
  // Always approved under a new process id, with the sale's transaction id as the RRN; not
  // idempotent.
  payment::AuthResult Refund(const base::Context& ctx, const payment::RefundRequest& request) override;
  // Refused: "simulator: reversal is not simulated".
  payment::AuthResult Reverse(const base::Context& ctx, const payment::ReverseRequest& request) override;
  // The kept answer of the process id, else "simulator: unknown processID %q".
  payment::AuthResult Status(const base::Context& ctx, const std::string& process_id) override;

 private:
  std::string NewProcessIDLocked();
  payment::Auth ApproveLocked(const payment::PurchaseRequest& request);
  base::Time Now() const;

  const base::Clock now_;
  const std::string acquirer_;
  mutable std::mutex mu_;
  Behavior behavior_ = Behavior::kApprove;
  int64_t seq_ = 0;
  std::map<std::string, payment::Auth> charges_;  // every answer given, by process id
  std::map<std::string, std::string> by_key_;     // approved purchases: idempotency key to process id
};

// The simulated terminal the process builds when no configured terminal is usable.
std::shared_ptr<Terminal> NewTerminal(base::Clock clock, std::string acquirer);

// How the simulated register registers sales; read at each call.
enum class FiscalBehavior : int32_t {
  kOnline = 0,
  kOffline = 1,      // receipts issued offline and queued; the status says offline
  kUnreachable = 2,  // sales fail with fiscal::ErrKKMUnreachable(); the status says offline
};

class Fiscal : public fiscal::Fiscal {
 public:
  // clock must not be empty (base::RequireClock).
  explicit Fiscal(base::Clock clock);

  void SetBehavior(FiscalBehavior behavior);

  // The open shift whatever the request, else the next shift, whose id is its number in
  // decimal (as the operator client's), serial "SIM-0001". Never fails.
  base::Result<fiscal::Shift> OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& request) override;
  // A receipt kept under the client request id is returned as it is; else fiscal id "r-<doc>",
  // counted in the shift's refunds. No validation, no shift needed.
  base::Result<fiscal::Receipt> Refund(const base::Context& ctx, const fiscal::RefundRequest& request) override;
  // Validate first; a receipt kept under the client request id is returned as it is; then
  // ErrKKMUnreachable() when unreachable, "simulator: no shift is open" without a shift; else
  // fiscal id "f-<shift>-<doc>", offline and queued when offline, with a fiscal mark and a
  // verification link otherwise.
  base::Result<fiscal::Receipt> Sale(const base::Context& ctx, const fiscal::SaleRequest& request) override;
  // Never fails: online only with kOnline, the first time it went offline, the queued count,
  // the shift always known.
  base::Result<fiscal::Status> Status(const base::Context& ctx) override;
  // The open shift's totals; "simulator: no shift is open" without one.
  base::Result<fiscal::Report> XReport(const base::Context& ctx) override;
  // As XReport, then closes the shift and zeroes its totals; document numbers go on.
  base::Result<fiscal::Report> ZReport(const base::Context& ctx) override;

 private:
  base::Result<fiscal::Report> ReportLocked(bool closing);
  base::Time Now() const;

  const base::Clock now_;
  mutable std::mutex mu_;
  FiscalBehavior behavior_ = FiscalBehavior::kOnline;
  std::optional<fiscal::Shift> shift_;
  int64_t seq_ = 0;
  int64_t doc_no_ = 0;
  std::map<std::string, fiscal::Receipt> receipts_;  // by client request id, sales and refunds
  money::Amount sales_total_{};
  int64_t sales_count_ = 0;
  money::Amount refunds_total_{};
  int64_t refunds_count_ = 0;
  std::map<fiscal::PaymentKind, money::Amount> by_kind_;
  std::map<money::VATRate, money::Amount> by_rate_;
  base::Time offline_at_{};
  int queued_ = 0;
};

// The simulated register the process builds when no fiscal operator is configured.
std::shared_ptr<Fiscal> NewFiscal(base::Clock clock);

}  // namespace simulator
