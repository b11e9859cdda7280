// Shared set-up of the sign-in and socket tests: a real lane service over in-memory fakes with a
// settable clock, open for business, and a staff directory whose members the test gives.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/signin.h"
#include "apps/lane/internal/server/test_util.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace lane {

// The service's window for tests (its friend); in these tests, the subscriptions and change
// bursts of the sockets.
class ServicePeer {
 public:
  static size_t Subscribers(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.subscribers_.size();
  }
  // A burst of changes under one hold of the service's mutex.
  static void NotifyBurst(Service& s, int changes) {
    base::MutexLock lock(s.mu_);
    for (int i = 0; i < changes; ++i) s.NotifyLocked();
  }
};

}  // namespace lane

namespace server::testing {

// 2026-03-10 12:00 in Almaty.
inline base::Time Noon() { return base::Time::FromUnix(1773126000); }

inline basket::ItemToAdd Milk() {
  return basket::ItemToAdd{.sku = "1001",
                           .name = "Молоко",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(50000),
                           .vat_rate = money::VATRate(1600)};
}
inline constexpr std::string_view kMilkPLU = "101";

// A staff directory over members and their PINs, counting the questions it is asked. A test may
// hold every question at the door (SetGate) until a number of them are waiting.
class FakeDirectory : public Directory {
 public:
  void Add(lane::Staff staff, std::string pin) {
    std::lock_guard lock(mu_);
    std::string uid = staff.uid;
    members_[uid] = {std::move(staff), std::move(pin)};
  }
  // Every question waits until n questions have arrived (then all go on); 0: none waits.
  void HoldUntil(int n) {
    std::lock_guard lock(mu_);
    hold_until_ = n;
  }
  int Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::optional<lane::Staff> ByCredentials(std::string_view uid, std::string_view pin) override;

 private:
  mutable std::mutex mu_;
  std::condition_variable arrived_;
  std::map<std::string, std::pair<lane::Staff, std::string>> members_;
  int asked_ = 0;
  int hold_until_ = 0;
};

inline lane::Staff Manager() { return {.id = "m-1", .uid = "MGRABC", .name = "Айгуль", .role = "manager"}; }
inline lane::Staff Attendant() { return {.id = "a-1", .uid = "ATTXYZ", .name = "Ерлан", .role = "attendant"}; }
inline lane::Staff Cleaner() { return {.id = "c-1", .uid = "CLNRST", .name = "Дана", .role = "cleaner"}; }
inline constexpr std::string_view kManagerPIN = "739164";
inline constexpr std::string_view kAttendantPIN = "582039";
inline constexpr std::string_view kCleanerPIN = "660417";
inline constexpr std::string_view kManagerBadge = "BADGE-CANARY-M1";

// A terminal that also notes, after each purchase, whether the purchase's context had ended and
// its deadline.
class WatchedTerminal : public testsupport::FakeTerminal {
 public:
  using FakeTerminal::FakeTerminal;
  payment::AuthResult Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) override {
    payment::AuthResult result = FakeTerminal::Purchase(ctx, request);
    std::lock_guard lock(mu_);
    ended_.push_back(ctx.Done());
    deadlines_.push_back(ctx.Deadline());
    return result;
  }
  std::vector<bool> Ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  std::vector<std::optional<base::Context::Steady::time_point>> Deadlines() const {
    std::lock_guard lock(mu_);
    return deadlines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<bool> ended_;
  std::vector<std::optional<base::Context::Steady::time_point>> deadlines_;
};

// A lane open for business over fakes, with staff, badges and sessions on one settable clock.
struct Lane {
  Lane()
      : clock(Noon()),
        store(std::make_shared<lanetest::FakeStore>()),
        catalog(std::make_shared<lanetest::FakeCatalog>()),
        terminal(std::make_shared<WatchedTerminal>(clock.Func())),
        fiscal(std::make_shared<testsupport::FakeFiscal>(clock.Func())),
        badges(std::make_shared<lanetest::FakeBadges>()),
        directory(std::make_shared<FakeDirectory>()),
        log_sink(std::make_shared<base::MemorySink>()),
        log(std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{log_sink}, base::Level::kDebug,
                                           clock.Func())) {
    policy::RuleSet rules{.version = "rules-1", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
    catalog->Add({.item = Milk(), .plu = std::string(kMilkPLU), .in_picker = true});
    service = lane::Service::New("lane-1", rules, catalog, terminal, fiscal, store, clock.Func());
    service->UseLog(log);
    service->UseStaffBarcodes(badges);
    service->UseBrowser(catalog);
    service->SetConnectivity(true, true, "");
    EXPECT_TRUE(service->OpenShift(base::Context::Background(), "orvel").has_value());
    badges->Add(std::string(kManagerBadge), Manager());
    directory->Add(Manager(), std::string(kManagerPIN));
    directory->Add(Attendant(), std::string(kAttendantPIN));
    directory->Add(Cleaner(), std::string(kCleanerPIN));
    store_ = NewSessionStore(clock.Func());
    sessions = Sessions::New(directory, store_);
  }

  base::SettableClock clock;
  std::shared_ptr<lanetest::FakeStore> store;
  std::shared_ptr<lanetest::FakeCatalog> catalog;
  std::shared_ptr<WatchedTerminal> terminal;
  std::shared_ptr<testsupport::FakeFiscal> fiscal;
  std::shared_ptr<lanetest::FakeBadges> badges;
  std::shared_ptr<FakeDirectory> directory;
  std::shared_ptr<base::MemorySink> log_sink;
  std::shared_ptr<base::Logger> log;
  std::shared_ptr<lane::Service> service;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<Sessions> sessions;
};

// One HTTP exchange's answer.
struct Reply {
  int status = 0;
  std::string head;  // status line and header fields
  std::string body;
  // The first value of a header field (name as the server writes it); empty when absent.
  std::string Header(std::string_view name) const;
};

// Sends one request on a fresh connection to 127.0.0.1:port and reads the answer.
Reply Call(uint16_t port, std::string_view method, std::string_view path, std::string_view body = {},
           std::vector<std::pair<std::string, std::string>> headers = {});

// The session cookie's value in a reply's Set-Cookie; empty when none.
std::string SessionCookie(const Reply& reply);

// A lane server over a Lane, served on loopback.
struct ServedLane {
  explicit ServedLane(bool with_sessions = true, KioskExit kiosk_exit = {});
  ~ServedLane();
  uint16_t Port() { return serving->Port(); }

  Lane lane;
  std::unique_ptr<Server> server;
  std::unique_ptr<Serving> serving;
};

// The log lines that hold any of the texts.
std::vector<std::string> LinesHolding(const base::MemorySink& sink, const std::vector<std::string>& texts);

}  // namespace server::testing
