// Shared set-up of the manager gate, shift, refund and report tests: a real lane service over
// the simulated register and a terminal built on the simulator whose refunds a test scripts, a
// real database in a fresh folder as its journal, ledger and statistics, staff sessions with a
// manager and an attendant signed in, and the lane server on loopback.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/manager_gate.h"
#include "apps/lane/internal/server/manager_testing.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/server_shift.h"
#include "apps/lane/internal/server/signin.h"
#include "apps/lane/internal/server/test_util.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/log.h"
#include "core/base/temp_dir.h"
#include "core/base/time.h"
#include "core/httpclient/httpclient.h"
#include "core/store/db.h"

namespace server::shifttest {

// 2026-03-10 12:00 in Almaty.
inline base::Time Noon() { return base::Time::FromUnix(1773126000); }

inline lane::Staff Manager() { return {.id = "m-1", .uid = "MGRABC", .name = "Айгуль", .role = "manager"}; }
inline lane::Staff Attendant() { return {.id = "a-1", .uid = "ATTXYZ", .name = "Ерлан", .role = "attendant"}; }

inline basket::ItemToAdd Milk() {
  return basket::ItemToAdd{.sku = "1001",
                           .gtin = catalog::GTIN("04870000000012"),
                           .name = "Молоко",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(50000),
                           .vat_rate = money::VATRate(1600)};
}
inline basket::ItemToAdd Bread() {
  return basket::ItemToAdd{.sku = "1002",
                           .gtin = catalog::GTIN("04870000000029"),
                           .name = "Хлеб",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(25050),
                           .vat_rate = money::VATRate(1600)};
}

// The simulated terminal with refunds a test scripts: a queued answer replaces the next one, and
// while held every refund waits for Release (or its context) before it answers. Records whether
// each refund's context had ended when it answered, and its deadline.
class ScriptedTerminal : public simulator::Terminal {
 public:
  explicit ScriptedTerminal(base::Clock clock) : simulator::Terminal(std::move(clock), "kaspi") {}

  void QueueRefund(payment::AuthResult answer) {
    std::lock_guard lock(mu_);
    queued_.push_back(std::move(answer));
  }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until a refund is waiting to be released; false after 10 s.
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_ > 0; });
  }
  std::vector<bool> EndedContexts() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  std::vector<std::optional<base::Context::Steady::time_point>> Deadlines() const {
    std::lock_guard lock(mu_);
    return deadlines_;
  }
  int Refunds() const {
    std::lock_guard lock(mu_);
    return refunds_;
  }

  payment::AuthResult Refund(const base::Context& ctx, const payment::RefundRequest& request) override {
    std::optional<payment::AuthResult> answer;
    {
      std::unique_lock lock(mu_);
      ++refunds_;
      ++waiting_;
      changed_.notify_all();
      while (held_ && !ctx.Done()) changed_.wait_for(lock, std::chrono::milliseconds(10));
      --waiting_;
      ended_.push_back(ctx.Done());
      deadlines_.push_back(ctx.Deadline());
      if (!queued_.empty()) {
        answer = std::move(queued_.front());
        queued_.pop_front();
      }
    }
    if (answer) return *answer;
    if (ctx.Done()) return payment::AuthResult{.status = ctx.Err()};
    return simulator::Terminal::Refund(ctx, request);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<payment::AuthResult> queued_;
  bool held_ = false;
  int waiting_ = 0;
  int refunds_ = 0;
  std::vector<bool> ended_;
  std::vector<std::optional<base::Context::Steady::time_point>> deadlines_;
};

// The simulated register whose next refund a test can make fail.
class ScriptedFiscal : public simulator::Fiscal {
 public:
  using simulator::Fiscal::Fiscal;
  void FailNextRefund(base::Error err) {
    std::lock_guard lock(mu_);
    refund_error_ = std::move(err);
  }
  base::Result<fiscal::Receipt> Refund(const base::Context& ctx, const fiscal::RefundRequest& request) override {
    {
      std::lock_guard lock(mu_);
      if (refund_error_) {
        base::Error err = std::move(*refund_error_);
        refund_error_.reset();
        return base::Fail(std::move(err));
      }
    }
    return simulator::Fiscal::Refund(ctx, request);
  }

 private:
  std::mutex mu_;
  std::optional<base::Error> refund_error_;
};

// The database as the lane's ledger, with a receipt list a test can make fail and a queue for
// the shop server whose size and oldest record it sets (as a linked lane's ledger has).
class TestLedger : public sales::Ledger, public lane::Backlogger {
 public:
  explicit TestLedger(std::shared_ptr<store::DB> db) : db_(std::move(db)) {}

  void FailRecentSales(std::optional<base::Error> err) {
    std::lock_guard lock(mu_);
    recent_error_ = std::move(err);
  }
  void SetQueue(int64_t count, base::Time oldest) {
    std::lock_guard lock(mu_);
    queued_ = {count, oldest};
  }

  base::Status BeginRefund(const sales::Refund& refund) override { return db_->BeginRefund(refund); }
  base::Status FinishRefund(const sales::Refund& refund) override { return db_->FinishRefund(refund); }
  base::Result<std::vector<sales::Sale>> RecentSales(int n) override {
    {
      std::lock_guard lock(mu_);
      if (recent_error_) return base::Fail(*recent_error_);
    }
    return db_->RecentSales(n);
  }
  base::Status RecordSale(const sales::Sale& sale) override { return db_->RecordSale(sale); }
  base::Result<std::optional<sales::Sale>> Sale(const std::string& fiscal_id) override { return db_->Sale(fiscal_id); }
  base::Result<sales::Totals> ShiftTotals(const std::string& shift_id) override { return db_->ShiftTotals(shift_id); }
  base::Result<std::vector<sales::Refund>> UnfinishedRefunds() override { return db_->UnfinishedRefunds(); }
  std::pair<int64_t, base::Time> Queued() override {
    std::lock_guard lock(mu_);
    return queued_;
  }

 private:
  const std::shared_ptr<store::DB> db_;
  std::mutex mu_;
  std::optional<base::Error> recent_error_;
  std::pair<int64_t, base::Time> queued_{0, base::Time{}};
};

struct Reply {
  int status = 0;
  std::string body;
  std::string type;
  httpclient::Response raw;
};

// A lane open for business (online, a shift open) with its server on loopback.
class ShiftLane {
 public:
  struct Options {
    bool ledger = true;  // the database as the sales ledger
    bool stats = true;   // the database as the statistics source
    bool admin = true;   // a manager console store
  };

  ShiftLane() : ShiftLane(Options{}) {}
  explicit ShiftLane(Options options)
      : dir_("server-shift"),
        options_(options),
        clock(Noon()),
        log_sink(std::make_shared<base::MemorySink>()),
        log(std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{log_sink}, base::Level::kDebug,
                                           clock.Func())),
        catalog(std::make_shared<lanetest::FakeCatalog>()),
        terminal(std::make_shared<ScriptedTerminal>(clock.Func())),
        fiscal(std::make_shared<ScriptedFiscal>(clock.Func())),
        audit(std::make_shared<lanetest::FakeAudit>()),
        client_(httpclient::Client::New()) {
    auto opened = store::DB::Open(dir_.File("store.db"), clock.Func());
    EXPECT_TRUE(opened.has_value()) << opened.error().Message();
    db = std::move(*opened);
    ledger = std::make_shared<TestLedger>(db);
    catalog->Add({.item = Milk(), .plu = "101"});
    catalog->Add({.item = Bread(), .plu = "102"});
    policy::RuleSet rules{.version = "rules-1", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
    service = lane::Service::New("lane-1", rules, catalog, terminal, fiscal, lanestore::Journal::New(db), clock.Func());
    service->UseLog(log);
    service->UseAudit(audit);
    service->UseBrowser(catalog);
    service->UseResponses(lanestore::Responses::New(db));
    service->SetConnectivity(true, true, "");
    if (options_.ledger) service->UseLedger(ledger);
    sessions_ = NewSessionStore(clock.Func());
    manager_cookie = "orvel_session=" + sessions_->Start(Manager()).value();
    attendant_cookie = "orvel_session=" + sessions_->Start(Attendant()).value();
  }
  ~ShiftLane() { serving_.reset(); }

  // Builds the server (setup may give it more) and serves it.
  void Serve(const std::function<void(Server&)>& setup = nullptr) {
    server_ = Server::New(*service, nullptr, log);
    server_->UseSessions(Sessions::New(nullptr, sessions_));
    if (options_.admin) server_->UseAdmin(std::make_shared<managertest::FakeAdmin>());
    if (options_.stats) server_->UseStats(StatsOn(db));
    server_->ServeReports(dir_.File("reports"));
    if (setup) setup(*server_);
    serving_ = std::make_unique<Serving>(server_->Handler());
  }

  void OpenShift() { ASSERT_TRUE(service->OpenShift(base::Context::Background(), "orvel").has_value()); }

  // One paid and registered sale of the articles given by PLU; its fiscal id.
  std::string Sell(const std::vector<std::string>& plus) {
    EXPECT_TRUE(service->StartTransaction().has_value());
    for (const std::string& plu : plus) {
      base::Status added = service->AddByPLU(plu);
      EXPECT_TRUE(added.has_value()) << plu << ": " << added.error().Message();
    }
    EXPECT_TRUE(service->Pay(base::Context::Background(), payment::Method::kCard).has_value());
    std::optional<lane::ReceiptView> receipt = service->Snapshot().receipt;
    EXPECT_TRUE(receipt.has_value());
    EXPECT_TRUE(service->FinishTransaction().has_value());
    return receipt ? receipt->fiscal_id : std::string();
  }

  Reply Do(const std::string& method, const std::string& path, const std::string& cookie, std::string body = {},
           httpclient::Headers headers = {}) {
    if (!cookie.empty()) headers.push_back({"Cookie", cookie});
    httpclient::Request request{
        .method = method, .url = serving_->URL(path), .headers = std::move(headers), .body = std::move(body)};
    base::Result<httpclient::Response> response = client_->Do(base::Context::Background(), request);
    EXPECT_TRUE(response.has_value()) << method << " " << path << ": " << response.error().Message();
    if (!response) return {};
    return Reply{
        .status = response->status, .body = response->body, .type = response->Header("content-type"), .raw = *response};
  }
  Reply Get(const std::string& path) { return Do("GET", path, manager_cookie); }
  Reply Post(const std::string& path, std::string body = {}) {
    return Do("POST", path, manager_cookie, std::move(body));
  }

  // The log lines holding text.
  std::vector<std::string> Lines(std::string_view text) const {
    std::vector<std::string> out;
    for (const std::string& line : log_sink->Lines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  const base::TempDir& Dir() const { return dir_; }
  Serving& Served() { return *serving_; }
  // Stops serving and waits for the requests still being handled.
  void Unserve() { serving_.reset(); }

 private:
  base::TempDir dir_;
  Options options_;

 public:
  base::SettableClock clock;
  std::shared_ptr<base::MemorySink> log_sink;
  std::shared_ptr<base::Logger> log;
  std::shared_ptr<lanetest::FakeCatalog> catalog;
  std::shared_ptr<ScriptedTerminal> terminal;
  std::shared_ptr<ScriptedFiscal> fiscal;
  std::shared_ptr<lanetest::FakeAudit> audit;
  std::shared_ptr<store::DB> db;
  std::shared_ptr<TestLedger> ledger;
  std::unique_ptr<lane::Service> service;
  std::string manager_cookie;
  std::string attendant_cookie;

 private:
  std::shared_ptr<SessionStore> sessions_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<Serving> serving_;
  std::shared_ptr<httpclient::Client> client_;
};

}  // namespace server::shifttest
