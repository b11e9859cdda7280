/*
 * Checks how sign-in, the failure limiter and the session store act together, on a lane whose
 * clock moves only when a test advances it. Scripted attempts cover the lock's count and its end
 * one after another, and the directory's tally of questions shows which attempts got as far as the
 * PIN check. Two threaded tests then cover attempts that overlap, from one host and from many. The
 * last test swaps in a store whose random source fails, to see what a half-finished sign-in leaves
 * behind.
 */
#include "apps/lane/internal/server/signin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/server/sockets_testing.h"

namespace server {
namespace {

using testing::kAttendantPIN;
using testing::kManagerPIN;

// A random source that fails each time, with one shared error so the test can tell that this very
// failure came back from SignIn.
class FailingRandom : public config::Random {
 public:
  base::Status Fill(std::span<uint8_t>) override { return base::Fail(Err()); }
  static const base::Error& Err() {
    static const base::Error err = base::Error::New("random: no entropy");
    return err;
  }
};

// One sign-in of a script: the clock moved, then SignIn from host, with the answer expected.
enum class Want { kSignedIn, kBadCredentials, kLockedOut };
struct Attempt {
  // Relative to the attempt before it; an empty value leaves the clock where it was.
  base::Duration advance;
  std::string uid, pin, host;
  Want want;
};

// Attempts with no time between them, each expected to be answered as bad credentials. From a
// cleared count n can be 5 at most, since a sixth would meet the lock.
std::vector<Attempt> Wrong(int n, const std::string& host = "10.0.0.5") {
  return std::vector<Attempt>(static_cast<size_t>(n), Attempt{{}, "MGRABC", "000000", host, Want::kBadCredentials});
}

// Flattens the parts in order, so runs from Wrong and single attempts in braces can be mixed in
// one script.
std::vector<Attempt> Join(std::initializer_list<std::vector<Attempt>> parts) {
  std::vector<Attempt> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(SignIn, Scripts) {
  const std::string host = "10.0.0.5";
  const Attempt right{{}, "MGRABC", std::string(kManagerPIN), host, Want::kSignedIn};
  const Attempt locked{{}, "MGRABC", std::string(kManagerPIN), host, Want::kLockedOut};
  // One tick, used to test both sides of the lock's end: at 300 s less a tick the host is still
  // locked, and a tick later the right PIN signs in.
  const base::Duration ns{1};
  struct Script {
    std::string name;
    std::vector<Attempt> attempts;
    int asked;  // questions the directory received
  };
  // A locked attempt never reaches the directory, so asked is the number of attempts not expected
  // as kLockedOut. The first script gives 5 wrong + 1 right = 6 out of eight attempts; the second
  // gives 5 + 1 + 3 + 1 = 10, where the last five failures lock the host again.
  const std::vector<Script> scripts = {
      {"the fifth wrong PIN locks the host for 300 s, the right one included, counting nothing",
       Join({Wrong(5),
             {locked, {base::seconds(300) - ns, "MGRABC", std::string(kManagerPIN), host, Want::kLockedOut}},
             {{ns, "MGRABC", std::string(kManagerPIN), host, Want::kSignedIn}}}),
       6},
      {"after the lock a wrong PIN counts one again",
       Join({Wrong(5),
             {{base::seconds(300), "MGRABC", "1", host, Want::kBadCredentials}},
             Wrong(3),
             Wrong(1),
             {locked}}),
       10},
      {"four wrong and one right: five more are needed", Join({Wrong(4), {right}, Wrong(4), {right}}), 10},
      {"another host is not affected",
       Join({Wrong(5), {{{}, "ATTXYZ", std::string(kAttendantPIN), "10.0.0.6", Want::kSignedIn}, locked}}), 6},
      {"an unknown code counts as a wrong PIN",
       Join({Wrong(4), {{{}, "NOSUCH", std::string(kManagerPIN), host, Want::kBadCredentials}, locked}}), 5},
      {"an empty code and PIN count too", Join({Wrong(4), {{{}, "", "", host, Want::kBadCredentials}, locked}}), 5},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // A new lane for each script, so no failure count or clock position carries over.
    testing::Lane lane;
    for (size_t i = 0; i < script.attempts.size(); ++i) {
      const Attempt& a = script.attempts[i];
      SCOPED_TRACE("attempt " + std::to_string(i));
      lane.clock.Advance(a.advance);
      auto got = lane.sessions->SignIn(a.uid, a.pin, a.host);
      switch (a.want) {
        case Want::kSignedIn:
          ASSERT_TRUE(got) << got.error().Message();
          EXPECT_EQ(got->staff.uid, a.uid);
          // The returned id must already name a live session of the same member.
          EXPECT_EQ(lane.sessions->Lookup(got->id), got->staff);
          break;
        case Want::kBadCredentials:
          ASSERT_FALSE(got);
          EXPECT_TRUE(base::Is(got.error(), ErrBadCredentials())) << got.error().Message();
          EXPECT_EQ(got.error().Message(), "lane: staff id or PIN not recognised");
          break;
        case Want::kLockedOut:
          ASSERT_FALSE(got);
          EXPECT_TRUE(base::Is(got.error(), ErrLockedOut())) << got.error().Message();
          EXPECT_EQ(got.error().Message(), "lane: too many failed attempts, try again later");
          break;
      }
    }
    EXPECT_EQ(lane.directory->Asked(), script.asked);
  }
}

TEST(SignIn, TenConcurrentWrongPINsLockAfterExactlyFive) {
  testing::Lane lane;
  // All ten are checked by the directory at once, so all pass the lock check first.
  lane.directory->HoldUntil(10);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      auto got = lane.sessions->SignIn("MGRABC", "000000", "10.0.0.5");
      if (!got && base::Is(got.error(), ErrBadCredentials())) ++bad;
    });
  }
  for (auto& t : threads) t.join();
  lane.directory->HoldUntil(0);
  // None of the ten gets ErrLockedOut, although the fifth failure locks the host while others are
  // still finishing: SignIn does not look at the lock again after the directory answers.
  EXPECT_EQ(bad.load(), 10);
  auto locked = lane.sessions->SignIn("MGRABC", std::string(kManagerPIN), "10.0.0.5");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(base::Is(locked.error(), ErrLockedOut()));
  // The five that landed during the lock counted nothing: after it, four more do not lock.
  lane.clock.Advance(base::seconds(300));
  // Failed returns true for the failure that sets the lock, so false four times and then true
  // means the count started from zero.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(lane.store_->Limiter().Failed("10.0.0.5"));
  EXPECT_TRUE(lane.store_->Limiter().Failed("10.0.0.5"));
}

TEST(SignIn, ConcurrentSignInsFromManyHosts) {
  testing::Lane lane;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        std::string host = "10.0.1." + std::to_string(i);
        // Odd rounds send the right PIN and even ones a wrong PIN, so each host's count goes back
        // to zero after every single failure and no host gets locked.
        auto got = lane.sessions->SignIn("ATTXYZ", j % 2 ? std::string(kAttendantPIN) : "1", host);
        if (got) {
          ++ok;
          EXPECT_TRUE(lane.sessions->Lookup(got->id));
          lane.sessions->SignOut(got->id);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 10 right PINs each; every session was signed out again, so the store must end
  // up empty.
  EXPECT_EQ(ok.load(), 80);
  EXPECT_EQ(lane.store_->Size(), 0u);
}

TEST(SignIn, RandomFailureIsReturnedAndStartsNothing) {
  testing::Lane lane;
  std::shared_ptr<SessionStore> store = SessionStore::New(lane.clock.Func(), {}, std::make_shared<FailingRandom>());
  auto sessions = Sessions::New(lane.directory, store);
  // One failure short of the lock, so the right PIN is still checked. Had it not cleared these
  // four, the first Failed below would be the fifth and return true.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(sessions->SignIn("MGRABC", "0", "h"));
  auto got = sessions->SignIn("MGRABC", std::string(kManagerPIN), "h");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), FailingRandom::Err()));
  EXPECT_EQ(store->Size(), 0u);
  // The right PIN cleared the host's count all the same.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(store->Limiter().Failed("h"));
}

}  // namespace
}  // namespace server
