// The terminals from the settings: the refusing terminal, the default terminal, the pay
// buttons, the builds and their log lines, and rewiring a running lane against fake Kaspi,
// Halyk and Webkassa peers on loopback.
#include "apps/lane/cmd/terminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/tasks.h"
#include "apps/lane/cmd/test_lane.h"
#include "apps/lane/internal/admin/settings.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/fiscal/webkassa/fake_operator.h"
#include "core/payment/halyk/halyktest/halyktest.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"

namespace cmd {
namespace {

using testing::Assembled;
using testing::AtNoon;
using testing::Eventually;
using testing::Logged;
using testing::LogLines;
using testing::RunningLane;

// The name given to the constructor shows up in two places: quoted inside the refusal text and as
// the acquirer in Capabilities(). The operations need no connection set up, so the refusal comes
// back as an ordinary result.
TEST(UnknownTerminalTest, RefusesEveryOperationAsUnreachable) {
  UnknownTerminal terminal("Kaspi");
  const std::string want =
      "payment: terminal unreachable: this lane is configured for a terminal called \"Kaspi\", which this build "
      "does not know";
  const base::Context ctx = base::Context::Background();
  payment::PurchaseRequest purchase{.idempotency_key = "k", .amount = money::Amount(100), .lane_id = "lane-1"};
  const payment::AuthResult results[] = {terminal.Purchase(ctx, purchase), terminal.Status(ctx, "p-1"),
                                         terminal.Refund(ctx, {.idempotency_key = "r"}),
                                         terminal.Reverse(ctx, {.idempotency_key = "v"})};
  // Purchase, Status, Refund and Reverse share one result type, so one loop holds them all to the
  // same error kind and the same text. DayClose returns another type and is checked on its own
  // below.
  for (const payment::AuthResult& r : results) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.status.error(), payment::ErrTerminalUnreachable()));
    EXPECT_EQ(r.status.error().Message(), want);
    // A refusal must leave the authorisation at its default value, so a caller that reads it finds
    // no half-filled payment.
    EXPECT_EQ(r.auth, payment::Auth{});
  }
  auto closed = terminal.DayClose(ctx);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(base::Is(closed.error(), payment::ErrTerminalUnreachable()));
  // The whole struct is compared, so each capability besides the acquirer has to stay at its
  // default.
  EXPECT_EQ(terminal.Capabilities(), payment::Capabilities{.acquirer = "Kaspi"});
}

TEST(PayButtonsTest, FromTheLaneSection) {
  config::Lane lane;
  // Two blank entries come first to show that they get numbered ids, pay-1 and pay-2, and so do
  // not collide on the same empty terminal and method.
  lane.pay_buttons = {{},
                      {},
                      {.label = " Карта ", .terminal = "kaspi", .method = " QR ", .color = " #1a7f37 "},
                      {.label = "Card", .terminal = "", .method = "Card", .color = ""},
                      {.label = "Other", .terminal = "halyk", .method = "sbp", .color = ""}};
  // Label and colour are trimmed, but the id joins terminal and method as written: "kaspi" and "
  // QR " give "kaspi: QR ". The method itself is matched without regard to spaces or case, so " QR
  // " is still kQR and "Card" is kCard. A method that is not recognised, here "sbp", becomes kNone
  // and the button stays in the list.
  const std::vector<lane::PayButton> want = {
      {.id = "pay-1", .method = payment::Method::kNone},
      {.id = "pay-2", .method = payment::Method::kNone},
      {.id = "kaspi: QR ", .label = "Карта", .terminal = "kaspi", .color = "#1a7f37", .method = payment::Method::kQR},
      {.id = ":Card", .label = "Card", .method = payment::Method::kCard},
      {.id = "halyk:sbp", .label = "Other", .terminal = "halyk", .method = payment::Method::kNone},
  };
  EXPECT_EQ(PayButtons(lane), want);
  // A lane with no buttons set gets an empty list, not a made-up default button.
  EXPECT_TRUE(PayButtons(config::Lane{}).empty());
}

// Twelve noon at an offset of 5 * 3600 = 18000 seconds, which is 07:00 UTC. The function itself is
// passed as the clock to the simulator and to the fake cash register operator, so their time
// stands still.
base::Time Noon() { return base::Time::FromCivil(2026, 12, 19, 12, 0, 0, 0, 5 * 3600); }

TEST(DefaultTerminalTest, TheFirstBuiltEntry) {
  std::shared_ptr<payment::Terminal> unknown = std::make_shared<UnknownTerminal>("sberbank");
  std::shared_ptr<payment::Terminal> other = std::make_shared<UnknownTerminal>("tinkoff");
  // The two simulators are built alike but are separate objects, so a case that returned the wrong
  // one would be noticed.
  std::shared_ptr<payment::Terminal> kaspi = simulator::NewTerminal(Noon, "kaspi");
  std::shared_ptr<payment::Terminal> simulated = simulator::NewTerminal(Noon, "kaspi");
  // The kind is "kaspi" for each entry made here, even the one named "bad". Whether a terminal
  // refuses therefore has to be read from the object in the table, not from its entry.
  auto entry = [](std::string name) { return config::Terminal{.name = std::move(name), .kind = "kaspi"}; };
  // The settings decide the order, not the table. With entries b, a and a table holding a and b,
  // both refusing, the answer is b's terminal. With "bad" refusing and "front" built, "bad" is
  // passed over. When no entry's id is in the table, whatever the table holds is taken, and an
  // empty table gives null.
  struct Case {
    std::string name;
    lane::Service::Terminals table;
    std::vector<config::Terminal> entries;
    std::shared_ptr<payment::Terminal> want;
  } cases[] = {
      {"a built entry after a refusing one",
       {{"bad", unknown}, {"front", kaspi}},
       {entry("bad"), entry("front")},
       kaspi},
      {"only refusing entries: the first listed", {{"a", other}, {"b", unknown}}, {entry("b"), entry("a")}, unknown},
      {"no entry in the table: any terminal", {{"simulator", simulated}}, {entry("front")}, simulated},
      {"entries not in use are looked up too", {{"simulator", simulated}}, {{.kind = "simulator"}}, simulated},
      {"an empty table", {}, {entry("front")}, nullptr},
  };
  // Comparing shared pointers compares addresses: the very object from the table is wanted, not an
  // equal one.
  for (const Case& c : cases) EXPECT_EQ(DefaultTerminal(c.table, c.entries), c.want) << c.name;
}

// SameTerminals decides whether a settings change makes Rewire build the terminals again. The rows
// marked true are changes that leave running terminals alone. Tokens and expiry have to be among
// them, since a renewal rewrites those fields in the entries and would otherwise force a rebuild
// each time. Names are compared untrimmed, so "front " differs from "front".
TEST(SameTerminalsTest, WhatCounts) {
  const config::Terminal base{.name = "front",
                              .kind = "kaspi",
                              .addr = "10.0.0.5",
                              .token = config::Secret("t1"),
                              .refresh_token = config::Secret("r1"),
                              .token_expires = "2026-12-20T10:00:00+05:00",
                              .terminal_id = "A",
                              .cert_file = "c.pem",
                              .key_file = "c.key",
                              .ca_file = "ca.pem"};
  struct Case {
    std::string name;
    std::function<void(config::Terminal&)> edit;
    bool same;
  } cases[] = {
      {"tokens and expiry",
       [](config::Terminal& t) {
         t.token = config::Secret("t2"), t.refresh_token = config::Secret("r2"), t.token_expires = "";
       },
       true},
      {"the CA file", [](config::Terminal& t) { t.ca_file = "other.pem"; }, true},
      {"the slip", [](config::Terminal& t) { t.prints_own_slip = true; }, true},
      {"the fingerprint", [](config::Terminal& t) { t.cert_fingerprint = std::string(64, 'a'); }, true},
      {"the name", [](config::Terminal& t) { t.name = "front "; }, false},
      {"the kind", [](config::Terminal& t) { t.kind = "Kaspi"; }, false},
      {"the address", [](config::Terminal& t) { t.addr = "10.0.0.6"; }, false},
      {"the certificate", [](config::Terminal& t) { t.cert_file = "d.pem"; }, false},
      {"the key", [](config::Terminal& t) { t.key_file = "d.key"; }, false},
      {"the terminal id", [](config::Terminal& t) { t.terminal_id = "B"; }, false},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh copy, so one case's change cannot hide or cause the result of the
    // next.
    config::Terminal changed = base;
    c.edit(changed);
    EXPECT_EQ(SameTerminals({base}, {changed}), c.same) << c.name;
  }
  config::Terminal second = base;
  second.name = "back";
  // Order counts because the default terminal is the first built entry: swapping two entries can
  // change which one that is.
  EXPECT_FALSE(SameTerminals({base, second}, {second, base})) << "the order";
  EXPECT_FALSE(SameTerminals({base}, {base, second})) << "the count";
  EXPECT_TRUE(SameTerminals({}, {}));
}

TEST(BuildTerminalsTest, NothingInUseIsTheSimulator) {
  // The directory is declared before the lane so that it is removed after the lane is gone.
  base::TempDir dir("terminal-test");
  Assembled lane(AtNoon(dir.Path()));
  ASSERT_TRUE(lane.status) << lane.status.error().Message();
  // Two ways of having nothing in use: no entries at all, or entries that do not count. An address
  // of blanks is no address, and a "simulator" entry does not count even with an address filled
  // in.
  const std::vector<config::Terminal> lists[] = {
      {},
      {{.name = "front", .kind = "kaspi", .addr = "   "}, {.name = "sim", .kind = "simulator", .addr = "10.0.0.5"}},
  };
  for (const std::vector<config::Terminal>& entries : lists) {
    BuiltTerminals built = lane.process.BuildTerminals(entries);
    EXPECT_FALSE(built.configured);
    ASSERT_EQ(built.table.size(), 1u);
    ASSERT_EQ(built.table.count("simulator"), 1u);
    EXPECT_EQ(built.table["simulator"]->Capabilities().acquirer, "kaspi");
    // Neither "front" nor "sim" is a key of the table, so the default comes from the fallback to
    // whatever the table holds.
    EXPECT_EQ(DefaultTerminal(built.table, entries), built.table["simulator"]);
    // A keeper looks after a terminal's tokens, and the simulator has none to renew.
    EXPECT_TRUE(built.keepers.empty());
  }
}

TEST(BuildTerminalsTest, EachEntryAndItsLines) {
  base::TempDir dir("terminal-test");
  auto pki = halyktest::MakePKI(dir.Path());
  ASSERT_TRUE(pki) << pki.error().Message();
  const std::string missing = dir.File("no-such.pem");
  // One entry for each way a build can go: an unknown kind, a Kaspi terminal with tokens, Halyk
  // without TLS, with half of it, with all of it and with files that do not exist, and a Kaspi
  // terminal with an expiry.
  const std::vector<config::Terminal> entries = {
      {.name = "", .kind = "Kaspi", .addr = "10.0.0.4"},
      {.name = " front ",
       .kind = "kaspi",
       .addr = "10.0.0.5",
       .token = config::Secret("tok"),
       .refresh_token = config::Secret("ref"),
       .terminal_id = "A"},
      {.name = "plain", .kind = "halyk", .addr = "10.0.0.6"},
      {.name = "half", .kind = "halyk", .addr = "10.0.0.7", .cert_file = pki->client_cert},
      {.name = "secure",
       .kind = "halyk",
       .addr = "10.0.0.8",
       .cert_file = pki->client_cert,
       .key_file = pki->client_key,
       .ca_file = pki->ca_cert},
      {.name = "unreadable", .kind = "halyk", .addr = "10.0.0.9", .cert_file = missing, .key_file = missing},
      {.name = "later",
       .kind = "kaspi",
       .addr = "10.0.0.10",
       .token = config::Secret("tok2"),
       .token_expires = "2026-12-20T10:00:00+05:00"},
  };
  Assembled lane(AtNoon(dir.Path()), [&](config::Config& c) { c.lane.terminals = entries; });
  ASSERT_TRUE(lane.status) << lane.status.error().Message();
  Process& p = lane.process;
  std::shared_lock read(p.term_mu);
  // Refusing entries are in the table too: all seven ids can be looked up, and a payment sent to a
  // bad one gets a clear refusal instead of finding nothing.
  ASSERT_EQ(p.terminals.size(), 7u);
  // A kind is compared as written, and unreadable TLS files refuse too.
  for (const auto& [id, kind] : {std::pair<std::string, std::string>{"Kaspi", "Kaspi"}, {"unreadable", "halyk"}}) {
    // The first entry has no name, so its kind serves as its id. That is why it is found under
    // "Kaspi".
    auto* refusing = dynamic_cast<UnknownTerminal*>(p.terminals.at(id).get());
    ASSERT_NE(refusing, nullptr) << id;
    EXPECT_EQ(refusing->Capabilities(), payment::Capabilities{.acquirer = kind});
  }
  // The entry is named " front " but is found under "front": ids are trimmed.
  EXPECT_NE(dynamic_cast<kaspi::Terminal*>(p.terminals.at("front").get()), nullptr);
  // "half" has a certificate and no key. Unlike unreadable files, that does not make it refuse: it
  // is built and reached over plain HTTP, as its log lines further down say.
  for (const std::string id : {"plain", "half", "secure"}) {
    EXPECT_NE(dynamic_cast<halyk::Terminal*>(p.terminals.at(id).get()), nullptr) << id;
  }
  // The default passes over the refusing first entry.
  EXPECT_EQ(p.terminal, p.terminals.at("front"));
  // The keepers, with the stored tokens; an expiry left empty is the zero time.
  ASSERT_EQ(p.terminal_tokens.size(), 2u);
  // Keepers come in the order of the entries. Only "front" and "later" carry a token, so they are
  // numbers 0 and 1.
  EXPECT_EQ(p.terminal_tokens[0].id, "front");
  const kaspi::Credentials front = p.terminal_tokens[0].tokens->Current();
  EXPECT_EQ(front.access_token, "tok");
  EXPECT_EQ(front.refresh_token, "ref");
  EXPECT_TRUE(front.expires_at.IsZero());
  // The expiry keeps its offset when parsed: 10:00 at +05:00 is the instant 05:00 UTC.
  EXPECT_EQ(p.terminal_tokens[1].tokens->Current().expires_at, *base::ParseRFC3339("2026-12-20T10:00:00+05:00"));

  std::vector<std::string> lines;
  for (const std::string& line : LogLines(p)) {
    // Assembly logs other things as well. Only lines about terminals are kept, and the demo
    // notices are dropped even where they mention one.
    if (line.find("terminal") != std::string::npos && line.find("demo:") == std::string::npos) lines.push_back(line);
  }
  // The lines follow the order of the entries, and an entry's warnings come before its
  // "configured" line. A refusing entry gets its error and no "configured" line.
  const std::vector<std::string> want = {
      "level=ERROR msg=\"this lane names a payment terminal nobody knows about\" terminal=Kaspi kind=Kaspi "
      "known=\"kaspi, halyk\" err=\"unknown terminal kind \\\"Kaspi\\\"\"",
      "level=INFO msg=\"payment terminal configured\" terminal=front kind=kaspi addr=10.0.0.5 protected=true",
      "level=WARN msg=\"this Halyk terminal is reached over plain HTTP; install the client certificate and switch it "
      "to PSP HTTPs two-way\" terminal=plain addr=10.0.0.6",
      "level=INFO msg=\"payment terminal configured\" terminal=plain kind=halyk addr=10.0.0.6 secure=false",
      "level=ERROR msg=\"this Halyk terminal's TLS settings are incomplete\" terminal=half err=\"halyk: the client "
      "certificate " +
          pki->client_cert + " is set but its key file is not\"",
      "level=WARN msg=\"this Halyk terminal is reached over plain HTTP; install the client certificate and switch it "
      "to PSP HTTPs two-way\" terminal=half addr=10.0.0.7",
      "level=INFO msg=\"payment terminal configured\" terminal=half kind=halyk addr=10.0.0.7 secure=false",
      "level=INFO msg=\"payment terminal configured\" terminal=secure kind=halyk addr=10.0.0.8 secure=true",
      "level=INFO msg=\"payment terminal configured\" terminal=later kind=kaspi addr=10.0.0.10 protected=true",
  };
  // The one extra line is that of "unreadable", which is matched by its start only, because it
  // ends with the text of the failed file read.
  ASSERT_EQ(lines.size(), want.size() + 1) << ::testing::PrintToString(lines);
  // w moves on only when a line is compared, so the two lists stay in step past the skipped line.
  // Here the "unreadable" line is lines[8], and lines[9] is then compared with want[8].
  for (size_t i = 0, w = 0; i < lines.size(); ++i) {
    if (lines[i].find("terminal=unreadable") != std::string::npos) {
      EXPECT_TRUE(
          lines[i].starts_with("level=ERROR msg=\"this lane names a payment terminal nobody knows about\" "
                               "terminal=unreadable kind=halyk known=\"kaspi, halyk\" err=\"halyk: reading "
                               "this lane's client certificate: "))
          << lines[i];
      continue;
    }
    EXPECT_EQ(lines[i], want[w++]);
  }
  // With real terminals configured, the notice about simulated payments must not appear.
  EXPECT_FALSE(Logged(p, "level=INFO msg=\"demo: payments are simulated"));
}

// The tests rely on these values: "t1" and "r1" are the tokens before any renewal, and the name
// "front" is what Button() points at. The terminal id is the field they change to force a rebuild.
config::Terminal KaspiAt(const std::string& addr, std::string terminal_id = "A") {
  return {.name = "front",
          .kind = "kaspi",
          .addr = addr,
          .token = config::Secret("t1"),
          .refresh_token = config::Secret("r1"),
          .terminal_id = std::move(terminal_id)};
}

// Its terminal has to match the name in KaspiAt(). The resulting button id is "front:card", which
// is what PayBy is called with.
config::PayButton Button(std::string label) {
  return {.label = std::move(label), .terminal = "front", .method = "card", .color = ""};
}

// Counts lines by their start, where Logged() only tells whether one is there. This lets a test
// require that a message came exactly twice, or not at all.
size_t Count(const Process& p, const std::string& start) {
  size_t n = 0;
  for (const std::string& line : LogLines(p)) n += line.starts_with(start) ? 1 : 0;
  return n;
}

// Only the beginning of the message: callers add the fields they expect, such as " terminals=2
// real=true", or count with the prefix alone.
constexpr char kRewired[] = "level=INFO msg=\"payment terminals re-wired without a restart\"";
constexpr char kHeld[] =
    "level=INFO msg=\"a payment terminal changed while a customer was paying; it applies when they finish\" "
    "err=\"lane: a customer is at the lane; try again in a moment\"";

TEST(RewireTest, OnlyAChangeOfTerminalRebuilds) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  auto halyk = halyktest::FakeTerminal::Start();
  RunningLane lane([&](config::Config& c) {
    c.lane.terminals = {KaspiAt(kaspi->Addr()), {.name = "back", .kind = "halyk", .addr = halyk->Addr()}};
  });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  Process& p = lane.p();
  // The old terminals are held here as owners. They stay alive through the rebuild, so a new
  // terminal cannot be placed at the same address and be mistaken for the old one.
  const std::shared_ptr<payment::Terminal> front = lane.Built("front"), back = lane.Built("back");
  ASSERT_TRUE(front && back);

  config::Config next = p.cfg;
  // These are all fields that SameTerminals leaves out, plus the pay buttons. The new values must
  // reach the process's settings while the terminals stay the same objects.
  next.lane.terminals[0].token = config::Secret("t2");
  next.lane.terminals[0].prints_own_slip = true;
  next.lane.terminals[1].ca_file = "elsewhere.pem";
  next.lane.pay_buttons = {Button("Карта")};
  p.Rewire(next);
  EXPECT_EQ(lane.Built("front"), front);
  EXPECT_EQ(lane.Built("back"), back);
  EXPECT_EQ(Count(p, kRewired), 0u);
  {
    std::shared_lock read(p.term_mu);
    EXPECT_EQ(p.cfg.lane.pay_buttons, next.lane.pay_buttons);
    EXPECT_EQ(p.cfg.lane.terminals, next.lane.terminals) << "the entries are taken whole";
  }

  // One field of the Halyk entry changes, yet both terminals are replaced: the table is rebuilt as
  // a whole, not entry by entry.
  next.lane.terminals[1].terminal_id = "H-2";
  p.Rewire(next);
  EXPECT_NE(lane.Built("front"), front);
  EXPECT_NE(lane.Built("back"), back);
  EXPECT_TRUE(Logged(p, std::string(kRewired) + " terminals=2 real=true"));
  EXPECT_EQ(lane.Buttons(), std::vector<std::string>{"Карта"});
  // The new table is the service's: its default terminal answers the health probe.
  p.svc->ProbeTerminal(base::Context::Background());
  // "front" is listed first and so is the default, which is why the probe arrives at the Kaspi
  // fake.
  EXPECT_GE(kaspi->Requests("deviceinfo").size(), 1u);
  std::shared_lock read(p.term_mu);
  EXPECT_EQ(p.cfg.lane.terminals, next.lane.terminals);
}

TEST(RewireTest, ACustomerKeepsTheOldTerminalsUntilDone) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  RunningLane lane([&](config::Config& c) {
    c.lane.terminals = {KaspiAt(kaspi->Addr())};
    c.lane.pay_buttons = {Button("Old")};
  });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  ASSERT_TRUE(lane.opened) << lane.opened.error().Message();
  Process& p = lane.p();
  auto [run, stop] = base::Context::WithCancel(base::Context::Background());
  // Watch runs on its own thread and hands over the waiting terminals once the customer is done.
  // The context is copied into the lambda, so the thread has its own.
  std::thread watcher([&, run = run] { p.handover->Watch(run, *p.svc); });
  lane.Busy();

  config::Config next = p.cfg;
  next.lane.terminals[0].terminal_id = "B";
  next.lane.pay_buttons = {Button("New")};
  p.Rewire(next);
  EXPECT_TRUE(Logged(p, kHeld));
  // The process's own table changed at once; the customer pays on the old one.
  {
    std::shared_lock read(p.term_mu);
    EXPECT_EQ(p.cfg.lane.terminals[0].terminal_id, "B");
  }
  // lane.Buttons() shows what the service is using, which may lag behind the process's settings.
  // Until the sale ends the two differ on purpose.
  EXPECT_EQ(lane.Buttons(), std::vector<std::string>{"Old"});
  EXPECT_TRUE(p.handover->TerminalsWaiting());

  ASSERT_TRUE(p.svc->Void("changed my mind", "customer"));
  // The swap is made on the watcher's thread, so its effects are polled for instead of being
  // expected as soon as Void returns.
  EXPECT_TRUE(Eventually([&] { return lane.Buttons() == std::vector<std::string>{"New"}; }));
  EXPECT_TRUE(Eventually([&] { return Logged(p, std::string(kRewired) + " terminals=1 real=true"); }));
  EXPECT_FALSE(p.handover->TerminalsWaiting());
  // The context has to be cancelled before the join: Watch runs until then, and joining first
  // would wait forever.
  stop();
  watcher.join();
}

TEST(RewireTest, TheLatestRefusedChangeWins) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  RunningLane lane([&](config::Config& c) {
    c.lane.terminals = {KaspiAt(kaspi->Addr())};
    c.lane.pay_buttons = {Button("Old")};
  });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  ASSERT_TRUE(lane.opened) << lane.opened.error().Message();
  Process& p = lane.p();
  // No watcher runs in this test. Retry is called by hand, so each step happens at a known point.
  // Each call changes the terminal id, so that it counts as a change of terminals, and the label
  // shows on the lane which change was taken. The process's settings change even when the
  // hand-over is refused, so each call builds on the one before.
  auto rewire = [&](const std::string& id, const std::string& label) {
    config::Config next = p.cfg;
    next.lane.terminals[0].terminal_id = id;
    next.lane.pay_buttons = {Button(label)};
    p.Rewire(next);
  };

  // A, then B, both refused: B is handed over, and A never.
  lane.Busy();
  rewire("A2", "A");
  rewire("B2", "B");
  EXPECT_EQ(Count(p, kHeld), 2u);
  ASSERT_TRUE(p.svc->Void("changed my mind", "customer"));
  p.handover->Retry(*p.svc);
  EXPECT_EQ(lane.Buttons(), std::vector<std::string>{"B"});
  EXPECT_FALSE(p.handover->TerminalsWaiting());
  // A second Retry finds nothing waiting. There is one place for a waiting change, not a queue, so
  // "A" cannot turn up late.
  p.handover->Retry(*p.svc);
  EXPECT_EQ(lane.Buttons(), std::vector<std::string>{"B"});

  // C refused, then D taken at once: C is dropped.
  ASSERT_TRUE(p.svc->FinishTransaction());
  lane.Busy();
  rewire("C2", "C");
  ASSERT_TRUE(p.svc->Void("changed my mind", "customer"));
  // The customer has left, so D goes straight to the service. It must also clear the waiting C, or
  // the Retry below would put the older terminals back over the newer ones.
  rewire("D2", "D");
  EXPECT_FALSE(p.handover->TerminalsWaiting());
  p.handover->Retry(*p.svc);
  EXPECT_EQ(lane.Buttons(), std::vector<std::string>{"D"});

  // A change of the buttons alone while a swap waits goes with the swap.
  ASSERT_TRUE(p.svc->FinishTransaction());
  lane.Busy();
  rewire("E2", "E");
  // p.cfg already holds terminal id "E2", so this differs from it in the buttons alone and does
  // not count as a change of terminals. If the waiting swap kept its own buttons, the Retry would
  // bring back "E" in place of "E+".
  config::Config buttons = p.cfg;
  buttons.lane.pay_buttons = {Button("E+")};
  p.Rewire(buttons);
  ASSERT_TRUE(p.svc->Void("changed my mind", "customer"));
  p.handover->Retry(*p.svc);
  EXPECT_EQ(lane.Buttons(), std::vector<std::string>{"E+"});
}

TEST(RewireTest, ANewCashRegisterIsAskedAtOnce) {
  auto fake = webkassa::FakeOperator::Start({.clock = Noon});
  RunningLane lane([](config::Config&) {});
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  Process& p = lane.p();
  Tasks tasks(base::Context::Background(), p.log);
  // This gives the process somewhere to run background work, such as asking the new register. The
  // tasks object is local to the test, so the process is given null before it goes out of scope.
  p.UseRunTasks(&tasks);

  config::Config next = p.cfg;
  next.lane.kkm = {.kind = "webkassa",
                   .addr = fake->URL(),
                   .login = config::Secret("lane-login"),
                   .password = config::Secret("lane-password"),
                   .cashbox = "SWK00032685",
                   .tax_type = 100,
                   .vat_percent = 12};
  p.Rewire(next);
  EXPECT_TRUE(Logged(p, "level=INFO msg=\"cash register configured\" kind=webkassa cashbox=SWK00032685"));
  EXPECT_TRUE(Logged(p, "level=INFO msg=\"cash register re-wired without a restart\" real=true"));
  // The lane asks the new register on its own.
  fake->WaitForRequests(1);
  EXPECT_FALSE(fake->Requests().empty());
  {
    std::shared_lock read(p.term_mu);
    EXPECT_EQ(p.cfg.lane.kkm, next.lane.kkm);
  }
  // The same section again changes nothing.
  const size_t lines = LogLines(p).size();
  // p.cfg now equals next. Rewiring a register writes log lines, so an unchanged line count shows
  // that the register was not built a second time.
  p.Rewire(next);
  EXPECT_EQ(LogLines(p).size(), lines);
  p.UseRunTasks(nullptr);
  EXPECT_TRUE(tasks.Join().empty());
}

// A register changed while the customer pays waits for the sale to end, which is registered
// with the old one; the new one is then handed over and asked.
TEST(RewireTest, ACashRegisterChangedDuringAPaymentWaits) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  kaspi->Approve();
  std::mutex mu;
  std::condition_variable cv;
  bool paying = false, release = false;
  // Holds the payment open in the middle: the handler reports that the payment request has
  // arrived, then blocks until the test sets release. Other requests return at once. The wait
  // gives up the mutex while it sleeps, so the test can take it.
  kaspi->OnRequest([&](const httptest::Request& r) {
    if (r.target.find("/v2/payment") == std::string::npos) return;
    std::unique_lock lock(mu);
    paying = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  auto fake = webkassa::FakeOperator::Start({.clock = Noon});
  RunningLane lane([&](config::Config& c) {
    c.lane.terminals = {KaspiAt(kaspi->Addr())};
    c.lane.pay_buttons = {Button("Карта")};
  });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  ASSERT_TRUE(lane.opened) << lane.opened.error().Message();
  Process& p = lane.p();
  Tasks tasks(base::Context::Background(), p.log);
  p.UseRunTasks(&tasks);
  // The hand-over runs as a task here, so the waiting register is passed on without any call from
  // the test once the sale ends.
  tasks.Go("hand-over", [&p](const base::Context& run) { p.handover->Watch(run, *p.svc); });

  // An article in whole tenge, as the Kaspi terminal takes them.
  ASSERT_TRUE(p.svc->StartTransaction());
  bool scanned = false;
  for (const products::Product& article : p.cat->All()) {
    // Skips what would complicate the sale: articles without a barcode, sold by the kilogram, with
    // categories or markings, or with a price that has a fraction. A price of "450" passes and
    // "450.50" does not.
    if (article.barcodes.empty() || article.unit == "kg" || !article.categories.empty() || !article.marking.empty() ||
        article.price.find_first_of(".,") != std::string::npos) {
      continue;
    }
    // The lane may still turn down an article that passed the filter. The loop then goes on to the
    // next one.
    if (p.svc->Scan(article.barcodes.front(), "ean13", p.clock(), "test")) {
      scanned = true;
      break;
    }
  }
  ASSERT_TRUE(scanned);
  base::Status paid = base::Ok();
  // PayBy blocks until the terminal answers, and the fake is holding that answer back, so it needs
  // a thread of its own. That thread writes paid, which may be read only after the join.
  std::thread customer([&] { paid = p.svc->PayBy(base::Context::Background(), "front:card"); });
  {
    std::unique_lock lock(mu);
    // The predicate covers a request that arrived before this wait began, and the time limit turns
    // a payment that never starts into a failure instead of a hang. From here on the customer is
    // surely in the middle of paying.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(1), [&] { return paying; }));
  }

  config::Config next = p.cfg;
  next.lane.kkm = {.kind = "webkassa",
                   .addr = fake->URL(),
                   .login = config::Secret("lane-login"),
                   .password = config::Secret("lane-password"),
                   .cashbox = "SWK00032685"};
  p.Rewire(next);
  EXPECT_TRUE(Logged(p,
                     "level=INFO msg=\"the cash register changed while a customer was paying; it applies when they "
                     "finish\" err=\"lane: a customer is at the lane; try again in a moment\""));
  EXPECT_TRUE(p.handover->FiscalWaiting());
  {
    // release is set under the mutex so that the handler cannot check it, find it false and then
    // miss the wake-up that follows.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  customer.join();
  ASSERT_TRUE(paid) << paid.error().Message();
  // The sale went to the register it started with; the new one is then asked on its own.
  EXPECT_TRUE(Eventually([&] { return !p.handover->FiscalWaiting(); }));
  EXPECT_TRUE(Logged(p, "level=INFO msg=\"cash register re-wired without a restart\" real=true"));
  fake->WaitForRequests(1);
  // The new register was asked something but received no check. Had the sale been sent to it, the
  // count would be 1.
  EXPECT_EQ(fake->Checks(), 0u);
  p.UseRunTasks(nullptr);
  EXPECT_TRUE(tasks.Join().empty());
}

// The keepers' renewals run from the opening on, and follow a rewiring: the replaced keeper's
// ends, the new one's starts.
TEST(RewireTest, RenewalsFollowTheKeepers) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  RunningLane lane([&](config::Config& c) {
    config::Terminal entry = KaspiAt(kaspi->Addr());
    entry.token_expires = "2000-01-01T00:00:00Z";  // long due
    c.lane.terminals = {entry};
  });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  Process& p = lane.p();
  // Every renewal wants another: the pair it gets is due within the two hours' margin.
  const std::string soon = p.clock().Add(base::hours(1)).FormatRFC3339();
  kaspi->Answer("revoke",
                kaspitest::Envelope(
                    0, base::json::object{{"accessToken", "t2"}, {"refreshToken", "r2"}, {"expirationDate", soon}}));
  // Time for the renewals moves only when the test advances it, so a wait of fifteen minutes takes
  // no real time.
  auto timers = std::make_shared<base::SettableTimerSource>();
  Tasks tasks(base::Context::Background(timers), p.log);
  p.UseRunTasks(&tasks);
  // The renewal has to be waiting on its timer before time is advanced. An advance made earlier
  // would pass it by, and the request would not come.
  timers->AwaitPending(1);
  timers->Advance(std::chrono::minutes(15));
  ASSERT_TRUE(Eventually([&] { return kaspi->Requests("revoke").size() == 1; }));
  // The renewal sends the refresh token from the settings, "r1", and a name made of "orvel-" and
  // the lane id.
  EXPECT_EQ(kaspi->Requests("revoke")[0].query, "name=orvel-" + p.cfg.lane.id + "&refreshToken=r1");

  // The new pair is saved and mirrored before a rewiring builds from the entries.
  ASSERT_TRUE(Eventually([&] {
    // Without this wait the rewiring could copy entries that still hold "r1", and the new keeper
    // would start from a pair already used up.
    std::shared_lock read(p.term_mu);
    return p.cfg.lane.terminals[0].refresh_token.Plain() == "r2";
  }));
  config::Config next;
  {
    // The copy is taken under the lock because a renewal can change these entries from another
    // thread.
    std::shared_lock read(p.term_mu);
    next = p.cfg;
  }
  next.lane.terminals[0].terminal_id = "B";
  p.Rewire(next);
  // One renewal waits: the new keeper's; the replaced one's has ended.
  ASSERT_TRUE(Eventually([&] { return timers->Pending() == 1; }));
  timers->Advance(std::chrono::minutes(15));
  // The total is two only if a single keeper answered this advance. If the replaced keeper still
  // had a timer, it would have sent a request as well and made it three.
  ASSERT_TRUE(Eventually([&] { return kaspi->Requests("revoke").size() == 2; }));
  // "r2" shows that the new keeper started from the pair its predecessor had saved.
  EXPECT_EQ(kaspi->Requests("revoke")[1].query, "name=orvel-" + p.cfg.lane.id + "&refreshToken=r2");
  EXPECT_TRUE(Eventually([&] { return timers->Pending() == 1; }));
  EXPECT_EQ(kaspi->Requests("revoke").size(), 2u);
  EXPECT_TRUE(Logged(p, "level=INFO msg=\"refreshed the payment terminal's token\" terminal=front"));
  p.UseRunTasks(nullptr);
  EXPECT_TRUE(tasks.Join().empty());
}

// A replaced Kaspi terminal takes its client and keeper with it: nothing else holds them, and
// its renewal ends.
TEST(RewireTest, AReplacedTerminalAndItsKeeperAreFreed) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  RunningLane lane([&](config::Config& c) { c.lane.terminals = {KaspiAt(kaspi->Addr())}; });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  Process& p = lane.p();
  Tasks tasks(base::Context::Background(), p.log);
  p.UseRunTasks(&tasks);
  // A weak pointer watches the terminal without keeping it alive. The owner returned by Built() is
  // gone at the end of this statement.
  std::weak_ptr<payment::Terminal> terminal = lane.Built("front");
  std::weak_ptr<kaspi::Tokens> keeper;
  {
    std::shared_lock read(p.term_mu);
    ASSERT_EQ(p.terminal_tokens.size(), 1u);
    keeper = p.terminal_tokens[0].tokens;
  }
  config::Config next = p.cfg;
  next.lane.terminals[0].terminal_id = "B";
  p.Rewire(next);
  // This is polled because the old keeper's renewal ends on its own thread and may hold the keeper
  // a moment longer.
  EXPECT_TRUE(Eventually([&] { return terminal.expired() && keeper.expired(); }));
  {
    std::shared_lock read(p.term_mu);
    // Still one keeper: the new one took the old one's place and was not added beside it.
    ASSERT_EQ(p.terminal_tokens.size(), 1u);
    EXPECT_NE(p.terminal_tokens[0].tokens, nullptr);
  }
  p.UseRunTasks(nullptr);
  EXPECT_TRUE(tasks.Join().empty());
}

const lane::Staff kManager{.id = "manager-1", .name = "Айгуль", .role = "manager"};

// What the settings screen sends when the manager changes nothing, then change applied to it.
std::string ScreenEdit(admin::Store& store, const std::function<void(base::json::object&)>& change) {
  static constexpr const char* kCopied[] = {
      "storeName",    "timezone",  "languages", "opensAt",       "closesAt",  "maxBasketItems",
      "manualWeight", "pickerAll", "bagSkus",   "scannerBar",    "lampPort",  "lampBaud",
      "payButtons",   "terminals", "kkm",       "lampCommands",  "kiosk",     "lockKeys",
      "openBrowser",  "addr",      "laneId",    "importEnabled", "serverUrl", "theme"};
  base::json::value doc = admin::SettingsJSON(store.Settings());
  base::json::object edit;
  // at() fails on a missing key, so a setting that has been renamed or removed stops the test here
  // instead of being sent as null.
  for (const char* key : kCopied) edit[key] = doc.as_object().at(key);
  edit["serverToken"] = "";
  edit["newToken"] = false;
  // The change comes last so that it can override a copied field as well as the two set just
  // above.
  change(edit);
  return base::MustEncodeJSON(edit);
}

// The manager's save reaches the process through the store's hooks.
TEST(RewireTest, TheManagersSaveRewiresTheLane) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  RunningLane lane([&](config::Config& c) { c.lane.terminals = {KaspiAt(kaspi->Addr())}; });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  Process& p = lane.p();
  const std::shared_ptr<payment::Terminal> before = lane.Built("front");
  // The checks below do not wait: the store calls its hooks within SaveSettings, so the lane is
  // already rewired when it returns.
  admin::SettingsSaved saved = p.admin_store->SaveSettings(
      ScreenEdit(*p.admin_store,
                 [&](base::json::object& e) {
                   // A reference into the copied entry: only the terminal id is replaced, and the
                   // entry's other fields go back as the store gave them.
                   auto& t = e["terminals"].as_array()[0].as_object();
                   t["terminalId"] = "B";
                   e["payButtons"] = base::json::array{base::json::object{
                       {"label", "Карта"}, {"terminal", "front"}, {"method", "card"}, {"color", ""}}};
                 }),
      kManager);
  ASSERT_TRUE(saved.status) << saved.status.error().Message();
  EXPECT_NE(lane.Built("front"), before);
  EXPECT_TRUE(Logged(p, std::string(kRewired) + " terminals=1 real=true"));
  EXPECT_EQ(lane.Buttons(), std::vector<std::string>{"Карта"});
  std::shared_lock read(p.term_mu);
  ASSERT_EQ(p.cfg.lane.terminals.size(), 1u);
  EXPECT_EQ(p.cfg.lane.terminals[0].terminal_id, "B");
  // The stored token stays with the entry the store merged.
  EXPECT_EQ(p.cfg.lane.terminals[0].token.Plain(), "t1");
}

// A keeper's renewal is saved through the store, and the process's own entries follow.
TEST(StoreTerminalTokenTest, ARenewalShowsInTheProcessEntries) {
  auto kaspi = kaspitest::FakeKaspi::Start();
  kaspi->Answer("revoke", kaspitest::Envelope(0, base::json::object{{"accessToken", "t2"},
                                                                    {"refreshToken", "r2"},
                                                                    {"expirationDate", "2026-12-20T12:00:00+05:00"}}));
  RunningLane lane([&](config::Config& c) { c.lane.terminals = {KaspiAt(kaspi->Addr())}; });
  ASSERT_TRUE(lane.lane.status) << lane.lane.status.error().Message();
  Process& p = lane.p();
  // The keeper is copied out under the lock and renewed after the lock is released. The renewal
  // changes the entries that this lock guards, so holding it across Refresh would block the
  // update.
  std::shared_ptr<kaspi::Tokens> keeper;
  {
    std::shared_lock read(p.term_mu);
    keeper = p.terminal_tokens.at(0).tokens;
  }
  kaspi::CredentialsResult renewed = keeper->Refresh(base::Context::Background());
  ASSERT_TRUE(renewed.ok()) << renewed.status.error().Message();
  EXPECT_EQ(kaspi->Requests("revoke").at(0).query, "name=orvel-" + p.cfg.lane.id + "&refreshToken=r1");
  // The pair is checked in two places: first the store's settings, then the process's own copy,
  // which a later rewiring builds from.
  const config::Terminal stored = p.admin_store->Config().lane.terminals.at(0);
  EXPECT_EQ(stored.token.Plain(), "t2");
  EXPECT_EQ(stored.refresh_token.Plain(), "r2");
  EXPECT_EQ(stored.token_expires, "2026-12-20T12:00:00+05:00");
  {
    std::shared_lock read(p.term_mu);
    const config::Terminal& mine = p.cfg.lane.terminals.at(0);
    EXPECT_EQ(mine.token.Plain(), "t2");
    EXPECT_EQ(mine.refresh_token.Plain(), "r2");
    EXPECT_EQ(mine.token_expires, "2026-12-20T12:00:00+05:00");
  }
  // The new token is the one the terminal is now asked with.
  p.svc->ProbeTerminal(base::Context::Background());
  ASSERT_FALSE(kaspi->Requests("deviceinfo").empty());
  // The terminal was built while the token was "t1" and has not been rebuilt since, so it must
  // take the current token from its keeper when it sends a request.
  EXPECT_EQ(kaspi->Requests("deviceinfo").back().headers.at("accesstoken"), "t2");
  // The store's saved copy does not rebuild anything.
  EXPECT_FALSE(Logged(p, kRewired));
}

}  // namespace
}  // namespace cmd
