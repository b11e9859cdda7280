/*
 * Tests the token keeper, first its pure parts (the refresh rule and the expiry parser) on tables,
 * then its calls to the terminal through a real Client talking to a FakeKaspi whose answers are
 * set per operation name. Most tests build a Fixture, which joins the fake, a clock that moves
 * only when told, and a store that records what it is given. KeepFresh is driven by a replaced
 * sleep that counts ticks, so hours pass without waiting. The last test uses the system clock and
 * real threads to overlap the keeper with a purchase and health probes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/payment/kaspi/decode.h"
#include "core/payment/kaspi/kaspi.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"

namespace kaspi {
namespace {

using base::Context;
using base::json::object;
using kaspitest::Envelope;
using kaspitest::FakeKaspi;

// Noon UTC, so an answer dated 2026-12-19T12:00:00Z expires exactly 24 hours later.
const base::Time kNoon = base::Time::FromCivil(2026, 12, 18, 12, 0, 0, 0, 0);

// The margin is two hours and the comparison is strict: expiring at 12:00, the pair is not due at
// 10:00:00 but is at 10:00:01. An empty access token or a zero expiry is never due, while an empty
// refresh token does not stop the pair from being due.
TEST(Credentials, NeedsRefresh) {
  struct Case {
    Credentials c;
    base::Time now;
    bool want;
  } cases[] = {
      {{"", "r", kNoon}, kNoon, false},
      {{"a", "r", base::Time{}}, kNoon, false},
      {{"a", "r", kNoon}, kNoon.Add(-base::hours(2)), false},
      {{"a", "r", kNoon}, kNoon.Add(-base::hours(2) + base::seconds(1)), true},
      {{"a", "", kNoon}, kNoon.Add(base::hours(5)), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.c.NeedsRefresh(c.now), c.want) << c.now.String();
}

TEST(Credentials, ExpiryForms) {
  // Midnight UTC on 1 January 2025, which is 05:00 on the same day in the +05:00 zone used below.
  base::Time y2025 = base::Time::FromUnix(1'735'689'600);
  base::Time now = kNoon;
  const base::Zone almaty = base::Zone::Fixed("Asia/Almaty", 5 * 3600);
  // Text that cannot be read gives now plus 24 hours instead of an error. A bare number counts as
  // milliseconds, so 1735689600000 is read while the same moment in seconds falls back. Dec 31
  // 23:59:59 local is 18:59:59 UTC, hence five hours and one second before y2025.
  struct Case {
    const char* text;
    base::Time want;
  } cases[] = {
      {"2025-01-01T05:00:00+05:00", y2025},
      // A reading without a zone is the terminal's local time.
      {"2025-01-01T05:00:00", y2025},
      {"2025-01-01 05:00:00", y2025},
      {"2025-01-01 05:00:00.250", y2025.Add(base::milliseconds(250))},
      // Older firmware writes the month's name.
      {"Jan 1, 2025 05:00:00", y2025},
      {"Dec 31, 2024 23:59:59", y2025.Add(base::seconds(-1 - 5 * 3600))},
      {"Jan 1, 2025 5:00:00", y2025},
      {"Foo 1, 2025 05:00:00", now.Add(base::hours(24))},
      {"1735689600000", y2025},
      {"1735689600", now.Add(base::hours(24))},
      {"", now.Add(base::hours(24))},
      {"tomorrow", now.Add(base::hours(24))},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ParseExpiry(c.text, now, almaty).Equal(c.want))
        << c.text << ": " << ParseExpiry(c.text, now, almaty).String();
  }
}

struct Fixture {
  std::unique_ptr<FakeKaspi> fake = FakeKaspi::Start();
  base::SettableClock clock{kNoon};
  std::shared_ptr<Client> client = Client::New({fake->Addr(), nullptr, "", nullptr, {}});
  std::vector<Credentials> stored;
  // What the store callback returns; a test sets it to an error to make saving fail.
  base::Status store_result;

  // The store callback captures this, so the fixture must outlive the keepers it makes and stay in
  // place. Each call also points the client at the newest keeper.
  std::shared_ptr<Tokens> NewTokens(std::string name = "orvel-lane-1") {
    TokensOptions options;
    options.name = std::move(name);
    options.now = clock.Func();
    options.store = [this](const Credentials& c) {
      // Recorded before the result is returned, so a pair whose saving fails is listed as well.
      stored.push_back(c);
      return store_result;
    };
    auto tokens = Tokens::New(client, options);
    // The keeper holds the client by shared_ptr, so a strong pointer here would form a cycle and
    // neither would be freed. Once the keeper is gone the client gets an empty token.
    client->UseToken([weak = std::weak_ptr<Tokens>(tokens)] {
      auto t = weak.lock();
      return t ? t->Token() : std::string();
    });
    return tokens;
  }
};

object Pair(const std::string& access, const std::string& refresh, const std::string& expiry) {
  return object{{"accessToken", access}, {"refreshToken", refresh}, {"expirationDate", expiry}};
}

TEST(Tokens, RegisterStoresThenUsesThePair) {
  Fixture f;
  auto tokens = f.NewTokens();
  f.fake->Answer("register", Envelope(0, Pair("A1", "R1", "2026-12-19T12:00:00Z")));
  auto got = tokens->Register(Context::Background());
  ASSERT_TRUE(got.ok()) << got.status.error().Message();
  Credentials want{"A1", "R1", kNoon.Add(base::hours(24))};
  EXPECT_TRUE(got.credentials.expires_at.Equal(want.expires_at));
  EXPECT_EQ(f.stored.size(), 1u);
  EXPECT_EQ(tokens->Token(), "A1");
  EXPECT_EQ(f.fake->Requests("register").at(0).query, "name=orvel-lane-1");
  // The next call carries the token.
  f.fake->Answer("deviceinfo", Envelope(0, object{{"posNum", "1"}}));
  ASSERT_TRUE(f.client->Device(Context::Background()));
  EXPECT_EQ(f.fake->Requests("deviceinfo").at(0).headers["accesstoken"], "A1");
}

// A pair that could not be saved must not become current: the result carries A2 for the caller,
// while Token() still gives OLD.
TEST(Tokens, FailedStoreKeepsTheOldPair) {
  Fixture f;
  auto tokens = f.NewTokens();
  tokens->Use({"OLD", "OLDR", kNoon});
  f.store_result = base::Fail(base::Error::New("disk full"));
  f.fake->Answer("register", Envelope(0, Pair("A2", "R2", "")));
  auto got = tokens->Register(Context::Background());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status.error().Message(), "kaspi: the token could not be saved: disk full");
  EXPECT_EQ(got.credentials.access_token, "A2");
  EXPECT_EQ(tokens->Token(), "OLD");
}

TEST(Tokens, RefusalsAndTheirMessages) {
  Fixture f;
  // The name is checked before any call, so the check for no requests further down covers this
  // attempt too.
  EXPECT_EQ(f.NewTokens("")->Register(Context::Background()).status.error().Message(),
            "kaspi: registration needs a name for this lane");
  auto tokens = f.NewTokens();
  EXPECT_EQ(tokens->Refresh(Context::Background()).status.error().Message(),
            "kaspi: no refresh token; register this lane first");
  EXPECT_TRUE(f.fake->Requests().empty()) << "nothing sent without a refresh token";
  f.fake->Answer("register", Envelope(0, Pair("", "R", "")));
  EXPECT_EQ(tokens->Register(Context::Background()).status.error().Message(),
            "kaspi: the terminal approved the registration but gave no token");
  // Refresh needs a refresh token to get as far as calling the terminal; this pair supplies R,
  // which the query checked below must carry.
  tokens->Use({"A", "R", kNoon});
  f.fake->Answer("revoke", Envelope(0, Pair("", "R", "")));
  EXPECT_EQ(tokens->Refresh(Context::Background()).status.error().Message(),
            "kaspi: the terminal rotated the token but gave none back");
  // A refusal by the terminal keeps its code through the keeper's error and leaves token A in use.
  f.fake->Answer("revoke", Envelope(110, nullptr, "expired"));
  auto refused = tokens->Refresh(Context::Background());
  EXPECT_TRUE(IsCode(refused.status.error(), 110));
  EXPECT_EQ(f.fake->Requests("revoke").back().query, "name=orvel-lane-1&refreshToken=R");
  EXPECT_EQ(tokens->Token(), "A");
}

// Every failure path with known token values: none of them in an error text or a log line.
TEST(Tokens, NoTokenInAnyErrorOrLogLine) {
  // The marker word CANARY sits in both tokens, so one search at the end finds either of them,
  // even in part of a longer text.
  const std::string access = "ACCESS-CANARY-7f3a", refresh = "REFRESH-CANARY-91bc";
  const std::string leak = "{\"statusCode\":0,\"data\":{\"accessToken\":\"" + access + "\",\"refreshToken\":\"" +
                           refresh + "\",\"expirationDate\":{}}}";
  httptest::Reply broken;
  // The header promises 500 bytes and the body has far fewer, so the answer breaks off after the
  // tokens have been sent.
  broken.raw = "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + leak;
  std::vector<httptest::Reply> answers = {
      httptest::JSON(leak, 500),
      httptest::JSON(leak, 403),
      httptest::JSON(leak.substr(0, leak.size() - 1)),  // unreadable answer
      httptest::JSON(leak),                             // unreadable data: expirationDate an object
      httptest::JSON("{\"statusCode\":9,\"errorText\":\"bad\",\"data\":" + leak + "}"),
      broken,
  };
  auto sink = std::make_shared<base::MemorySink>();
  auto logger = std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink});
  std::vector<std::string> texts;
  // Six answers for each of two operations give twelve error texts; the revoke half also runs the
  // keeper, for one log line per answer.
  for (const std::string op : {"register", "revoke"}) {
    for (const auto& answer : answers) {
      Fixture f;
      // Replaced before NewTokens, because that is where the client is given its token callback.
      f.client = Client::New({f.fake->Addr(), nullptr, "T1", nullptr, {}});
      auto tokens = f.NewTokens();
      tokens->Use({access, refresh, kNoon.Add(base::hours(1))});
      f.fake->Answer(op, answer);
      auto got = op == "register" ? tokens->Register(Context::Background()) : tokens->Refresh(Context::Background());
      ASSERT_FALSE(got.ok());
      texts.push_back(got.status.error().Message());
      if (op == "revoke") {
        auto [ctx, cancel] = Context::WithCancel(Context::Background());
        TokensOptions options;
        options.name = "orvel-lane-1";
        options.now = f.clock.Func();
        int ticks = 0;
        // The first tick lets one refresh run and the second cancels the context and ends the
        // loop. The init capture copies cancel, since a structured binding cannot portably be
        // captured by reference before C++20.
        options.sleep = [&, cancel = cancel](const Context&, base::Duration) {
          return ++ticks <= 1 || (cancel(), false);
        };
        auto keeper = Tokens::New(f.client, options);
        // One hour to expiry is inside the two-hour margin, so the single tick does refresh.
        keeper->Use({access, refresh, kNoon.Add(base::hours(1))});
        keeper->KeepFresh(ctx, [&](std::string_view msg, const std::vector<base::Attr>& attrs) {
          std::string line(msg);
          for (auto& a : attrs) line += " " + a.key + "=" + a.value;
          logger->Info(line);
        });
      }
    }
  }
  // The store's own failure and a transport failure.
  {
    Fixture f;
    auto tokens = f.NewTokens();
    tokens->Use({access, refresh, kNoon});
    // The terminal answers properly here; the failure comes from saving, at a point where the new
    // tokens are already in hand.
    f.store_result = base::Fail(base::Error::New("store refused"));
    f.fake->Answer("revoke", Envelope(0, Pair(access + "2", refresh + "2", "")));
    texts.push_back(tokens->Refresh(Context::Background()).status.error().Message());
    // The port is read before the fake is destroyed, so the new client dials an address where the
    // fake no longer answers.
    uint16_t port = f.fake->Port();
    f.fake.reset();
    f.client = Client::New({"127.0.0.1:" + std::to_string(port), nullptr, "", nullptr, {}});
    texts.push_back(f.NewTokens()->Register(Context::Background()).status.error().Message());
    auto again = f.NewTokens();
    again->Use({access, refresh, kNoon});
    texts.push_back(again->Refresh(Context::Background()).status.error().Message());
  }
  auto lines = sink->Lines();
  // One line for each of the six revoke answers; without this check an empty log would pass the
  // search below.
  EXPECT_GE(lines.size(), 6u) << "the keeper logged its failures";
  texts.insert(texts.end(), lines.begin(), lines.end());
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
  }
}

TEST(Tokens, KeepFreshRenewsAheadOfExpiry) {
  Fixture f;
  auto tokens = f.NewTokens();
  tokens->Use({"A0", "R0", kNoon.Add(base::hours(3))});
  f.fake->Answer("revoke", Envelope(0, Pair("A1", "R1", "2026-12-19T15:00:00Z")));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  TokensOptions options;
  options.name = "orvel-lane-1";
  options.now = f.clock.Func();
  options.period = base::minutes(15);
  // Each tick moves the clock by the period the keeper asked for, so eight ticks cover two hours.
  // Three of them come after the renewal and must not cause a second one.
  int ticks = 0;
  options.store = [&](const Credentials&) { return base::Ok(); };
  options.sleep = [&, cancel = cancel](const Context&, base::Duration d) {
    if (++ticks > 8) {
      cancel();
      return false;
    }
    f.clock.Advance(d);
    return true;
  };
  auto keeper = Tokens::New(f.client, options);
  // Expiry is 15:00, so the pair is due only after 13:00; the fourth tick lands exactly on 13:00
  // and does nothing, the fifth at 13:15 renews.
  keeper->Use({"A0", "R0", kNoon.Add(base::hours(3))});
  std::vector<std::string> logged;
  keeper->KeepFresh(ctx, [&](std::string_view msg, const std::vector<base::Attr>&) { logged.emplace_back(msg); });
  // 3 h ahead: renewed at the fifth tick (1 h 15 min later, 1 h 45 min before expiry).
  EXPECT_EQ(f.fake->Requests("revoke").size(), 1u);
  EXPECT_EQ(logged, std::vector<std::string>{"refreshed the payment terminal's token"});
  EXPECT_EQ(keeper->Token(), "A1");
}

// A purchase, health probes and the token keeper with a short period on one client at once.
TEST(Tokens, ConcurrentWithPurchaseAndProbes) {
  auto fake = FakeKaspi::Start();
  fake->Answer("payment", Envelope(0, object{{"processId", "p1"}, {"status", "wait"}}));
  fake->Answer("status", Envelope(0, object{{"processId", "p1"}, {"status", "wait"}}));
  fake->Answer("deviceinfo", Envelope(0, object{{"posNum", "1"}}));
  // An expiry in the past keeps the pair due after each renewal, so the keeper goes on calling
  // revoke while the other threads work.
  fake->Answer("revoke", Envelope(0, Pair("A-next", "R-next", "2000-01-01T00:00:00Z")));
  auto client = Client::New({fake->Addr(), nullptr, "", nullptr, {}});
  TokensOptions token_options;
  token_options.name = "orvel-lane-1";
  token_options.now = base::SystemClock();
  // One millisecond instead of the default 15 minutes, to make renewals overlap the purchase and
  // the probes.
  token_options.period = std::chrono::milliseconds(1);
  auto tokens = Tokens::New(client, token_options);
  tokens->Use({"A0", "R0", base::Time::FromUnix(0)});
  client->UseToken([weak = std::weak_ptr<Tokens>(tokens)] {
    auto t = weak.lock();
    return t ? t->Token() : std::string();
  });
  TerminalOptions terminal_options;
  terminal_options.now = base::SystemClock();
  terminal_options.poll = std::chrono::milliseconds(1);
  auto terminal = Terminal::New(client, terminal_options);

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Each thread holds its own copy of ctx. The null log function is allowed: KeepFresh skips
  // reporting and keeps looping.
  std::thread keeper([&, ctx = ctx] { tokens->KeepFresh(ctx, nullptr); });
  std::thread buyer([&, ctx = ctx] {
    payment::PurchaseRequest r{"k", money::Amount(10000), payment::Method::kNone, "lane-1", "", nullptr};
    (void)terminal->Purchase(ctx, r);
  });
  // Probes go on until the keeper has renewed the pair at least once, however slowly the machine
  // schedules it, so that all three really overlap.
  for (int i = 0; i < 100000 && (i < 20 || tokens->Token() != "A-next"); ++i) {
    (void)terminal->Healthy(Context::Background());
  }
  // Both threads work under this context; the cancel must come before the joins, as KeepFresh with
  // its default sleep has no other way to end.
  cancel();
  keeper.join();
  buyer.join();
  EXPECT_FALSE(fake->Requests("revoke").empty());
  EXPECT_EQ(tokens->Token(), "A-next");
}

}  // namespace
}  // namespace kaspi
