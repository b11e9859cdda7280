/*
 * Exercises the session store and its cookie functions, mostly on a settable clock so that expiry
 * can be checked to the nanosecond on either side of a limit. Tests that pass a null clock run on
 * the machine's own and check only what does not depend on time. Who stands in for the record of
 * who signed in, and BrokenRandom replaces the random source where Start has to fail.
 */
#include "core/staffsession/staffsession.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace staffsession {
namespace {

const base::Time kStart = base::Time::FromUnix(1'800'000'000);
constexpr base::Duration kNs{1};

// Equality is needed because several tests compare a whole Lookup result with an expected Who.
struct Who {
  std::string id;
  bool operator==(const Who&) const = default;
};

class BrokenRandom : public config::Random {
 public:
  base::Status Fill(std::span<uint8_t>) override { return base::Fail(Err()); }
  // One shared error object, so that base::Is can recognise in Start's result the very error that
  // Fill returned.
  static const base::Error& Err() {
    static const base::Error err = base::Error::New("random: the source is gone");
    return err;
  }
};

TEST(Store, IdsAre32URLSafeCharactersAndDistinct) {
  auto store = Store<Who>::New(nullptr);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = store->Start({"m1"});
    ASSERT_TRUE(id) << id.error().Message();
    ASSERT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *id;
    // A repeated id would leave the set smaller than the 200 sessions started.
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Each case starts one session, then looks it up after each gap in turn.
struct Life {
  std::string name;
  Options options;
  std::vector<base::Duration> gaps;  // time since the previous step, then a Lookup
  // Needs as many entries as gaps, since the loop reads it by the index of the gap.
  std::vector<bool> alive;           // what each Lookup finds
};

TEST(Store, Expiry) {
  const Options lane{base::hours(8), base::minutes(45), ""};
  // 16 gaps of 30 min make 480 min, exactly the 8 h lifetime, and no gap reaches the idle limit of
  // 45 min. The last Lookup therefore tests the lifetime alone.
  std::vector<base::Duration> every30(16, base::minutes(30));  // 8 h in all
  std::vector<bool> all(16, true);
  // One more nanosecond takes the session past 8 h although it was used a nanosecond before, so
  // the 17th Lookup finds nothing.
  std::vector<base::Duration> past8 = every30;
  past8.push_back(kNs);
  std::vector<bool> past8_alive = all;
  past8_alive.push_back(false);
  const std::vector<Life> cases = {
      {"used every 30 min: alive at exactly 8 h", lane, every30, all},
      {"used every 30 min: gone a nanosecond after 8 h", lane, past8, past8_alive},
      {"idle exactly 45 min is alive", lane, {base::minutes(45), base::minutes(45)}, {true, true}},
      {"idle 45 min and a nanosecond is gone", lane, {base::minutes(45) + kNs, kNs}, {false, false}},
      {"left alone 46 min is gone", lane, {base::minutes(46)}, {false}},
      {"without an idle limit a long gap is fine", {base::hours(8), {}, ""}, {base::hours(8)}, {true}},
      {"without an idle limit the lifetime still ends", {base::hours(8), {}, ""}, {base::hours(8) + kNs}, {false}},
      {"a lifetime of 0 is 8 h", {{}, {}, ""}, {base::hours(8), kNs}, {true, false}},
      {"a negative idle limit is none", {{}, -base::minutes(1), ""}, {base::hours(7)}, {true}},
  };
  for (const Life& c : cases) {
    SCOPED_TRACE(c.name);
    base::SettableClock clock(kStart);
    auto store = Store<Who>::New(clock.Func(), c.options);
    auto id = store->Start({"m1"});
    ASSERT_TRUE(id);
    for (size_t i = 0; i < c.gaps.size(); ++i) {
      // Each Lookup that succeeds restarts the idle time, so the gaps count from the previous use
      // and not from Start. After a failed one the session is gone, and later lookups fail however
      // short the gap.
      clock.Advance(c.gaps[i]);
      auto who = store->Lookup(*id);
      EXPECT_EQ(who.has_value(), c.alive[i]) << "lookup " << i;
      if (who) {
        EXPECT_EQ(who->id, "m1");
      }
    }
  }
}

TEST(Store, StartSweepsExpiredSessionsAndEndForgets) {
  base::SettableClock clock(kStart);
  auto store = Store<Who>::New(clock.Func(), {base::hours(8), base::minutes(45), ""});
  auto old1 = store->Start({"a"});
  auto old2 = store->Start({"b"});
  clock.Advance(base::minutes(30));
  auto kept = store->Start({"c"});
  ASSERT_TRUE(old1 && old2 && kept);
  EXPECT_EQ(store->Size(), 3u);
  // Now a and b are idle for 45 min and 1 ns and c for 15 min and 1 ns.
  clock.Advance(base::minutes(15) + kNs);  // a and b idle past 45 min, c 15 min
  auto fresh = store->Start({"d"});
  ASSERT_TRUE(fresh);
  // Four sessions were started, and the Start of d swept a and b without any Lookup of them, which
  // leaves c and d.
  EXPECT_EQ(store->Size(), 2u);
  EXPECT_FALSE(store->Lookup(*old1));
  EXPECT_EQ(store->Lookup(*kept), Who{"c"});

  // Only the first of these three calls removes anything; an unknown and an empty id must leave d
  // alone, as the final size of 1 confirms.
  store->End(*kept);
  store->End("no-such-session");
  store->End("");
  EXPECT_FALSE(store->Lookup(*kept));
  EXPECT_EQ(store->Lookup(*fresh), Who{"d"});
  EXPECT_FALSE(store->Lookup(""));
  EXPECT_EQ(store->Size(), 1u);
}

TEST(Store, RandomFailureStoresNothing) {
  auto store = Store<Who>::New(nullptr, {}, std::make_shared<BrokenRandom>());
  auto id = store->Start({"m1"});
  ASSERT_FALSE(id);
  // Start has to hand back the source's error itself, not a text made from it.
  EXPECT_TRUE(base::Is(id.error(), BrokenRandom::Err()));
  EXPECT_EQ(store->Size(), 0u);
}

TEST(Store, FromReadsTheSessionCookie) {
  auto store = Store<Who>::New(nullptr);
  auto id = store->Start({"m1"});
  ASSERT_TRUE(id);
  struct Case {
    std::string header;
    bool found;
  };
  // The misses cover a value one character too long, a name in other letter case, a longer name
  // that begins with the right one, and a pair with no equals sign or no value.
  const std::vector<Case> cases = {
      {"orvel_session=" + *id, true},
      {"theme=dark; orvel_session=" + *id + "; x=1", true},
      {"orvel_session=\"" + *id + "\"", true},
      {"orvel_session=" + *id + "x", false},
      {"orvel_session=wrong; orvel_session=" + *id, false},  // the first cookie of the name counts
      {"ORVEL_SESSION=" + *id, false},
      {"orvel_sessions=" + *id, false},
      {"", false},
      {"orvel_session", false},
      {"orvel_session=", false},
  };
  for (const Case& c : cases) EXPECT_EQ(store->From(c.header).has_value(), c.found) << c.header;
}

TEST(Cookie, Values) {
  struct Case {
    std::string header, name;
    std::optional<std::string> want;
  };
  // Blanks around name and value go, a pair splits at its first equals sign so that x=y survives
  // as a value, and a single quote mark is kept because it surrounds nothing.
  const std::vector<Case> cases = {
      {"a=1; b=2", "b", "2"}, {"a=1;b=2", "b", "2"},      {"  a = 1 ;", "a", "1"},   {"a=\"q\"", "a", "q"},
      {"a=\"", "a", "\""},    {"a=x=y", "a", "x=y"},      {"a=1", "", std::nullopt}, {"b; a=2", "a", "2"},
      {"a=1; a=2", "a", "1"}, {";;;", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = CookieValue(c.header, c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.header;
    if (got) {
      EXPECT_EQ(std::string(*got), *c.want) << c.header;
    }
  }
}

TEST(Cookie, SetAndClearTexts) {
  auto store = Store<Who>::New(nullptr, {base::hours(8), base::minutes(45), ""});
  EXPECT_EQ(store->Opts().cookie, "orvel_session");
  // 8 h is 8 * 3600 = 28800 s. The idle limit of 45 min has no part in Max-Age.
  EXPECT_EQ(store->SetCookie("abc"), "orvel_session=abc; Path=/; Max-Age=28800; HttpOnly; SameSite=Strict");
  EXPECT_EQ(store->ClearCookie(), "orvel_session=; Path=/; Max-Age=0");
  auto named = Store<Who>::New(nullptr, {base::minutes(90), {}, "s"});
  EXPECT_EQ(named->SetCookie("x"), "s=x; Path=/; Max-Age=5400; HttpOnly; SameSite=Strict");
}

TEST(Store, TheLimiterRunsOnTheStoresClock) {
  base::SettableClock clock(kStart);
  auto store = Store<Who>::New(clock.Func());
  // The first four failures do not lock the key, the fifth does. The lock still holds 1 ns before
  // 300 s have passed and is over at exactly 300 s.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(store->Limiter().Failed("h"));
  EXPECT_TRUE(store->Limiter().Failed("h"));
  clock.Advance(base::seconds(300) - kNs);
  EXPECT_TRUE(store->Limiter().LockedOut("h"));
  clock.Advance(kNs);
  EXPECT_FALSE(store->Limiter().LockedOut("h"));
}

TEST(Store, ConcurrentUse) {
  base::SettableClock clock(kStart);
  auto store = Store<Who>::New(clock.Func(), {base::hours(8), base::minutes(45), ""});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto id = store->Start({std::to_string(t)});
        ASSERT_TRUE(id);
        EXPECT_EQ(store->Lookup(*id), Who{std::to_string(t)});
        if (i % 2) store->End(*id);
        // One thread alone moves the clock, by 200 s in all. That is far below the idle limit of
        // 45 min, so no session expires between its Start and its Lookup.
        if (t == 0) clock.Advance(base::seconds(1));
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each thread ends its sessions of odd i, 100 out of 200, so at most 100 per thread remain.
  EXPECT_LE(store->Size(), 8u * 100u);
}

}  // namespace
}  // namespace staffsession
