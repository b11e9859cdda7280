// Shared set-up of the lane service's tests: a service over fakes, with a settable clock, and a
// window on its internal state.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace lane {

class ServicePeer {
 public:
  static std::shared_ptr<basket::Basket>& Current(Service& s) { return s.current_; }
  // Voids the current basket as the payment operations will.
  static void VoidCurrent(Service& s) {
    base::MutexLock lock(s.mu_);
    EXPECT_TRUE(s.current_->Void(s.Now(), "test", "").has_value());
    EXPECT_TRUE(s.PersistLocked().has_value());
  }
  static fiscal::Shift Shift(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.shift_;
  }
  static void SetShift(Service& s, fiscal::Shift shift) {
    base::MutexLock lock(s.mu_);
    s.shift_ = std::move(shift);
  }
  static FiscalShiftState FiscalShift(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.fiscal_shift_;
  }
  static std::vector<PayButton> PayButtons(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.PayButtonsLocked();
  }
  static base::Result<std::shared_ptr<payment::Terminal>> TerminalFor(Service& s, const std::string& name) {
    base::MutexLock lock(s.mu_);
    return s.TerminalForLocked(name);
  }
  static std::shared_ptr<Catalog> CatalogOf(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.catalog_;
  }
  static std::shared_ptr<fiscal::Fiscal> FiscalOf(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.fiscal_;
  }
  static std::shared_ptr<payment::Terminal> TerminalOf(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.terminal_;
  }
  static bool CanSell(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.CanSellLocked();
  }
  // Scanning, quantities and attendant requests.
  static std::vector<BagOffer> BagOffers(Service& s, std::string_view language) {
    base::MutexLock lock(s.mu_);
    return s.BagOffersLocked(language);
  }
  static bool BagDeclined(Service& s) {
    base::MutexLock lock(s.mu_);
    return s.bag_declined_;
  }
  // From another thread: whether the service's mutex can be taken within limit.
  static bool MutexFreeWithin(Service& s, std::chrono::steady_clock::duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      if (s.mu_.try_lock()) {
        s.mu_.unlock();
        return true;
      }
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  // Payment, recovery, refunds and the fiscal shift.
  static void SetFiscalShift(Service& s, FiscalShiftState state) {
    base::MutexLock lock(s.mu_);
    s.fiscal_shift_ = state;
  }

  // Screen documents.
  static void SetPayStage(Service& s, payment::Stage stage) {
    base::MutexLock lock(s.mu_);
    s.pay_stage_ = std::move(stage);
  }
};

// What the screens show, read from the documents they are sent.

// The customer screen's notice code; empty without a notice.
inline std::string ShownNotice(Service& s) {
  std::optional<NoticeView> notice = s.Snapshot().notice;
  return notice ? notice->code : "";
}
// The customer screen's notice kind; none without a notice.
inline std::optional<NoticeKind> ShownKind(Service& s) {
  std::optional<NoticeView> notice = s.Snapshot().notice;
  if (!notice) return std::nullopt;
  for (NoticeKind kind : {NoticeKind::kInfo, NoticeKind::kSuccess, NoticeKind::kWarn, NoticeKind::kError}) {
    if (String(kind) == notice->kind) return kind;
  }
  ADD_FAILURE() << "unknown notice kind " << notice->kind;
  return std::nullopt;
}
// The attendant console's request list of this lane.
inline std::vector<Request> ShownRequests(Service& s) {
  AttendantView view = s.AttendantSnapshot();
  EXPECT_EQ(view.lanes.size(), 1u);
  return view.lanes.empty() ? std::vector<Request>{} : view.lanes[0].requests;
}
inline std::string ShownConsoleURL(Service& s) { return s.Snapshot().console_url; }
inline std::string ShownPayStage(Service& s) { return s.Snapshot().pay_stage; }
inline std::vector<DemoCode> ShownDemoCodes(Service& s) { return s.Snapshot().demo_codes; }

inline policy::RuleSet Rules(std::string version = "rules-1") {
  return policy::RuleSet{.version = std::move(version), .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
}

inline basket::ItemToAdd Milk() {
  return basket::ItemToAdd{.sku = "1001",
                           .name = "Молоко",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(50000),
                           .vat_rate = money::VATRate(1600)};
}

// A register whose status the test sets.
class ScriptedFiscal : public testsupport::FakeFiscal {
 public:
  using FakeFiscal::FakeFiscal;
  void SetStatus(base::Result<fiscal::Status> status) {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
  }
  std::vector<fiscal::OpenShiftRequest> OpenRequests() const {
    std::lock_guard lock(mu_);
    return open_requests_;
  }
  // The deadlines of the contexts Status was asked under.
  std::vector<std::optional<base::Context::Steady::time_point>> StatusDeadlines() const {
    std::lock_guard lock(mu_);
    return deadlines_;
  }
  // Runs once inside the next Status, after its answer is read: what the lane does while the
  // answer is on its way.
  void WhileAnswering(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    while_answering_ = std::move(hook);
  }
  base::Result<fiscal::Status> Status(const base::Context& ctx) override {
    std::unique_lock lock(mu_);
    deadlines_.push_back(ctx.Deadline());
    base::Result<fiscal::Status> answer = status_;
    std::function<void()> hook = std::exchange(while_answering_, nullptr);
    lock.unlock();
    if (hook) hook();
    return answer;
  }
  base::Result<fiscal::Shift> OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& request) override {
    {
      std::lock_guard lock(mu_);
      open_requests_.push_back(request);
    }
    return FakeFiscal::OpenShift(ctx, request);
  }

 private:
  mutable std::mutex mu_;
  base::Result<fiscal::Status> status_ = fiscal::Status{.online = true};
  std::vector<fiscal::OpenShiftRequest> open_requests_;
  std::vector<std::optional<base::Context::Steady::time_point>> deadlines_;
  std::function<void()> while_answering_;
};

// A terminal whose health probe the test sets, recording the deadline of each probe.
class ProbedTerminal : public testsupport::FakeTerminal {
 public:
  using FakeTerminal::FakeTerminal;
  void SetProbe(base::Status status) {
    std::lock_guard lock(mu_);
    probe_ = std::move(status);
  }
  std::vector<std::optional<base::Context::Steady::time_point>> Deadlines() const {
    std::lock_guard lock(mu_);
    return deadlines_;
  }
  base::Status Healthy(const base::Context& ctx) override {
    std::lock_guard lock(mu_);
    deadlines_.push_back(ctx.Deadline());
    return probe_;
  }

 private:
  mutable std::mutex mu_;
  base::Status probe_;
  std::vector<std::optional<base::Context::Steady::time_point>> deadlines_;
};

// 2026-03-10 12:00 in Almaty (07:00 UTC), a Tuesday.
inline base::Time Noon() { return base::Time::FromUnix(1773126000); }

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest()
      : clock_(Noon()),
        store_(std::make_shared<lanetest::FakeStore>()),
        catalog_(std::make_shared<lanetest::FakeCatalog>()),
        terminal_(std::make_shared<ProbedTerminal>(clock_.Func())),
        fiscal_(std::make_shared<ScriptedFiscal>(clock_.Func())),
        service_(Service::New("lane-1", Rules(), catalog_, terminal_, fiscal_, store_, clock_.Func())) {
    service_->UseLog(base::DiscardLogger());
  }

  // Online with a shift open, inside its (unlimited) hours.
  void Open() {
    service_->SetConnectivity(true, true, "");
    ASSERT_TRUE(service_->OpenShift(base::Context::Background(), "orvel").has_value());
  }
  // Starts a transaction and adds one line.
  int64_t StartWithLine() {
    EXPECT_TRUE(service_->StartTransaction().has_value());
    base::Result<int64_t> line = ServicePeer::Current(*service_)->AddItem(clock_.Now(), Milk());
    EXPECT_TRUE(line.has_value());
    return line.value_or(0);
  }

  base::SettableClock clock_;
  std::shared_ptr<lanetest::FakeStore> store_;
  std::shared_ptr<lanetest::FakeCatalog> catalog_;
  std::shared_ptr<ProbedTerminal> terminal_;
  std::shared_ptr<ScriptedFiscal> fiscal_;
  std::unique_ptr<Service> service_;
};

}  // namespace lane
