/*
 * Announces each durable write before it is made, so that a parent process can hold or kill the
 * child at that point. The decorators describe the write to their hook, which must not be empty,
 * and then pass the call on unchanged. Announcer supplies such a hook: it sends the text down a
 * pipe and blocks until a byte comes back.
 */
#include <unistd.h>

#include <cerrno>

#include "apps/lane/internal/crashtest/crashtest.h"
#include "core/base/format.h"

namespace crashtest {

base::Status HookedStore::Append(const std::string& transaction_id, const std::vector<basket::Event>& events) {
  before_(base::Sprintf("journal %s %d", transaction_id, events.size()));
  return inner_->Append(transaction_id, events);
}

base::Status HookedLedger::RecordSale(const sales::Sale& sale) {
  before_("ledger sale " + sale.fiscal_id);
  return inner_->RecordSale(sale);
}

base::Status HookedLedger::BeginRefund(const sales::Refund& refund) {
  before_("ledger refund begun " + refund.request_id);
  return inner_->BeginRefund(refund);
}

base::Status HookedLedger::FinishRefund(const sales::Refund& refund) {
  before_(base::Sprintf("ledger refund %s %s", refund.state, refund.request_id));
  return inner_->FinishRefund(refund);
}

void HookedAudit::Record(const lane::AuditEntry& entry) {
  before_("audit " + entry.action);
  inner_->Record(entry);
}

void Announcer::Before(std::string_view what) {
  // Held through the wait as well, so one announcement is open at a time and the byte read answers
  // the line just sent.
  std::lock_guard lock(mu_);
  std::string line = base::Sprintf("%d %s\n", ++count_, what);
  // A write to a pipe may take only part of the line, so the rest is sent in further rounds.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = write(report_fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(9);
    done += static_cast<size_t>(n);
  }
  char leave = 0;
  for (;;) {
    ssize_t n = read(leave_fd_, &leave, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) continue;
    _exit(9);
  }
}

}  // namespace crashtest
