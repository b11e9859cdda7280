// The fiscal shift as staff see it, its reports and its closing, and the ledger's figures of it.
#include "apps/lane/internal/lane/shift.h"

#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/records_json.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

base::json::value ShiftStateJSON(const ShiftState& state) { return kShiftStateJSON.Tree(state); }

// Prefers what the register last reported and falls back on the shift the service holds itself.
// The id depends on the source: the register's number as text, or the id of the held shift.
ShiftState Service::Shift() const {
  base::MutexLock lock(mu_);
  ShiftState state;
  if (fiscal_shift_.known) {
    state.source = "kkm";
    state.open = fiscal_shift_.open;
    state.number = fiscal_shift_.number;
    state.checked_at = fiscal_shift_.checked_at;
    // Ready means that the service holds a shift, whatever the register says. If the register
    // reports shift 12 open and none is held, the state is open with id "12" but not ready.
    state.ready = !shift_.id.empty();
    if (fiscal_shift_.open) {
      state.id = std::to_string(fiscal_shift_.number);
      // The opening time is known only for the held shift, so it is shown only when both numbers
      // agree.
      if (!shift_.id.empty() && shift_.number == fiscal_shift_.number) state.opened_at = shift_.opened_at;
    }
    return state;
  }
  state.source = "memory";
  state.open = state.ready = !shift_.id.empty();
  state.id = shift_.id;
  state.number = shift_.number;
  state.opened_at = shift_.opened_at;
  return state;
}

base::Result<fiscal::Report> Service::XReport(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  if (shift_.id.empty()) return base::Fail(ErrNoShift());
  if (!fiscal_) return base::Fail(ErrNoFiscal());
  // Runs with mu_ held, so other calls that need the lock wait until the register has answered.
  return fiscal_->XReport(ctx);
}

base::Result<fiscal::Report> Service::CloseShift(const base::Context& ctx, const Staff& staff) {
  base::MutexLock lock(mu_);
  if (shift_.id.empty()) return base::Fail(ErrNoShift());
  if (staff.role != kManager) return base::Fail(Refusal("lane: closing a shift needs a manager"));
  // Unlike a refund, a basket that is only scanning stops the closing too.
  if (current_ && !basket::Terminal(current_->Phase())) return base::Fail(ErrBusy());
  if (!fiscal_) return base::Fail(ErrNoFiscal());
  base::Result<fiscal::Report> report = fiscal_->ZReport(ctx);
  // Nothing has been changed yet, so after a failed report the shift is still held and closing can
  // be tried again.
  if (!report) return report;
  shift_ = fiscal::Shift{};
  ++shift_changes_;
  // The register has just closed its shift: the screens say so now, not at the next probe.
  if (fiscal_shift_.known) {
    fiscal_shift_.open = false;
    fiscal_shift_.checked_at = Now();
  }
  if (audit_) {
    // Written only after the register has closed. Shift 12 with 40 sales and 2 refunds gives
    // "смена №12, продаж 40, возвратов 2".
    audit_->Record(AuditEntry{.at = Now(),
                              .lane_id = lane_id_,
                              .staff_id = staff.id,
                              .staff_name = staff.name,
                              .action = "shift_closed",
                              .amount = report->sales_total,
                              .reason = base::Sprintf("смена №%d, продаж %d, возвратов %d", report->shift_number,
                                                      report->sales_count, report->refunds_count)});
  }
  NotifyLocked();
  return report;
}

// Lets go of the held shift without calling the register, once that is known to be closed. Returns
// whether a shift was dropped.
bool Service::CloseEmptyPendingShift() {
  base::MutexLock lock(mu_);
  // Any current basket prevents this, even an ended one that CloseShift would let pass.
  if (shift_.id.empty() || !fiscal_shift_.known || fiscal_shift_.open || current_) return false;
  shift_ = fiscal::Shift{};
  ++shift_changes_;
  NotifyLocked();
  return true;
}

base::Status Service::OpenShift(const base::Context& ctx, const std::string& cashier_id) {
  base::MutexLock lock(mu_);
  if (!fiscal_) return base::Fail(ErrNoFiscal());
  // Lane "lane-1" at second 1700000000 gives "lane-1-shift-1700000000", so two requests within one
  // second carry the same id.
  fiscal::OpenShiftRequest request{.client_request_id = base::Sprintf("%s-shift-%d", lane_id_, Now().Unix()),
                                   .lane_id = lane_id_,
                                   .cashier_id = cashier_id};
  base::Result<fiscal::Shift> shift = fiscal_->OpenShift(ctx, request);
  if (!shift) return base::Fail(shift.error());
  shift_ = *std::move(shift);
  ++shift_changes_;
  NotifyLocked();
  return base::Ok();
}

base::Status Service::OpenShiftAs(const base::Context& ctx, const Staff& staff) {
  if (staff.role != kManager) return base::Fail(Refusal("lane: opening a shift needs a manager"));
  // OpenShift takes mu_ itself, so the lock for the audit entry is taken only after it returns.
  if (base::Status opened = OpenShift(ctx, staff.id); !opened) return opened;
  base::MutexLock lock(mu_);
  if (audit_) {
    audit_->Record(AuditEntry{
        .at = Now(), .lane_id = lane_id_, .staff_id = staff.id, .staff_name = staff.name, .action = "shift_opened"});
  }
  return base::Ok();
}

// The pointer is copied under the lock and used outside it: a slow ledger does not hold up the
// lane, and the copy keeps it alive if ledger_ is replaced meanwhile.
base::Result<std::vector<sales::Refund>> Service::UnfinishedRefunds() {
  std::shared_ptr<sales::Ledger> ledger;
  {
    base::MutexLock lock(mu_);
    ledger = ledger_;
  }
  if (!ledger) return base::Fail(ErrNoLedger());
  return ledger->UnfinishedRefunds();
}

std::pair<int64_t, base::Time> Service::Backlog() {
  std::shared_ptr<sales::Ledger> ledger;
  {
    base::MutexLock lock(mu_);
    ledger = ledger_;
  }
  // Casting a null pointer gives null, so a missing ledger and one that is no Backlogger both
  // report zero and a blank time.
  auto* backlogger = dynamic_cast<Backlogger*>(ledger.get());
  if (backlogger == nullptr) return {0, base::Time{}};
  return backlogger->Queued();
}

base::Result<sales::Totals> Service::ShiftTotals() {
  std::shared_ptr<sales::Ledger> ledger;
  std::string shift_id;
  {
    base::MutexLock lock(mu_);
    ledger = ledger_;
    // Copied under the same lock as the ledger, so the two belong together.
    shift_id = shift_.id;
  }
  if (!ledger) return base::Fail(ErrNoLedger());
  // No shift means zero totals and no error, but a missing ledger is reported first.
  if (shift_id.empty()) return sales::Totals{};
  return ledger->ShiftTotals(shift_id);
}

}  // namespace lane
