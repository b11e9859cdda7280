// The mirrored sales ledger: every sale and refund kept in this lane's own ledger and on the
// shop server, so that the shop sees all receipts of all lanes and any lane can refund a receipt
// of another. A write the shop server does not take waits in the outbox and is sent again by
// Drain, in the order it was queued; Recover queues the recent local receipts the shop server
// lacks.
//
// Safe from any thread: the ledger keeps no state of its own (the outbox is its memory); the
// local ledger, the outbox and the client lock for themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/hub/outbox.h"
#include "core/sales/sales.h"

namespace hub {

class Ledger : public sales::Ledger {
 public:
  // remote is the shop server's side (the shop server client in the lane).
  Ledger(std::shared_ptr<sales::Ledger> local, std::shared_ptr<Outbox> outbox, std::shared_ptr<sales::Ledger> remote,
         std::shared_ptr<base::Logger> log);

  // Local first, then the shop server; what the shop server does not take is queued, and only
  // a local failure is returned.
  base::Status RecordSale(const sales::Sale& sale) override;
  base::Status FinishRefund(const sales::Refund& refund) override;
  // The shop server first; the local ledger only when the shop server took it.
  base::Status BeginRefund(const sales::Refund& refund) override;
  // The shop server's answers; a sale this lane recorded keeps its register and its offline flag
  // when the shop server's answer lacks them.
  base::Result<std::optional<sales::Sale>> Sale(const std::string& fiscal_id) override;
  base::Result<std::vector<sales::Sale>> RecentSales(int n) override;
  base::Result<sales::Totals> ShiftTotals(const std::string& shift_id) override;
  // The local ledger's.
  base::Result<std::vector<sales::Refund>> UnfinishedRefunds() override;

  // The number of queued records and the time of the oldest (0 and the zero time when the
  // outbox cannot be read).
  std::pair<int64_t, base::Time> Queued();

  // Sends up to 100 queued records in queue order: stops at the first the shop server does not
  // take, drops (with an error line) those that can never be sent.
  void Drain();

  // Queues the local sales issued at or after since (of the 500 most recent) that the shop
  // server reports missing, then drains. Gives up after budget in all: what is left is compared
  // at the next start. An error when the comparison could not be made or a record could not be
  // queued.
  base::Status Recover(const base::Time& since, base::Duration budget = std::chrono::seconds(60));

  // Tests: the clock Recover measures its budget on.
  void SetSteadyClock(std::function<std::chrono::steady_clock::time_point()> now) { steady_ = std::move(now); }

 private:
  void Queue(const std::string& kind, const std::string& ref, base::Result<std::string> payload,
             const base::Error& cause);
  base::Status Send(const OutboxItem& item);

  std::shared_ptr<sales::Ledger> local_;
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<sales::Ledger> remote_;
  std::shared_ptr<base::Logger> log_;
  std::function<std::chrono::steady_clock::time_point()> steady_ = [] { return std::chrono::steady_clock::now(); };
};

}  // namespace hub
