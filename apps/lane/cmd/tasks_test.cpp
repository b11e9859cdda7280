// The task runner: cancellable sleeps and tickers on a timer source the test moves, and the
// join that waits for every task or gives up on the late ones.
#include "apps/lane/cmd/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace cmd {
namespace {

TEST(TasksTest, SleepsAndTicksEndWithTheContext) {
  auto timers = std::make_shared<base::SettableTimerSource>();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background(timers));
  std::atomic<int> ticks{0};
  std::atomic<bool> slept{false}, woke{false}, ended{false};
  Tasks tasks(ctx, base::DiscardLogger());
  tasks.Go("sleeper", [&](const base::Context& run) {
    slept = Sleep(run, base::seconds(10));
    woke = true;
  });
  tasks.Go("ticker", [&](const base::Context& run) {
    Ticker ticker(run, base::seconds(1));
    while (ticker.Next()) ++ticks;
    ended = true;
  });
  timers->AwaitPending(2);
  timers->Advance(std::chrono::seconds(10));  // the sleep ends; ticks missed meanwhile are dropped
  while (!woke) std::this_thread::yield();
  EXPECT_TRUE(tasks.Join(base::seconds(5)).empty());
  EXPECT_TRUE(slept);
  EXPECT_TRUE(ended);
  EXPECT_LE(ticks.load(), 1);
  cancel();
}

TEST(TasksTest, CancelEndsEveryTaskAndJoinWaitsForThem) {
  Tasks tasks(base::Context::Background(), base::DiscardLogger());
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    tasks.Go("monitor", [&](const base::Context& run) {
      while (Sleep(run, base::milliseconds(5))) {
      }
      ++ended;
    });
  }
  EXPECT_TRUE(tasks.Join(base::seconds(5)).empty());
  EXPECT_EQ(ended.load(), 4);
  // A task started after the cancellation sees its context ended.
  std::atomic<bool> done_at_start{false};
  tasks.Go("late", [&](const base::Context& run) { done_at_start = run.Done(); });
  EXPECT_TRUE(tasks.Join(base::seconds(5)).empty());
  EXPECT_TRUE(done_at_start);
}

TEST(TasksTest, ATaskThatIgnoresTheContextIsLeftAndNamed) {
  auto sink = std::make_shared<base::MemorySink>();
  auto log = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});
  auto release = std::make_shared<std::atomic<bool>>(false);
  {
    Tasks tasks(base::Context::Background(), log);
    tasks.Go("stubborn", [release](const base::Context&) {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    tasks.Go("polite", [](const base::Context& run) { (void)run.Wait(); });
    EXPECT_EQ(tasks.Join(base::milliseconds(50)), std::vector<std::string>{"stubborn"});
  }
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("level=ERROR msg=\"a background task did not end in time\" task=stubborn"),
            std::string::npos);
  *release = true;
}

}  // namespace
}  // namespace cmd
