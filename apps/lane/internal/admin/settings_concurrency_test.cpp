// Settings saves beside a token keeper, scans and sign-ins, for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"

namespace admin {
namespace {

using testing::kCheapPIN;
using testing::Lane;

const lane::Staff kManager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};

config::Config WithKaspi() {
  config::Config cfg = testing::TestConfig();
  cfg.lane.terminals = {{.name = "Kaspi", .kind = "kaspi", .addr = "10.0.0.5:8080"}};
  return cfg;
}

// A settings edit as the screens send it: the terminal without its tokens.
std::string Edit(int i) {
  return R"({"storeName":"Магазин )" + std::to_string(i) +
         R"(","timezone":"Asia/Almaty","languages":["kk","ru"],"opensAt":"","closesAt":"","manualWeight":"off",)"
         R"("bagSkus":["bag-small"],"terminals":[{"name":"Kaspi","kind":"kaspi","addr":"10.0.0.5:8080"}],)"
         R"("addr":"127.0.0.1:8080","laneId":"lane-1"})";
}

TEST(SettingsConcurrency, KeeperTokensSurviveSettingsSaves) {
  Lane lane(WithKaspi());
  std::atomic<int> rewired{0};
  lane.admin->OnHardware([&](const config::Config&) { rewired++; });
  constexpr int kRenewals = 40;
  constexpr int kSaves = 40;
  std::atomic<int> failures{0};

  std::thread keeper([&] {
    for (int i = 0; i < kRenewals; ++i) {
      const std::string n = std::to_string(i);
      if (!lane.admin->SaveTerminalToken("Kaspi", "access-" + n, "refresh-" + n, "2026-03-11T12:00:00+05:00")) {
        failures++;
      }
    }
  });
  std::thread manager([&] {
    for (int i = 0; i < kSaves; ++i) {
      SettingsSaved saved = lane.admin->SaveSettings(Edit(i), kManager);
      if (!saved.status) failures++;
      (void)lane.admin->Settings();
    }
  });
  keeper.join();
  manager.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(rewired.load(), kSaves);
  const std::string last = std::to_string(kRenewals - 1);
  EXPECT_EQ(lane.admin->Config().lane.terminals.at(0).token.Plain(), "access-" + last);
  auto stored = lane.db->LoadConfig();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->lane.terminals.at(0).token.Plain(), "access-" + last);
  EXPECT_EQ((*stored)->lane.terminals.at(0).refresh_token.Plain(), "refresh-" + last);
}

// The hardware hook holds the store's write lock for as long as a lamp takes to re-open (2 s);
// badge scans through the lane service and sign-ins, also one that would upgrade its PIN hash,
// are all answered before it returns.
TEST(SettingsConcurrency, SlowHardwareNeverStallsScansOrSignIns) {
  Lane lane(WithKaspi());
  std::mutex mu;
  std::condition_variable cv;
  bool in_hook = false;
  bool probed = false;
  bool probed_during_hook = false;
  lane.admin->OnHardware([&](const config::Config&) {
    std::unique_lock lock(mu);
    in_hook = true;
    cv.notify_all();
    probed_during_hook = cv.wait_for(lock, std::chrono::seconds(2), [&] { return probed; });
  });

  std::optional<lane::Staff> badge, signed_in;
  std::thread probe([&] {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return in_hook; });
    }
    (void)lane.svc->Scan("BADGE-M", "ean13", lane.clock.Now(), "test");
    (void)lane.svc->Scan(lane.BreadCode(), "ean13", lane.clock.Now(), "test");
    badge = lane.admin->ByBarcode("BADGE-A");
    signed_in = lane.admin->ByCredentials("ABCDEF", kCheapPIN);
    std::lock_guard lock(mu);
    probed = true;
    cv.notify_all();
  });
  SettingsSaved saved = lane.admin->SaveSettings(Edit(1), kManager);
  probe.join();

  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  EXPECT_TRUE(probed_during_hook);
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->id, "attendant-1");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->id, "manager-1");
}

}  // namespace
}  // namespace admin
