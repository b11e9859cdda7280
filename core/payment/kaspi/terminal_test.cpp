/*
 * Tests the terminal against FakeKaspi over real loopback HTTP, and the decoding helpers on plain
 * values. A typical test scripts the replies first, makes one call on the terminal, then checks
 * the result and the requests the fake recorded. Most terminal tests use a Fixture, whose sleeper
 * moves a settable clock instead of waiting, so minutes of polling pass at once and times can be
 * compared exactly. Two tests poll every millisecond on the system clock instead, because they are
 * about overlapping queries and threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/payment/kaspi/decode.h"
#include "core/payment/kaspi/kaspi.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"
#include "core/testsupport/contract.h"

namespace kaspi {
namespace {

using base::Context;
using base::json::object;
using kaspitest::Envelope;
using kaspitest::FakeKaspi;
using kaspitest::StatusRecord;
using payment::Outcome;

// Tests measure elapsed time from this instant, so the differences matter and not the date itself.
const base::Time kStart = base::Time::FromUnix(1'790'000'000);

// A fake terminal, a settable clock and a sleeper that moves the clock instead of waiting and
// cancels the context after a given number of waits.
struct Fixture {
  // Must stay above client, whose initializer reads the fake's address; members are initialized in
  // the order they are declared.
  std::unique_ptr<FakeKaspi> fake = FakeKaspi::Start();
  base::SettableClock clock{kStart};
  std::atomic<int> waits{0};
  // waits counts up from 1, so -1 is never reached and nothing is cancelled.
  int cancel_after = -1;
  Context::CancelFunc cancel;
  std::shared_ptr<Client> client = Client::New({fake->Addr(), nullptr, "", nullptr, {}});

  // Replaces the clock and the sleeper in the given options and keeps the rest. The sleeper holds
  // this, so the Fixture must outlive the terminal and must not move.
  std::shared_ptr<Terminal> NewTerminal(TerminalOptions options = {}) {
    options.now = clock.Func();
    options.sleep = [this](const Context& ctx, base::Duration d) {
      // Cancels inside the wait, before the context is looked at, so the wait numbered
      // cancel_after is already cut short.
      if (++waits == cancel_after && cancel) cancel();
      // Err() is true while the context is live. A cancelled wait therefore leaves the clock where
      // it was and returns false, which tells Wait to stop.
      if (ctx.Err()) clock.Advance(d);
      return ctx.Err().has_value();
    };
    return Terminal::New(client, options);
  }
};

// The amount is in tiyn, so 150000 is 1500 tenge. When stages is given, it must outlive the
// request, which keeps the pointer.
payment::PurchaseRequest Purchase(int64_t tiyn, std::vector<std::string>* stages = nullptr) {
  payment::PurchaseRequest r;
  r.idempotency_key = "lane-1-pay-1";
  r.amount = money::Amount(tiyn);
  r.lane_id = "lane-1";
  if (stages) r.on_stage = [stages](const payment::Stage& s) { stages->push_back(s); };
  return r;
}

TEST(Purchase, StartsThenPollsUntilApproved) {
  Fixture f;
  f.fake->Answer("payment", Envelope(0, StatusRecord("p1", "wait")));
  // The two queued replies are used up first and the standing one ends the wait, which makes three
  // queries. Each query follows one wait, so waits ends at 3 as well.
  f.fake->Queue("status", Envelope(0, StatusRecord("p1", "wait", "WaitForCard")));
  f.fake->Queue("status", Envelope(0, StatusRecord("p1", "wait", "WaitForPin")));
  f.fake->Answer("status", Envelope(0, StatusRecord("p1", "success", "", {{"amount", "1 500 ₸"}, {"rrn", "R1"}})));
  std::vector<std::string> stages;
  auto got = f.NewTerminal()->Purchase(Context::Background(), Purchase(150000, &stages));
  ASSERT_TRUE(got.ok()) << got.status.error().Message();
  EXPECT_EQ(got.auth.outcome, Outcome::kApproved);
  EXPECT_EQ(got.auth.process_id, "p1");
  // The terminal's "1 500 ₸" is read back into tiyn, with the space and the currency sign ignored.
  EXPECT_EQ(got.auth.amount, money::Amount(150000));
  // The reply names no method; the RRN alone makes it a card payment.
  EXPECT_EQ(got.auth.method, payment::Method::kCard);
  // The clock moves in the sleeper alone, so it still shows the moment the last answer was read.
  EXPECT_EQ(got.auth.at, f.clock.Now());
  EXPECT_EQ(stages, (std::vector<std::string>{"dialling", "waiting"}));
  EXPECT_EQ(f.fake->Requests("payment").at(0).query, "amount=1500&owncheque=false");
  auto statuses = f.fake->Requests("status");
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].query, "processId=p1");
  EXPECT_EQ(f.waits.load(), 3) << "the first query comes one period after the start";
}

// The poll period is counted from the start, not from each answer: answers that take half a
// period still leave the queries one period apart.
TEST(Purchase, PollsOnATicker) {
  Fixture f;
  const base::Duration period = std::chrono::seconds(1);
  std::mutex mu;
  std::vector<base::Time> asked;
  // Runs on the server's thread, hence the mutex. It sees the payment request as well, which must
  // not move the clock.
  f.fake->OnRequest([&](const httptest::Request& r) {
    if (r.path != "/v2/status") return;
    std::lock_guard lock(mu);
    asked.push_back(f.clock.Now());
    // Makes each answer take 0.5 s. The first query is at 1 s and its answer at 1.5 s, so the next
    // wait is 0.5 s and the queries fall at 1, 2 and 3 s. Counting from each answer would give 1,
    // 2.5 and 4 s.
    f.clock.Advance(period / 2);
  });
  f.fake->Answer("payment", Envelope(0, StatusRecord("p1", "wait")));
  f.fake->Queue("status", Envelope(0, StatusRecord("p1", "wait")));
  f.fake->Queue("status", Envelope(0, StatusRecord("p1", "wait")));
  f.fake->Answer("status", Envelope(0, StatusRecord("p1", "success", "", {{"amount", "1500"}})));
  TerminalOptions options;
  options.poll = period;
  auto got = f.NewTerminal(options)->Purchase(Context::Background(), Purchase(150000));
  ASSERT_TRUE(got.ok()) << got.status.error().Message();
  std::lock_guard lock(mu);
  ASSERT_EQ(asked.size(), 3u);
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].Sub(asked[0]), period * static_cast<int>(i)) << "query " << i;
  }
  EXPECT_EQ(asked[0].Sub(kStart), period) << "the first query one period after the start";
}

TEST(Purchase, RefusedBeforeTheTerminal) {
  Fixture f;
  auto terminal = f.NewTerminal();
  // The first case has a key but 50 tiyn over a whole tenge, so the amount check refuses it. The
  // second has a good amount but no key, and Validate refuses it.
  struct Case {
    int64_t tiyn;
    std::string key;
    std::string want;
  } cases[] = {
      {150050, "k",
       "kaspi: amount 1500.50 has tiyn in it; Smart POS takes whole tenge only, and the receipt must say the same "
       "number — round the basket first"},
      {150000, "", "payment: purchase has no IdempotencyKey; it must be persisted before the terminal is called"},
  };
  for (const Case& c : cases) {
    auto r = Purchase(c.tiyn);
    r.idempotency_key = c.key;
    auto got = terminal->Purchase(Context::Background(), r);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error().Message(), c.want);
    // Both checks run before the amount is copied into the result, so the Auth is still empty.
    EXPECT_EQ(got.auth, payment::Auth{});
  }
  // The refusals must come before any connection, deviceinfo included.
  EXPECT_TRUE(f.fake->Requests().empty());
}

TEST(Purchase, StartErrors) {
  Fixture f;
  auto terminal = f.NewTerminal();
  // A sentinel is expected for codes 106, 107 and 108 and for failures at the HTTP level, where
  // the terminal gave no code. Code 105 has no sentinel and keeps its number. In the last case the
  // start succeeds but the reply lacks a processId.
  struct Case {
    const char* name;
    httptest::Reply reply;
    const base::Error* sentinel;  // null: the kaspi Error itself
    int64_t code;
    std::string text;
  } cases[] = {
      {"busy", Envelope(107), &payment::ErrTerminalBusy(), 0,
       "payment: the terminal is busy with another operation: kaspi: payment refused with code 107"},
      {"blocked", Envelope(106, nullptr, "blocked"), &payment::ErrPaymentsBlocked(), 0,
       "payment: payments are blocked on this terminal: kaspi: payment refused with code 106: blocked"},
      {"108", Envelope(108), &payment::ErrTerminalUnreachable(), 0,
       "payment: terminal unreachable: kaspi: payment refused with code 108"},
      {"other code", Envelope(105, nullptr, "x"), nullptr, 105, "kaspi: payment refused with code 105: x"},
      {"HTTP status", httptest::JSON("down", 503), &payment::ErrTerminalUnreachable(), 0,
       "payment: terminal unreachable: kaspi: payment: HTTP 503: down"},
      {"access", httptest::JSON("", 401), &payment::ErrTerminalUnreachable(), 0,
       "payment: terminal unreachable: kaspi: the terminal requires access: payment: HTTP 401"},
      {"no process id", Envelope(0, object{{"status", "wait"}}), nullptr, 0,
       "kaspi: the terminal started a payment without a processId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued, not standing, so that each case uses up its own reply and leaves nothing for the
    // next.
    f.fake->Queue("payment", c.reply);
    auto got = terminal->Purchase(Context::Background(), Purchase(150000));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error().Message(), c.text);
    if (c.sentinel) {
      EXPECT_TRUE(base::Is(got.status.error(), *c.sentinel));
    }
    EXPECT_EQ(CodeOf(got.status.error()).first, c.sentinel ? CodeOf(got.status.error()).first : c.code);
    EXPECT_EQ(got.auth.outcome, Outcome::kUnknown);
    // Even a failed start reports the amount asked for, with an unknown outcome and no processId.
    EXPECT_EQ(got.auth.amount, money::Amount(150000));
    EXPECT_TRUE(got.auth.process_id.empty());
    EXPECT_EQ(got.auth.at, f.clock.Now());
  }
  // Only the sentinel stays recognisable: a busy refusal no longer carries its code.
  f.fake->Queue("payment", Envelope(107));
  EXPECT_FALSE(CodeOf(terminal->Purchase(Context::Background(), Purchase(150000)).status.error()).second);
  // A refused connection.
  uint16_t port = f.fake->Port();
  // Destroying the fake closes its port, so the number has to be read beforehand.
  f.fake.reset();
  TerminalOptions gone_options;
  // The system clock and the default sleeper will do here, because a refused start returns before
  // Wait.
  gone_options.now = base::SystemClock();
  auto gone = Terminal::New(Client::New({"127.0.0.1:" + std::to_string(port), nullptr, "", nullptr, {}}), gone_options);
  auto got = gone->Purchase(Context::Background(), Purchase(150000));
  EXPECT_TRUE(base::Is(got.status.error(), payment::ErrTerminalUnreachable())) << got.status.error().Message();
}

TEST(Purchase, WaitEndsWithTheContext) {
  Fixture f;
  f.fake->Answer("payment", Envelope(0, StatusRecord("p1", "wait")));
  f.fake->Answer("status", Envelope(0, StatusRecord("p1", "wait", "WaitForCard")));
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  f.cancel = cancel;
  // Waits 1 to 5 are each followed by a query and the sixth is cancelled before its own, which
  // leaves 5 status requests.
  f.cancel_after = 6;
  auto got = f.NewTerminal()->Purchase(ctx, Purchase(150000));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.status.error(), payment::ErrIndeterminate()));
  // The error wraps both sentinels: one says the outcome is open, the other why the waiting
  // stopped.
  EXPECT_TRUE(base::Is(got.status.error(), base::ErrCanceled()));
  EXPECT_EQ(got.status.error().Message(),
            "payment: outcome indeterminate, resolve via Status: stopped waiting for p1: context canceled");
  EXPECT_EQ(got.auth.outcome, Outcome::kUnknown);
  EXPECT_EQ(got.auth.process_id, "p1");
  EXPECT_EQ(got.auth.amount, money::Amount(150000));
  EXPECT_EQ(f.fake->Requests("status").size(), 5u);
}

// With the real ticker and a real deadline: never two status queries at once.
TEST(Purchase, WaitToTheDeadlineNeverOverlapsQueries) {
  auto fake = FakeKaspi::Start();
  fake->Answer("payment", Envelope(0, StatusRecord("p1", "wait")));
  fake->Answer("status", Envelope(0, StatusRecord("p1", "wait")));
  TerminalOptions options;
  options.now = base::SystemClock();
  // A period this short comes due again while a query is still running, which is where a second
  // query could start if ticks were not dropped.
  options.poll = std::chrono::milliseconds(1);
  auto terminal = Terminal::New(Client::New({fake->Addr(), nullptr, "", nullptr, {}}), options);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto got = terminal->Purchase(ctx, Purchase(150000));
  cancel();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.status.error(), payment::ErrIndeterminate()));
  // A purchase has no ceiling of its own, so this can come from the context's deadline alone.
  EXPECT_TRUE(base::Is(got.status.error(), base::ErrDeadlineExceeded())) << got.status.error().Message();
  EXPECT_EQ(got.auth.process_id, "p1");
  EXPECT_EQ(fake->MostInFlight(), 1);
}

TEST(Purchase, DefiniteOutcomesAndRefusalEndTheWait) {
  struct Case {
    const char* name;
    // Replies are served in order, one for each query. After the HTTP 500 the wait goes on, and
    // the next reply approves with the amount "abc", which cannot be read, so the starting amount
    // stands in. The lower-case "processcancelled" shows that letter case does not matter.
    std::vector<httptest::Reply> status;
    std::vector<httptest::Reply> actualize;
    Outcome outcome;
    std::string err;  // "" for none
    // The hostResponseCode "05" wins over the sub-status "Declined"; without one, the sub-status
    // is the code.
    std::string decline_code;
  } cases[] = {
      {"declined",
       {Envelope(0, StatusRecord("p1", "fail", "Declined", {{"hostResponseCode", "05"}}))},
       {},
       Outcome::kDeclined,
       "",
       "05"},
      {"cancelled through actualize",
       {Envelope(0, StatusRecord("p1", "unknown"))},
       {Envelope(0, StatusRecord("p1", "fail", "processcancelled"))},
       Outcome::kCancelled,
       "",
       "processcancelled"},
      {"declined through actualize",
       {Envelope(0, StatusRecord("p1", "unknown"))},
       {Envelope(0, StatusRecord("p1", "fail", "Timeout"))},
       Outcome::kDeclined,
       "",
       "Timeout"},
      {"a transport failure, then approved",
       {httptest::JSON("oops", 500), Envelope(0, StatusRecord("p1", "success", "", {{"amount", "abc"}}))},
       {},
       Outcome::kApproved,
       "",
       ""},
      {"refusal 101",
       {Envelope(101, nullptr, "no such process")},
       {},
       Outcome::kUnknown,
       "kaspi: status refused with code 101: no such process",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake and terminal for each case, so that neither leftover replies nor the actualize
    // interval carry over.
    Fixture f;
    f.fake->Answer("payment", Envelope(0, StatusRecord("p1", "wait")));
    for (auto& r : c.status) f.fake->Queue("status", r);
    for (auto& r : c.actualize) f.fake->Queue("actualize", r);
    auto got = f.NewTerminal()->Purchase(Context::Background(), Purchase(150000));
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << got.status.error().Message();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status.error().Message(), c.err);
    }
    EXPECT_EQ(got.auth.outcome, c.outcome);
    EXPECT_EQ(got.auth.process_id, "p1");
    // None of these replies holds a readable amount, so the value must come from the start.
    EXPECT_EQ(got.auth.amount, money::Amount(150000)) << "the starting amount when the terminal gave none";
    EXPECT_EQ(got.auth.decline_code, c.decline_code);
  }
}

TEST(Status, ActualizeThrottledPerProcessOnTheClock) {
  Fixture f;
  f.fake->Answer("status", Envelope(0, StatusRecord("p1", "unknown", "Lost")));
  // The status reply says "Lost" and the actualize reply "Still", so the error text shows which of
  // the two produced the result.
  f.fake->Answer("actualize", Envelope(0, StatusRecord("p1", "wait", "Still")));
  auto terminal = f.NewTerminal();
  // Each advance is added before its query, so the queries run at 0, 5 and 10 s. With the default
  // interval of 10 s the middle one is held back, and at exactly 10 s asking is allowed again. The
  // last column is the running total of actualize requests.
  struct Step {
    base::Duration advance;
    std::string want;
    size_t actualized;
  } steps[] = {
      {base::seconds(0), "payment: outcome indeterminate, resolve via Status: not resolved yet (Still)", 1},
      {base::seconds(5), "payment: outcome indeterminate, resolve via Status: waiting to ask again (Lost)", 1},
      {base::seconds(5), "payment: outcome indeterminate, resolve via Status: not resolved yet (Still)", 2},
  };
  for (const Step& s : steps) {
    f.clock.Advance(s.advance);
    auto got = terminal->Status(Context::Background(), "p1");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status.error().Message(), s.want);
    EXPECT_EQ(got.auth.process_id, "p1");
    EXPECT_EQ(f.fake->Requests("actualize").size(), s.actualized);
  }
  // Another process id has its own interval.
  EXPECT_EQ(terminal->Status(Context::Background(), "p2").status.error().Message(),
            "payment: outcome indeterminate, resolve via Status: not resolved yet (Still)");
}

TEST(Status, Answers) {
  Fixture f;
  auto terminal = f.NewTerminal();
  // Each reply is asked for once through Status itself, without Wait, so indeterminate results
  // show directly instead of being polled away. "Success" with a capital letter is not an
  // approval.
  struct Case {
    httptest::Reply reply;
    Outcome outcome;
    std::string err;
  } cases[] = {
      {Envelope(0, StatusRecord("p1", "success")), Outcome::kApproved, ""},
      {Envelope(0, StatusRecord("p1", "fail")), Outcome::kDeclined, ""},
      {Envelope(0, StatusRecord("p1", "wait", "X")), Outcome::kUnknown,
       "payment: outcome indeterminate, resolve via Status: still waiting (X)"},
      {Envelope(0, StatusRecord("p1", "Success")), Outcome::kUnknown,
       "payment: outcome indeterminate, resolve via Status: the terminal said \"Success\""},
      {httptest::JSON("", 403), Outcome::kUnknown,
       "payment: outcome indeterminate, resolve via Status: kaspi: the terminal requires access: status: HTTP 403"},
  };
  for (const Case& c : cases) {
    f.fake->Queue("status", c.reply);
    auto got = terminal->Status(Context::Background(), "p1");
    EXPECT_EQ(got.auth.outcome, c.outcome);
    // Success is compared as an empty text, so one line covers both kinds of case.
    EXPECT_EQ(got.ok() ? "" : got.status.error().Message(), c.err);
  }
  EXPECT_EQ(terminal->Status(Context::Background(), "").status.error().Message(), "kaspi: Status needs a processId");
}

// The amount is 50000 tiyn, which goes to the terminal as 500 tenge.
payment::RefundRequest Refund(payment::Method method) {
  return payment::RefundRequest{"lane-1-refund-1", "ORDER-7", method, money::Amount(50000)};
}

TEST(Refund, SendsMethodAndWaits) {
  // The third case has no method and must be sent as "card". The own_cheque option must show in
  // the query as it was set.
  struct Case {
    payment::Method method;
    bool own_cheque;
    const char* query;
  } cases[] = {
      {payment::Method::kQR, false, "amount=500&method=qr&owncheque=false&transactionId=ORDER-7"},
      {payment::Method::kCard, true, "amount=500&method=card&owncheque=true&transactionId=ORDER-7"},
      {payment::Method::kNone, false, "amount=500&method=card&owncheque=false&transactionId=ORDER-7"},
  };
  for (const Case& c : cases) {
    // Each case needs its own fake, since the check below looks at the first refund request.
    Fixture f;
    f.fake->Answer("refund", Envelope(0, StatusRecord("r1", "wait")));
    // The terminal writes a refund's amount with a minus.
    f.fake->Answer("status", Envelope(0, StatusRecord("r1", "success", "", {{"amount", "- 500 ₸"}})));
    TerminalOptions options;
    options.own_cheque = c.own_cheque;
    auto got = f.NewTerminal(options)->Refund(Context::Background(), Refund(c.method));
    ASSERT_TRUE(got.ok()) << got.status.error().Message();
    EXPECT_EQ(got.auth.outcome, Outcome::kApproved);
    // A refund reports a positive amount, although the terminal writes it with a minus.
    EXPECT_EQ(got.auth.amount, money::Amount(50000));
    EXPECT_EQ(f.fake->Requests("refund").at(0).query, c.query);
  }
}

// A status query carries the terminal's id once it is known, from deviceinfo when the settings
// name none.
TEST(Status, CarriesTheTerminalIDOnceKnown) {
  Fixture f;
  f.fake->Answer("deviceinfo", Envelope(0, object{{"posNum", "1"}, {"terminalId", "30125791"}}));
  f.fake->Answer("status", Envelope(0, StatusRecord("p1", "success")));
  auto terminal = f.NewTerminal();
  // The first call finds no id, asks deviceinfo and then sends its status query; the second finds
  // the id already known and goes straight to status.
  ASSERT_TRUE(terminal->Status(Context::Background(), "p1").ok());
  ASSERT_TRUE(terminal->Status(Context::Background(), "p1").ok());
  auto statuses = f.fake->Requests("status");
  ASSERT_EQ(statuses.size(), 2u);
  // The first query must carry the header too, which holds because the id is learned before the
  // query is sent.
  for (auto& r : statuses) EXPECT_EQ(r.headers["terminalid"], "30125791");
  EXPECT_EQ(f.fake->Requests("deviceinfo").size(), 1u);
}

TEST(Refund, RefusalsBeforeTheTerminal) {
  Fixture f;
  auto terminal = f.NewTerminal();
  // Each request lacks one field and is otherwise complete, so the message shows which check
  // refused it.
  auto no_key = Refund(payment::Method::kQR);
  no_key.idempotency_key.clear();
  auto no_tx = Refund(payment::Method::kQR);
  no_tx.transaction_id.clear();
  EXPECT_EQ(terminal->Refund(Context::Background(), no_key).status.error().Message(),
            "kaspi: refund has no idempotency key");
  EXPECT_EQ(terminal->Refund(Context::Background(), no_tx).status.error().Message(),
            "kaspi: refund needs the sale's transaction id — the order number for a QR payment, the RRN for a card");
  // Code 0 without a processId: the terminal accepts the refund but gives nothing to ask about.
  f.fake->Answer("refund", Envelope(0, object{{"status", "wait"}}));
  auto got = terminal->Refund(Context::Background(), Refund(payment::Method::kQR));
  EXPECT_EQ(got.status.error().Message(), "kaspi: the terminal started a refund without a processId");
  // The method is filled in once the start succeeds, before the processId is checked.
  EXPECT_EQ(got.auth.method, payment::Method::kQR);
}

// Without a deadline of the caller's, a refund gives up after its own ceiling (300 s by
// default) on the terminal's clock.
TEST(Refund, CeilingWithoutADeadline) {
  // The background context has no deadline, which is what brings the ceiling in. The fixture's
  // clock passes the 300 s without real waiting.
  Fixture f;
  f.fake->Answer("refund", Envelope(0, StatusRecord("r1", "wait")));
  f.fake->Answer("status", Envelope(0, StatusRecord("r1", "wait")));
  auto got = f.NewTerminal()->Refund(Context::Background(), Refund(payment::Method::kCard));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.status.error(), payment::ErrIndeterminate()));
  EXPECT_EQ(got.status.error().Message(),
            "payment: outcome indeterminate, resolve via Status: stopped waiting for r1: context deadline exceeded");
  EXPECT_EQ(got.auth.process_id, "r1");
  EXPECT_EQ(f.clock.Now().Sub(kStart), base::seconds(300));
  // The ceiling is checked before the query at each tick, so ticks 1 to 299 ask and tick 300 gives
  // up.
  EXPECT_EQ(f.fake->Requests("status").size(), 299u);
}

TEST(Terminal, CapabilitiesAndHealth) {
  Fixture f;
  TerminalOptions options;
  options.own_cheque = true;
  auto terminal = f.NewTerminal(options);
  auto caps = terminal->Capabilities();
  EXPECT_EQ(caps.acquirer, "kaspi");
  EXPECT_EQ(caps.methods, (std::vector<payment::Method>{payment::Method::kCard, payment::Method::kQR}));
  EXPECT_EQ(caps.status_window, base::hours(24));
  // The reverse of own_cheque, which is set above.
  EXPECT_FALSE(caps.prints_own_slip);
  EXPECT_TRUE(caps.supports_partial_refund && caps.customer_chooses_method);
  // Reverse and DayClose fail whenever called, so neither may be announced.
  EXPECT_FALSE(caps.supports_reverse || caps.supports_day_close || caps.supports_installments);
  EXPECT_FALSE(terminal->Healthy(Context::Background())) << "no deviceinfo scripted: HTTP 404";
  f.fake->Answer("deviceinfo", Envelope(0, object{{"posNum", "1"}}));
  // A reply without a terminalId is enough: health depends on deviceinfo answering, not on what it
  // names.
  EXPECT_TRUE(terminal->Healthy(Context::Background()));
}

TEST(Decode, ReadTenge) {
  // Results are in tiyn. Spaces, the no-break one included, and a currency mark are ignored, and a
  // comma works as a decimal point. Further decimals are cut, not rounded, so "0.129" gives 12. No
  // digits, a second point or a number too large for int64_t gives nullopt instead of a partial
  // value.
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"1 500 ₸", 150000}, {"1500,50", 150050},   {"19.99", 1999},         {"1\u00A0500T", 150000},
      {"-5", -500},        {"12т", 1200},         {"0.129", 12},           {"abc", std::nullopt},
      {"", std::nullopt},  {" ₸ ", std::nullopt}, {"1.2.3", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadTenge(c.text), c.want) << c.text;
}

TEST(Decode, MethodRule) {
  // A method named in the reply decides first, trimmed and in any letter case, and a name other
  // than QR, such as "alaqan", counts as card. Without a name, an RRN means card even beside an
  // order number, and an order number alone means QR.
  struct Case {
    StatusReply reply;
    payment::Method want;
  } cases[] = {
      {{.order_number = "O1"}, payment::Method::kQR},
      {{.rrn = "R1"}, payment::Method::kCard},
      {{}, payment::Method::kNone},
      {{.order_number = "O1", .rrn = "R1"}, payment::Method::kCard},
      {{.rrn = "R1", .method = " QR "}, payment::Method::kQR},
      {{.method = "alaqan"}, payment::Method::kCard},
  };
  for (const Case& c : cases) EXPECT_EQ(MethodOf(c.reply), c.want);
}

TEST(Decode, SlipLines) {
  StatusReply only_store;
  only_store.cheque.store_name = "Shop";
  only_store.cheque.city = "Almaty";
  // Shop details alone do not make a slip; once the RRN is there, the shop line is printed with
  // it.
  EXPECT_TRUE(SlipLines(only_store).empty());
  StatusReply with_rrn = only_store;
  with_rrn.cheque.rrn = "R1";
  EXPECT_EQ(SlipLines(with_rrn), (std::vector<std::string>{"Магазин: Shop Almaty", "RRN: R1"}));
  StatusReply full;
  // The discount of "0,00" must leave no line, while the loan term of 3 gives the instalment line.
  // The lines have a fixed order, which the whole-vector comparison checks.
  full.cheque = Cheque{.status = "ОДОБРЕНО", .card_mask = "4400***1", .discount_cert_amount = "0,00"};
  full.add_info = AddInfo{.loan_term = 3, .product_type = "Red"};
  EXPECT_EQ(SlipLines(full),
            (std::vector<std::string>{"ОДОБРЕНО", "Продукт: Red", "Рассрочка: 3 мес.", "Карта: 4400***1"}));
}

// A purchase, health probes and status queries on one terminal at once.
TEST(Terminal, ConcurrentPurchaseAndProbes) {
  auto fake = FakeKaspi::Start();
  fake->Answer("payment", Envelope(0, StatusRecord("p1", "wait")));
  // Status and actualize never give a definite outcome, so the purchase keeps polling for as long
  // as the probes run. Both threads ask about "p1" and so share its actualize interval.
  fake->Answer("status", Envelope(0, StatusRecord("p1", "unknown")));
  fake->Answer("actualize", Envelope(0, StatusRecord("p1", "wait")));
  fake->Answer("deviceinfo", Envelope(0, object{{"posNum", "1"}}));
  TerminalOptions options;
  options.now = base::SystemClock();
  options.poll = std::chrono::milliseconds(1);
  auto terminal = Terminal::New(Client::New({fake->Addr(), nullptr, "", nullptr, {}}), options);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The init-captures give each thread its own copy of the context or the cancel function, taken
  // from the structured binding.
  std::thread buyer([&, ctx = ctx] { (void)terminal->Purchase(ctx, Purchase(150000)); });
  std::thread prober([&, cancel = cancel] {
    for (int i = 0; i < 20; ++i) {
      (void)terminal->Healthy(Context::Background());
      (void)terminal->Status(Context::Background(), "p1");
    }
    // This alone ends the purchase; without it buyer.join() would not return.
    cancel();
  });
  prober.join();
  buyer.join();
  // The results depend on how the threads interleave, so the check asks no more than that status
  // queries arrived.
  EXPECT_FALSE(fake->Requests("status").empty());
}

// The contract every terminal keeps, over a fake that approves.
TEST(Terminal, Contract) {
  // Each terminal's sleeper points into its Fixture, so the fixtures are kept here until the
  // contract check is over. Holding them by unique_ptr keeps their addresses fixed when the vector
  // grows.
  std::vector<std::unique_ptr<Fixture>> rigs;
  testsupport::CheckTerminalContract([&] {
    rigs.push_back(std::make_unique<Fixture>());
    // With approval on, the contract's payments and refunds need no script and each gets its own
    // processId.
    rigs.back()->fake->Approve();
    return rigs.back()->NewTerminal();
  });
}

}  // namespace
}  // namespace kaspi
