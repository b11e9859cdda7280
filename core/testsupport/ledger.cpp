/*
 * Keeps sales and refunds in two separate lists under one mutex and joins them by fiscal id only
 * when a sale is read. RecordSale fills the first list; BeginRefund adds to the second and
 * FinishRefund updates it there. RecentSales and Sale attach refunds through WithRefundsLocked,
 * while ShiftTotals does its own matching. Each ledger operation first asks TakeErrorLocked
 * whether a test wants it to fail, before it touches either list.
 */
#include "core/testsupport/ledger.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/base/format.h"

namespace testsupport {

void FakeLedger::QueueError(Op op, base::Error err) {
  std::lock_guard lock(mu_);
  errors_[op].push_back(std::move(err));
}

std::vector<sales::Sale> FakeLedger::Sales() const {
  std::lock_guard lock(mu_);
  return sales_;
}

std::vector<sales::Refund> FakeLedger::Refunds() const {
  std::lock_guard lock(mu_);
  return refunds_;
}

// The caller holds mu_. Errors leave in the order they were queued, one per call; a used-up queue
// stays in the map empty, hence the second half of the check.
base::Status FakeLedger::TakeErrorLocked(Op op) {
  auto it = errors_.find(op);
  if (it == errors_.end() || it->second.empty()) return base::Ok();
  base::Error err = std::move(it->second.front());
  it->second.pop_front();
  return base::Fail(std::move(err));
}

sales::Sale FakeLedger::WithRefundsLocked(const sales::Sale& sale) const {
  sales::Sale out = sale;
  // The refunds come from refunds_ alone, so the list is rebuilt on each read. The stable sort
  // leaves refunds with equal start times in the order they were begun.
  out.refunds.clear();
  for (const sales::Refund& r : refunds_) {
    if (r.fiscal_id == sale.fiscal_id) out.refunds.push_back(r);
  }
  std::stable_sort(out.refunds.begin(), out.refunds.end(),
                   [](const sales::Refund& a, const sales::Refund& b) { return a.started_at.Before(b.started_at); });
  return out;
}

// Does not ask whether the sale exists: a refund for an unknown fiscal id is stored and shows up
// in UnfinishedRefunds.
base::Status FakeLedger::BeginRefund(const sales::Refund& refund) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kBeginRefund); !s) return s;
  for (const sales::Refund& r : refunds_) {
    if (r.request_id == refund.request_id) {
      return base::Fail(base::Errorf("fake ledger: refund %s already exists", refund.request_id));
    }
  }
  sales::Refund stored = refund;
  stored.state = sales::kStatePending;
  refunds_.push_back(std::move(stored));
  return base::Ok();
}

base::Status FakeLedger::FinishRefund(const sales::Refund& refund) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kFinishRefund); !s) return s;
  // Copies the outcome fields only; who started the refund, when, why and for which lines stay as
  // begun. The stored state is not checked, so finishing again overwrites the earlier outcome.
  for (sales::Refund& r : refunds_) {
    if (r.request_id != refund.request_id) continue;
    r.state = refund.state;
    r.finished_at = refund.finished_at;
    r.refund_fiscal_id = refund.refund_fiscal_id;
    r.rrn = refund.rrn;
    r.note = refund.note;
    r.amount = refund.amount;
    return base::Ok();
  }
  return base::Fail(base::Errorf("fake ledger: no refund %s", refund.request_id));
}

base::Result<std::vector<sales::Sale>> FakeLedger::RecentSales(int n) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kRecentSales); !s) return base::Fail(s.error());
  std::vector<sales::Sale> out;
  // Walks backwards so that the stable sort leaves ties with the later recording first: F-1 then
  // F-2 issued in the same minute come out as F-2, F-1.
  for (auto it = sales_.rbegin(); it != sales_.rend(); ++it) out.push_back(WithRefundsLocked(*it));
  std::stable_sort(out.begin(), out.end(),
                   [](const sales::Sale& a, const sales::Sale& b) { return a.issued_at.After(b.issued_at); });
  // Cut only after sorting, or the newest sales could be lost. The n > 0 test is what makes 0 mean
  // all instead of none.
  if (n > 0 && out.size() > static_cast<size_t>(n)) out.resize(static_cast<size_t>(n));
  return out;
}

base::Status FakeLedger::RecordSale(const sales::Sale& sale) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kRecordSale); !s) return s;
  sales::Sale stored = sale;
  stored.refunds.clear();
  // Replacing in place keeps the sale's position, which decides ties in RecentSales. Refunds
  // already begun for this fiscal id still attach to the new version.
  for (sales::Sale& existing : sales_) {
    if (existing.fiscal_id == sale.fiscal_id) {
      existing = std::move(stored);
      return base::Ok();
    }
  }
  sales_.push_back(std::move(stored));
  return base::Ok();
}

base::Result<std::optional<sales::Sale>> FakeLedger::Sale(const std::string& fiscal_id) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kSale); !s) return base::Fail(s.error());
  for (const sales::Sale& sale : sales_) {
    if (sale.fiscal_id == fiscal_id) return std::optional<sales::Sale>(WithRefundsLocked(sale));
  }
  // An unknown id is a success holding no sale, which callers can tell apart from a failed read.
  return std::optional<sales::Sale>();
}

base::Result<sales::Totals> FakeLedger::ShiftTotals(const std::string& shift_id) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kShiftTotals); !s) return base::Fail(s.error());
  sales::Totals out{.shift_id = shift_id};
  // Gathered in the first loop for the second, because a refund counts in the shift of its sale,
  // whenever it was made. A shift with no sales gives zero totals under the id asked for.
  std::set<std::string> fiscal_ids;
  for (const sales::Sale& sale : sales_) {
    if (sale.shift_id != shift_id) continue;
    fiscal_ids.insert(sale.fiscal_id);
    ++out.sales;
    out.sales_total += sale.total;
    for (const sales::Payment& p : sale.payments) out.by_kind[p.kind] += p.amount;
  }
  for (const sales::Refund& r : refunds_) {
    if (r.state != sales::kStateDone || !fiscal_ids.contains(r.fiscal_id)) continue;
    ++out.refunds;
    out.refunds_total += r.amount;
  }
  return out;
}

base::Result<std::vector<sales::Refund>> FakeLedger::UnfinishedRefunds() {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kUnfinishedRefunds); !s) return base::Fail(s.error());
  std::vector<sales::Refund> out;
  for (const sales::Refund& r : refunds_) {
    if (r.state == sales::kStatePending) out.push_back(r);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const sales::Refund& a, const sales::Refund& b) { return a.started_at.Before(b.started_at); });
  return out;
}

}  // namespace testsupport
