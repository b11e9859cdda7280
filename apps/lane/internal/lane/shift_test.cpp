/*
 * Checks how the lane's own fiscal shift and the register's last answer combine into the one state
 * shown to staff, and how opening, reporting and closing change both. The service runs against a
 * fake register, ledger and audit, which can be told to fail the next call or keep what they
 * received. ServicePeer plants or reads private state directly where a public call would bring in
 * more than the case needs. The table tests reuse one service for their rows, so each row first
 * sets again the state it depends on.
 */
#include <gtest/gtest.h>

#include "apps/lane/internal/lane/test_util.h"
#include "core/testsupport/ledger.h"

namespace lane {
namespace {

const base::Context& Ctx() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// The two differ in role, which decides whether a shift may be opened or closed. The id and name
// come back in the audit entries, so the tests compare against these values.
const Staff kManager{.id = "m-1", .name = "Мария", .role = "manager"};
const Staff kAttendant{.id = "a-1", .name = "Асель", .role = "attendant"};

// A ledger that also keeps a queue for the shop server.
class QueuedLedger : public testsupport::FakeLedger, public Backlogger {
 public:
  // A fixed answer that differs from the zero pair Backlog gives when no queue is kept, so the two
  // outcomes can't be confused.
  std::pair<int64_t, base::Time> Queued() override { return {3, Noon()}; }
};

class ShiftTest : public ServiceTest {
 protected:
  // The base fixture is constructed first, so service_ already exists here. The test keeps its own
  // share of the audit to read the entries later.
  ShiftTest() : audit_(std::make_shared<lanetest::FakeAudit>()) { service_->UseAudit(audit_); }
  std::shared_ptr<lanetest::FakeAudit> audit_;
};

// Once the register has been asked, it decides open, number and source, while ready still tells
// whether the lane holds a shift. The lane's opening time is shown only if the numbers agree: lane
// 16 against register 17 gives id 17 and no opening time.
TEST_F(ShiftTest, TheViewsOfTheShift) {
  const base::Time opened = Noon();
  // Five minutes apart, so that mixing up the opening and checking times would fail the
  // comparison.
  const base::Time checked = Noon().Add(base::minutes(5));
  struct Case {
    const char* name;
    fiscal::Shift lane;
    FiscalShiftState reg;
    ShiftState want;
  } cases[] = {
      {"never asked, no shift", {}, {}, {.source = "memory"}},
      {"never asked, a shift",
       {.id = "17", .number = 17, .opened_at = opened},
       {},
       {.open = true, .ready = true, .id = "17", .number = 17, .opened_at = opened, .source = "memory"}},
      {"same shift open",
       {.id = "17", .number = 17, .opened_at = opened},
       {.known = true, .open = true, .number = 17, .checked_at = checked},
       {.open = true,
        .ready = true,
        .id = "17",
        .number = 17,
        .opened_at = opened,
        .source = "kkm",
        .checked_at = checked}},
      {"the lane holds another shift",
       {.id = "16", .number = 16, .opened_at = opened},
       {.known = true, .open = true, .number = 17, .checked_at = checked},
       {.open = true, .ready = true, .id = "17", .number = 17, .source = "kkm", .checked_at = checked}},
      {"register closed, lane pending",
       {.id = "pending"},
       {.known = true, .open = false, .number = 16, .checked_at = checked},
       {.open = false, .ready = true, .number = 16, .source = "kkm", .checked_at = checked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both halves are overwritten for each row, so nothing carries over from the row before.
    ServicePeer::SetShift(*service_, c.lane);
    ServicePeer::SetFiscalShift(*service_, c.reg);
    EXPECT_EQ(service_->Shift(), c.want);
  }
  EXPECT_EQ(base::MustEncodeJSON(ShiftStateJSON(ShiftState{})),
            R"({"open":false,"openedAt":"0001-01-01T00:00:00Z","checkedAt":"0001-01-01T00:00:00Z"})");
  // Row 2 is the one with every field filled, so every key appears. A row inserted before it would
  // shift the index and break this check.
  EXPECT_EQ(base::MustEncodeJSON(ShiftStateJSON(cases[2].want)),
            R"({"open":true,"ready":true,"id":"17","number":17,"openedAt":")" + opened.FormatRFC3339Nano() +
                R"(","source":"kkm","checkedAt":")" + checked.FormatRFC3339Nano() + R"("})");
}

TEST_F(ShiftTest, ReportsAndClosing) {
  EXPECT_EQ(service_->XReport(Ctx()).error().Message(), "lane: no fiscal shift is open");
  // A manager asks, so the refusal comes from the missing shift and not from the role.
  EXPECT_EQ(service_->CloseShift(Ctx(), kManager).error().Message(), "lane: no fiscal shift is open");
  Open();
  auto ledger = std::make_shared<testsupport::FakeLedger>();
  // The ledger goes in before the sale, so the sale is recorded there. The X report then counts it
  // at the register and ShiftTotals counts it in the ledger.
  service_->UseLedger(ledger);
  StartWithLine();
  ASSERT_TRUE(service_->Pay(Ctx(), payment::Method::kCard).has_value());
  ASSERT_TRUE(service_->XReport(Ctx()).has_value());
  EXPECT_EQ(service_->XReport(Ctx())->sales_count, 1);
  base::Result<sales::Totals> totals = service_->ShiftTotals();
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(totals->sales, 1);

  // An attendant is refused before the register is asked: the queued failure is still there
  // for the manager's first attempt, which changes nothing. The ended basket, not yet
  // forgotten, does not stop the closing; a scanning one does.
  fiscal_->QueueError(testsupport::FakeFiscal::Op::kZReport, base::Error::New("fake fiscal: paper"));
  EXPECT_EQ(service_->CloseShift(Ctx(), kAttendant).error().Message(), "lane: closing a shift needs a manager");
  EXPECT_EQ(service_->CloseShift(Ctx(), kManager).error().Message(), "fake fiscal: paper");
  EXPECT_FALSE(ServicePeer::Shift(*service_).id.empty());
  EXPECT_TRUE(audit_->Entries().empty());
  // Forgets the paid basket so that a new one can start; its line keeps it scanning, which is what
  // makes the closing busy.
  ASSERT_TRUE(service_->FinishTransaction().has_value());
  StartWithLine();
  EXPECT_TRUE(base::Is(service_->CloseShift(Ctx(), kManager).error(), ErrBusy()));
  ASSERT_TRUE(service_->Void("r", "").has_value());

  // Subscribed just before the closing, so that changes made by the earlier steps can't be what
  // fills the queue.
  Subscription sub = service_->Subscribe();
  base::Result<fiscal::Report> z = service_->CloseShift(Ctx(), kManager);
  ASSERT_TRUE(z.has_value()) << z.error().Message();
  EXPECT_TRUE(z->closed_shift);
  EXPECT_TRUE(sub.queue->TryTake());
  sub.unsubscribe();
  EXPECT_EQ(ServicePeer::Shift(*service_), fiscal::Shift{});
  std::vector<AuditEntry> entries = audit_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "shift_closed");
  EXPECT_EQ(entries[0].staff_id, "m-1");
  EXPECT_EQ(entries[0].staff_name, "Мария");
  EXPECT_EQ(entries[0].amount, money::Amount(50000));
  // The number is read from the report because the lane's shift is already cleared. The voided
  // basket is not counted: one sale, no refunds.
  EXPECT_EQ(entries[0].reason, base::Sprintf("смена №%d, продаж 1, возвратов 0", z->shift_number));
  // After the Z report: empty totals and no X report.
  totals = service_->ShiftTotals();
  // With a ledger but no shift the totals are a zero value, not an error; the error is kept for a
  // lane without a ledger.
  ASSERT_TRUE(totals.has_value());
  EXPECT_EQ(*totals, sales::Totals{});
  EXPECT_EQ(service_->XReport(Ctx()).error().Message(), "lane: no fiscal shift is open");
  EXPECT_FALSE(service_->Shift().ready);
}

// The register's shift as last asked is open; the Z report closes it there, and the shift is
// shown closed at once rather than at the next probe.
TEST_F(ShiftTest, AZReportShowsTheRegistersShiftClosed) {
  Open();
  const fiscal::Shift held = ServicePeer::Shift(*service_);
  // The planted answer carries the held shift's number, so both sides speak of the same shift.
  ServicePeer::SetFiscalShift(*service_, {.known = true, .open = true, .number = held.number, .checked_at = Noon()});
  ASSERT_TRUE(service_->Shift().open);
  ASSERT_TRUE(service_->CloseShift(Ctx(), kManager).has_value());
  const ShiftState after = service_->Shift();
  EXPECT_FALSE(after.open);
  EXPECT_FALSE(after.ready);
  // The register's view stays in use after the closing; it is marked closed, not forgotten.
  EXPECT_EQ(after.source, "kkm");
  EXPECT_EQ(after.id, "");
  EXPECT_EQ(after.checked_at, Noon());  // the service's clock stands still here
}

// A register's status that was on its way while the lane opened or closed its own shift tells of
// the register before that change: it must not undo it (the lane would refuse to sell, or sell
// on a closed shift, until the next probe).
TEST_F(ShiftTest, AStatusAskedBeforeTheLanesOwnChangeLeavesTheShift) {
  struct Case {
    const char* name;
    bool open_before;
    bool open_at_the_register;  // in the answer, as the register was when asked
    bool open_after;
  } cases[] = {
      {"opened while the answer was on its way", false, false, true},
      {"closed while the answer was on its way", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServicePeer::SetShift(*service_, fiscal::Shift{});
    service_->SetConnectivity(true, true, "");
    if (c.open_before) {
      ASSERT_TRUE(service_->OpenShift(Ctx(), "orvel").has_value());
    }
    const int64_t number = c.open_before ? ServicePeer::Shift(*service_).number : 0;
    fiscal_->SetStatus(fiscal::Status{
        .online = true, .shift_known = true, .shift_open = c.open_at_the_register, .shift_number = number});
    // The change runs inside the status call, after the question was put and before CheckFiscal
    // gets the answer.
    fiscal_->WhileAnswering([&] {
      if (c.open_before) {
        ASSERT_TRUE(service_->CloseShift(Ctx(), kManager).has_value());
      } else {
        ASSERT_TRUE(service_->OpenShift(Ctx(), "orvel").has_value());
      }
    });
    service_->CheckFiscal(Ctx());
    // The answer contradicts the change in both rows: it says closed after an opening, and open
    // after a closing. The lane's own change must win.
    EXPECT_EQ(!ServicePeer::Shift(*service_).id.empty(), c.open_after);
    // The next answer, asked for after the change, is taken as it comes.
    fiscal_->SetStatus(fiscal::Status{.online = true, .shift_known = true, .shift_open = false});
    service_->CheckFiscal(Ctx());
    EXPECT_TRUE(ServicePeer::Shift(*service_).id.empty());
  }
}

// The shift is dropped only if the lane holds one, the register is known to be closed and there is
// no basket at all, not even an ended one.
TEST_F(ShiftTest, CloseEmptyPendingShift) {
  struct Case {
    const char* name;
    bool lane_shift;
    FiscalShiftState reg;
    bool basket;
    bool dropped;
  } cases[] = {
      {"register closed, no basket", true, {.known = true, .open = false}, false, true},
      {"register open", true, {.known = true, .open = true, .number = 1}, false, false},
      {"register never asked", true, {}, false, false},
      {"no lane shift", false, {.known = true}, false, false},
      {"an ended basket not yet forgotten", true, {.known = true}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServicePeer::SetShift(*service_, c.lane_shift ? fiscal::Shift{.id = "pending"} : fiscal::Shift{});
    ServicePeer::SetFiscalShift(*service_, c.reg);
    ServicePeer::Current(*service_).reset();
    if (c.basket) {
      ServicePeer::Current(*service_) =
          std::make_shared<basket::Basket>(basket::Basket::New(clock_.Now(), "t", "lane-1", "r"));
      // Voiding ends the basket but leaves it current, which is the state this row is about.
      ASSERT_TRUE(ServicePeer::Current(*service_)->Void(clock_.Now(), "r", "").has_value());
    }
    EXPECT_EQ(service_->CloseEmptyPendingShift(), c.dropped);
    // The id is also empty where there was no shift to drop: that row returns false and still
    // expects an empty id.
    EXPECT_EQ(ServicePeer::Shift(*service_).id.empty(), c.dropped || !c.lane_shift);
  }
}

TEST_F(ShiftTest, OpeningAShiftAsStaff) {
  EXPECT_EQ(service_->OpenShiftAs(Ctx(), kAttendant).error().Message(), "lane: opening a shift needs a manager");
  // No request reached the register, so the role is checked before it is asked.
  EXPECT_TRUE(fiscal_->OpenRequests().empty());
  fiscal_->QueueError(testsupport::FakeFiscal::Op::kOpenShift, base::Error::New("fake fiscal: locked"));
  EXPECT_EQ(service_->OpenShiftAs(Ctx(), kManager).error().Message(), "fake fiscal: locked");
  EXPECT_TRUE(audit_->Entries().empty());
  ASSERT_TRUE(service_->OpenShiftAs(Ctx(), kManager).has_value());
  EXPECT_EQ(fiscal_->OpenRequests().back().cashier_id, "m-1");
  EXPECT_FALSE(ServicePeer::Shift(*service_).id.empty());
  std::vector<AuditEntry> entries = audit_->Entries();
  ASSERT_EQ(entries.size(), 1u);
  // The whole entry is compared, so fields not named here must keep their defaults.
  EXPECT_EQ(
      entries[0],
      (AuditEntry{
          .at = Noon(), .lane_id = "lane-1", .staff_id = "m-1", .staff_name = "Мария", .action = "shift_opened"}));
}

TEST_F(ShiftTest, LedgerFiguresOfTheShift) {
  EXPECT_TRUE(base::Is(service_->UnfinishedRefunds().error(), ErrNoLedger()));
  EXPECT_TRUE(base::Is(service_->ShiftTotals().error(), ErrNoLedger()));
  // Without a ledger the backlog is simply zero, unlike the two calls above, which fail. A ledger
  // that is no Backlogger gives the same zero pair.
  EXPECT_EQ(service_->Backlog(), (std::pair<int64_t, base::Time>{0, base::Time{}}));
  auto plain = std::make_shared<testsupport::FakeLedger>();
  service_->UseLedger(plain);
  EXPECT_EQ(service_->Backlog(), (std::pair<int64_t, base::Time>{0, base::Time{}}));
  // The refund is begun and never completed, which is what makes it unfinished.
  ASSERT_TRUE(plain->BeginRefund({.request_id = "F-1-refund-1", .fiscal_id = "F-1", .lines = {0}}).has_value());
  base::Result<std::vector<sales::Refund>> pending = service_->UnfinishedRefunds();
  ASSERT_TRUE(pending.has_value());
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_EQ((*pending)[0].request_id, "F-1-refund-1");
  plain->QueueError(testsupport::FakeLedger::Op::kUnfinishedRefunds, base::Error::New("ledger: gone"));
  EXPECT_EQ(service_->UnfinishedRefunds().error().Message(), "ledger: gone");
  service_->UseLedger(std::make_shared<QueuedLedger>());
  EXPECT_EQ(service_->Backlog(), (std::pair<int64_t, base::Time>{3, Noon()}));
}

}  // namespace
}  // namespace lane
