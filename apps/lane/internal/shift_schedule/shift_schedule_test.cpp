// The schedule on a set clock over the real lane service on the simulators, its report files in
// a fresh folder, and the copies to a fake shop server.
#include "apps/lane/internal/shift_schedule/shift_schedule.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/server/server_shift.h"
#include "apps/lane/internal/shop/shop.h"
#include "apps/lane/internal/shoptest/shoptest.h"
#include "core/base/file.h"
#include "core/base/json.h"
#include "core/hub/link.h"

namespace shift_schedule {
namespace {

using shoptest::Rig;

// 21:59:55 in Almaty on the rig's day: five seconds before the sample hours end.
base::Time BeforeClosing() {
  // Noon plus 9 h 59 min 55 s; the tests that then move on ten seconds land at 22:00:05, the
  // second that kClosedAt names.
  return shoptest::Noon().Add(std::chrono::hours(9) + std::chrono::minutes(59) + base::seconds(55));
}

// Each test builds its Schedule from options, so the schedule shares the rig's service, clock and
// log with the assertions. Schedule takes its options by value: a second Schedule from the same
// fixture starts with no memory of the first, as after a restart.
struct Fixture {
  explicit Fixture(bool linked, const std::string& lane_id = "L1") : rig(lane_id) {
    // Minutes since midnight: 480 is 08:00 and 1320 is 22:00.
    rig.svc->SetHours(8 * 60, 22 * 60, true);
    // Only the path is set here; SaveAutomaticReport makes the folder before it writes.
    reports = rig.dir.File("data/reports");
    options = Options{.svc = rig.svc,
                      .client = linked ? rig.client : nullptr,
                      .lane_id = lane_id,
                      .reports_dir = reports,
                      .clock = rig.clock.Func(),
                      .log = rig.log};
  }
  // Lists every entry, names starting with a dot included, unlike the queue's own listing, so a
  // leftover temporary file shows up too. The names are sorted because a directory iterator
  // promises no order.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception, which the
    // tests that expect no files rely on.
    for (const auto& entry : std::filesystem::directory_iterator(reports, ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file that cannot be read gives "", and Mode gives 0, so a missing file fails the comparison
  // with a real text or mode.
  std::string Read(const std::string& name) const { return base::file::ReadWhole(reports + "/" + name).value_or(""); }
  unsigned Mode(const std::string& name) const { return base::file::Permissions(reports + "/" + name).value_or(0); }

  // Declared before options, so it is destroyed after them: the options let go of the shared
  // service, client and log first.
  Rig rig;
  std::string reports;
  Options options;
};

// Almaty is five hours ahead of UTC, so 22:00:05 there is 17:00:05Z. It holds for lane L1, the
// fixture's default, and a report made at that second.
const std::string kClosedAt = "auto-z-L1-20260310T170005Z";  // 22:00:05 in Almaty

TEST(Schedule, ClosingTimeWritesTheReportAndALiveBasketDefersIt) {
  Fixture f(false);
  f.rig.clock.Set(BeforeClosing());
  f.rig.Open();
  f.rig.Sell({"bread-500"});
  // Left unpaid on purpose: this open basket makes CloseShift answer busy, which Tick treats as a
  // reason to wait and not as a failure.
  f.rig.Scan("milk-1l");
  Schedule schedule(f.options);
  schedule.Tick(base::Context::Background(), true, false);
  EXPECT_TRUE(f.Files().empty());
  f.rig.clock.Advance(base::seconds(10));
  ASSERT_FALSE(f.rig.svc->WithinHours());
  // A customer is at the lane: nothing is closed and nothing is said.
  schedule.Tick(base::Context::Background(), false, false);
  EXPECT_TRUE(f.Files().empty());
  // The shift staying ready is all that brings the next pass back to CloseShift; the schedule
  // keeps no retry state of its own.
  EXPECT_TRUE(f.rig.svc->Shift().ready);
  EXPECT_TRUE(f.rig.Logged("automatic Z-report").empty());
  // Ends the basket, so the next pass is free to close the shift.
  ASSERT_TRUE(f.rig.svc->Void("test", "test").has_value());
  schedule.Tick(base::Context::Background(), false, false);
  // No ".pending.json" beside it: without a client the save stops after the text file.
  ASSERT_EQ(f.Files(), std::vector<std::string>{kClosedAt + ".txt"});
  EXPECT_FALSE(f.rig.svc->Shift().ready);
  const std::string text = f.Read(kClosedAt + ".txt");
  EXPECT_TRUE(text.starts_with("Смена №")) << text;
  // Only the bread counts as a sale; the milk was scanned and then voided.
  EXPECT_NE(text.find("Продажи: 1 на 250.00\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("Смена закрыта\n")) << text;
  EXPECT_EQ(f.Mode(kClosedAt + ".txt"), 0644u);
  // "." resolves to the reports folder itself, made with mode 0755.
  EXPECT_EQ(f.Mode("."), 0755u);
  EXPECT_EQ(
      f.rig.Logged("msg=\"automatic Z-report saved on this lane\" file=" + f.reports + "/" + kClosedAt + ".txt").size(),
      1u);
  // The manager's report list serves it.
  std::vector<server::SavedReport> listed = server::ListReports(f.reports);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, kClosedAt + ".txt");
  // Nothing more to close.
  schedule.Tick(base::Context::Background(), false, false);
  // The shift is no longer ready, so Tick returns before CloseShift and no second report appears.
  EXPECT_EQ(f.Files().size(), 1u);
}

// The task: the first pass is never an entering of the hours, so a lane started within its hours
// without a shift is not given one; leaving and entering them opens one as "scheduler".
TEST(Schedule, RunOpensTheShiftWhenTheHoursBegin) {
  Fixture f(false);
  f.rig.svc->SetConnectivity(true, true, "");
  f.rig.clock.Set(shoptest::Noon());
  // Two clocks are at work: the rig's decides whether the lane is within its hours, this one
  // decides when Run wakes. The rig's clock is therefore set before each Advance, or the pass
  // would still see the old hour.
  auto timers = std::make_shared<base::SettableTimerSource>();
  auto [run, stop] = base::Context::WithCancel(base::Context::Background(timers));
  Schedule schedule(f.options);
  // The task uses f and schedule by reference, so it must be joined before they go out of scope.
  // The checks up to the join are EXPECT for the same reason: an ASSERT would return early and
  // destroy a joinable thread, which terminates the process.
  std::thread task([&, run = run] { schedule.Run(run); });
  // Run sets its timer only after Tick has returned, so a pending timer means that the pass is
  // over and its result can be checked.
  timers->AwaitPending(1);
  EXPECT_FALSE(f.rig.svc->Shift().ready);
  // Night, then morning.
  f.rig.clock.Set(shoptest::Noon().Add(std::chrono::hours(12)));  // 00:00
  // Ten seconds is the default period, so each Advance releases one pass.
  timers->Advance(base::seconds(10));
  timers->AwaitPending(1);
  // This pass matters although it opens nothing: it makes Run remember the lane as outside its
  // hours, without which the morning pass would not count as entering them.
  EXPECT_FALSE(f.rig.svc->Shift().ready);
  f.rig.clock.Set(shoptest::Noon().Add(std::chrono::hours(20)));  // 08:00
  timers->Advance(base::seconds(10));
  timers->AwaitPending(1);
  EXPECT_TRUE(f.rig.svc->Shift().ready);
  // Cancelling ends Run's wait between passes; without it the join would never return.
  stop();
  task.join();
}

// The simulated register, its shift calls unanswered.
class NoShiftCalls : public fiscal::Fiscal {
 public:
  // Receipts, status and X reports still go to the wrapped register, so a shift and sales made
  // before the swap stay known to it.
  explicit NoShiftCalls(std::shared_ptr<fiscal::Fiscal> inner) : inner_(std::move(inner)) {}
  base::Result<fiscal::Shift> OpenShift(const base::Context&, const fiscal::OpenShiftRequest&) override {
    return base::Fail(fiscal::ErrKKMUnreachable());
  }
  base::Result<fiscal::Receipt> Refund(const base::Context& ctx, const fiscal::RefundRequest& r) override {
    return inner_->Refund(ctx, r);
  }
  base::Result<fiscal::Receipt> Sale(const base::Context& ctx, const fiscal::SaleRequest& r) override {
    return inner_->Sale(ctx, r);
  }
  base::Result<fiscal::Status> Status(const base::Context& ctx) override { return inner_->Status(ctx); }
  base::Result<fiscal::Report> XReport(const base::Context& ctx) override { return inner_->XReport(ctx); }
  // This error is neither busy nor "no fiscal shift", so Tick logs its warning instead of
  // returning quietly.
  base::Result<fiscal::Report> ZReport(const base::Context&) override {
    return base::Fail(fiscal::ErrKKMUnreachable());
  }

 private:
  std::shared_ptr<fiscal::Fiscal> inner_;
};

// A register that opens its shift with the first receipt, as Webkassa does: the lane's shift is
// only prepared ("pending") and the register reports its shift closed.
class OpensWithTheFirstReceipt : public NoShiftCalls {
 public:
  using NoShiftCalls::NoShiftCalls;
  // Succeeds without opening anything, which leaves the lane's shift ready but not open, the one
  // state in which Tick tries CloseEmptyPendingShift. ZReport still fails here, by inheritance.
  base::Result<fiscal::Shift> OpenShift(const base::Context&, const fiscal::OpenShiftRequest& r) override {
    return fiscal::Shift{.id = "pending", .lane_id = r.lane_id};
  }
  base::Result<fiscal::Status> Status(const base::Context&) override {
    return fiscal::Status{.online = true, .shift_known = true, .shift_open = false};
  }
};

TEST(Schedule, AShiftWithoutReceiptsIsDroppedWithoutAReport) {
  Fixture f(false);
  f.rig.clock.Set(BeforeClosing());
  ASSERT_TRUE(f.rig.svc->UseFiscal(std::make_shared<OpensWithTheFirstReceipt>(f.rig.fiscal)).has_value());
  (void)f.rig.svc->CheckFiscal(base::Context::Background());
  ASSERT_TRUE(f.rig.svc->OpenShift(base::Context::Background(), "orvel").has_value());
  ASSERT_TRUE(f.rig.svc->Shift().ready);
  ASSERT_FALSE(f.rig.svc->Shift().open);
  f.rig.clock.Advance(base::seconds(10));
  // A temporary Schedule is enough for a single pass: what the previous pass saw comes in as an
  // argument, and only Run remembers it between passes.
  Schedule(f.options).Tick(base::Context::Background(), false, false);
  EXPECT_FALSE(f.rig.svc->Shift().ready);
  EXPECT_EQ(f.rig.Logged("level=INFO msg=\"working hours ended with no fiscal receipts\"").size(), 1u);
  EXPECT_TRUE(f.Files().empty());
}

// A register that does not answer: the opening is tried once, the Z report at every pass.
TEST(Schedule, ARegisterThatDoesNotAnswer) {
  Fixture f(false);
  f.rig.clock.Set(BeforeClosing());
  // Opened while the register still answers; after the swap no shift could be opened, and Tick
  // would have nothing to close.
  f.rig.Open();
  ASSERT_TRUE(f.rig.svc->UseFiscal(std::make_shared<NoShiftCalls>(f.rig.fiscal)).has_value());
  Schedule schedule(f.options);
  for (int pass = 1; pass <= 2; ++pass) {
    schedule.Tick(base::Context::Background(), false, false);
    // One more warning after each pass: the failed Z report leaves the shift ready, so the next
    // pass asks again.
    EXPECT_EQ(f.rig.Logged("level=WARN msg=\"automatic Z-report will be retried\"").size(), size_t(pass));
  }
  EXPECT_TRUE(f.Files().empty());
  EXPECT_TRUE(f.rig.svc->Shift().ready);

  Fixture g(false);
  g.rig.svc->SetConnectivity(true, true, "");
  ASSERT_TRUE(g.rig.svc->UseFiscal(std::make_shared<NoShiftCalls>(g.rig.fiscal)).has_value());
  Schedule opening(g.options);
  opening.Tick(base::Context::Background(), true, true);
  // entered is false now, so the opening is not tried again although the lane still has no shift;
  // hence the single warning below.
  opening.Tick(base::Context::Background(), true, false);
  EXPECT_EQ(g.rig.Logged("level=WARN msg=\"could not prepare the fiscal shift at opening time\"").size(), 1u);
  EXPECT_FALSE(g.rig.svc->Shift().ready);
}

// No working hours: always within them; the schedule neither opens nor closes a shift.
TEST(Schedule, NoHoursNothing) {
  Fixture f(false);
  f.rig.svc->SetHours(0, 0, false);
  // Midnight lies outside the fixture's 08:00 to 22:00, so this would count as closed had the
  // hours not been switched off.
  f.rig.clock.Set(shoptest::Noon().Add(std::chrono::hours(12)));
  Schedule schedule(f.options);
  schedule.Tick(base::Context::Background(), f.rig.svc->WithinHours(), false);
  EXPECT_FALSE(f.rig.svc->Shift().ready);
  f.rig.Open();
  schedule.Tick(base::Context::Background(), f.rig.svc->WithinHours(), false);
  EXPECT_TRUE(f.rig.svc->Shift().ready);
  EXPECT_TRUE(f.Files().empty());
}

hub::AutomaticReport Decoded(const std::string& body) {
  hub::AutomaticReport report;
  // EXPECT, because ASSERT needs a function that returns void; on a bad body the test goes on with
  // whatever was decoded.
  EXPECT_TRUE(base::DecodeJSON(body, base::DecodeMode::kStrict, report).has_value()) << body;
  return report;
}

TEST(Schedule, ALinkedLaneCopiesTheReportToTheShopServer) {
  Fixture f(true);
  f.rig.shop.Route("POST /api/v1/reports", httptest::JSON("{}"));
  f.rig.clock.Set(BeforeClosing().Add(base::seconds(10)));
  f.rig.Open();
  Schedule schedule(f.options);
  schedule.Tick(base::Context::Background(), false, false);
  // The queue file has come and gone within this one Tick: the save writes it, sends it at once
  // and removes it when the server accepts.
  EXPECT_EQ(f.Files(), std::vector<std::string>{kClosedAt + ".txt"});
  std::vector<httptest::Request> sent = f.rig.shop.Requests("POST /api/v1/reports");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].headers.at("x-lane"), "L1");
  EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer lane-key");
  hub::AutomaticReport report = Decoded(sent[0].body);
  EXPECT_EQ(report.id, kClosedAt);
  EXPECT_EQ(report.kind, "zclose");
  // The queued text has no final newline; the save adds one to the text file only.
  EXPECT_EQ(report.detail + "\n", f.Read(kClosedAt + ".txt"));
  EXPECT_EQ(f.rig.Logged("msg=\"automatic Z-report copied to the shop server\" report=" + kClosedAt).size(), 1u);
}

// A refusing server leaves both files; after a restart the queue goes in name order, an
// unreadable queue file skipped and kept.
TEST(Schedule, TheQueueWaitsForTheShopServer) {
  Fixture f(true);
  f.rig.shop.Route("POST /api/v1/reports", httptest::JSON(R"({"error":"down"})", 503));
  Schedule schedule(f.options);
  const base::Time first = base::Time::FromUnix(1773162005);
  // Each save ends with a pass over the queue. The second save's pass stops when the first report
  // is refused again, so the second report has not been sent yet.
  schedule.SaveAutomaticReport("Смена №1", first);
  schedule.SaveAutomaticReport("Смена №2", first.Add(std::chrono::hours(24)));
  const std::string a = ReportID("L1", first), b = ReportID("L1", first.Add(std::chrono::hours(24)));
  // The zeros sort before the real dates, so the next pass meets both bad files first and must
  // step over them to reach the good ones. The "{}" below is valid JSON but has no id, which also
  // keeps it from being sent.
  std::ofstream(f.reports + "/auto-z-L1-00000000T000000Z.pending.json") << "{not json";
  std::ofstream(f.reports + "/auto-z-L1-00000000T000001Z.pending.json") << "{}";
  EXPECT_EQ(f.Files(), (std::vector<std::string>{"auto-z-L1-00000000T000000Z.pending.json",
                                                 "auto-z-L1-00000000T000001Z.pending.json", a + ".pending.json",
                                                 a + ".txt", b + ".pending.json", b + ".txt"}));
  EXPECT_EQ(f.Mode(a + ".pending.json"), 0600u);
  EXPECT_TRUE(f.rig.Logged("copied to the shop server").empty());

  f.rig.shop.Route("POST /api/v1/reports", httptest::JSON("{}"));
  Schedule restarted(f.options);
  // The refused attempts were recorded as well, so the new requests are counted from here.
  const size_t before = f.rig.shop.Requests("POST /api/v1/reports").size();
  restarted.RetryAutomaticReports(base::Context::Background());
  std::vector<httptest::Request> sent = f.rig.shop.Requests("POST /api/v1/reports");
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(Decoded(sent[before].body).id, a);
  EXPECT_EQ(Decoded(sent[before + 1].body).id, b);
  EXPECT_EQ(f.Files(), (std::vector<std::string>{"auto-z-L1-00000000T000000Z.pending.json",
                                                 "auto-z-L1-00000000T000001Z.pending.json", a + ".txt", b + ".txt"}));
}

// A lane id that would climb out of the folder is made safe in the file name only.
TEST(Schedule, TheLaneIDStaysInside) {
  Fixture f(true, "../x");
  // The refusal keeps the queue file in the folder, so that its content can be read below.
  f.rig.shop.Route("POST /api/v1/reports", httptest::JSON(R"({"error":"down"})", 503));
  Schedule schedule(f.options);
  const base::Time at = base::Time::FromUnix(1773162005);
  schedule.SaveAutomaticReport("Смена №1", at);
  // Only the slash is replaced: dots are allowed, and behind the "auto-z-" prefix they cannot form
  // a ".." element.
  EXPECT_EQ(ReportFileName("../x", at), "auto-z-.._x-20260310T170005Z");
  EXPECT_EQ(f.Files(), (std::vector<std::string>{"auto-z-.._x-20260310T170005Z.pending.json",
                                                 "auto-z-.._x-20260310T170005Z.txt"}));
  // The id inside the document keeps the lane id as it is; only the file name is changed.
  EXPECT_EQ(Decoded(f.Read("auto-z-.._x-20260310T170005Z.pending.json")).id, "auto-z-../x-20260310T170005Z");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(f.rig.dir.File("data"), ec)) {
    EXPECT_EQ(entry.path().filename(), "reports");
  }
}

TEST(Schedule, FailuresToSave) {
  {
    Fixture f(false);
    const base::Time at = base::Time::FromUnix(1773162005);
    // A folder already holds the report's name, so renaming the temporary file onto it fails after
    // the text has been written.
    ASSERT_TRUE(base::file::MakeDirs(f.reports + "/" + ReportID("L1", at) + ".txt", 0755).has_value());
    Schedule(f.options).SaveAutomaticReport("Смена №4\nСмена закрыта", at);
    std::vector<std::string> lines = f.rig.Logged("could not save the automatic Z-report");
    ASSERT_EQ(lines.size(), 1u);
    // The whole report stands in the log line, its newline escaped, so it can be recovered from
    // there.
    EXPECT_NE(lines[0].find("report=\"Смена №4\\nСмена закрыта\""), std::string::npos) << lines[0];
  }
  {
    Fixture f(false);
    ASSERT_TRUE(base::file::MakeDirs(f.rig.dir.File("data"), 0755).has_value());
    // A plain file where the folder should be makes MakeDirs fail, before any report is written.
    std::ofstream(f.reports) << "a file";
    Schedule(f.options).SaveAutomaticReport("Смена №4", {});
    EXPECT_EQ(f.rig.Logged("could not create the fiscal report directory").size(), 1u);
  }
  {
    // No generation time: named by the clock.
    Fixture f(false);
    Schedule(f.options).SaveAutomaticReport("Смена №4", {});
    EXPECT_EQ(f.Files(), std::vector<std::string>{ReportID("L1", f.rig.clock.Now()) + ".txt"});
  }
}

// A lane killed before the rename leaves only a temporary file, which neither the report list nor
// the queue takes.
TEST(Schedule, ACrashBeforeTheRenameLeavesOnlyATemporaryFile) {
  Fixture f(true);
  Options options = f.options;
  // The child runs without a shop client; the parent keeps the linked options for its queue pass
  // at the end.
  options.client = nullptr;
  // The hook runs between the synced write and the rename. The text file is written first, so the
  // child dies before any report or queue file exists.
  options.before_rename = [](const std::string&) { ::raise(SIGKILL); };
  // The kill must hit a process of its own, or it would end the test run.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Schedule(options).SaveAutomaticReport("Смена №9", base::Time::FromUnix(1773162005));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the hook was reached: a save that ran to its end would leave through _exit(0), not
  // by a signal.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::vector<std::string> files = f.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with(".tmp")) << files[0];
  EXPECT_TRUE(server::ListReports(f.reports).empty());
  Schedule(f.options).RetryAutomaticReports(base::Context::Background());
  EXPECT_TRUE(f.rig.shop.Requests("POST /api/v1/reports").empty());
}

}  // namespace
}  // namespace shift_schedule
