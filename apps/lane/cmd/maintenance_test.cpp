// The maintenance operations of a running lane over HTTP with a manager signed in: terminal
// views, checks against fake Kaspi and Halyk terminals on loopback, registration, the lamp on a
// pseudo-terminal, and updates from a fake download site; the advice table and the readable
// lamp bytes as plain functions.
#include "apps/lane/cmd/maintenance.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/test_lane.h"
#include "apps/lane/cmd/test_pty.h"
#include "apps/lane/internal/admin/manager.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/manager_gate.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/signin.h"
#include "core/base/json.h"
#include "core/httpclient/httpclient.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/lamp/lamp.h"
#include "core/payment/halyk/halyktest/halyktest.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"
#include "core/release/publisher.h"
#include "core/update/update.h"

namespace cmd {
namespace {

using testing::Logged;
using testing::Pty;
using testing::RunningLane;

// The id and the name come back in the assertions below, as staff=m-7 in the log lines and as
// staff_id in the audit entry, so changing them here means changing those texts too.
lane::Staff Manager() { return {.id = "m-7", .uid = "MGR777", .name = "Айгуль", .role = "manager"}; }

// What came back over HTTP. The raw body is kept beside the parsed value because several tests
// compare it byte for byte, trailing newline included; json stays null when the body does not
// parse.
struct Reply {
  int status = 0;
  std::string body;
  base::json::value json{};
};

// A running lane whose server holds the maintenance operations, with a manager signed in.
struct MaintenanceLane {
  // Applies edit to the settings of a new lane, then builds the server around its Process:
  // session, operations, handlers, listener, and last the thread that serves. Everything is
  // attached to the server before its handler goes to the engine, so no request can meet a
  // half-built one.
  explicit MaintenanceLane(const std::function<void(config::Config&)>& edit, Maintenance::Options options = {})
      : lane(edit) {
    // A lane that failed to start leaves engine null and address empty. Each test therefore
    // asserts lane.lane.status before its first request, and the destructor has nothing to stop.
    if (!lane.lane.status) return;
    Process& p = lane.p();
    std::shared_ptr<server::SessionStore> sessions = server::NewSessionStore(p.clock);
    // Signs the manager in by starting a session directly, without the sign-in route. The same
    // store goes to Sessions::New below; with a separate one the cookie would match no session.
    cookie = "orvel_session=" + sessions->Start(Manager()).value();
    maintenance = std::make_shared<Maintenance>(p, std::move(options));
    lane_server = server::Server::New(*p.svc, nullptr, p.log);
    lane_server->UseAdmin(admin::AdminOf(p.admin_store));
    lane_server->UseSessions(server::Sessions::New(p.admin_store, sessions));
    lane_server->UseMaintenance(maintenance);
    // Port 0 lets the system pick a free port, so the address has to be read back from the
    // listener before that is moved into the serving thread.
    auto listener = server::Listen("127.0.0.1:0");
    EXPECT_TRUE(listener.has_value());
    address = listener->Address();
    engine = server::Engine::New(lane_server->Handler(), {.log = p.log});
    // The lambda owns the listener and is mutable because Serve takes it by move. Serve blocks,
    // hence the thread of its own.
    serving = std::thread([this, l = std::move(*listener)]() mutable { (void)engine->Serve(std::move(l)); });
  }
  // Shutdown comes first so that Serve returns and the join can finish. Leaving out the join would
  // end the whole test program, since destroying a joinable std::thread calls std::terminate.
  ~MaintenanceLane() {
    if (!engine) return;
    (void)engine->Shutdown(base::seconds(10));
    serving.join();
  }
  Process& p() { return lane.p(); }

  // Sends one request with the manager's cookie and waits for the answer. HTTP error statuses come
  // back as ordinary replies; only a failed exchange fails the expectation, and it yields a Reply
  // with status 0.
  Reply Do(const std::string& method, const std::string& path, std::string body = {}) {
    httpclient::Request request{
        .method = method, .url = "http://" + address + path, .headers = {{"Cookie", cookie}}, .body = std::move(body)};
    base::Result<httpclient::Response> got = client->Do(base::Context::Background(), request);
    // The streamed message is evaluated only when the expectation fails, so error() is not touched
    // on a result that holds a value.
    EXPECT_TRUE(got.has_value()) << path << ": " << got.error().Message();
    if (!got) return {};
    Reply reply{.status = got->status, .body = got->body};
    if (auto parsed = base::ParseJSON(got->body)) reply.json = *parsed;
    return reply;
  }
  Reply Get(const std::string& path) { return Do("GET", path); }
  Reply Post(const std::string& path, std::string body = {}) { return Do("POST", path, std::move(body)); }
  // A terminal route's answer: ok, error and the terminal's view.
  Reply Terminal(const std::string& action, const std::string& name) {
    return Post("/api/manager/terminal/" + action, base::MustEncodeJSON(base::json::object{{"name", name}}));
  }

  // Declared first and so destroyed last: maintenance and the server below are built on this
  // lane's Process and must not outlive it.
  RunningLane lane;
  std::string cookie;
  std::shared_ptr<Maintenance> maintenance;
  std::unique_ptr<server::Server> lane_server;
  std::string address;
  std::unique_ptr<server::Engine> engine;
  std::thread serving;
  std::shared_ptr<httpclient::Client> client = httpclient::Client::New();
};

// Gives an empty string for a missing key, a value that is not a string, or a parent that is not
// an object. A wrong answer then shows up as a failed comparison rather than an exception.
std::string Text(const base::json::value& v, std::string_view key) {
  const base::json::value* found = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return found && found->is_string() ? std::string(found->as_string()) : std::string();
}
// False stands for a missing key as much as for a stored false, which suits the views, since they
// leave out flags such as needsAccess or simulated when these do not apply.
bool Flag(const base::json::value& v, std::string_view key) {
  const base::json::value* found = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return found && found->is_bool() && found->as_bool();
}
// Falls back to a shared null value, so calls can be nested without checking each level. The
// result refers into v, which must stay alive while it is used; a temporary lasts only to the end
// of its full expression.
const base::json::value& Member(const base::json::value& v, std::string_view key) {
  static const base::json::value none;
  const base::json::value* found = v.is_object() ? v.as_object().if_contains(key) : nullptr;
  return found ? *found : none;
}

// The name "front" is what the tests pass to Terminal() to pick this entry.
config::Terminal KaspiAt(std::string addr) { return {.name = "front", .kind = "kaspi", .addr = std::move(addr)}; }

// --- Plain rules. ---

TEST(DiagnoseTest, TheFirstMatchingRowAdvises) {
  const std::string at = "10.0.0.5:8080";
  // Builds a transport failure the way Diagnose has to recognise it: the kind travels as a detail
  // and the sentinel as a wrapped error, while the message repeats the address.
  auto transport = [](httpclient::Kind kind, const base::Error& sentinel) {
    return base::Error::WithDetail(sentinel.Message() + ": 10.0.0.5:8080", httpclient::Failure{.kind = kind},
                                   {sentinel});
  };
  // Several rows wrap their cause once more with %w, so the advice has to be found through the
  // chain and not only on the outermost error. The two time-out rows arrive as different errors
  // yet expect the same text; the last row matches no rule and gets its own message appended to
  // the address.
  struct Case {
    std::string name;
    base::Error err;
    std::string want;
  } cases[] = {
      {"access", base::Errorf("%w: deviceinfo: HTTP 403", kaspi::ErrAccess()),
       at +
           " отвечает, но не разговаривает с этой кассой: на терминале включена «Защита интеграции». Нажмите «Получить "
           "доступ», а затем «Разрешить» на экране самого терминала."},
      {"a deadline", base::Errorf("kaspi: deviceinfo: %w", base::ErrDeadlineExceeded()),
       at + " не ответил за отведённое время. Обычно это не тот адрес или терминал в другой подсети: проверьте IP на "
            "самом терминале и что касса и терминал в одной сети."},
      {"a transport time-out", transport(httpclient::Kind::kTimedOut, httpclient::ErrTimedOut()),
       at + " не ответил за отведённое время. Обычно это не тот адрес или терминал в другой подсети: проверьте IP на "
            "самом терминале и что касса и терминал в одной сети."},
      {"refused",
       base::Errorf("kaspi: deviceinfo: %w", transport(httpclient::Kind::kRefused, httpclient::ErrRefused())),
       at + " отказал в соединении: адрес живой, но порт закрыт. У Kaspi Smart POS это порт 8080 и режим интеграции "
            "должен быть включён в настройках терминала."},
      {"unreachable",
       base::Errorf("halyk: echo: %w", transport(httpclient::Kind::kUnreachable, httpclient::ErrUnreachable())),
       "До " + at +
           " нет маршрута: касса и терминал в разных сетях. Проверьте кабель и адрес — они должны быть в одной "
           "подсети."},
      {"not a terminal", base::Error::New("kaspi: deviceinfo: accepted but said nothing"),
       "По адресу " + at +
           " что-то отвечает, но это не платёжный терминал. Проверьте, что адрес и порт принадлежат именно ему."},
      {"payments off", kaspi::NewError({.code = 106, .text = "disabled", .op = "deviceinfo"}),
       at + ": на терминале выключен приём платежей. Включается на самом терминале."},
      {"busy", kaspi::NewError({.code = 107, .text = "", .op = "deviceinfo"}),
       at + " занят предыдущей операцией. Дождитесь, пока она закончится на экране терминала, и проверьте снова."},
      {"anything else", base::Error::New("halyk: echo: result 12"), at + " не отвечает: halyk: echo: result 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(Diagnose(c.err, at), c.want) << c.name;
}

TEST(LampTextsTest, ReadableBytesHintAndCandidates) {
  // No bytes give no text at all, not an empty pair of quotes.
  EXPECT_EQ(ReadableBytes(""), "");
  // The quoted part is for reading and the brackets hold the exact bytes: O, K and carriage return
  // become 4F 4B 0D, with a dot standing in for the unprintable last one.
  EXPECT_EQ(ReadableBytes("OK\r"), "\"OK.\" [4F 4B 0D]");
  // The length 5 is given because the literal contains a NUL, where a plain C string would end
  // after three characters. Quote and backslash are escaped in the text but counted once in the
  // hex, as 22 and 5C.
  EXPECT_EQ(ReadableBytes(std::string("a\"\\\0\xff", 5)), "\"a\\\"\\\\..\" [61 22 5C 00 FF]");

  // The hint starts with a full stop because it is appended to an error message, as the lamp test
  // below shows. An empty list turns into advice about cable and driver.
  EXPECT_EQ(PortHint({}), ". Эта машина не видит ни одного последовательного порта — проверьте кабель и драйвер CH340");
  // A detail is put in parentheses only where the port has one.
  EXPECT_EQ(PortHint({{.name = "ttyS0"}, {.name = "ttyUSB0", .detail = "usb-1a86_USB_Serial"}}),
            ". Эта машина видит: ttyS0, ttyUSB0 (usb-1a86_USB_Serial)");

  const std::vector<std::string>& candidates = LampCandidates();
  // The order matters as well as the count: index 28 is the last colour text checked here, and
  // indexes 29 to 33 are escapes for the single bytes 0 to 4, which makes 34 in all. For byte 0
  // the expected string has length one and is not empty.
  ASSERT_EQ(candidates.size(), 34u);
  EXPECT_EQ(candidates.front(), "G");
  EXPECT_EQ(candidates[28], "#000000");
  for (int b = 0; b < 5; ++b) EXPECT_EQ(lamp::Unescape(candidates[29 + b]), std::string(1, static_cast<char>(b)));
}

// --- Terminal views. ---

TEST(MaintenanceTerminals, TheListOfTheSettings) {
  {
    // With no terminals configured the list still has one entry, the simulator, marked online and
    // simulated. The inner scope stops this lane before the next one starts.
    MaintenanceLane m([](config::Config& c) { c.lane.terminals.clear(); });
    ASSERT_TRUE(m.lane.lane.status) << m.lane.lane.status.error().Message();
    EXPECT_EQ(m.Get("/api/manager/terminals").body,
              "{\"terminals\":[{\"name\":\"simulator\",\"kind\":\"simulator\",\"addr\":\"\",\"online\":true,\"detail\":"
              "\"терминал не настроен — платежи имитируются\",\"protected\":false,\"simulated\":true,\"acquirer\":"
              "\"demo\",\"methods\":\"картой, по QR\"}]}\n");
  }
  // The first entry has neither a name nor a usable address, and the list shows it under its kind,
  // "kaspi", with the blank address unchanged. The second has a token, which appears only as
  // protected and its expiry date, not as the secret itself.
  MaintenanceLane m([](config::Config& c) {
    c.lane.terminals = {{.name = "", .kind = "kaspi", .addr = " "},
                        {.name = "front",
                         .kind = "kaspi",
                         .addr = "10.0.0.5",
                         .token = config::Secret("T1"),
                         .token_expires = "2026-12-20T10:00:00+05:00",
                         .terminal_id = "A"}};
  });
  ASSERT_TRUE(m.lane.lane.status);
  // An entry of blank address is its own view though payments are simulated; a Kaspi terminal
  // that was built shows its capabilities.
  EXPECT_EQ(
      m.Get("/api/manager/terminals").body,
      "{\"terminals\":[{\"name\":\"kaspi\",\"kind\":\"kaspi\",\"addr\":\" \",\"online\":false,\"protected\":false},"
      "{\"name\":\"front\",\"kind\":\"kaspi\",\"addr\":\"10.0.0.5\",\"online\":false,\"terminalId\":\"A\","
      "\"protected\":true,\"expires\":\"2026-12-20T10:00:00+05:00\",\"acquirer\":\"kaspi\",\"methods\":\"картой, "
      "по QR\",\"customerPicks\":true,\"refunds\":true}]}\n");

  // Two different refusals: a name that matches no entry, and an entry that is found but has a
  // blank address. The unnamed entry is reached as "kaspi", so the empty name finds nothing.
  struct Case {
    std::string name;
    std::string error;
  } refusals[] = {
      {"back", "на этой кассе нет терминала \"back\" — впишите его выше и сохраните"},
      {"", "на этой кассе нет терминала \"\" — впишите его выше и сохраните"},
      {"kaspi", "у терминала \"kaspi\" не указан адрес"},
  };
  for (const Case& c : refusals) {
    for (const std::string action : {"check", "register"}) {
      Reply reply = m.Terminal(action, c.name);
      // A refusal is a normal answer for the page: status 200 with ok false and the reason in
      // error.
      EXPECT_EQ(reply.status, 200);
      EXPECT_FALSE(Flag(reply.json, "ok"));
      EXPECT_EQ(Text(reply.json, "error"), c.error) << action << " " << c.name;
      // The view stays blank in each refusal, even for "kaspi", whose entry does exist.
      EXPECT_EQ(base::MustEncodeJSON(Member(reply.json, "terminal")),
                "{\"name\":\"\",\"kind\":\"\",\"addr\":\"\",\"online\":false,\"protected\":false}");
    }
  }
}

// --- Checks against fake terminals. ---

uint16_t ClosedPort() {
  // Binds a port the system knows to be free and gives it up when l goes out of scope, so a
  // connection made afterwards is refused.
  base::Result<server::Listener> l = server::Listen("127.0.0.1:0");
  EXPECT_TRUE(l.has_value());
  const std::string addr = l->Address();
  return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

// Each row sets what the terminal answers to deviceinfo, starts a new lane pointed at it and runs
// one check through the route. The fake is shared by the rows, so a row's answer replaces the one
// before.
TEST(MaintenanceCheck, KaspiAnswersAndTheirAdvice) {
  auto fake = kaspitest::FakeKaspi::Start();
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    std::string name;
    std::string addr;
    // Empty for the closed port, where nothing is listening that could answer.
    std::optional<httptest::Reply> answer;
    std::string advice;
    // Only the 403 row sets this: there the page should offer registration, which would not help
    // with the other failures.
    bool needs_access = false;
  } cases[] = {
      {"a closed port", closed, std::nullopt,
       closed + " отказал в соединении: адрес живой, но порт закрыт. У Kaspi Smart POS это порт 8080 и режим "
                "интеграции должен быть включён в настройках терминала."},
      {"access refused", fake->Addr(), httptest::Answer(403, ""),
       fake->Addr() +
           " отвечает, но не разговаривает с этой кассой: на терминале включена «Защита интеграции». Нажмите "
           "«Получить доступ», а затем «Разрешить» на экране самого терминала.",
       true},
      {"HTTP 500", fake->Addr(), httptest::Answer(500, "oops"),
       "По адресу " + fake->Addr() +
           " что-то отвечает, но это не платёжный терминал. Проверьте, что адрес и порт принадлежат именно ему."},
      {"code 106", fake->Addr(), kaspitest::Envelope(106, nullptr, "disabled"),
       fake->Addr() + ": на терминале выключен приём платежей. Включается на самом терминале."},
      {"code 107", fake->Addr(), kaspitest::Envelope(107),
       fake->Addr() +
           " занят предыдущей операцией. Дождитесь, пока она закончится на экране терминала, и проверьте снова."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) fake->Answer("deviceinfo", *c.answer);
    MaintenanceLane m([&](config::Config& cfg) { cfg.lane.terminals = {KaspiAt(c.addr)}; });
    ASSERT_TRUE(m.lane.lane.status);
    // Starts the terminal as online so that the health assertion at the end of the loop can only
    // hold if the check itself marked it down.
    m.p().svc->SetTerminalHealth(true, "");
    Reply reply = m.Terminal("check", "front");
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(Flag(reply.json, "ok"));
    EXPECT_EQ(Text(reply.json, "error"), c.advice);
    const base::json::value& view = Member(reply.json, "terminal");
    EXPECT_EQ(Text(view, "name"), "front");
    // The advice is returned twice, as the error of this request and as the detail of the
    // terminal's view.
    EXPECT_EQ(Text(view, "detail"), c.advice);
    // A literal time can be expected because the lane takes it from its own clock and not from the
    // machine's.
    EXPECT_EQ(Text(view, "checked"), "12:00:00");
    EXPECT_FALSE(Flag(view, "online"));
    EXPECT_EQ(Flag(view, "needsAccess"), c.needs_access);
    // A failed check marks the lane's terminal down.
    EXPECT_FALSE(m.p().svc->Health().terminal_online);
    EXPECT_TRUE(Logged(m.p(), "level=INFO msg=\"a manager checked a payment terminal\" staff=m-7 terminal=front"));
  }
}

TEST(MaintenanceCheck, ATerminalThatNeverAnswersRunsOutOfTime) {
  // These three are declared before the fake, so they outlive it: its request handler uses them by
  // reference from another thread.
  std::mutex mu;
  std::condition_variable released;
  bool release = false;
  auto fake = kaspitest::FakeKaspi::Start();
  fake->OnRequest([&](const httptest::Request&) {
    std::unique_lock lock(mu);
    // Waiting on the flag rather than on the notification alone also covers spurious wake-ups and
    // a request that arrives after the release.
    released.wait(lock, [&] { return release; });
  });
  {
    // The check limit is cut to 300 ms so the test does not sit out the usual one. The lane is
    // gone before the request is released, so the reply can only have come from the time limit.
    MaintenanceLane m([&](config::Config& c) { c.lane.terminals = {KaspiAt(fake->Addr())}; },
                      {.check = base::milliseconds(300)});
    ASSERT_TRUE(m.lane.lane.status);
    Reply reply = m.Terminal("check", "front");
    EXPECT_FALSE(Flag(reply.json, "ok"));
    EXPECT_EQ(
        Text(reply.json, "error"),
        fake->Addr() +
            " не ответил за отведённое время. Обычно это не тот адрес или терминал в другой подсети: проверьте IP "
            "на самом терминале и что касса и терминал в одной сети.");
  }
  {
    // The flag changes under the mutex; otherwise a handler could test it, miss the notification
    // and then sleep for good.
    std::lock_guard lock(mu);
    release = true;
  }
  // The held handlers have to be let go before the fake is destroyed at the end of the test, or
  // they would still be waiting then.
  released.notify_all();
}

TEST(MaintenanceCheck, APairedKaspiAnswersWithItsToken) {
  // The terminal answers only a request carrying the lane's token, as one with its integration
  // protection on.
  auto server = httptest::Server::Start([](const httptest::Request& r, const base::Context&) {
    auto token = r.headers.find("accesstoken");
    // A missing token and a wrong one get the same 403, so an ok below proves that the check sent
    // the token from the settings.
    if (token == r.headers.end() || token->second != "T1") return httptest::Answer(403, "");
    return kaspitest::Envelope(
        0, base::json::object{{"posNum", "1"}, {"serialNum", "SP30-0001"}, {"terminalId", "30125791"}});
  });
  const std::string addr = "127.0.0.1:" + std::to_string(server->Port());
  MaintenanceLane m([&](config::Config& c) {
    config::Terminal entry = KaspiAt(addr);
    entry.token = config::Secret("T1");
    // Differs from the 30125791 the terminal reports, so the last assertion can tell that the
    // check wrote the reported id to the store.
    entry.terminal_id = "OLD";
    c.lane.terminals = {entry};
  });
  ASSERT_TRUE(m.lane.lane.status);
  // The reverse of the failing checks: the terminal starts as down, so being online afterwards is
  // the work of the check.
  m.p().svc->SetTerminalHealth(false, "down");
  Reply reply = m.Terminal("check", "front");
  EXPECT_TRUE(Flag(reply.json, "ok")) << reply.body;
  const base::json::value& view = Member(reply.json, "terminal");
  EXPECT_TRUE(Flag(view, "online"));
  EXPECT_EQ(Text(view, "serial"), "SP30-0001");
  EXPECT_EQ(Text(view, "terminalId"), "30125791");
  EXPECT_EQ(Text(view, "checked"), "12:00:00");
  EXPECT_TRUE(m.p().svc->Health().terminal_online);
  // The terminal's own id, differing from the configured one, is kept by the store.
  EXPECT_EQ(m.p().admin_store->Config().lane.terminals.at(0).terminal_id, "30125791");
}

// The kind is matched regardless of case, yet shown and looked up as it was written: the entry has
// no name, so it is addressed as "HALYK".
TEST(MaintenanceCheck, HalykInCapitalsIsEchoed) {
  auto fake = halyktest::FakeTerminal::Start();
  MaintenanceLane m(
      [&](config::Config& c) { c.lane.terminals = {{.name = "", .kind = "HALYK", .addr = fake->Addr()}}; });
  ASSERT_TRUE(m.lane.lane.status);
  Reply reply = m.Terminal("check", "HALYK");
  EXPECT_TRUE(Flag(reply.json, "ok")) << reply.body;
  EXPECT_TRUE(Flag(Member(reply.json, "terminal"), "online"));
  // One check costs the terminal exactly one echo, and starting the lane has sent none.
  EXPECT_EQ(fake->Calls("echo").size(), 1u);
  // Registration is Kaspi's alone.
  Reply registered = m.Terminal("register", "HALYK");
  EXPECT_FALSE(Flag(registered.json, "ok"));
  EXPECT_EQ(Text(registered.json, "error"), "регистрация есть только у Kaspi; этот терминал — HALYK");
}

// Registration is followed through three places: the reply, the settings in the store and a list
// fetched afresh. A second attempt is then refused by the terminal.
TEST(MaintenanceRegister, TheTokenIsStoredAndShown) {
  auto fake = kaspitest::FakeKaspi::Start();
  fake->Answer("register", kaspitest::Envelope(0, base::json::object{{"accessToken", "A1"},
                                                                     {"refreshToken", "R1"},
                                                                     {"expirationDate", "2026-12-20T12:00:00Z"}}));
  MaintenanceLane m([&](config::Config& c) { c.lane.terminals = {KaspiAt(fake->Addr())}; });
  ASSERT_TRUE(m.lane.lane.status);
  Reply reply = m.Terminal("register", "front");
  EXPECT_TRUE(Flag(reply.json, "ok")) << reply.body;
  EXPECT_TRUE(Flag(Member(reply.json, "terminal"), "protected"));
  // Only the presence of an expiry is checked, not how the date is written.
  EXPECT_FALSE(Text(Member(reply.json, "terminal"), "expires").empty());
  EXPECT_EQ(m.p().admin_store->Config().lane.terminals.at(0).token.Plain(), "A1");
  // Asks again so that the result does not rest on the reply alone: the list must show the entry
  // as protected from the settings now in force.
  Reply list = m.Get("/api/manager/terminals");
  EXPECT_TRUE(Flag(list.json.as_object().at("terminals").as_array().at(0), "protected")) << list.body;

  fake->Answer("register", httptest::Answer(403, ""));
  Reply refused = m.Terminal("register", "front");
  EXPECT_FALSE(Flag(refused.json, "ok"));
  // Only the start and the end are compared, which leaves room for whatever detail the terminal
  // error carries in between.
  EXPECT_TRUE(Text(refused.json, "error").starts_with("терминал не выдал доступ: kaspi: the terminal requires access"))
      << refused.body;
  EXPECT_TRUE(Text(refused.json, "error").ends_with(" — нажали ли «Разрешить» на его экране?"));
}

// --- The lamp. ---

TEST(MaintenanceLamp, OnAPseudoTerminal) {
  Pty pty;
  pty.Answer("OK\r");
  // The ports function reads this vector by reference at each call, so clearing it later in the
  // test changes what the running lane sees without a restart.
  std::vector<serial::Port> listed;
  listed.emplace_back("ttyS0", "");
  listed.emplace_back("ttyUSB0", "usb-1a86");
  MaintenanceLane m([&](config::Config& c) { c.lane.lamp = {.port = pty.Name(), .baud = 9600}; },
                    {.ports = [&]() -> base::Result<std::vector<serial::Port>> {
                      std::vector<serial::Port> copy;
                      for (const serial::Port& port : listed) copy.emplace_back(port.Name(), port.Detail());
                      return copy;
                    }});
  ASSERT_TRUE(m.lane.lane.status);
  {
    Process& p = m.p();
    // The pauses on the lamp line are replaced by nothing, so the test does not spend real time on
    // them.
    p.lamp_line.sleep = [](base::Duration) {};
    // The server thread is already running, so the new lamp is put in place under the exclusive
    // lock.
    std::unique_lock write(p.lamp_mu);
    p.status_lamp = p.BuildLamp(p.cfg.lane.lamp);
  }
  // In the raw string the JSON holds two backslashes, which decode to one. The command is
  // therefore the six characters PING\r with a literal backslash, and the log line shows it in
  // that form.
  Reply sent = m.Post("/api/manager/lamp/send", R"({"command":"PING\\r"})");
  // The lamp's bytes appear in the form ReadableBytes gives, with its quotes escaped once more for
  // JSON.
  EXPECT_EQ(sent.body, "{\"ok\":true,\"reply\":\"\\\"OK.\\\" [4F 4B 0D]\"}\n");
  EXPECT_TRUE(Logged(m.p(), R"(level=INFO msg="the status lamp answered" command=PING\r reply="\"OK.\" [4F 4B 0D]")"));
  EXPECT_EQ(m.Get("/api/manager/lamp/ports").body,
            "{\"ports\":[{\"name\":\"ttyS0\"},{\"name\":\"ttyUSB0\",\"detail\":\"usb-1a86\"}]}\n");
  EXPECT_EQ(Member(m.Get("/api/manager/lamp/candidates").json, "candidates").as_array().size(), 34u);

  // A state the lamp has no commands for fails with the port and what the machine sees.
  Reply tested = m.Post("/api/manager/lamp/test", R"({"state":"party"})");
  EXPECT_EQ(Text(tested.json, "error"), pty.Name() +
                                            ": lamp: nothing is configured for \"party\". Эта машина видит: "
                                            "ttyS0, ttyUSB0 (usb-1a86)");
  // A state that does have commands, and the reset, go through on the same port, so the failure
  // above came from the state and not from the line.
  EXPECT_TRUE(Flag(m.Post("/api/manager/lamp/test", R"({"state":"ready"})").json, "ok"));
  EXPECT_TRUE(Flag(m.Post("/api/manager/lamp/reset").json, "ok"));
  listed.clear();
  // No ports must still encode as an empty array and not as null.
  EXPECT_EQ(m.Get("/api/manager/lamp/ports").body, "{\"ports\":[]}\n");
  EXPECT_EQ(Text(m.Post("/api/manager/lamp/test", R"({"state":"party"})").json, "error"),
            pty.Name() +
                ": lamp: nothing is configured for \"party\". Эта машина не видит ни одного последовательного порта — "
                "проверьте кабель и драйвер CH340");
}

TEST(MaintenanceLamp, WithoutAPort) {
  // An empty port is a valid setting for a lane without a lamp. All three operations then answer
  // with the same refusal instead of trying to open anything.
  MaintenanceLane m([](config::Config& c) { c.lane.lamp = {}; });
  ASSERT_TRUE(m.lane.lane.status);
  const std::string refusal = "{\"ok\":false,\"error\":\"порт лампы не указан — впишите его выше и сохраните\"}\n";
  EXPECT_EQ(m.Post("/api/manager/lamp/send", R"({"command":"G"})").body, refusal);
  EXPECT_EQ(m.Post("/api/manager/lamp/test", R"({"state":"ready"})").body, refusal);
  EXPECT_EQ(m.Post("/api/manager/lamp/reset").body, refusal);
}

// --- Updates. ---

std::string Sha(std::string_view bytes) {
  // Hashes the whole input in one call and writes it as 64 lower-case hex digits, the form the
  // manifest carries.
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : out) {
    // High half first: a byte 0xAF gives 10 and 15, so "af". The bytes are unsigned, which keeps
    // the shift from producing a negative index.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Walks one release through its whole life: nothing downloaded, downloaded, blocked by a customer,
// installed, then downloaded again and discarded. The steps build on each other, so their order
// matters.
TEST(MaintenanceUpdates, StatusCheckInstallAndForget) {
  const release::Publisher publisher(7);
  const std::string program = "#!/bin/sh\necho 2.8.0\n";
  // Size and hash are computed from the same program the site serves, and os and arch equal those
  // of the checker's build below. The relative url resolves against the manifest's address to
  // /orvel/files/lane-2.8.0, the second path the site knows.
  const release::Manifest offer{.version = "2.8.0",
                                .released = "2026-10-01",
                                .notes = "быстрее сканирует",
                                .files = {{.os = "linux",
                                           .arch = "amd64",
                                           .name = "lane-2.8.0",
                                           .url = "files/lane-2.8.0",
                                           .size = static_cast<int64_t>(program.size()),
                                           .sha256 = Sha(program)}}};
  auto site = httptest::Server::Start([&](const httptest::Request& r, const base::Context&) {
    if (r.path == "/orvel/manifest.json") {
      return httptest::JSON(base::MustEncodeJSON(
          release::SignedJSON(publisher.Sign(base::MustEncodeJSON(release::ManifestJSON(offer))))));
    }
    if (r.path == "/orvel/files/lane-2.8.0") return httptest::Answer(200, program);
    return httptest::Answer(404, "");
  });

  MaintenanceLane m([](config::Config&) {});
  ASSERT_TRUE(m.lane.lane.status);
  Process& p = m.p();
  // Guards the two records below: an installation through the route runs on a server thread, while
  // the test reads them from its own.
  std::mutex mu;
  std::vector<std::string> replaced;
  int restarts = 0;
  update::Checker::Options checking;
  checking.url = site->URL() + "/orvel/manifest.json";
  checking.dir = JoinPath(p.data_dir, "updates");
  checking.log = p.log;
  checking.now = p.clock;
  // Older than the 2.8.0 on offer, so the check has something to download whatever version the
  // test program itself has.
  checking.build = {.version = "2.7.2", .commit = "c242522", .os = "linux", .arch = "amd64"};
  // Must come from the publisher that signed the manifest, or the signature would not verify.
  checking.key = publisher.PublicKey();
  // The inner function only records the file and is reached when the lane is free; with a customer
  // present GuardedReplace answers ErrBusy in its place.
  checking.replace = GuardedReplace(p.svc, [&](const std::string& file, const std::string&) {
    std::lock_guard lock(mu);
    replaced.push_back(file);
    return base::Status(base::Ok());
  });
  checking.restart = [&] {
    std::lock_guard lock(mu);
    ++restarts;
    return base::Status(base::Ok());
  };
  // Put in place before the first request of this test, since the routes below work through
  // p.updates.
  p.updates = update::Checker::New(std::move(checking));

  Reply status = m.Get("/api/manager/version");
  const base::json::value& build = Member(status.json, "build");
  EXPECT_EQ(Text(build, "platform"), "linux/amd64");
  // The version shown is that of the running program, not the 2.7.2 given to the checker, so the
  // expected value is read from ThisBuild.
  EXPECT_EQ(Text(build, "version"), release::ThisBuild().version);
  EXPECT_EQ(Flag(build, "released"), release::ThisBuild().Released());
  EXPECT_TRUE(Flag(Member(status.json, "update"), "enabled"));
  EXPECT_FALSE(Flag(status.json, "busy"));

  // Nothing downloaded: refused before anything is logged or audited.
  const size_t audited = p.trail->Recent(500).size();
  Reply early = m.Post("/api/manager/update/install");
  EXPECT_EQ(early.status, 500);
  EXPECT_EQ(early.body, "{\"error\":\"новая версия ещё не скачана\"}\n");
  EXPECT_FALSE(Logged(p, "level=WARN msg=\"a manager is installing a new version\""));
  EXPECT_EQ(p.trail->Recent(500).size(), audited);

  EXPECT_EQ(m.Post("/api/manager/update/check").body, "{\"ok\":true}\n");
  EXPECT_TRUE(Logged(p, "level=INFO msg=\"a manager asked for an update check\" staff=m-7"));
  EXPECT_EQ(Text(Member(Member(m.Get("/api/manager/version").json, "update"), "available"), "version"), "2.8.0");

  // A customer at the lane: the route refuses, and so does the installation itself when the
  // customer came after the route looked; the release stays waiting.
  m.lane.Busy();
  // The first of three places that look for a customer. The two calls after it skip the route,
  // then the operation as well, to reach the next check each time.
  EXPECT_EQ(m.Post("/api/manager/update/install").status, 409);
  base::Status late = m.maintenance->InstallUpdate(Manager());
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(base::Is(late.error(), lane::ErrBusy()));
  EXPECT_TRUE(p.updates->Ready().has_value());
  // The swap itself looks once more, whoever installs.
  base::Status swapped = p.updates->Install(p.updates->Ready());
  ASSERT_FALSE(swapped.has_value());
  EXPECT_TRUE(base::Is(swapped.error(), lane::ErrBusy()));
  EXPECT_TRUE(p.updates->Ready().has_value());
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(replaced.empty());
    EXPECT_EQ(restarts, 0);
  }
  EXPECT_FALSE(Logged(p, "level=WARN msg=\"a manager is installing a new version\""));
  // Voids the customer's sale so the lane is free and the same download can now be installed.
  ASSERT_TRUE(p.svc->Void("test", "m-7").has_value());

  Reply installed = m.Post("/api/manager/update/install");
  EXPECT_EQ(installed.status, 200);
  EXPECT_EQ(installed.body, "{\"ok\":true,\"message\":\"новая версия установлена, касса перезапускается\"}\n");
  {
    std::lock_guard lock(mu);
    // The file handed to replace lies in the checker's directory under the name given in the
    // manifest.
    EXPECT_EQ(replaced, std::vector<std::string>{JoinPath(JoinPath(p.data_dir, "updates"), "lane-2.8.0")});
    // One restart for the one successful installation; the refused attempts added none.
    EXPECT_EQ(restarts, 1);
  }
  EXPECT_TRUE(Logged(p, "level=WARN msg=\"a manager is installing a new version\" staff=m-7 name=Айгуль from=" +
                            release::ThisBuild().version + " to=2.8.0"));
  // The newest audit entry belongs to the installation: item holds the old and the new version,
  // and reason takes the notes of the manifest.
  std::vector<audit::AuditEntry> recent = p.trail->Recent(1);
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0].action, "rules_changed");
  EXPECT_EQ(recent[0].staff_id, "m-7");
  EXPECT_EQ(recent[0].item, "обновление " + release::ThisBuild().version + " → 2.8.0");
  EXPECT_EQ(recent[0].reason, "быстрее сканирует");

  // A second download, discarded.
  EXPECT_EQ(m.Post("/api/manager/update/check").body, "{\"ok\":true}\n");
  // The restart above was only counted, so the checker still has build 2.7.2 and the check before
  // this line fetched 2.8.0 again.
  EXPECT_EQ(m.Post("/api/manager/update/forget").body, "{\"ok\":true}\n");
  EXPECT_FALSE(p.updates->Ready().has_value());
  EXPECT_TRUE(Logged(p, "level=INFO msg=\"a manager discarded a downloaded version\" staff=m-7"));
}

}  // namespace
}  // namespace cmd
