/*
 * Drives the limiter with a hand-moved clock. The first test runs each script on a limiter of its
 * own, advancing the clock before every operation, so a check can land exactly on the end of a
 * lock. The second lets ten threads fail on one key together and expects a single call to report
 * the lock.
 */
#include "core/authgate/authgate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace authgate {
namespace {

const base::Time kStart = base::Time::FromUnix(1'800'000'000);

// One step of a script run against one limiter: move the clock, then call op on key and
// compare its answer.
enum class Op { kFailed, kLockedOut, kPassed };
struct Step {
  base::Duration advance;
  Op op;
  std::string key;
  // Not looked at for kPassed, whose method returns nothing.
  bool want;
};

struct Script {
  std::string name;
  // Zero here or in lockout goes straight to New, which puts its default in.
  int max;
  base::Duration lockout;
  std::vector<Step> steps;
};

// Failures that must all return false, being too few to lock or made during a lock. Fail(4)
// followed by one failure wanting true spells out the default of five.
std::vector<Step> Fail(int n, const std::string& key = "10.0.0.5") {
  std::vector<Step> out;
  for (int i = 1; i <= n; ++i) out.push_back({{}, Op::kFailed, key, false});
  return out;
}

// Keeps the order of the parts; each goes on from the time and counts the one before it left.
std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Limiter, Scripts) {
  // One unit of Duration: five_min - ns stops just short of the lock's end, and one ns more lands
  // on it.
  const base::Duration ns{1};
  // Must equal kDefaultLockout, on which the scripts with an empty lockout depend.
  const base::Duration five_min = base::seconds(300);
  const std::string host = "10.0.0.5";
  const std::vector<Script> scripts = {
      {"the fifth failure locks for 300 s, then the key is clean",
       0,
       {},
       Join({Fail(4),
             {{{}, Op::kFailed, host, true},
              {{}, Op::kLockedOut, host, true},
              {five_min - ns, Op::kLockedOut, host, true},
              {ns, Op::kLockedOut, host, false}},
             Fail(4),
             {{{}, Op::kFailed, host, true}}})},
      {"failures during a lock count nothing",
       0,
       {},
       Join({Fail(4),
             {{{}, Op::kFailed, host, true}},
             Fail(6),
             {{five_min, Op::kLockedOut, host, false}},
             Fail(4),
             {{{}, Op::kFailed, host, true}}})},
      {"a failure after the lock has passed counts one even before LockedOut",
       0,
       {},
       Join({Fail(4),
             {{{}, Op::kFailed, host, true}, {five_min, Op::kFailed, host, false}},
             Fail(3),
             {{{}, Op::kFailed, host, true}}})},
      {"four failures and a pass: five more are needed",
       0,
       {},
       Join({Fail(4), {{{}, Op::kPassed, host, false}}, Fail(4), {{{}, Op::kFailed, host, true}}})},
      {"failures do not age", 0, {}, Join({Fail(4), {{base::hours(1000), Op::kFailed, host, true}}})},
      {"another host is not affected",
       0,
       {},
       Join({Fail(4),
             {{{}, Op::kFailed, host, true}, {{}, Op::kLockedOut, "10.0.0.6", false}},
             Fail(4, "10.0.0.6"),
             {{{}, Op::kFailed, "10.0.0.6", true}, {{}, Op::kLockedOut, host, true}}})},
      {"a pass ends a lock",
       0,
       {},
       Join({Fail(4),
             {{{}, Op::kFailed, host, true}, {{}, Op::kPassed, host, false}, {{}, Op::kLockedOut, host, false}}})},
      {"an unknown key is clean", 0, {}, {{{}, Op::kLockedOut, "nobody", false}, {{}, Op::kPassed, "nobody", false}}},
      {"own max and lockout", 2, base::seconds(10),
       Join({Fail(1),
             {{{}, Op::kFailed, host, true},
              {base::seconds(10) - ns, Op::kLockedOut, host, true},
              {ns, Op::kLockedOut, host, false}}})},
      {"negative max and lockout take the defaults", -1, -base::seconds(1),
       Join({Fail(4), {{{}, Op::kFailed, host, true}, {five_min - ns, Op::kLockedOut, host, true}}})},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    base::SettableClock clock(kStart);
    auto limiter = Limiter::New(clock.Func(), script.max, script.lockout);
    for (size_t i = 0; i < script.steps.size(); ++i) {
      const Step& step = script.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // The clock moves first, so a step's advance is the gap since the previous step.
      clock.Advance(step.advance);
      switch (step.op) {
        case Op::kFailed:
          EXPECT_EQ(limiter->Failed(step.key), step.want);
          break;
        case Op::kLockedOut:
          EXPECT_EQ(limiter->LockedOut(step.key), step.want);
          break;
        case Op::kPassed:
          limiter->Passed(step.key);
          break;
      }
    }
  }
}

// The limiter's mutex puts the calls in some order: four count, the fifth locks and returns true,
// and the other five find the lock and return false.
TEST(Limiter, TenConcurrentFailuresLockOnce) {
  base::SettableClock clock(kStart);
  auto limiter = Limiter::New(clock.Func());
  // Must match the number of threads, or those waiting are never released.
  std::barrier start(10);
  std::atomic<int> locked{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (limiter->Failed("10.0.0.5")) ++locked;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(locked.load(), 1);
  EXPECT_TRUE(limiter->LockedOut("10.0.0.5"));
  clock.Advance(base::seconds(300));
  // Exactly 300 s on, the lock is over and this call erases the record.
  EXPECT_FALSE(limiter->LockedOut("10.0.0.5"));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(limiter->Failed("10.0.0.5"));
}

}  // namespace
}  // namespace authgate
