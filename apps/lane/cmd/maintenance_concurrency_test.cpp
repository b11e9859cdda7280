// The maintenance operations while the hardware is rewired under them: terminal checks that save
// the terminal's own id through the store, the terminal list, the status document and lamp tests,
// against settings that swap terminals and lamp port. ThreadSanitizer sees the locking.
#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <string>
#include <thread>

#include "apps/lane/cmd/maintenance.h"
#include "apps/lane/cmd/test_lane.h"
#include "apps/lane/cmd/test_pty.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"

namespace cmd {
namespace {

using testing::Pty;
using testing::RunningLane;

TEST(MaintenanceConcurrency, OperationsWhileTheHardwareIsRewired) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  kaspi->Approve();
  Pty first, second;
  RunningLane lane([&](config::Config& c) {
    c.lane.terminals = {{.name = "front", .kind = "kaspi", .addr = kaspi->Addr(), .terminal_id = "A"}};
    c.lane.lamp = {.port = first.Name(), .baud = 9600};
  });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  Process& p = lane.p();
  p.lamp_line.sleep = [](base::Duration) {};
  {
    std::unique_lock write(p.lamp_mu);
    p.status_lamp = p.BuildLamp(p.cfg.lane.lamp);
  }
  Maintenance maintenance(p, {.check = base::seconds(20),
                              .registration = base::seconds(90),
                              .update_check = base::seconds(90),
                              .ports = [] { return base::Result<std::vector<serial::Port>>(); }});
  const lane::Staff manager{.id = "m-1", .uid = "", .name = "Айгуль", .role = "manager"};

  constexpr int kRounds = 10;
  std::atomic<int> checked{0};
  std::thread rewirer([&] {
    for (int i = 0; i < kRounds; ++i) {
      config::Config next = p.admin_store->Config();
      next.lane.terminals.at(0).terminal_id = i % 2 ? "B" : "A";
      next.lane.lamp.port = i % 2 ? second.Name() : first.Name();
      p.Rewire(next);
    }
  });
  std::thread checker([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (maintenance.CheckTerminal("front", manager).status) ++checked;
      EXPECT_EQ(maintenance.Terminals().size(), 1u);
      (void)maintenance.Status();
    }
  });
  std::thread lamp([&] {
    for (int i = 0; i < kRounds; ++i) (void)maintenance.TestLamp(i % 2 ? "ready" : "waiting", manager);
  });
  rewirer.join();
  checker.join();
  lamp.join();
  EXPECT_EQ(checked.load(), kRounds);
  EXPECT_EQ(p.admin_store->Config().lane.terminals.at(0).terminal_id, kaspitest::kTerminalID);
}

}  // namespace
}  // namespace cmd
