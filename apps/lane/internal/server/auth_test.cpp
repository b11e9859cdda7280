/*
 * Tests the sign-in, session, sign-out and kiosk exit routes over HTTP against a served lane. The
 * fixture owns the lanes and collects each session id handed out, so that after every test it can
 * search all the logs for ids, PINs and the badge. Lock-outs and session ages are reached by
 * moving the lane's clock. Expected replies are compared whole, down to the final newline.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "apps/lane/internal/server/sockets_testing.h"

namespace server {
namespace {

using testing::Call;
using testing::kAttendantPIN;
using testing::kCleanerPIN;
using testing::kManagerBadge;
using testing::kManagerPIN;
using testing::Reply;
using testing::ServedLane;

// The values go into the JSON unescaped, so a caller can pass an escape sequence of its own, as
// the badge case with a tab does. An empty badge leaves the key out altogether.
std::string Body(std::string_view uid, std::string_view pin, std::string_view badge = {}) {
  std::string out = R"({"uid":")" + std::string(uid) + R"(","pin":")" + std::string(pin) + "\"";
  if (!badge.empty()) out += R"(,"badge":")" + std::string(badge) + "\"";
  return out + "}";
}

// A body of exactly n bytes signing the manager in, padded with an unknown key.
std::string PaddedBody(size_t n) {
  // The fixed parts take 40 bytes, so 1024 needs 984 bytes of padding. n must not be smaller than
  // the fixed parts, or the unsigned subtraction would wrap round.
  std::string head = R"({"uid":"MGRABC","pin":"739164","pad":")";
  std::string tail = "\"}";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

constexpr std::string_view kExpected = "expected {\"uid\":\"...\",\"pin\":\"...\"}\n";
constexpr std::string_view kBadPIN = "{\"error\":\"bad_pin\"}\n";
constexpr std::string_view kLocked = "{\"error\":\"locked_out\"}\n";

// Shared by all the tests here. Requests that may start a session should go through Login or Keep,
// otherwise their ids are missing from the log search.
class SignInRoutes : public ::testing::Test {
 protected:
  // Every secret the test used or was given must be missing from every log line.
  void TearDown() override {
    std::vector<std::string> secrets = {std::string(kManagerPIN), std::string(kAttendantPIN), std::string(kCleanerPIN),
                                        std::string(kManagerBadge)};
    // Ids are made at run time, so they join the fixed secrets only now.
    secrets.insert(secrets.end(), ids_.begin(), ids_.end());
    for (auto& lane : lanes_) {
      EXPECT_EQ(testing::LinesHolding(*lane->lane.log_sink, secrets), std::vector<std::string>{});
    }
    // The lanes go last because the search above reads the log sinks they hold.
    lanes_.clear();
  }
  ServedLane& NewLane(bool with_sessions = true, KioskExit kiosk_exit = {}) {
    // Held by pointer so that the returned reference stays valid when a second lane makes the
    // vector grow; the kiosk test uses two lanes at once.
    lanes_.push_back(std::make_unique<ServedLane>(with_sessions, std::move(kiosk_exit)));
    return *lanes_.back();
  }
  Reply Keep(Reply reply) {
    // A reply without a session cookie adds nothing, since an empty string would be useless as
    // something to search for.
    if (std::string id = testing::SessionCookie(reply); !id.empty()) ids_.push_back(id);
    return reply;
  }
  Reply Login(ServedLane& lane, std::string body) { return Keep(Call(lane.Port(), "POST", "/api/login", body)); }

  std::vector<std::unique_ptr<ServedLane>> lanes_;
  std::vector<std::string> ids_;
};

TEST_F(SignInRoutes, Login) {
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string reply;  // empty: the manager's view
  };
  // The badge case surrounds the badge with spaces and a JSON tab to show that it is trimmed. In
  // the "code wins" case the attendant's code comes with the manager's PIN and badge; it would
  // succeed if the badge were looked at, so 401 proves that it is not. The last two cases sit on
  // either side of the body limit.
  const std::vector<Case> cases = {
      {"right code and PIN", Body("MGRABC", kManagerPIN), 200, ""},
      {"keys in any case, unknown ones ignored", R"({"UID":"MGRABC","Pin":"739164","x":[1]})", 200, ""},
      {"a badge with the right PIN", Body("", kManagerPIN, "  " + std::string(kManagerBadge) + "\\t"), 200, ""},
      {"a code wins over a badge", Body("ATTXYZ", kManagerPIN, kManagerBadge), 401, std::string(kBadPIN)},
      {"an unknown badge", Body("", kManagerPIN, "BADGE-NOBODY"), 401, std::string(kBadPIN)},
      {"a badge without a PIN", Body("", "", kManagerBadge), 401, std::string(kBadPIN)},
      {"a wrong PIN", Body("MGRABC", "000000"), 401, std::string(kBadPIN)},
      {"not JSON", "uid=MGRABC", 400, std::string(kExpected)},
      {"a mistyped field", R"({"uid":1,"pin":"739164"})", 400, std::string(kExpected)},
      {"no body", "", 400, std::string(kExpected)},
      {"1024 bytes", PaddedBody(1024), 200, ""},
      {"1025 bytes", PaddedBody(1025), 400, std::string(kExpected)},
  };
  ServedLane& lane = NewLane();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Login(lane, c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.reply.empty()) {
      EXPECT_EQ(reply.body,
                "{\"id\":\"m-1\",\"uid\":\"MGRABC\",\"name\":\"Айгуль\",\"role\":\"manager\",\"kiosk\":false}\n");
      std::string id = testing::SessionCookie(reply);
      EXPECT_EQ(id.size(), 32u);
      // The cookie's Max-Age of 28800 s is the 8 hours a session may last.
      EXPECT_EQ(reply.Header("Set-Cookie"),
                "orvel_session=" + id + "; Path=/; Max-Age=28800; HttpOnly; SameSite=Strict");
      EXPECT_EQ(reply.Header("Content-Type"), "application/json; charset=utf-8");
    } else {
      EXPECT_EQ(reply.body, c.reply);
      // A refusal must not set a cookie, whichever kind it is. The content type tells the two
      // kinds apart: plain text for a body that cannot be read, JSON for credentials that are
      // refused.
      EXPECT_EQ(reply.Header("Set-Cookie"), "");
      EXPECT_EQ(reply.Header("Content-Type"),
                c.status == 400 ? "text/plain; charset=utf-8" : "application/json; charset=utf-8");
    }
    // Each case starts clean: a refusal's count is wiped by the next right PIN.
    if (c.status != 200) {
      EXPECT_EQ(Login(lane, Body("MGRABC", kManagerPIN)).status, 200);
    }
  }
  // The log names the host and the member, never the secrets (checked at the end).
  EXPECT_FALSE(
      testing::LinesHolding(*lane.lane.log_sink, {"msg=\"console sign-in\" staff=m-1 role=manager addr=127.0.0.1"})
          .empty());
  EXPECT_FALSE(testing::LinesHolding(*lane.lane.log_sink, {"msg=\"console sign-in refused\" addr=127.0.0.1"}).empty());
}

TEST_F(SignInRoutes, LockOutAndItsEnd) {
  ServedLane& lane = NewLane();
  // Five wrong PINs are each answered 401. The sixth attempt has the right PIN and still gets 429,
  // so the lock is tested ahead of the PIN.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(lane, Body("MGRABC", "1")).status, 401) << i;
  Reply locked = Login(lane, Body("MGRABC", kManagerPIN));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, kLocked);
  EXPECT_FALSE(
      testing::LinesHolding(*lane.lane.log_sink, {"level=WARN msg=\"console locked out after repeated bad PINs\" "
                                                  "addr=127.0.0.1"})
          .empty());
  // After 300 s on the lane's clock the same credentials work again.
  lane.lane.clock.Advance(base::seconds(300));
  EXPECT_EQ(Login(lane, Body("MGRABC", kManagerPIN)).status, 200);
}

TEST_F(SignInRoutes, SessionAndLogout) {
  ServedLane& lane = NewLane();
  EXPECT_EQ(Call(lane.Port(), "GET", "/api/session").body, "{\"error\":\"not_signed_in\"}\n");
  std::string id = testing::SessionCookie(Login(lane, Body("ATTXYZ", kAttendantPIN)));
  ASSERT_FALSE(id.empty());
  // Takes the whole Cookie header, so the loop below can put another cookie in front and show that
  // the session's is found among several.
  auto session = [&](std::string cookie) {
    return Call(lane.Port(), "GET", "/api/session", {}, {{"Cookie", std::move(cookie)}});
  };
  // Asking every 30 min keeps the session alive up to its 8 h, and not a moment longer.
  for (int i = 0; i < 16; ++i) {
    lane.lane.clock.Advance(base::minutes(30));
    Reply reply = session("theme=dark; orvel_session=" + id);
    ASSERT_EQ(reply.status, 200) << i;
    EXPECT_EQ(reply.body,
              "{\"id\":\"a-1\",\"uid\":\"ATTXYZ\",\"name\":\"Ерлан\",\"role\":\"attendant\",\"kiosk\":false}\n");
    EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  }
  lane.lane.clock.Advance(base::nanoseconds(1));
  EXPECT_EQ(session("orvel_session=" + id).status, 401);

  // A new sign-in is needed, as the first session has run out. After the sign-out the same id must
  // be refused, which shows that the session ended on the server and not just in the browser's
  // cookie.
  std::string other = testing::SessionCookie(Login(lane, Body("ATTXYZ", kAttendantPIN)));
  Reply out = Call(lane.Port(), "POST", "/api/logout", {}, {{"Cookie", "orvel_session=" + other}});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.body, "{\"ok\":true}\n");
  EXPECT_EQ(out.Header("Set-Cookie"), "orvel_session=; Path=/; Max-Age=0");
  EXPECT_EQ(session("orvel_session=" + other).status, 401);
  // Signing out without a cookie gives the same reply, clearing header included.
  Reply anonymous = Call(lane.Port(), "POST", "/api/logout");
  EXPECT_EQ(anonymous.status, 200);
  EXPECT_EQ(anonymous.body, "{\"ok\":true}\n");
  EXPECT_EQ(anonymous.Header("Set-Cookie"), "orvel_session=; Path=/; Max-Age=0");
}

TEST_F(SignInRoutes, WithoutSessions) {
  // A kiosk hook is given on purpose: ExitKiosk tests for it first, and without one the answer
  // would be "not_kiosk" rather than the "no_staff" wanted here.
  ServedLane& lane = NewLane(false, [](const lane::Staff&) {});
  Reply login = Login(lane, Body("MGRABC", kManagerPIN));
  EXPECT_EQ(login.status, 501);
  EXPECT_EQ(login.body, "staff sign-in is not configured\n");
  // The session query answers 401 and not 501, since without sessions it simply finds nobody
  // signed in.
  EXPECT_EQ(Call(lane.Port(), "GET", "/api/session").status, 401);
  EXPECT_EQ(Call(lane.Port(), "POST", "/api/logout").body, "{\"ok\":true}\n");
  Reply exit = Call(lane.Port(), "POST", "/api/kiosk/exit", Body("MGRABC", kManagerPIN));
  EXPECT_EQ(exit.status, 501);
  EXPECT_EQ(exit.body, "{\"error\":\"no_staff\"}\n");
}

TEST_F(SignInRoutes, KioskExit) {
  // The hook runs on a thread of its own, so a promise carries the member back to the test. It can
  // be set only once, so the hook must run for just one of the requests below.
  std::promise<lane::Staff> left;
  ServedLane& lane = NewLane(true, [&](const lane::Staff& staff) { left.set_value(staff); });
  ServedLane& plain = NewLane();
  auto exit = [&](ServedLane& l, std::string body) {
    return Keep(Call(l.Port(), "POST", "/api/kiosk/exit", std::move(body)));
  };
  // The credentials are right, so only the absent hook can be the reason for this refusal.
  Reply no_kiosk = exit(plain, Body("MGRABC", kManagerPIN));
  EXPECT_EQ(no_kiosk.status, 501);
  EXPECT_EQ(no_kiosk.body, "{\"error\":\"not_kiosk\"}\n");
  EXPECT_EQ(testing::SessionCookie(Login(plain, Body("MGRABC", kManagerPIN))).size(), 32u);
  Reply view = Login(lane, Body("MGRABC", kManagerPIN));
  EXPECT_NE(view.body.find("\"kiosk\":true"), std::string::npos);

  struct Case {
    std::string name, body;
    int status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", 400, std::string(kExpected)},
      {"over 1024 bytes", PaddedBody(1025), 400, std::string(kExpected)},
      {"a wrong PIN", Body("MGRABC", "1"), 401, std::string(kBadPIN)},
      {"an attendant", Body("ATTXYZ", kAttendantPIN), 403, "{\"error\":\"manager_only\"}\n"},
  };
  // Counted after the login above, so that session is included. The count must be the same after
  // the refusals and again after the successful exit.
  size_t sessions = lane.lane.store_->Size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = exit(lane, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(reply.Header("Set-Cookie"), "");
  }
  EXPECT_EQ(lane.lane.store_->Size(), sessions);  // the attendant's session did not survive
  EXPECT_FALSE(
      testing::LinesHolding(*lane.lane.log_sink, {"msg=\"kiosk exit refused: not a manager\" staff=a-1"}).empty());
  EXPECT_FALSE(testing::LinesHolding(*lane.lane.log_sink, {"msg=\"kiosk exit refused\" addr=127.0.0.1"}).empty());

  // The badge works at the staff door too.
  Reply ok = exit(lane, Body("", kManagerPIN, kManagerBadge));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  // get() waits for the hook's thread, as the reply may arrive before the hook has run.
  EXPECT_EQ(left.get_future().get(), testing::Manager());
  EXPECT_EQ(lane.lane.store_->Size(), sessions);
  EXPECT_FALSE(testing::LinesHolding(*lane.lane.log_sink, {"level=WARN msg=\"leaving kiosk mode\" staff=m-1"}).empty());

  // The successful exit has cleared earlier failures, so it again takes five to lock. They were
  // all made at the kiosk route, yet Login is locked too, because both routes count failures under
  // the client's address.
  for (int i = 0; i < 5; ++i) exit(lane, Body("MGRABC", "1"));
  Reply locked = exit(lane, Body("MGRABC", kManagerPIN));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.body, kLocked);
  EXPECT_EQ(Login(lane, Body("MGRABC", kManagerPIN)).status, 429);  // one host, one count
}

// Fails every request for random bytes, so that a session cannot be started even for the right
// PIN.
class NoRandom : public config::Random {
 public:
  base::Status Fill(std::span<uint8_t>) override { return base::Fail(base::Error::New("random: no entropy")); }
};

TEST_F(SignInRoutes, ARandomSourceFailureIsABadPINAndAnError) {
  // Starts without sessions so that the test can supply its own, built on the failing source. The
  // handler is taken and served again after UseSessions, and the requests then go to that server.
  ServedLane& lane = NewLane(false, [](const lane::Staff&) {});
  auto store =
      std::shared_ptr<SessionStore>(SessionStore::New(lane.lane.clock.Func(), {}, std::make_shared<NoRandom>()));
  lane.server->UseSessions(Sessions::New(lane.lane.directory, store));
  lane.serving = std::make_unique<Serving>(lane.server->Handler());
  // The client sees an ordinary bad PIN on both routes, with no cookie. Only the log shows the
  // real cause.
  for (std::string path : {"/api/login", "/api/kiosk/exit"}) {
    Reply reply = Keep(Call(lane.Port(), "POST", path, Body("MGRABC", kManagerPIN)));
    EXPECT_EQ(reply.status, 401) << path;
    EXPECT_EQ(reply.body, kBadPIN) << path;
    EXPECT_EQ(reply.Header("Set-Cookie"), "") << path;
  }
  // One error line for each of the two routes; neither may pass as a plain refusal.
  EXPECT_EQ(testing::LinesHolding(*lane.lane.log_sink,
                                  {"level=ERROR msg=\"could not start a staff session\" err=\"random: no entropy\" "
                                   "addr=127.0.0.1"})
                .size(),
            2u);
  // The failed attempts must not leave half-made sessions in the store.
  EXPECT_EQ(store->Size(), 0u);
}

}  // namespace
}  // namespace server
