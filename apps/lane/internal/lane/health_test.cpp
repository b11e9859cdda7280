/*
 * Pins down when the lane may sell: the working hours, the combined verdict on fiscal service,
 * shop server and payment terminal, the shift taken over from the register, and the monitors that
 * repeat the checks. Most tests set a state on a Service through the fixture's settable clock,
 * terminal and fiscal service, then read Health, the shown notice and the subscription queue.
 * Taking a wake-up from that queue also empties it, so a TryTake both checks one step and clears
 * the way for the next. Table rows that share one service either set their whole starting state
 * again or run in a fixed order.
 */
#include <gtest/gtest.h>

#include "apps/lane/internal/lane/test_util.h"
#include "apps/lane/internal/simulator/simulator.h"

namespace lane {
namespace {

// One background context serves the whole run, and the reference stays valid because the object is
// static. It carries no deadline, which the MonitorFiscal test relies on when it expects none for
// the first check.
const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// The last argument is the zone's offset in seconds, so hour and minute are local time at UTC+5:
// At(23, 30) is 18:30 UTC.
base::Time At(int hour, int minute) { return base::Time::FromCivil(2026, 3, 10, hour, minute, 0, 0, 5 * 3600); }

// Ranges are minutes since midnight with the start included and the end excluded. A start after
// the end wraps past midnight: with 1320 to 360, 23:30 (1410) and 05:59 (359) are open while 06:00
// (360) is not. Equal ends are not open even at that minute, and with limited false both ends are
// ignored.
TEST(Hours, OpenMinutes) {
  struct Case {
    Hours hours;
    int hour, minute;
    bool open;
  } cases[] = {
      {{22 * 60, 6 * 60, true}, 23, 30, true}, {{22 * 60, 6 * 60, true}, 5, 59, true},
      {{22 * 60, 6 * 60, true}, 6, 0, false},  {{22 * 60, 6 * 60, true}, 21, 59, false},
      {{22 * 60, 6 * 60, true}, 22, 0, true},  {{8 * 60, 22 * 60, true}, 8, 0, true},
      {{8 * 60, 22 * 60, true}, 21, 59, true}, {{8 * 60, 22 * 60, true}, 22, 0, false},
      {{8 * 60, 22 * 60, true}, 7, 59, false}, {{8 * 60, 8 * 60, true}, 8, 0, false},
      {{8 * 60, 22 * 60, false}, 3, 0, true},  {{0, 0, false}, 23, 59, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hours.Open(At(c.hour, c.minute)), c.open)
        << c.hours.from << "-" << c.hours.to << (c.hours.limited ? "" : " unlimited") << " at " << c.hour << ":"
        << c.minute;
  }
  // 545 minutes split into 9 hours and 5 minutes, and both parts are padded to two digits.
  EXPECT_EQ((Hours{.from = 9 * 60 + 5, .to = 0, .limited = true}).OpensAt(), "09:05");
}

// WaitedFor shows one unit, the largest that fits, rounded down: 3599 seconds give 59 minutes, and
// 73 hours give 3 days. A moment before the start counts as zero seconds, so clocks that disagree
// cannot show a negative wait.
TEST(Health, WaitedAndOfflineFor) {
  base::Time since = base::Time::FromUnix(1773126000);
  struct Case {
    base::Duration after;
    const char* want;
  } cases[] = {
      {base::seconds(0), "0 с"},       {base::seconds(59), "59 с"}, {base::seconds(60), "1 мин"},
      {base::seconds(3599), "59 мин"}, {base::hours(1), "1 ч"},     {base::hours(23) + base::minutes(59), "23 ч"},
      {base::hours(24), "1 дн"},       {base::hours(73), "3 дн"},   {base::seconds(-30), "0 с"},
  };
  for (const Case& c : cases) EXPECT_EQ(WaitedFor(since, since.Add(c.after)), c.want);
  // A zero start means no moment is known, so the text is empty instead of a span counted from the
  // zero time.
  EXPECT_EQ(WaitedFor(base::Time{}, since), "");

  // OfflineFor gives text only when the lane is offline and since is set; the two checks after
  // this one take away one condition each.
  Health offline{.since = since};
  EXPECT_EQ(offline.OfflineFor(since.Add(base::minutes(5))), "5 мин");
  EXPECT_EQ((Health{.online = true, .since = since}).OfflineFor(since.Add(base::minutes(5))), "");
  EXPECT_EQ(Health{}.OfflineFor(since), "");
}

TEST_F(ServiceTest, HoursAreReadInTheShopsZone) {
  // The service clock reads UTC; the shop is in Almaty (UTC+5).
  clock_.Set(base::Time::FromCivil(2026, 3, 10, 4, 0, 0, 0, 0));
  // 04:00 UTC is 09:00 at the shop, exactly the opening minute, 540. Read as UTC it would be 240
  // and the lane would be shut.
  service_->SetHours(9 * 60, 21 * 60, true);
  EXPECT_TRUE(service_->WithinHours());
  // 16:00 UTC is 21:00 at the shop, the excluded end. Read as UTC it would fall well inside the
  // range, so this catches a missing conversion from the other side.
  clock_.Set(base::Time::FromCivil(2026, 3, 10, 16, 0, 0, 0, 0));
  EXPECT_FALSE(service_->WithinHours());
  // 08:59 at the shop, one minute before opening; lifting the limit below opens the lane at this
  // same moment.
  clock_.Set(base::Time::FromCivil(2026, 3, 10, 3, 59, 0, 0, 0));
  EXPECT_FALSE(service_->WithinHours());
  service_->SetHours(9 * 60, 21 * 60, false);
  EXPECT_TRUE(service_->WithinHours());
}

// Rows with several faults at once fix which refusal wins: closed hours come before a lost fiscal
// connection or a missing shift, a terminal that is down comes before an offline fiscal service,
// and either of those two comes before a missing shift. The terminal and fiscal refusals share
// ErrNoConnection, so only the notice code tells them apart.
TEST_F(ServiceTest, TheSellingGateAndItsNotices) {
  struct Case {
    const char* name;
    bool fiscal_online;
    bool terminal_checked, terminal_up;
    bool inside_hours;
    bool shift;
    const char* notice;  // null: the lane may sell
    NoticeKind kind;
    // Null exactly where notice is null; it is dereferenced only in the refusal branch.
    const base::Error* err;
  } cases[] = {
      {"may sell", true, false, false, true, true, nullptr, NoticeKind::kInfo, nullptr},
      {"terminal up", true, true, true, true, true, nullptr, NoticeKind::kInfo, nullptr},
      {"offline and outside hours", false, false, false, false, true, "lane_closed", NoticeKind::kWarn,
       &ErrOutsideHours()},
      {"online outside hours without a shift", true, false, false, false, false, "lane_closed", NoticeKind::kWarn,
       &ErrOutsideHours()},
      {"online without a shift", true, false, false, true, false, "shift_closed", NoticeKind::kWarn, &ErrNoShift()},
      {"terminal down", true, true, false, true, true, "terminal_unavailable", NoticeKind::kError, &ErrNoConnection()},
      {"offline, terminal down, no shift", false, true, false, true, false, "terminal_unavailable", NoticeKind::kError,
       &ErrNoConnection()},
      {"offline", false, false, false, true, true, "no_connection", NoticeKind::kError, &ErrNoConnection()},
      {"offline without a shift", false, true, true, true, false, "no_connection", NoticeKind::kError,
       &ErrNoConnection()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row keeps the health, hours and shift of one row from deciding the
    // next.
    auto service = Service::New("lane-1", Rules(), catalog_, terminal_, fiscal_, store_, clock_.Func());
    service->UseLog(base::DiscardLogger());
    // Left out for a terminal that was never checked, which must not hold up the sale: the first
    // row sells this way.
    if (c.terminal_checked) service->SetTerminalHealth(c.terminal_up, "payment terminal unreachable: x");
    service->SetConnectivity(c.fiscal_online, true, "");
    // The range 0 to 60 is midnight to 01:00.
    if (!c.inside_hours) service->SetHours(0, 60, true);  // it is noon
    if (c.shift) ServicePeer::SetShift(*service, fiscal::Shift{.id = "5", .number = 5});
    // Subscribed after the set-up because SetConnectivity wakes subscribers too, and that wake-up
    // must not stand in for the one StartTransaction owes.
    Subscription sub = service->Subscribe();

    base::Status started = service->StartTransaction();
    if (c.notice == nullptr) {
      EXPECT_TRUE(started.has_value()) << started.error().Message();
    } else {
      // Has to be an ASSERT because error() is read next. A failure leaves the whole test, so
      // later rows do not run.
      ASSERT_FALSE(started.has_value());
      EXPECT_TRUE(base::Is(started.error(), *c.err)) << started.error().Message();
      EXPECT_EQ(ShownNotice(*service), c.notice);
      EXPECT_EQ(ShownKind(*service), c.kind);
      // A refused start must not leave a basket behind as the current one.
      EXPECT_FALSE((ServicePeer::Current(*service) != nullptr));
    }
    EXPECT_TRUE(sub.queue->TryTake());  // a refusal of the gate wakes the screens too
    sub.unsubscribe();
  }
}

// The arguments are the fiscal verdict, the shop server verdict and the detail. Each call here
// stamps checked, replaces the detail and wakes subscribers, while since moves only on the first
// recording and when the combined online verdict flips.
TEST_F(ServiceTest, ConnectivityRecordsAndWakesEveryTime) {
  Subscription sub = service_->Subscribe();
  EXPECT_EQ(service_->Health(), Health{});

  const base::Time t0 = clock_.Now();
  service_->SetConnectivity(false, true, "fiscal service unreachable: x");
  // Fields not named keep their defaults, so this equality also demands that online is still
  // false.
  EXPECT_EQ(service_->Health(),
            (Health{.server_online = true, .since = t0, .detail = "fiscal service unreachable: x", .checked = t0}));
  EXPECT_TRUE(sub.queue->TryTake());

  clock_.Advance(base::seconds(10));
  service_->SetConnectivity(false, true, "");  // unchanged verdict: since stays, detail replaced
  EXPECT_EQ(service_->Health().since, t0);
  EXPECT_EQ(service_->Health().detail, "");
  EXPECT_EQ(service_->Health().checked, clock_.Now());
  EXPECT_TRUE(sub.queue->TryTake());

  clock_.Advance(base::seconds(10));
  service_->SetConnectivity(true, true, "");  // a terminal never probed counts as up
  EXPECT_TRUE(service_->Health().online);
  EXPECT_EQ(service_->Health().since, clock_.Now());
  EXPECT_TRUE(sub.queue->TryTake());

  // The fiscal verdict is still true here: online needs the shop server as well.
  service_->SetConnectivity(true, false, "shop server unreachable");
  EXPECT_FALSE(service_->Health().online);
  sub.unsubscribe();
}

TEST_F(ServiceTest, TerminalHealthWakesOnlyOnChange) {
  // With fiscal service and shop server both up, online depends on the terminal alone in the steps
  // below.
  service_->SetConnectivity(true, true, "");
  Subscription sub = service_->Subscribe();
  // Drops whatever is already waiting, so that the wake-up seen in the first step comes from
  // SetTerminalHealth.
  sub.queue->TryTake();

  // The steps run in order on one service, and each builds on the state the last one left. Only a
  // change of up wakes: going from "timeout" to "refused" while the terminal stays down replaces
  // the detail without a wake-up.
  struct Step {
    bool up;
    const char* detail;
    bool wakes;
    bool online;
    const char* want_detail;
  } steps[] = {
      {true, "", true, true, ""},  // the first result always wakes
      {true, "", false, true, ""},
      {false, "payment terminal unreachable: timeout", true, false, "payment terminal unreachable: timeout"},
      {false, "", false, false, "payment terminal unreachable: timeout"},  // an empty detail keeps the earlier one
      {false, "payment terminal unreachable: refused", false, false, "payment terminal unreachable: refused"},
      {true, "", true, true, "payment terminal unreachable: refused"},  // coming back does not clear it
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.detail);
    service_->SetTerminalHealth(s.up, s.detail);
    EXPECT_EQ(sub.queue->TryTake(), s.wakes);
    Health h = service_->Health();
    EXPECT_EQ(h.online, s.online);
    EXPECT_EQ(h.terminal_online, s.up);
    EXPECT_EQ(h.detail, s.want_detail);
  }
  sub.unsubscribe();
}

// ProbeTerminal asks the terminal and records the answer itself, unlike ProbeFiscal, which leaves
// Health alone. A failure's text is kept behind a fixed prefix so that the detail names both the
// device and the cause.
TEST_F(ServiceTest, ProbingTheTerminal) {
  service_->SetConnectivity(true, true, "");
  terminal_->SetProbe(base::Fail(base::Error::New("kaspi: connection refused")));
  service_->ProbeTerminal(Ctx());
  EXPECT_FALSE(service_->Health().online);
  EXPECT_EQ(service_->Health().detail, "payment terminal unreachable: kaspi: connection refused");

  terminal_->SetProbe(base::Ok());
  service_->ProbeTerminal(Ctx());
  EXPECT_TRUE(service_->Health().online);

  // A terminal without a probe, or none at all, counts as up.
  for (std::shared_ptr<payment::Terminal> terminal :
       {std::shared_ptr<payment::Terminal>(simulator::NewTerminal(clock_.Func(), "kaspi")),
        std::shared_ptr<payment::Terminal>()}) {
    // Marks the terminal as down first, so the good health expected below can only come from the
    // probe.
    service_->SetTerminalHealth(false, "payment terminal unreachable: x");
    ASSERT_TRUE(service_->UseTerminals({}, terminal, {}).has_value());
    service_->ProbeTerminal(Ctx());
    EXPECT_TRUE(service_->Health().online);
    EXPECT_TRUE(service_->Health().terminal_online);
  }
}

// ProbeFiscal only returns a verdict, while CheckFiscal also records it; both must reach the same
// one. The queued receipts are mentioned only when there are some, as the rows with three and with
// none show.
TEST_F(ServiceTest, FiscalVerdicts) {
  struct Case {
    const char* name;
    base::Result<fiscal::Status> status;
    bool online;
    const char* detail;
  } cases[] = {
      {"online", fiscal::Status{.online = true}, true, ""},
      {"unreachable", base::Fail(base::Error::New("fiscal: ККМ unreachable")), false,
       "fiscal service unreachable: fiscal: ККМ unreachable"},
      {"offline with three queued", fiscal::Status{.online = false, .queued_receipts = 3}, false,
       "fiscal service reports itself offline; 3 receipts awaiting transmission"},
      {"offline, none queued", fiscal::Status{.online = false}, false, "fiscal service reports itself offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fiscal_->SetStatus(c.status);
    // Starts from the opposite verdict, a server marked down and another detail, so a CheckFiscal
    // that failed to record any of them would be noticed.
    service_->SetConnectivity(!c.online, false, "before");
    const Health before = service_->Health();

    Health verdict = service_->ProbeFiscal(Ctx());
    EXPECT_EQ(verdict.online, c.online);
    EXPECT_EQ(verdict.ofd_online, c.online);
    EXPECT_TRUE(verdict.server_online);
    EXPECT_EQ(verdict.detail, c.detail);
    EXPECT_EQ(service_->Health(), before);  // a probe records nothing

    // Moves the clock on so that the checked time compared below cannot be the one SetConnectivity
    // stamped.
    clock_.Advance(base::seconds(1));
    Health recorded = service_->CheckFiscal(Ctx());
    EXPECT_EQ(recorded, service_->Health());
    EXPECT_EQ(recorded.online, c.online);
    EXPECT_EQ(recorded.ofd_online, c.online);
    EXPECT_TRUE(recorded.server_online);  // no shop server: every fiscal check sets it
    EXPECT_EQ(recorded.detail, c.detail);
    EXPECT_EQ(recorded.checked, clock_.Now());
  }
}

// ProbeFiscal records no health, yet it does bring the lane's shift in line with the register. The
// id is the register's number as text, 12 becoming "12", and the lane id is the service's own. A
// shift with the id "pending" waits for the first receipt to open it, so a closed register is
// expected then and must not clear it.
TEST_F(ServiceTest, FiscalChecksAdoptTheRegistersShift) {
  // The serial "S" differs from the register's "K1", so the row with the same number shows that a
  // matching shift is left whole, serial included.
  const fiscal::Shift local{.id = "11", .number = 11, .opened_at = Noon(), .lane_id = "lane-1", .kkm_serial = "S"};
  struct Case {
    const char* name;
    fiscal::Shift lane;  // the lane's shift before the check
    base::Result<fiscal::Status> status;
    fiscal::Shift want;
  } cases[] = {
      {"adopts an open shift",
       {},
       fiscal::Status{.online = true, .shift_known = true, .shift_open = true, .shift_number = 12, .kkm_serial = "K1"},
       {.id = "12", .number = 12, .lane_id = "lane-1", .kkm_serial = "K1"}},
      {"a new number keeps the opening time",
       local,
       fiscal::Status{.online = true, .shift_known = true, .shift_open = true, .shift_number = 12, .kkm_serial = "K1"},
       {.id = "12", .number = 12, .opened_at = Noon(), .lane_id = "lane-1", .kkm_serial = "K1"}},
      {"the same shift stays as it is", local,
       fiscal::Status{.online = true, .shift_known = true, .shift_open = true, .shift_number = 11, .kkm_serial = "K1"},
       local},
      {"a closed register clears the lane's shift",
       local,
       fiscal::Status{.online = true, .shift_known = true, .shift_open = false},
       {}},
      {"a pending shift survives a closed register",
       {.id = "pending"},
       fiscal::Status{.online = true, .shift_known = true, .shift_open = false},
       {.id = "pending"}},
      {"an unknown shift changes nothing", local, fiscal::Status{.online = true, .shift_known = false}, local},
      {"a failed question changes nothing", local, base::Fail(base::Error::New("fiscal: ККМ unreachable")), local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one service, so the shift is set anew each time, to an empty one where the
    // row gives none.
    ServicePeer::SetShift(*service_, c.lane);
    fiscal_->SetStatus(c.status);
    service_->ProbeFiscal(Ctx());
    EXPECT_EQ(ServicePeer::Shift(*service_), c.want);
  }

  // The register's own view, and a wake-up only when something changed.
  ServicePeer::SetShift(*service_, {});
  Subscription sub = service_->Subscribe();
  fiscal_->SetStatus(fiscal::Status{.online = true, .shift_known = true, .shift_open = true, .shift_number = 12});
  service_->ProbeFiscal(Ctx());
  EXPECT_TRUE(sub.queue->TryTake());
  EXPECT_EQ(ServicePeer::FiscalShift(*service_),
            (FiscalShiftState{.known = true, .open = true, .number = 12, .checked_at = clock_.Now()}));
  // The same answer ten seconds later moves checked_at but wakes nobody: a new time stamp alone
  // does not count as a change.
  clock_.Advance(base::seconds(10));
  service_->ProbeFiscal(Ctx());
  EXPECT_FALSE(sub.queue->TryTake());
  EXPECT_EQ(ServicePeer::FiscalShift(*service_).checked_at, clock_.Now());
  sub.unsubscribe();
}

// A monitor wait that lets a fixed number of intervals pass, recording each.
struct CountedWait {
  // How many waits let the monitor go on; with 0 it is stopped at its first wait.
  int ticks;
  std::vector<base::Duration> asked{};
  // The function keeps a pointer to this object, which must therefore stay in place for as long as
  // the monitor may call it.
  MonitorWait Func() {
    return [this](const base::Context&, base::Duration interval) {
      asked.push_back(interval);
      // True tells the monitor to stop. With ticks = 2 the first two calls return false and the
      // third true, so the monitor probes three times: once before any wait and once after each of
      // the first two.
      return static_cast<int>(asked.size()) > ticks;
    };
  }
};

TEST_F(ServiceTest, MonitorTerminalBoundsEachProbeByItsInterval) {
  service_->SetConnectivity(true, true, "");
  CountedWait wait{.ticks = 2};
  service_->SetMonitorWait(wait.Func());
  terminal_->SetProbe(base::Fail(base::ErrDeadlineExceeded()));  // a probe that did not answer in time

  // Deadlines run on the real steady clock, not on the fixture's. Each is set somewhere between
  // the two readings, so it must lie between before + 15 s and after + 15 s, however slow the
  // machine is.
  const auto before = base::Context::Steady::now();
  service_->MonitorTerminal(Ctx(), base::seconds(15));
  const auto after = base::Context::Steady::now();

  EXPECT_EQ(wait.asked, (std::vector<base::Duration>(3, base::seconds(15))));
  std::vector<std::optional<base::Context::Steady::time_point>> deadlines = terminal_->Deadlines();
  ASSERT_EQ(deadlines.size(), 3u);  // at once, then after each of two intervals
  for (const auto& deadline : deadlines) {
    // Guards the dereferences below; the terminal's first probe must have a deadline too.
    ASSERT_TRUE(deadline.has_value());
    EXPECT_GE(*deadline, before + base::seconds(15));
    EXPECT_LE(*deadline, after + base::seconds(15));
  }
  EXPECT_FALSE(service_->Health().online);
  EXPECT_EQ(service_->Health().detail, "payment terminal unreachable: context deadline exceeded");
}

// The fiscal monitor differs from the terminal's at the start: its first check gets the caller's
// context unchanged, and only the repeated ones are bounded by the interval. A zero interval is
// replaced by ten seconds, both for the wait and for those bounds.
TEST_F(ServiceTest, MonitorFiscalChecksUnderTheIntervalAndDefaultsToTenSeconds) {
  CountedWait wait{.ticks = 2};
  service_->SetMonitorWait(wait.Func());
  const auto before = base::Context::Steady::now();
  service_->MonitorFiscal(Ctx(), base::Duration::zero());
  const auto after = base::Context::Steady::now();

  EXPECT_EQ(wait.asked, (std::vector<base::Duration>(3, base::seconds(10))));
  auto deadlines = fiscal_->StatusDeadlines();
  // Must stop the test on a wrong count, since the entries are read by index next.
  ASSERT_EQ(deadlines.size(), 3u);
  EXPECT_FALSE(deadlines[0].has_value());  // the first check runs under the given context
  for (size_t i = 1; i < deadlines.size(); ++i) {
    ASSERT_TRUE(deadlines[i].has_value());
    EXPECT_GE(*deadlines[i], before + base::seconds(10));
    EXPECT_LE(*deadlines[i], after + base::seconds(10));
  }
  EXPECT_TRUE(service_->Health().online);
}

// The wait is asked once, for the default interval, and ends the monitor there, which leaves the
// one probe made at the start.
TEST_F(ServiceTest, MonitorTerminalDefaultsToFifteenSeconds) {
  CountedWait wait{.ticks = 0};
  service_->SetMonitorWait(wait.Func());
  service_->MonitorTerminal(Ctx(), base::Duration::zero());
  EXPECT_EQ(wait.asked, (std::vector<base::Duration>{base::seconds(15)}));
  EXPECT_EQ(terminal_->Deadlines().size(), 1u);
}

// No CountedWait is installed here: the cancelled context has to end the wait, or the monitor
// would sit through an hour-long interval.
TEST_F(ServiceTest, MonitorsProbeOnceWhenTheirContextHasEnded) {
  auto [ctx, cancel] = base::Context::WithCancel(Ctx());
  cancel();
  // Each monitor asks once with the context it is given, then stops.
  service_->MonitorTerminal(ctx, base::hours(1));
  EXPECT_EQ(terminal_->Deadlines().size(), 1u);
  service_->MonitorFiscal(ctx, base::hours(1));
  EXPECT_EQ(fiscal_->StatusDeadlines().size(), 1u);
}

// Having no fiscal operator is accepted as a set-up and then treated like a failed check:
// CheckFiscal puts its usual prefix before the error, while OpenShift returns the error as it is.
TEST_F(ServiceTest, ALaneWithoutAFiscalOperator) {
  ASSERT_TRUE(service_->UseFiscal(nullptr).has_value());
  lane::Health health = service_->CheckFiscal(Ctx());
  EXPECT_FALSE(health.online);
  EXPECT_EQ(health.detail, "fiscal service unreachable: lane: this lane has no fiscal operator");
  base::Status opened = service_->OpenShift(Ctx(), "orvel");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().Message(), "lane: this lane has no fiscal operator");
}

}  // namespace
}  // namespace lane
