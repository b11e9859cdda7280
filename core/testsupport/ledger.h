// An in-memory sales ledger for tests, keeping sales and refunds the way the database does:
// a recorded sale replaces one with the same fiscal id, a begun refund is stored "pending",
// finishing one updates it by request id, and sales are read back with their refunds, earliest
// started first. A test
// can make the next call of an operation fail.
// Safe from any thread: one mutex guards the state.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/sales/sales.h"

namespace testsupport {

class FakeLedger : public sales::Ledger {
 public:
  enum class Op { kBeginRefund, kFinishRefund, kRecentSales, kRecordSale, kSale, kShiftTotals, kUnfinishedRefunds };

  // The next call of op fails with err and changes nothing.
  void QueueError(Op op, base::Error err);

  // Every sale as recorded (without refunds), in order of first recording.
  std::vector<sales::Sale> Sales() const;
  // Every refund as stored, in order of beginning.
  std::vector<sales::Refund> Refunds() const;

  // Refuses a request id already begun: "fake ledger: refund %s already exists".
  base::Status BeginRefund(const sales::Refund& refund) override;
  // Refuses an unknown request id: "fake ledger: no refund %s".
  base::Status FinishRefund(const sales::Refund& refund) override;
  // Newest issued first (later recording first on a tie); n of 0 or less gives them all.
  base::Result<std::vector<sales::Sale>> RecentSales(int n) override;
  base::Status RecordSale(const sales::Sale& sale) override;
  base::Result<std::optional<sales::Sale>> Sale(const std::string& fiscal_id) override;
  // The shift's sales, their payments by kind, and the "done" refunds of those sales.
  base::Result<sales::Totals> ShiftTotals(const std::string& shift_id) override;
  // The "pending" refunds, earliest started first.
  base::Result<std::vector<sales::Refund>> UnfinishedRefunds() override;

 private:
  base::Status TakeErrorLocked(Op op);
  sales::Sale WithRefundsLocked(const sales::Sale& sale) const;

  mutable std::mutex mu_;
  std::map<Op, std::deque<base::Error>> errors_;
  std::vector<sales::Sale> sales_;
  std::vector<sales::Refund> refunds_;
};

}  // namespace testsupport
