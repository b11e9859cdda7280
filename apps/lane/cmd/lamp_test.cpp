// The status lamp of a running lane on pseudo-terminals: a reader on the master side records
// each command line the lamp writes and when it arrived.
#include "apps/lane/cmd/lamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/test_lane.h"
#include "apps/lane/cmd/test_pty.h"

namespace cmd {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::Eventually;
using testing::Logged;
using testing::Pty;
using testing::RunningLane;

// Commands that end in a line break, so that the reader tells them apart.
const std::map<std::string, std::vector<std::string>> kCommands = {
    {"ready", {"R\\n"}}, {"waiting", {"W\\n"}}, {"stopped", {"S\\n"}}, {"dark", {"D1\\n", "D2\\n"}}};

// A running lane whose lamp is on the pty, its port opened without the settling pause.
struct LampLane {
  explicit LampLane(const Pty& pty, base::Duration tick = base::seconds(30))
      : lane([&](config::Config& c) { c.lane.lamp = {.port = pty.Name(), .baud = 9600, .commands = kCommands}; }) {
    Process& p = lane.p();
    p.lamp_line.sleep = [](base::Duration) {};
    p.lamp_timing.tick = tick;
    std::unique_lock write(p.lamp_mu);
    p.status_lamp = p.BuildLamp(p.cfg.lane.lamp);
  }
  ~LampLane() { Stop(); }
  void Watch() {
    watcher = std::thread([this, run = run.first] { lane.p().WatchLamp(run); });
  }
  void Stop() {
    run.second();
    if (watcher.joinable()) watcher.join();
  }

  RunningLane lane;
  std::pair<base::Context, base::Context::CancelFunc> run = base::Context::WithCancel(base::Context::Background());
  std::thread watcher;
};

long Millis(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<milliseconds>(d).count()); }

TEST(LampStateTest, FromTheSnapshot) {
  struct Case {
    std::string name;
    lane::Snapshot shown;
    std::string want;
  } cases[] = {
      {"selling", {.shift_open = true, .online = true}, "ready"},
      {"a call for help", {.shift_open = true, .attendant_called = true, .online = true}, "waiting"},
      {"a basket that needs a person", {.shift_open = true, .needs_attendant = true, .online = true}, "waiting"},
      {"a call after hours", {.shift_open = true, .attendant_called = true, .online = true, .closed = true}, "stopped"},
      {"no shift", {.shift_open = false, .attendant_called = true, .online = true}, "stopped"},
      {"offline", {.shift_open = true, .online = false}, "stopped"},
  };
  for (const Case& c : cases) EXPECT_EQ(LampState(c.shown), c.want) << c.name;
}

TEST(LampStateTest, TheProfileOfTheSettings) {
  EXPECT_TRUE(LampProfile({.port = "ttyS0"}).empty());
  lamp::Profile profile = LampProfile({.port = "ttyS0", .commands = {{"ready", {"GO"}}, {"waiting", {}}}});
  lamp::Profile want = lamp::BuiltinProfile();
  want["ready"] = {"GO"};
  want["waiting"] = {};
  EXPECT_EQ(profile, want);
}

TEST(LampWatcherTest, FollowsTheLaneAndGoesDarkAtTheEnd) {
  Pty pty;
  LampLane lamp(pty);
  ASSERT_TRUE(lamp.lane.lane.status) << lamp.lane.lane.status.error().Message();
  ASSERT_TRUE(lamp.lane.opened) << lamp.lane.opened.error().Message();
  Process& p = lamp.lane.p();
  lamp.Watch();
  ASSERT_TRUE(pty.AwaitLines(1));
  EXPECT_EQ(pty.Texts(), std::vector<std::string>{"R"});

  // A burst of ten changes within 100 ms is shown once, 200 ms after the first.
  const Clock::time_point first = Clock::now();
  ASSERT_TRUE(p.svc->CallAttendant("help"));
  for (int i = 0; i < 9; ++i) {
    std::this_thread::sleep_for(milliseconds(11));
    p.svc->Wake();
  }
  ASSERT_TRUE(pty.AwaitLines(2));
  std::this_thread::sleep_for(milliseconds(300));
  std::vector<Pty::Line> lines = pty.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text, "W");
  const long after = Millis(lines[1].at - first);
  EXPECT_GE(after, 180);
  EXPECT_LE(after, 220);

  // A closed shift stops the lane.
  ASSERT_TRUE(p.svc->CloseShift(base::Context::Background(), {.id = "m-1", .role = "manager"}));
  ASSERT_TRUE(pty.AwaitLines(3));
  EXPECT_EQ(pty.Lines()[2].text, "S");

  // The end of the run: the dark commands a gap apart, and the port closed, before the watcher
  // returns.
  lamp.Stop();
  EXPECT_FALSE(pty.SlaveOpen());
  ASSERT_TRUE(pty.AwaitLines(5));
  lines = pty.Lines();
  EXPECT_EQ(lines[3].text, "D1");
  EXPECT_EQ(lines[4].text, "D2");
  const long gap = Millis(lines[4].at - lines[3].at);
  EXPECT_GE(gap, 35);
  EXPECT_LE(gap, 100);
}

TEST(LampWatcherTest, TheTickSetsTheLampAgain) {
  Pty pty;
  LampLane lamp(pty, base::milliseconds(300));
  ASSERT_TRUE(lamp.lane.lane.status) << lamp.lane.lane.status.error().Message();
  Process& p = lamp.lane.p();
  lamp.Watch();
  ASSERT_TRUE(pty.AwaitLines(1));
  // A command of its own makes the lamp write its state in full at the next setting, which
  // the tick brings without any change of the lane.
  auto sent = p.CurrentLamp()->Send("PING\\n");
  ASSERT_TRUE(sent) << sent.error().Message();
  const Clock::time_point pinged = Clock::now();
  ASSERT_TRUE(pty.AwaitLines(3));
  const std::vector<Pty::Line> lines = pty.Lines();
  EXPECT_EQ(lines[1].text, "PING");
  EXPECT_EQ(lines[2].text, lines[0].text);
  EXPECT_LE(Millis(lines[2].at - pinged), 700);
}

TEST(RelampTest, APortOrSpeedChangeSwapsTheLamp) {
  Pty first, second;
  LampLane lamp(first);
  ASSERT_TRUE(lamp.lane.lane.status) << lamp.lane.lane.status.error().Message();
  Process& p = lamp.lane.p();
  lamp.Watch();
  ASSERT_TRUE(first.AwaitLines(1));
  const std::shared_ptr<lamp::Lamp> running = p.CurrentLamp();

  // New commands alone: the running lamp stays, with its own.
  config::Config next = p.cfg;
  next.lane.lamp.commands["ready"] = {"GO\\n"};
  p.Relamp(next);
  EXPECT_EQ(p.CurrentLamp(), running);
  {
    std::shared_lock read(p.lamp_mu);
    EXPECT_EQ(p.cfg.lane.lamp, next.lane.lamp);
  }
  EXPECT_TRUE(first.SlaveOpen());

  // Another port: the old lamp goes dark and lets go, the new one shows the state at once.
  next.lane.lamp.port = second.Name();
  p.Relamp(next);
  EXPECT_NE(p.CurrentLamp(), running);
  EXPECT_FALSE(first.SlaveOpen());
  ASSERT_TRUE(first.AwaitLines(3));
  EXPECT_EQ(first.Texts(), (std::vector<std::string>{"R", "D1", "D2"}));
  ASSERT_TRUE(second.AwaitLines(1));
  EXPECT_EQ(second.Texts(), std::vector<std::string>{"GO"});
  EXPECT_TRUE(Logged(p, "level=INFO msg=\"the status lamp was pointed at a new port\" port=" + second.Name()));

  // Another speed on the same port, 9600 to 0 among them, swaps it too.
  for (int baud : {19200, 0}) {
    const std::shared_ptr<lamp::Lamp> before = p.CurrentLamp();
    const size_t seen = second.Lines().size();
    next.lane.lamp.baud = baud;
    p.Relamp(next);
    EXPECT_NE(p.CurrentLamp(), before) << baud;
    ASSERT_TRUE(second.AwaitLines(seen + 3));
    const std::vector<std::string> texts = second.Texts();
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(seen), texts.end()),
              (std::vector<std::string>{"D1", "D2", "GO"}))
        << baud;
  }

  // A speed the port does not offer: logged, and the lane goes on without a lamp.
  next.lane.lamp.baud = 12345;
  p.Relamp(next);
  EXPECT_TRUE(Logged(p, "level=WARN msg=\"the new lamp port did not answer\" port=" + second.Name() +
                            " err=\"SetCommState: Invalid argument\""));
  EXPECT_TRUE(p.CurrentLamp()->Configured());
  EXPECT_FALSE(second.SlaveOpen());

  // No port: nothing configured, nothing opened.
  next.lane.lamp.port = "";
  p.Relamp(next);
  EXPECT_FALSE(p.CurrentLamp()->Configured());
  EXPECT_TRUE(p.TestLamp("ready"));
  lamp.Stop();
  EXPECT_FALSE(second.SlaveOpen());
}

}  // namespace
}  // namespace cmd
