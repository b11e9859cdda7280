// An in-memory fiscal register for tests. It opens one shift at a time (the first sale opens
// one when none is open), registers each client request id once and answers a repeat with the
// receipt it gave, keeps the shift's totals for the X and Z reports, and can be told to fail
// the next call of an operation or to work offline. Every sale and refund request is recorded.
// Safe from any thread: one mutex guards the state.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/time.h"
#include "core/fiscal/fiscal.h"

namespace testsupport {

class FakeFiscal : public fiscal::Fiscal {
 public:
  enum class Op { kOpenShift, kRefund, kSale, kStatus, kXReport, kZReport };

  explicit FakeFiscal(base::Clock clock);

  // The next call of op fails with err (after a sale's Validate, which always comes first).
  void QueueError(Op op, base::Error err);
  // Offline: Status reports offline since the moment it was set, and receipts are registered
  // without a fiscal mark. Back online: Status reports online with a zero offline time.
  void SetOffline(bool offline);

  // The sale and refund requests received so far, in order, failed ones included; a sale that
  // its own Validate refused never reached the register and is not among them.
  std::vector<fiscal::SaleRequest> SaleRequests() const;
  std::vector<fiscal::RefundRequest> RefundRequests() const;
  // The receipts registered, sales and refunds, in order.
  std::vector<fiscal::Receipt> Receipts() const;
  // The open shift, if any.
  std::optional<fiscal::Shift> OpenedShift() const;

  // Returns the open shift or opens the next one (id = its number in decimal, serial
  // "FAKE-KKM").
  base::Result<fiscal::Shift> OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& request) override;
  // Needs an open shift ("fake fiscal: no open shift"); fiscal ids "FAKE-R<n>".
  base::Result<fiscal::Receipt> Refund(const base::Context& ctx, const fiscal::RefundRequest& request) override;
  // Validate first, returned unchanged; fiscal ids "FAKE-<n>".
  base::Result<fiscal::Receipt> Sale(const base::Context& ctx, const fiscal::SaleRequest& request) override;
  base::Result<fiscal::Status> Status(const base::Context& ctx) override;
  // Needs an open shift ("fake fiscal: no open shift").
  base::Result<fiscal::Report> XReport(const base::Context& ctx) override;
  // Needs an open shift; closes it.
  base::Result<fiscal::Report> ZReport(const base::Context& ctx) override;

 private:
  base::Status TakeErrorLocked(Op op, const base::Context& ctx);
  fiscal::Shift OpenLocked(const std::string& lane_id);
  fiscal::Receipt NewReceiptLocked(const std::string& fiscal_id);
  fiscal::Report ReportLocked() const;

  base::Clock clock_;
  mutable std::mutex mu_;
  std::map<Op, std::deque<base::Error>> errors_;
  bool offline_ = false;
  base::Time offline_since_{};  // zero while online
  int offline_receipts_ = 0;
  std::optional<fiscal::Shift> shift_;
  int64_t last_shift_number_ = 0;
  int64_t doc_number_ = 0;  // within the open shift
  int64_t sequence_ = 0;
  std::map<std::string, fiscal::Receipt> by_request_;
  std::vector<fiscal::SaleRequest> sale_requests_;
  std::vector<fiscal::RefundRequest> refund_requests_;
  std::vector<fiscal::Receipt> receipts_;
  fiscal::Report totals_;  // of the open shift
};

}  // namespace testsupport
