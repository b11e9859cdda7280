#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "apps/lane/internal/lane/test_util.h"

namespace lane {
namespace {

// The manager console store replaces settings while customers' commands and the health reports
// run: every reader sees one whole set of settings, never a mix of two.
TEST_F(ServiceTest, SettingsReplacedFromAnotherThreadWhileCommandsRun) {
  Open();
  std::atomic<bool> stop{false};
  std::thread console([&] {
    for (int i = 0; !stop.load(); ++i) {
      std::string name = "shop-" + std::to_string(i);
      service_->UpdateSettings([&](Settings& s) {
        s.store_name = name;
        s.logo_url = name;
        s.languages = {name};
        s.pay_buttons = {{.id = name, .method = payment::Method::kCard}};
      });
    }
  });
  std::thread health([&] {
    while (!stop.load()) {
      service_->SetConnectivity(true, true, "");
      service_->SetTerminalHealth(true, "");
      service_->ProbeFiscal(base::Context::Background());
    }
  });
  for (int i = 0; i < 200; ++i) {
    Settings s = service_->Settings();
    EXPECT_EQ(s.logo_url, s.store_name);
    if (!s.store_name.empty()) {
      ASSERT_EQ(s.languages.size(), 1u);
      EXPECT_EQ(s.languages[0], s.store_name);
      std::vector<PayButton> buttons = ServicePeer::PayButtons(*service_);
      ASSERT_EQ(buttons.size(), 1u);
    }
    if (service_->StartTransaction()) {
      EXPECT_TRUE(service_->SelectLanguage("ru").has_value());
      ServicePeer::VoidCurrent(*service_);
      EXPECT_TRUE(service_->FinishTransaction().has_value());
    }
  }
  stop.store(true);
  console.join();
  health.join();
}

TEST_F(ServiceTest, ABurstFromManyThreadsLeavesOneSignal) {
  Subscription sub = service_->Subscribe();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        service_->Wake();
        service_->SetHours(0, 0, false);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(sub.queue->TryTake());
  EXPECT_FALSE(sub.queue->TryTake());
  sub.unsubscribe();
}

TEST_F(ServiceTest, MonitorsEndWhenCancelled) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  Subscription sub = service_->Subscribe();
  std::thread terminal_monitor([&, ctx = ctx] { service_->MonitorTerminal(ctx, base::hours(1)); });
  std::thread fiscal_monitor([&, ctx = ctx] { service_->MonitorFiscal(ctx, base::hours(1)); });
  // Both report their first result at once, then wait out an hour that cancellation cuts short.
  while (terminal_->Deadlines().empty() || fiscal_->StatusDeadlines().empty()) {
    ASSERT_EQ(sub.queue->TakeFor(base::seconds(30)), WakeQueue::Wait::kSignal);
  }
  cancel();
  terminal_monitor.join();
  fiscal_monitor.join();
  EXPECT_EQ(terminal_->Deadlines().size(), 1u);
  EXPECT_EQ(fiscal_->StatusDeadlines().size(), 1u);
  sub.unsubscribe();
}

// While the purchase call waits at the terminal the lock is free: the screens read the lane,
// the stage reports arrive, a second pay meets the basket's wrong-phase refusal and a void is
// refused; once the terminal answers the first payment completes normally.
TEST_F(ServiceTest, ASecondPayDuringABlockedPurchaseIsRefused) {
  Open();
  StartWithLine();
  std::promise<void> in_flight;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  terminal_->SetPurchaseHook([&](const payment::PurchaseRequest&) {
    in_flight.set_value();
    released.wait();
  });
  Subscription sub = service_->Subscribe();
  base::Status first;
  std::thread payer([&] { first = service_->Pay(base::Context::Background(), payment::Method::kCard); });
  in_flight.get_future().wait();

  EXPECT_EQ(ShownPayStage(*service_), "waiting");
  EXPECT_TRUE(service_->Health().online);
  EXPECT_TRUE(sub.queue->TryTake());
  base::Status second = service_->Pay(base::Context::Background(), payment::Method::kCard);
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(base::Is(second.error(), basket::ErrPhase()));
  base::Status voided = service_->Void("changed my mind", "");
  ASSERT_FALSE(voided.has_value());
  EXPECT_EQ(voided.error().Message(), "lane: a payment is in progress at the terminal; wait for it to finish");
  EXPECT_EQ(ShownNotice(*service_), "payment_in_progress");
  base::Status staff_voided = service_->StaffVoid(Staff{.id = "s-1", .role = "attendant"}, "");
  EXPECT_EQ(staff_voided.error().Message(), voided.error().Message());

  release.set_value();
  payer.join();
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(ServicePeer::Current(*service_)->Phase(), basket::Phase::kComplete);
  EXPECT_EQ(ShownPayStage(*service_), "");
  EXPECT_EQ(terminal_->Purchases().size(), 1u);
  sub.unsubscribe();
}

}  // namespace
}  // namespace lane
