// Health, working hours and the selling gate of the service.
#include "apps/lane/internal/lane/health.h"

#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

namespace {

constexpr base::Duration kDefaultFiscalInterval = base::seconds(10);
constexpr base::Duration kDefaultTerminalInterval = base::seconds(15);
constexpr std::string_view kTerminalUnreachable = "payment terminal unreachable: ";

}  // namespace

std::string WaitedFor(base::Time since, base::Time now) {
  if (since.IsZero()) return "";
  int64_t seconds = std::chrono::duration_cast<base::seconds>(now.Sub(since)).count();
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return base::Sprintf("%d с", seconds);
  if (seconds < 3600) return base::Sprintf("%d мин", seconds / 60);
  if (seconds < 86400) return base::Sprintf("%d ч", seconds / 3600);
  return base::Sprintf("%d дн", seconds / 86400);
}

std::string Health::OfflineFor(base::Time now) const {
  if (online || since.IsZero()) return "";
  return WaitedFor(since, now);
}

bool Hours::Open(const base::Time& t) const {
  if (!limited) return true;
  base::Civil civil = t.ToCivil();
  int minute = civil.hour * 60 + civil.minute;
  // Across midnight the window has two parts. With 22:00 to 06:00 (1320 and 360), 23:00 is 1380
  // and passes the first test, 05:00 is 300 and passes the second, and noon, 720, fails both.
  if (from > to) return minute >= from || minute < to;
  return from <= minute && minute < to;
}

std::string Hours::OpensAt() const { return base::Sprintf("%02d:%02d", from / 60, from % 60); }

// --- The service's side. ---

lane::Health Service::Health() const {
  base::MutexLock lock(mu_);
  return health_;
}

void Service::SetConnectivity(bool fiscal_online, bool server_online, std::string detail) {
  base::MutexLock lock(mu_);
  SetConnectivityLocked(fiscal_online, server_online, std::move(detail));
}

void Service::SetConnectivityLocked(bool fiscal_online, bool server_online, std::string detail) {
  base::Time now = Now();
  bool online = fiscal_online && server_online && TerminalOKLocked();
  // Moves only when the verdict changes, so repeated offline checks keep the moment the outage
  // began and OfflineFor goes on growing.
  if (online != health_.online || health_.since.IsZero()) health_.since = now;
  health_.online = online;
  health_.ofd_online = fiscal_online;
  health_.server_online = server_online;
  health_.detail = std::move(detail);
  health_.checked = now;
  NotifyLocked();
}

// The verdict's own online flag is not taken over: SetConnectivityLocked works it out again,
// because the terminal has a say too.
void Service::SetHealth(const lane::Health& verdict) { SetConnectivity(verdict.ofd_online, true, verdict.detail); }

void Service::SetTerminalHealth(bool online, std::string detail) {
  base::MutexLock lock(mu_);
  // Before the first result terminal_up_ is empty, and an empty optional equals neither true nor
  // false, so the first result never takes the early return below.
  std::optional<bool> was_up = std::exchange(terminal_up_, online);
  health_.terminal_online = online;
  if (!online && !detail.empty()) health_.detail = std::move(detail);
  // An unchanged result wakes no subscriber and leaves since alone; a new failure text has already
  // been stored above.
  if (was_up == online) return;
  base::Time now = Now();
  bool lane_online = online && health_.ofd_online && health_.server_online;
  if (lane_online != health_.online || health_.since.IsZero()) health_.since = now;
  health_.online = lane_online;
  health_.checked = now;
  NotifyLocked();
}

MonitorWait Service::MonitorWaitOf() const {
  base::MutexLock lock(mu_);
  return monitor_wait_;
}

void Service::ProbeTerminal(const base::Context& ctx) { RunTerminalProbe(ctx, nullptr); }

void Service::RunTerminalProbe(const base::Context& ctx, const base::Context* monitor) {
  std::shared_ptr<payment::Terminal> terminal;
  {
    base::MutexLock lock(mu_);
    // The shared pointer is copied out so that the probe runs without holding mu_ and the terminal
    // stays alive until the probe is done.
    terminal = terminal_;
  }
  // A cast of a null pointer is null as well, so having no terminal and having one without a
  // health probe both count as up.
  auto* probe = dynamic_cast<payment::HealthProbe*>(terminal.get());
  if (probe == nullptr) {
    SetTerminalHealth(true, "");
    return;
  }
  base::Status healthy = probe->Healthy(ctx);
  if (monitor != nullptr) {
    // A probe cut short because the monitor itself is ending says nothing about the terminal.
    if (monitor->Done()) return;
    // An answer that came after its limit counts as none.
    if (healthy && ctx.Done()) healthy = base::Fail(ctx.Err().error());
  }
  if (!healthy) {
    SetTerminalHealth(false, std::string(kTerminalUnreachable) + healthy.error().Message());
  } else {
    SetTerminalHealth(true, "");
  }
}

void Service::MonitorTerminal(const base::Context& ctx, base::Duration interval) {
  if (interval <= base::Duration::zero()) interval = kDefaultTerminalInterval;
  MonitorWait wait = MonitorWaitOf();
  do {
    auto [probe_ctx, cancel] = base::Context::WithTimeout(ctx, interval);
    // The probe gets both the time-limited context and the monitor's own, which lets it tell a
    // timeout from the monitor's end.
    RunTerminalProbe(probe_ctx, &ctx);
    cancel();
  } while (!wait(ctx, interval));
}

namespace {

lane::Health FiscalHealth(const base::Result<fiscal::Status>& status) {
  lane::Health verdict;
  verdict.server_online = true;
  if (!status) {
    verdict.detail = "fiscal service unreachable: " + status.error().Message();
    return verdict;
  }
  verdict.ofd_online = verdict.online = status->online;
  if (!status->online) {
    verdict.detail = "fiscal service reports itself offline";
    if (status->queued_receipts > 0) {
      verdict.detail += base::Sprintf("; %d receipts awaiting transmission", status->queued_receipts);
    }
  }
  return verdict;
}

}  // namespace

lane::Health Service::FiscalVerdict(const base::Context& ctx) {
  std::shared_ptr<fiscal::Fiscal> operator_;
  int64_t shift_changes = 0;
  {
    base::MutexLock lock(mu_);
    operator_ = fiscal_;
    // Read before the status request goes out. SyncFiscalShift compares it afterwards to drop an
    // answer that a shift change has overtaken.
    shift_changes = shift_changes_;
  }
  // A missing operator becomes a failed status, so it takes the same path as an unreachable one.
  base::Result<fiscal::Status> status =
      operator_ ? operator_->Status(ctx) : base::Result<fiscal::Status>(base::Fail(ErrNoFiscal()));
  SyncFiscalShift(status, shift_changes);
  return FiscalHealth(status);
}

lane::Health Service::CheckFiscal(const base::Context& ctx) {
  SetHealth(FiscalVerdict(ctx));
  return Health();
}

// Leaves the stored health alone, but FiscalVerdict still updates the shift from the answer.
lane::Health Service::ProbeFiscal(const base::Context& ctx) { return FiscalVerdict(ctx); }

void Service::MonitorFiscal(const base::Context& ctx, base::Duration interval) {
  if (interval <= base::Duration::zero()) interval = kDefaultFiscalInterval;
  MonitorWait wait = MonitorWaitOf();
  CheckFiscal(ctx);
  while (!wait(ctx, interval)) {
    auto [check_ctx, cancel] = base::Context::WithTimeout(ctx, interval);
    CheckFiscal(check_ctx);
    cancel();
  }
}

void Service::SyncFiscalShift(const base::Result<fiscal::Status>& status, int64_t shift_changes) {
  if (!status || !status->shift_known) return;
  base::MutexLock lock(mu_);
  // The answer was on its way while the lane opened or closed a shift: it describes the
  // register before that, and taking it would undo the lane's own change until the next probe.
  if (shift_changes != shift_changes_) return;
  FiscalShiftState next{.known = true, .open = status->shift_open, .number = status->shift_number, .checked_at = Now()};
  // checked_at is left out of the comparison, otherwise each successful check would wake the
  // subscribers.
  bool changed = !fiscal_shift_.known || fiscal_shift_.open != next.open || fiscal_shift_.number != next.number;
  fiscal_shift_ = next;
  if (status->shift_open) {
    std::string id = std::to_string(status->shift_number);
    if (shift_.id != id || shift_.number != status->shift_number) {
      base::Time opened_at = shift_.opened_at;
      shift_ = fiscal::Shift{.id = id,
                             .number = status->shift_number,
                             .opened_at = opened_at,
                             .lane_id = lane_id_,
                             .kkm_serial = status->kkm_serial};
      changed = true;
    }
  } else if (!shift_.id.empty() && shift_.id != kPendingShift) {
    // A pending shift does not get here: it is kept although the register reports no open one.
    shift_ = fiscal::Shift{};
    changed = true;
  }
  if (changed) NotifyLocked();
}

void Service::SetHours(int from, int to, bool limited) {
  base::MutexLock lock(mu_);
  hours_ = Hours{.from = from, .to = to, .limited = limited};
  NotifyLocked();
}

bool Service::WithinHours() const {
  base::MutexLock lock(mu_);
  return WithinHoursLocked();
}

bool Service::WithinHoursLocked() const {
  base::Time now = Now();
  // Hours are minutes on the shop's clock and Hours::Open reads the time in its own offset, so the
  // conversion has to come first.
  if (rules_.location) now = rules_.location->In(now);
  return hours_.Open(now);
}

// Not yet probed counts as up, so a lane whose terminal was never checked can still go online.
bool Service::TerminalOKLocked() const { return terminal_up_.value_or(true); }

bool Service::CanSellLocked() const { return health_.online && WithinHoursLocked() && !shift_.id.empty(); }

// The first matching cause wins, in the order hours, shift, terminal, connection. A missing shift
// is named only while the lane is online. An unreachable terminal has its own notice but returns
// the same ErrNoConnection as a lost connection. The caller must hold mu_ and must already know
// that the lane cannot sell, because the last branch reports a lost connection without testing for
// one.
base::Error Service::RefuseOfflineLocked() {
  base::Error err = ErrNoConnection();
  if (!WithinHoursLocked()) {
    SetNoticeLocked(kLaneClosed);
    err = ErrOutsideHours();
  } else if (health_.online && shift_.id.empty()) {
    SetNoticeLocked(kShiftClosed);
    err = ErrNoShift();
  } else if (!TerminalOKLocked()) {
    SetNoticeLocked(kTerminalUnavailable);
  } else {
    SetNoticeLocked(kNoConnection);
  }
  NotifyLocked();
  return err;
}

}  // namespace lane
