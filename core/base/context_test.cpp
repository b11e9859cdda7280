#include "core/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;
using Steady = TimerSource::Steady;

// A source whose timers never fire: the context must notice a reached deadline by itself, as it
// must when a real timer thread is late.
class SilentTimers : public TimerSource {
 public:
  Steady::time_point Now() const override { return now_.load(); }
  TimerId Start(Steady::time_point, std::function<void()>) override { return ++next_; }
  bool Stop(TimerId) override { return true; }
  void Advance(Steady::duration d) { now_.store(now_.load() + d); }

 private:
  std::atomic<Steady::time_point> now_{Steady::time_point{} + 1000h};
  std::atomic<TimerId> next_{0};
};

// Both fakes behind one face: advancing time, firing due timers or not.
struct Timeline {
  std::shared_ptr<TimerSource> source;
  std::function<void(Steady::duration)> advance;
};

Timeline Firing() {
  auto t = std::make_shared<SettableTimerSource>(Steady::time_point{} + 1000h);
  return {t, [t](Steady::duration d) { t->Advance(d); }};
}

Timeline Silent() {
  auto t = std::make_shared<SilentTimers>();
  return {t, [t](Steady::duration d) { t->Advance(d); }};
}

std::string ErrText(const Context& ctx) {
  Status s = ctx.Err();
  return s ? "" : s.error().Message();
}

constexpr const char* kCanceled = "context canceled";
constexpr const char* kExpired = "context deadline exceeded";

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithTimeout(child, 1h);
  Context valued = Context::WithValue(child, "k", 1);
  cancel_child();
  EXPECT_TRUE(parent.Err().has_value());
  ASSERT_FALSE(grandchild.Err().has_value());
  EXPECT_TRUE(Is(grandchild.Err().error(), ErrCanceled()));
  EXPECT_EQ(ErrText(grandchild), kCanceled);
  EXPECT_EQ(ErrText(valued), kCanceled);
  cancel_parent();
  cancel_grandchild();
  EXPECT_TRUE(Is(child.Err().error(), ErrCanceled()));
}

// Once done, the error never changes, whoever notices the end first.
TEST(ContextTest, FirstEndDecidesTheError) {
  struct Case {
    const char* name;
    Steady::duration parent_timeout;
    std::optional<Steady::duration> child_timeout;  // else WithCancel
    bool child_after_advance;                       // the child is made from a parent past its end
    Steady::duration advance;
    bool cancel_child, cancel_parent;  // after advancing, before anyone asks
    const char* parent_err;
    const char* child_err;
  };
  const Case cases[] = {
      {"deadline then cancel", 10s, std::nullopt, false, 10s, true, true, kExpired, kExpired},
      {"cancel before deadline", 10s, std::nullopt, false, 9s, true, true, kCanceled, kCanceled},
      {"parent cancel before deadline", 10s, 1h, false, 9s, false, true, kCanceled, kCanceled},
      {"parent deadline bounds child", 10s, 1h, false, 10s, true, false, kExpired, kExpired},
      {"child of an expired parent", 10s, std::nullopt, true, 10s, true, false, kExpired, kExpired},
      {"child with timeout of an expired parent", 10s, 1h, true, 11s, true, true, kExpired, kExpired},
      {"own deadline then parent cancel", 10s, 5s, false, 5s, false, true, kCanceled, kExpired},
      {"own deadline only", 10s, 5s, false, 7s, false, false, "", kExpired},
      {"nothing yet", 10s, 5s, false, 4s, false, false, "", ""},
  };
  for (auto make : {Firing, Silent}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Timeline tl = make();
      auto [parent, cancel_parent] = Context::WithTimeout(Context::Background(tl.source), c.parent_timeout);
      Steady::time_point expected_deadline = *parent.Deadline();
      auto make_child = [&] {
        if (!c.child_timeout) return Context::WithCancel(parent);
        expected_deadline = std::min(expected_deadline, tl.source->Now() + *c.child_timeout);
        return Context::WithTimeout(parent, *c.child_timeout);
      };
      std::optional<std::pair<Context, Context::CancelFunc>> child;
      if (!c.child_after_advance) child = make_child();
      tl.advance(c.advance);
      if (c.child_after_advance) child = make_child();
      if (c.cancel_child) child->second();
      if (c.cancel_parent) cancel_parent();
      EXPECT_EQ(child->first.Deadline(), expected_deadline);
      EXPECT_EQ(ErrText(parent), c.parent_err);
      EXPECT_EQ(ErrText(child->first), c.child_err);
      if (*c.parent_err == '\0') continue;
      // Later time and later cancels change nothing.
      tl.advance(1h);
      cancel_parent();
      child->second();
      EXPECT_EQ(ErrText(parent), c.parent_err);
      EXPECT_EQ(ErrText(child->first), c.child_err);
    }
  }
}

TEST(ContextTest, DeadlineOnTheSourceOfTheRoot) {
  auto timers = std::make_shared<SettableTimerSource>(Steady::time_point{} + 5h);
  Context root = Context::Background(timers);
  auto [ctx, cancel] = Context::WithTimeout(root, 30s);
  EXPECT_EQ(*ctx.Deadline(), Steady::time_point{} + 5h + 30s);
  EXPECT_EQ(ctx.Timers(), timers);
  EXPECT_FALSE(root.Deadline().has_value());
  EXPECT_EQ(timers->Pending(), 1u);
  // A context that ends another way stops its timer.
  cancel();
  EXPECT_EQ(timers->Pending(), 0u);
  // A deadline already reached needs no timer.
  auto [past, cancel_past] = Context::WithDeadline(root, timers->Now());
  EXPECT_EQ(ErrText(past), kExpired);
  EXPECT_EQ(timers->Pending(), 0u);
  cancel_past();
  // Nor does a dropped context keep one.
  { auto dropped = Context::WithTimeout(root, 1h); }
  EXPECT_EQ(timers->Pending(), 0u);
  // The steady source by default.
  EXPECT_EQ(Context::Background().Timers(), SteadyTimerSource());
  EXPECT_EQ(Context::Background(nullptr).Timers(), SteadyTimerSource());
}

TEST(ContextTest, WaitWakesOnCancelAndDeadlineFromAnotherThread) {
  auto timers = std::make_shared<SettableTimerSource>();
  Context root = Context::Background(timers);
  {
    auto [ctx, cancel] = Context::WithCancel(root);
    EXPECT_FALSE(ctx.WaitFor(0s));
    std::thread t([cancel = cancel] { cancel(); });
    EXPECT_TRUE(ctx.WaitFor(1h));
    t.join();
  }
  {
    auto [ctx, cancel] = Context::WithTimeout(root, 10s);
    std::thread t([&] { timers->Advance(10s); });
    Status waited = ctx.Wait();
    t.join();
    ASSERT_FALSE(waited.has_value());
    EXPECT_TRUE(Is(waited.error(), ErrDeadlineExceeded()));
    cancel();
  }
  {
    // WaitFor's own limit is measured on the same source.
    auto [ctx, cancel] = Context::WithTimeout(root, 1h);
    std::thread t([&] {
      timers->AwaitPending(2);
      timers->Advance(5s);
    });
    EXPECT_FALSE(ctx.WaitFor(5s));
    t.join();
    EXPECT_FALSE(ctx.Done());
    cancel();
  }
}

TEST(ContextTest, DetachedKeepsValuesNotCancellation) {
  auto [parent, cancel] = Context::WithTimeout(Context::Background(), 1h);
  Context with = Context::WithValue(parent, "request", std::string("r-1"));
  Context detached = with.Detached();
  cancel();
  EXPECT_TRUE(with.Done());
  EXPECT_FALSE(detached.Done());
  EXPECT_FALSE(detached.Deadline().has_value());
  EXPECT_EQ(detached.Timers(), with.Timers());
  ASSERT_NE(detached.Value("request"), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*detached.Value("request")), "r-1");
  EXPECT_EQ(detached.Value("other"), nullptr);
  // A child of a cancelled context is born cancelled.
  auto [late, cancel_late] = Context::WithCancel(with);
  EXPECT_TRUE(late.Done());
  cancel_late();
}

TEST(ContextTest, DoneCallbacks) {
  auto timers = std::make_shared<SettableTimerSource>();
  Context root = Context::Background(timers);

  struct Case {
    const char* name;
    bool stop_before_end;
    bool register_after_end;
    bool by_deadline;  // else cancel
    bool on_value_child;
    int runs;
    bool stop_result;  // of the first stop, made after the end
  };
  const Case cases[] = {
      {"runs once on cancel", false, false, false, false, 1, false},
      {"runs once on deadline", false, false, true, false, 1, false},
      {"runs at once when already done", false, true, false, false, 1, false},
      {"runs at once after the deadline", false, true, true, false, 1, false},
      {"a value child shares the end", false, false, false, true, 1, false},
      {"removed before the end never runs", true, false, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = Context::WithTimeout(root, 10s);
    Context target = c.on_value_child ? Context::WithValue(ctx, "k", 1) : ctx;
    int runs = 0;
    bool saw_done = false;
    auto fn = [&] {
      ++runs;
      saw_done = target.Done();
    };
    Context::StopFunc stop;
    auto end = [&] {
      if (c.by_deadline) {
        timers->Advance(10s);
      } else {
        cancel();
      }
    };
    if (c.register_after_end) {
      end();
      stop = target.AfterDone(fn);
    } else {
      stop = target.AfterDone(fn);
      if (c.stop_before_end) {
        EXPECT_TRUE(stop());
      }
      end();
    }
    cancel();
    timers->Advance(1h);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(saw_done, c.runs > 0);
    EXPECT_EQ(stop(), c.stop_result);
    EXPECT_FALSE(stop());
  }

  // A context that can never end keeps nothing.
  EXPECT_TRUE(Context::Background().AfterDone([] { ADD_FAILURE(); })());
  EXPECT_TRUE(root.Detached().AfterDone([] { ADD_FAILURE(); })());

  // Children are done before the parent's callbacks run; a callback may stop itself and others.
  auto [parent, cancel_parent] = Context::WithCancel(root);
  auto [child, cancel_child] = Context::WithCancel(parent);
  Context::StopFunc first, second;
  bool first_stop = true, second_stop = false, child_done = false, second_ran = false;
  first = parent.AfterDone([&] {
    child_done = child.Done();
    first_stop = first();
    second_stop = second();
  });
  second = parent.AfterDone([&] { second_ran = true; });
  cancel_parent();
  EXPECT_TRUE(child_done);
  EXPECT_FALSE(first_stop);
  EXPECT_TRUE(second_stop);
  EXPECT_FALSE(second_ran);
  cancel_child();
}

// Cancel, registration and removal race from several threads. Every callback runs exactly when
// its stop says it was not removed, and a stop that answers false returns only after it ran.
TEST(ContextTest, CallbacksRaceWithCancel) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;  // the first half registered before the race starts
  for (int round = 0; round < 20; ++round) {
    auto timers = std::make_shared<SettableTimerSource>();
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(timers), 1s);
    struct Slot {
      int ran = 0;  // plain on purpose: a stop that did not wait would race on it
      bool removed = false;
      bool ran_seen_by_stop = false;
    };
    std::vector<std::vector<Slot>> slots(kThreads, std::vector<Slot>(kPerThread));
    std::vector<std::optional<std::pair<Context, Context::CancelFunc>>> kids(kThreads);
    std::latch start(kThreads + 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<Context::StopFunc> stops(kPerThread);
        auto add = [&](int i) {
          Slot& slot = slots[t][i];
          stops[i] = ctx.AfterDone([&slot] {
            std::this_thread::yield();  // widens the window in which a stop meets it running
            ++slot.ran;
          });
        };
        auto stop = [&](int i) {
          Slot& slot = slots[t][i];
          slot.removed = stops[i]();
          slot.ran_seen_by_stop = slot.ran == 1;
        };
        for (int i = 0; i < kPerThread / 2; ++i) add(i);
        start.arrive_and_wait();
        kids[t] = Context::WithCancel(ctx);
        for (int i = 0; i < kPerThread / 2; i += 2) stop(i);
        for (int i = kPerThread / 2; i < kPerThread; ++i) {
          add(i);
          if (i % 2 == 0) stop(i);
        }
      });
    }
    threads.emplace_back([&, c = cancel] {
      start.arrive_and_wait();
      c();
    });
    threads.emplace_back([&] {
      start.arrive_and_wait();
      timers->Advance(1s);
    });
    for (auto& th : threads) th.join();
    const std::string err = ErrText(ctx);
    EXPECT_TRUE(err == kCanceled || err == kExpired) << err;
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(ErrText(kids[t]->first), err);
      for (int i = 0; i < kPerThread; ++i) {
        const Slot& slot = slots[t][i];
        ASSERT_EQ(slot.ran, slot.removed ? 0 : 1) << t << "/" << i;
        if (i % 2 == 0 && !slot.removed) {
          ASSERT_TRUE(slot.ran_seen_by_stop) << t << "/" << i;
        }
      }
    }
  }
}

TEST(ContextTest, SettableTimerSourceFiresDueWakesInOrder) {
  SettableTimerSource timers(Steady::time_point{} + 1h);
  std::vector<int> fired;
  timers.Start(timers.Now() + 3s, [&] { fired.push_back(3); });
  timers.Start(timers.Now() + 1s, [&] {
    fired.push_back(1);
    // Started by a wake for a time already reached: runs in the same move.
    timers.Start(timers.Now(), [&] { fired.push_back(10); });
  });
  const auto stopped = timers.Start(timers.Now() + 2s, [&] { fired.push_back(2); });
  EXPECT_TRUE(timers.Stop(stopped));
  EXPECT_FALSE(timers.Stop(stopped));
  timers.Advance(1s);
  EXPECT_EQ(fired, (std::vector<int>{1, 10}));
  timers.Set(Steady::time_point{});  // never backwards
  EXPECT_EQ(timers.Now(), Steady::time_point{} + 1h + 1s);
  timers.Advance(5s);
  EXPECT_EQ(fired, (std::vector<int>{1, 10, 3}));
  EXPECT_EQ(timers.Pending(), 0u);
}

TEST(ContextTest, SteadyTimerSourceRunsDueWakesOnItsThread) {
  std::shared_ptr<TimerSource> timers = SteadyTimerSource();
  // Far-off timers are removed before they fire.
  const auto later = timers->Start(timers->Now() + 1000h, [] { ADD_FAILURE(); });
  // Timers already due fire without time having to pass.
  std::latch fired(2);
  std::thread::id on;
  timers->Start(timers->Now(), [&] {
    on = std::this_thread::get_id();
    fired.count_down();
  });
  timers->Start(timers->Now() - 1s, [&] { fired.count_down(); });
  fired.wait();
  EXPECT_NE(on, std::this_thread::get_id());
  EXPECT_TRUE(timers->Stop(later));
  EXPECT_FALSE(timers->Stop(later));
  // A context on it whose deadline has passed ends through the timer thread or its own check.
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(), timers->Now() - 1s);
  EXPECT_EQ(ErrText(ctx), kExpired);
  cancel();
}

}  // namespace
}  // namespace base
