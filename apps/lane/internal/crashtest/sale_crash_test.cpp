// A whole sale on the real database, killed with SIGKILL before each durable write it makes.
//
// A child process builds the lane service over the database (journal and ledger), the audit
// journal and a terminal and register kept in files, then sells a basket, refunds a line of it
// and closes the shift. Before each write (journal, ledger, audit, terminal, register) it
// announces the write to the parent and waits; the parent lets it go on or kills it there. A new
// child on the same folder then runs start-up recovery as the process does and reports what it
// found; the parent checks that no approved charge went unrecorded or was doubled, that no
// receipt was registered twice, that the database is sound and that every journal replays.
//
// The test command kills once at every write of the scenario, and where the recovery after it
// writes, once more at every write of that recovery. LANE_CRASH_RANDOM_ROUNDS=<n>
// adds n rounds that kill the sale at a random write and the recovery after it at another
// (seed LANE_CRASH_SEED, a number or "random").
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>

#include "apps/lane/internal/audit/audit.h"
#include "apps/lane/internal/crashtest/crashtest.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "core/base/format.h"
#include "core/base/temp_dir.h"
#include "core/store/db.h"
#include "core/store/sqlite.h"

namespace crashtest {
namespace {

namespace fs = std::filesystem;

constexpr char kBread[] = "4870000000012";
constexpr char kMilk[] = "4870000000029";
const lane::Staff kManager{.id = "m1", .name = "Айгуль", .role = "manager"};

// A clock one second further on at every reading, from a start that each run of the lane sets
// later than the last, so transaction ids and stamps never repeat.
base::Clock Ticking(int generation) {
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  const base::Time start = base::Time::FromUnix(1773126000 + int64_t{generation} * 86400);
  return [ticks, start] { return start.Add(base::seconds(ticks->fetch_add(1))); };
}

basket::ItemToAdd Article(std::string sku, std::string name, const char* gtin, int64_t price) {
  return basket::ItemToAdd{.sku = std::move(sku),
                           .gtin = catalog::GTIN(std::string("0") + gtin),
                           .name = std::move(name),
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(price),
                           .vat_rate = money::VATRate(1600)};
}

// The lane as the process assembles it, on the folder, every durable write announced.
struct Lane {
  std::shared_ptr<store::DB> db;
  std::shared_ptr<Terminal> terminal;
  std::shared_ptr<Fiscal> fiscal;
  std::unique_ptr<lane::Service> service;
};

[[noreturn]] void Die(int code, std::string_view what) {
  std::fprintf(stderr, "crash child: %.*s\n", static_cast<int>(what.size()), what.data());
  _exit(code);
}

Lane Assemble(const fs::path& dir, int generation, const BeforeWrite& before) {
  base::Clock clock = Ticking(generation);
  Lane lane;
  auto db = store::DB::Open((dir / "store.db").string(), clock);
  if (!db) Die(20, db.error().Message());
  lane.db = std::move(*db);
  auto log = audit::Log::Open((dir / "audit.jsonl").string());
  if (!log) Die(21, log.error().Message());
  auto terminal = Terminal::Open((dir / "terminal.txt").string(), clock, before);
  if (!terminal) Die(22, terminal.error().Message());
  lane.terminal = *terminal;
  auto fiscal = Fiscal::Open((dir / "register.txt").string(), clock, before);
  if (!fiscal) Die(23, fiscal.error().Message());
  lane.fiscal = *fiscal;

  auto catalog = std::make_shared<lanetest::FakeCatalog>();
  catalog->Add({.item = Article("bread", "Хлеб", kBread, 25000)});
  catalog->Add({.item = Article("milk", "Молоко", kMilk, 50000)});
  auto journal = std::make_shared<HookedStore>(lanestore::Journal::New(lane.db), before);
  policy::RuleSet rules{.version = "rules-1", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
  lane.service = lane::Service::New("lane-1", rules, catalog, lane.terminal, lane.fiscal, journal, clock);
  lane.service->UseLog(base::DiscardLogger());
  lane.service->UseAudit(
      std::make_shared<HookedAudit>(lanestore::Audit::New(std::shared_ptr<audit::Log>(std::move(*log))), before));
  lane.service->UseResponses(lanestore::Responses::New(lane.db));
  lane.service->UseLedger(std::make_shared<HookedLedger>(lane.db, before));
  return lane;
}

void Check(bool ok, int code, std::string_view what) {
  if (!ok) Die(code, what);
}
void Check(const base::Status& status, int code, std::string_view what) {
  if (!status) Die(code, std::string(what) + ": " + status.error().Message());
}

// The lane's working day after a start: recovery, the register's view, a shift, then a basket
// of three articles paid by card, one line refunded, and the shift closed.
[[noreturn]] void Sell(const fs::path& dir, int generation, Announcer* announcer) {
  Lane lane = Assemble(dir, generation, announcer->Hook());
  base::Context ctx = base::Context::Background();
  lane::Service& s = *lane.service;
  Check(s.Recover(ctx).has_value(), 30, "recover");
  Check(s.CheckFiscal(ctx).online, 31, "the register is not online");
  Check(s.OpenShift(ctx, "orvel"), 32, "open shift");
  Check(s.StartTransaction(), 33, "start");
  Check(s.Scan(kBread, "ean13", base::Time{}, "scanner"), 34, "scan bread");
  Check(s.Scan(kMilk, "ean13", base::Time{}, "scanner"), 35, "scan milk");
  Check(s.Scan(kMilk, "ean13", base::Time{}, "scanner"), 36, "scan milk again");
  Check(s.Pay(ctx, payment::Method::kCard), 37, "pay");
  Check(s.FinishTransaction(), 38, "finish");
  auto sold = s.RecentSales(1);
  Check(sold.has_value() && sold->size() == 1, 39, "the sale is not in the ledger");
  auto [refund, refunded] = s.Refund(ctx, (*sold)[0].fiscal_id, {0}, "брак", kManager);
  Check(refunded, 40, "refund");
  Check(s.CloseShift(ctx, kManager).has_value(), 41, "close shift");
  _exit(0);
}

// A start after a crash: recovery, then the register's view, each outcome reported as one line
// "outcome <transaction> <kind> <resolved> <needs human>", then "shift <open>".
[[noreturn]] void Recover(const fs::path& dir, int generation, Announcer* announcer, int report_fd) {
  Lane lane = Assemble(dir, generation, announcer->Hook());
  base::Context ctx = base::Context::Background();
  auto outcomes = lane.service->Recover(ctx);
  Check(outcomes.has_value(), 50, "recover");
  std::string report;
  for (const lane::RecoveryOutcome& o : *outcomes) {
    report += base::Sprintf("outcome %s %d %d %d\n", o.transaction_id, static_cast<int>(o.kind), o.resolved ? 1 : 0,
                            o.needs_human ? 1 : 0);
  }
  lane.service->CheckFiscal(ctx);
  report += base::Sprintf("shift %d\n", lane.service->Shift().open ? 1 : 0);
  // Announcements and the report share the pipe; the report follows the last announcement.
  for (size_t done = 0; done < report.size();) {
    ssize_t n = write(report_fd, report.data() + done, report.size() - done);
    if (n <= 0) _exit(9);
    done += static_cast<size_t>(n);
  }
  _exit(0);
}

struct Outcome {
  int kind = 0;
  bool resolved = false;
  bool needs_human = false;
};

// What one child did: its announcements, the outcomes it reported, how it ended.
struct ChildRun {
  std::vector<std::string> writes;
  std::map<std::string, Outcome> outcomes;
  std::optional<bool> shift_open;
  bool killed = false;
  int exit_code = -1;
};

enum class Mode { kSell, kRecover };

// Runs one child on dir, killing it at announcement kill_at (never when 0).
ChildRun RunChild(const fs::path& dir, int generation, Mode mode, int kill_at) {
  int report[2], leave[2];
  if (pipe(report) != 0 || pipe(leave) != 0) ADD_FAILURE() << "pipe";
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    close(leave[1]);
    Announcer announcer(report[1], leave[0]);
    if (mode == Mode::kSell) Sell(dir, generation, &announcer);
    Recover(dir, generation, &announcer, report[1]);
  }
  close(report[1]);
  close(leave[0]);
  ChildRun run;
  FILE* in = fdopen(report[0], "r");
  char buf[512];
  while (in && std::fgets(buf, sizeof buf, in)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "outcome") {
      std::string id;
      Outcome o;
      int resolved = 0, human = 0;
      fields >> id >> o.kind >> resolved >> human;
      o.resolved = resolved;
      o.needs_human = human;
      run.outcomes[id] = o;
      continue;
    }
    if (first == "shift") {
      int open = 0;
      fields >> open;
      run.shift_open = open == 1;
      continue;
    }
    run.writes.push_back(line.substr(line.find(' ') + 1));
    if (static_cast<int>(run.writes.size()) == kill_at) {
      kill(child, SIGKILL);
      run.killed = true;
      break;
    }
    char go = 1;
    if (write(leave[1], &go, 1) != 1) ADD_FAILURE() << "leave";
  }
  if (in) std::fclose(in);
  close(leave[1]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (run.killed) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  return run;
}

class SaleCrashTest : public ::testing::Test {
 protected:
  fs::path Fresh(const std::string& name) {
    fs::path dir = root_ / name;
    fs::create_directories(dir);
    return dir;
  }

  // The promises of the lane, checked on the folder after the last run with its outcomes.
  void CheckFolder(const fs::path& dir, const ChildRun& recovered) {
    ASSERT_EQ(recovered.exit_code, 0) << "the recovering lane did not finish";
    auto raw = store::sqlite::Connection::Open((dir / "store.db").string());
    ASSERT_TRUE(raw) << raw.error().Message();
    {
      auto check = (*raw)->Prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check);
      auto row = check->Step();
      ASSERT_TRUE(row && *row);
      EXPECT_EQ(check->Text(0), "ok");
    }
    std::map<std::string, bool> ended;  // every journal, by transaction id
    {
      auto rows = (*raw)->Prepare("SELECT transaction_id, events, terminal FROM transaction_logs");
      ASSERT_TRUE(rows);
      for (auto row = rows->Step(); row && *row; row = rows->Step()) {
        std::string id = rows->Text(0);
        auto events = basket::DecodeLog(rows->Text(1));
        ASSERT_TRUE(events) << id << ": " << events.error().Message();
        auto replayed = basket::Basket::Replay(*events);
        EXPECT_TRUE(replayed) << id << " does not replay: " << replayed.error().Message();
        ended[id] = rows->Int(2) == 1;
      }
    }
    auto db = store::DB::Open((dir / "store.db").string());
    ASSERT_TRUE(db) << db.error().Message();
    auto terminal = Terminal::Open((dir / "terminal.txt").string(), nullptr);
    ASSERT_TRUE(terminal);
    auto fiscal = Fiscal::Open((dir / "register.txt").string(), nullptr);
    ASSERT_TRUE(fiscal);
    auto sales = (*db)->RecentSales(500);
    ASSERT_TRUE(sales);

    std::vector<Charge> purchases, refunds;
    for (const Charge& c : (*terminal)->Charges()) (c.refund ? refunds : purchases).push_back(c);
    std::vector<IssuedReceipt> sale_receipts, refund_receipts;
    for (const IssuedReceipt& r : (*fiscal)->Receipts()) (r.refund ? refund_receipts : sale_receipts).push_back(r);

    // One basket was sold: at most one charge and one receipt, whatever happened.
    EXPECT_LE(purchases.size(), 1u) << "a charge was taken twice";
    EXPECT_LE(sale_receipts.size(), 1u) << "a sale receipt was registered twice";
    EXPECT_LE(refunds.size(), 1u) << "money was returned twice";
    EXPECT_LE(refund_receipts.size(), 1u) << "a refund receipt was registered twice";
    EXPECT_LE((*fiscal)->ZReports().size(), 1u);

    for (const Charge& charge : purchases) {
      const std::string& transaction = charge.hint;
      auto outcome = recovered.outcomes.find(transaction);
      bool told = outcome != recovered.outcomes.end() && outcome->second.needs_human;
      auto receipt = std::find_if(sale_receipts.begin(), sale_receipts.end(),
                                  [&](const IssuedReceipt& r) { return r.request_id == transaction; });
      if (receipt == sale_receipts.end()) {
        EXPECT_TRUE(told) << "charge " << charge.key << " has no receipt and no one is told";
        continue;
      }
      EXPECT_EQ(receipt->total, charge.amount);
      auto sale = std::find_if(sales->begin(), sales->end(),
                               [&](const sales::Sale& s) { return s.fiscal_id == receipt->fiscal_id; });
      if (sale == sales->end()) {
        EXPECT_TRUE(told) << "receipt " << receipt->fiscal_id << " is not in the ledger and no one is told";
        continue;
      }
      EXPECT_EQ(sale->transaction_id, transaction);
      // The sale counts in the shift its receipt was registered in, whoever recorded it.
      EXPECT_EQ(sale->shift_id, std::to_string(receipt->shift_number));
      EXPECT_EQ(sale->total, charge.amount);
      EXPECT_TRUE(ended[transaction] || told) << transaction << " was sold but its journal is open";
    }
    for (const IssuedReceipt& receipt : sale_receipts) {
      EXPECT_TRUE(std::any_of(purchases.begin(), purchases.end(),
                              [&](const Charge& c) { return c.hint == receipt.request_id; }))
          << "receipt " << receipt.fiscal_id << " without a charge";
    }
    for (const sales::Sale& sale : *sales) {
      EXPECT_TRUE(std::any_of(sale_receipts.begin(), sale_receipts.end(),
                              [&](const IssuedReceipt& r) { return r.fiscal_id == sale.fiscal_id; }))
          << "ledger sale " << sale.fiscal_id << " without a receipt";
    }

    // Money returned ends in a refund receipt and a finished ledger record, or in a record a
    // person is shown (still pending, or needing a person).
    auto pending = (*db)->UnfinishedRefunds();
    ASSERT_TRUE(pending);
    for (const Charge& returned : refunds) {
      std::optional<sales::Refund> record;
      for (const sales::Sale& sale : *sales) {
        for (const sales::Refund& r : sale.refunds) {
          if (r.request_id == returned.key) record = r;
        }
      }
      ASSERT_TRUE(record) << "money returned under " << returned.key << " with no ledger record";
      auto receipt = std::find_if(refund_receipts.begin(), refund_receipts.end(),
                                  [&](const IssuedReceipt& r) { return r.request_id == returned.key; });
      if (record->state == sales::kStateDone) {
        ASSERT_NE(receipt, refund_receipts.end()) << returned.key << " is done without a receipt";
        EXPECT_EQ(record->refund_fiscal_id, receipt->fiscal_id);
        EXPECT_EQ(receipt->total, returned.amount);
      } else {
        EXPECT_TRUE(record->state == sales::kStatePending || record->state == sales::kStateNeedsHuman)
            << returned.key << " ended " << record->state;
        if (record->state == sales::kStatePending) {
          EXPECT_TRUE(std::any_of(pending->begin(), pending->end(),
                                  [&](const sales::Refund& r) { return r.request_id == returned.key; }));
        }
      }
    }
    for (const IssuedReceipt& receipt : refund_receipts) {
      EXPECT_TRUE(
          std::any_of(refunds.begin(), refunds.end(), [&](const Charge& c) { return c.key == receipt.request_id; }))
          << "refund receipt " << receipt.fiscal_id << " without money returned";
    }

    // Every outcome is a settled transaction or one a person is told of; never neither.
    for (const auto& [id, o] : recovered.outcomes) EXPECT_TRUE(o.resolved || o.needs_human) << id;
    // After the register's view is taken, the lane's shift is what the register says.
    ASSERT_TRUE(recovered.shift_open.has_value());
    auto status = (*fiscal)->Status(base::Context::Background());
    EXPECT_EQ(*recovered.shift_open, status->shift_open);
  }

  base::TempDir folder_{"sale-crash"};
  fs::path root_{folder_.Path()};
};

TEST_F(SaleCrashTest, AnUninterruptedDayKeepsEveryPromise) {
  fs::path dir = Fresh("whole");
  ChildRun sold = RunChild(dir, 1, Mode::kSell, 0);
  ASSERT_EQ(sold.exit_code, 0);
  ChildRun recovered = RunChild(dir, 2, Mode::kRecover, 0);
  CheckFolder(dir, recovered);
  auto terminal = Terminal::Open((dir / "terminal.txt").string(), nullptr);
  auto fiscal = Fiscal::Open((dir / "register.txt").string(), nullptr);
  ASSERT_TRUE(terminal && fiscal);
  EXPECT_EQ((*terminal)->Charges().size(), 2u);  // the purchase and the refund
  EXPECT_EQ((*fiscal)->Receipts().size(), 2u);
  EXPECT_EQ((*fiscal)->ZReports(), std::vector<int64_t>{1});
}

TEST_F(SaleCrashTest, AKillBeforeAnyWriteLosesNoSaleAndDoublesNothing) {
  ChildRun whole = RunChild(Fresh("count"), 1, Mode::kSell, 0);
  ASSERT_EQ(whole.exit_code, 0);
  ASSERT_FALSE(whole.writes.empty());
  for (size_t k = 1; k <= whole.writes.size(); ++k) {
    SCOPED_TRACE(base::Sprintf("killed before write %d: %s", k, whole.writes[k - 1]));
    fs::path dir = Fresh("k" + std::to_string(k));
    ChildRun sold = RunChild(dir, 1, Mode::kSell, static_cast<int>(k));
    ASSERT_TRUE(sold.killed);
    ASSERT_EQ(sold.writes, std::vector<std::string>(whole.writes.begin(), whole.writes.begin() + k));
    fs::path before_recovery = root_ / ("k" + std::to_string(k) + "-left");
    fs::copy(dir, before_recovery);
    ChildRun recovered = RunChild(dir, 2, Mode::kRecover, 0);
    CheckFolder(dir, recovered);
    // The start after a crash can crash too: killed before each of its writes, the next start
    // keeps the same promises.
    for (size_t j = 1; j <= recovered.writes.size(); ++j) {
      SCOPED_TRACE(base::Sprintf("recovery killed before write %d: %s", j, recovered.writes[j - 1]));
      fs::path again = root_ / base::Sprintf("k%d-j%d", k, j);
      fs::copy(before_recovery, again);
      ASSERT_TRUE(RunChild(again, 2, Mode::kRecover, static_cast<int>(j)).killed);
      CheckFolder(again, RunChild(again, 3, Mode::kRecover, 0));
    }
    if (HasFailure()) break;
  }
}

uint64_t Seed() {
  const char* env = std::getenv("LANE_CRASH_SEED");
  if (env && std::string(env) == "random") return std::random_device{}();
  return env ? std::strtoull(env, nullptr, 10) : 20261218;
}

TEST_F(SaleCrashTest, RandomKillsOfTheSaleAndOfItsRecovery) {
  const char* rounds_env = std::getenv("LANE_CRASH_RANDOM_ROUNDS");
  const int rounds = rounds_env ? std::atoi(rounds_env) : 0;
  if (rounds <= 0) GTEST_SKIP() << "set LANE_CRASH_RANDOM_ROUNDS to run";
  ChildRun whole = RunChild(Fresh("count"), 1, Mode::kSell, 0);
  ASSERT_EQ(whole.exit_code, 0);
  const uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> pick(1, static_cast<int>(whole.writes.size()));
  for (int round = 1; round <= rounds; ++round) {
    fs::path dir = Fresh("r" + std::to_string(round));
    const int k = pick(rng);
    SCOPED_TRACE(base::Sprintf("round %d, sale killed before write %d: %s", round, k, whole.writes[k - 1]));
    ASSERT_TRUE(RunChild(dir, 1, Mode::kSell, k).killed);
    // A recovery that writes is killed at one of its writes on a copy of the folder, and the
    // lane started once more there.
    fs::path again = root_ / ("r" + std::to_string(round) + "-again");
    fs::copy(dir, again);
    ChildRun first = RunChild(dir, 2, Mode::kRecover, 0);
    CheckFolder(dir, first);
    if (!first.writes.empty()) {
      const int j = std::uniform_int_distribution<int>(1, static_cast<int>(first.writes.size()))(rng);
      SCOPED_TRACE(base::Sprintf("recovery killed before write %d: %s", j, first.writes[j - 1]));
      ASSERT_TRUE(RunChild(again, 2, Mode::kRecover, j).killed);
      CheckFolder(again, RunChild(again, 3, Mode::kRecover, 0));
    }
    CheckFolder(dir, RunChild(dir, 3, Mode::kRecover, 0));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace crashtest
