// The first-run routes against the real lane service, with a fake set-up runner and a restart
// function that records its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/lane/internal/server/sockets_testing.h"

namespace server {
namespace {

using testing::Call;
using testing::kAttendantPIN;
using testing::kManagerPIN;
using testing::Reply;

constexpr std::string_view kGeneratedPIN = "4826";

// A runner that records what it was asked and answers as told; every call may take a while.
class FakeRunner : public SetupRunner {
 public:
  struct Asked {
    std::string call;  // "first" or "join"
    std::vector<std::string> args;
    bool operator==(const Asked&) const = default;
  };

  base::Result<Credentials> FirstRun(std::string_view store, std::string_view manager) override {
    if (std::string refusal = Note({"first", {std::string(store), std::string(manager)}}); !refusal.empty()) {
      return base::Fail(base::Error::New(refusal));
    }
    return Credentials{.uid = "K7M2QX", .pin = std::string(kGeneratedPIN)};
  }
  base::Status JoinServer(std::string_view server, std::string_view token, std::string_view lane_id) override {
    if (std::string refusal = Note({"join", {std::string(server), std::string(token), std::string(lane_id)}});
        !refusal.empty()) {
      return base::Fail(base::Error::New(refusal));
    }
    return base::Ok();
  }
  std::vector<Asked> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // The refusal's text for the calls from now on; empty: success.
  void Refuse(std::string text) {
    std::lock_guard lock(mu_);
    refusal_ = std::move(text);
  }
  void Delay(base::Duration delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
  }

 private:
  // Records the call, takes the delay, and gives the refusal to answer with.
  std::string Note(Asked asked) {
    base::Duration delay;
    std::string refusal;
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(asked));
      delay = delay_;
      refusal = refusal_;
    }
    if (delay > base::Duration{}) std::this_thread::sleep_for(delay);
    return refusal;
  }
  std::mutex mu_;
  std::vector<Asked> calls_;
  std::string refusal_;
  base::Duration delay_{};
};

// A lane, set up or in first run with the fake runner, and its server with a restart function
// that counts its calls (absent when restart is false).
struct SetupLane {
  explicit SetupLane(bool first_run, bool with_restart = true, std::string restart_error = {}) {
    if (first_run) lane.service->UseSetup(runner);
    server = Server::New(*lane.service, nullptr, lane.log);
    server->UseSessions(lane.sessions);
    if (with_restart) {
      server->UseRestart([this, restart_error]() -> base::Status {
        ++restarts;
        if (!restart_error.empty()) return base::Fail(base::Error::New(restart_error));
        return base::Ok();
      });
    }
    handler = server->Handler();
    serving = std::make_unique<Serving>(handler);
  }
  ~SetupLane() { serving.reset(); }

  // The request served directly, as if from remote (loopback false: another machine).
  Reply Direct(std::string method, std::string path, std::string body, bool loopback, std::string cookie = {},
               std::string origin = {}) {
    Request request;
    request.headers.Set("Host", "127.0.0.1:8080");
    if (!origin.empty()) request.headers.Set("Origin", origin);
    request.method = std::move(method);
    request.target = path;
    request.path = std::move(path);
    request.body = std::move(body);
    request.loopback = loopback;
    request.remote = loopback ? "127.0.0.1" : "192.168.1.20";
    if (!cookie.empty()) request.headers.Set("Cookie", "orvel_session=" + cookie);
    Response response = handler->Serve(request);
    return Reply{.status = response.status, .head = {}, .body = std::string(response.Body())};
  }
  Reply Post(std::string_view body) { return Call(serving->Port(), "POST", "/api/setup", body); }
  // A session of the member with that code and PIN.
  std::string SessionOf(std::string_view uid, std::string_view pin) {
    auto signed_in = lane.sessions->SignIn(uid, pin, "127.0.0.1");
    EXPECT_TRUE(signed_in.has_value());
    return signed_in ? signed_in->id : std::string();
  }

  testing::Lane lane;
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::unique_ptr<Server> server;
  std::shared_ptr<Handler> handler;
  std::unique_ptr<Serving> serving;
  std::atomic<int> restarts{0};
};

// A standalone set-up body of exactly n bytes, padded with an unknown key.
std::string PaddedBody(size_t n) {
  std::string head = R"({"store":"Ромашка","manager":"Айгерим","pad":")";
  std::string tail = "\"}";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

constexpr std::string_view kBadBody = "{\"error\":\"ожидались название магазина и имя\"}\n";
constexpr std::string_view kSetUp = "{\"error\":\"касса уже настроена\"}\n";
constexpr std::string_view kNotHere = "{\"error\":\"первичную настройку делают на экране самой кассы\"}\n";
constexpr std::string_view kStandalone =
    "{\"mode\":\"standalone\",\"store\":\"Ромашка\",\"name\":\"Айгерим\",\"uid\":\"K7M2QX\",\"pin\":\"4826\"}\n";

TEST(SetupRoutes, State) {
  SetupLane set_up(false);
  EXPECT_EQ(Call(set_up.serving->Port(), "GET", "/api/setup").body, "{\"needed\":false}\n");
  SetupLane first(true);
  Reply reply = Call(first.serving->Port(), "GET", "/api/setup");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"needed\":true}\n");
}

TEST(SetupRoutes, Bodies) {
  using Asked = FakeRunner::Asked;
  struct Case {
    std::string name;
    std::string body;
    std::string refusal;  // the runner's
    int status;
    std::string reply;
    std::vector<Asked> asked;
  };
  const std::vector<Case> cases = {
      {"standalone",
       R"({"mode":"standalone","store":"Ромашка","manager":"Айгерим"})",
       "",
       200,
       std::string(kStandalone),
       {{"first", {"Ромашка", "Айгерим"}}}},
      {"no mode, unknown keys ignored",
       R"({"store":"Ромашка","manager":"Айгерим","x":[1]})",
       "",
       200,
       std::string(kStandalone),
       {{"first", {"Ромашка", "Айгерим"}}}},
      {"\"Server\" is not \"server\"",
       R"({"mode":"Server","store":"Ромашка","manager":"Айгерим","server":"s"})",
       "",
       200,
       std::string(kStandalone),
       {{"first", {"Ромашка", "Айгерим"}}}},
      {"a join, the lane id as sent",
       R"({"mode":"server","server":"shop:9000","token":"ABCD-EFGH","laneId":""})",
       "",
       200,
       "{\"mode\":\"server\",\"server\":\"shop:9000\",\"laneId\":\"\"}\n",
       {{"join", {"shop:9000", "ABCD-EFGH", ""}}}},
      {"names reach the runner unchecked",
       R"({"store":"  ","manager":""})",
       "config: у магазина должно быть название",
       422,
       "{\"error\":\"config: у магазина должно быть название\"}\n",
       {{"first", {"  ", ""}}}},
      {"a refused join",
       R"({"mode":"server"})",
       "нужен адрес сервера",
       422,
       "{\"error\":\"нужен адрес сервера\"}\n",
       {{"join", {"", "", ""}}}},
      {"4096 bytes", PaddedBody(4096), "", 200, std::string(kStandalone), {{"first", {"Ромашка", "Айгерим"}}}},
      {"4097 bytes", PaddedBody(4097), "", 400, std::string(kBadBody), {}},
      {"not JSON", "store=Ромашка", "", 400, std::string(kBadBody), {}},
      {"no body", "", "", 400, std::string(kBadBody), {}},
      {"a mistyped field", R"({"store":1,"manager":"Айгерим"})", "", 400, std::string(kBadBody), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupLane lane(true);
    lane.runner->Refuse(c.refusal);
    lane::Subscription sub = lane.lane.service->Subscribe();
    while (sub.queue->TryTake()) {
    }
    Reply reply = lane.Post(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(lane.runner->Calls(), c.asked);
    // Only a set-up that took effect clears the flag, and every screen then hears of it.
    const bool done = c.status == 200;
    EXPECT_EQ(lane.lane.service->SetupNeeded(), !done);
    EXPECT_EQ(lane.lane.service->Snapshot().setup, !done);
    EXPECT_EQ(sub.queue->TryTake(), done);
    sub.unsubscribe();
    // The PIN is shown once, in the reply, and written to no log line.
    EXPECT_EQ(testing::LinesHolding(*lane.lane.log_sink, {std::string(kGeneratedPIN)}), std::vector<std::string>{});
  }
}

TEST(SetupRoutes, OnceOnlyAtTheLaneAndOnlyWithARunner) {
  // A refusal leaves the set-up to be sent again; once done, it is refused without asking.
  SetupLane lane(true);
  lane.runner->Refuse("config: у первого сотрудника должно быть имя");
  EXPECT_EQ(lane.Post(R"({"store":"Ромашка"})").status, 422);
  lane.runner->Refuse({});
  EXPECT_EQ(lane.Post(R"({"store":"Ромашка","manager":"Айгерим"})").body, kStandalone);
  Reply again = lane.Post(R"({"store":"Другой","manager":"Кто-то"})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, kSetUp);
  EXPECT_EQ(lane.runner->Calls().size(), 2u);

  // From another machine: refused before the body is looked at.
  SetupLane remote(true);
  Reply refused = remote.Direct("POST", "/api/setup", R"({"store":"Ромашка","manager":"Айгерим"})", false);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, kNotHere);
  EXPECT_EQ(remote.Direct("POST", "/api/setup", "junk", false).status, 403);
  // Nor by another site's page open in a browser on the lane's machine.
  EXPECT_EQ(
      remote.Direct("POST", "/api/setup", R"({"store":"Ромашка","manager":"Айгерим"})", true, {}, "http://shop.example")
          .body,
      kNotHere);
  EXPECT_TRUE(remote.runner->Calls().empty());
  EXPECT_TRUE(remote.lane.service->SetupNeeded());
  EXPECT_EQ(
      remote
          .Direct("POST", "/api/setup", R"({"store":"Ромашка","manager":"Айгерим"})", true, {}, "http://127.0.0.1:8080")
          .status,
      200);

  // A lane that started set up has no runner; a raised flag without a runner is no better.
  SetupLane set_up(false);
  EXPECT_EQ(set_up.Post(R"({"store":"Ромашка","manager":"Айгерим"})").body, kSetUp);
  set_up.lane.service->UseSetup(nullptr);
  EXPECT_EQ(set_up.Post(R"({"store":"Ромашка","manager":"Айгерим"})").body, kSetUp);
  EXPECT_TRUE(set_up.runner->Calls().empty());
}

TEST(SetupRoutes, ConcurrentSetUpsGiveOneSuccess) {
  SetupLane lane(true);
  lane.runner->Delay(std::chrono::milliseconds(50));
  constexpr int kPosts = 6;
  std::vector<int> statuses(kPosts);
  std::vector<std::thread> posts;
  for (int i = 0; i < kPosts; ++i) {
    posts.emplace_back([&, i] { statuses[i] = lane.Post(R"({"store":"Ромашка","manager":"Айгерим"})").status; });
  }
  for (std::thread& t : posts) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), kPosts - 1);
  EXPECT_EQ(lane.runner->Calls().size(), 1u);
}

TEST(SetupRoutes, Restart) {
  struct Case {
    std::string name;
    bool first_run;
    bool loopback;
    std::string who;  // "", "manager" or "attendant": the session the request carries
    std::string origin;
    bool with_restart;
    std::string restart_error;
    int status;
    std::string reply;
  };
  constexpr std::string_view kTrue = "{\"ok\":\"true\"}\n";
  const std::vector<Case> cases = {
      {"first run, the lane's own screen", true, true, "", "", true, "", 200, std::string(kTrue)},
      {"first run, another machine", true, false, "", "", true, "", 403, std::string(kNotHere)},
      {"first run, another machine, a manager", true, false, "manager", "", true, "", 200, std::string(kTrue)},
      {"set up, the lane's own screen", false, true, "", "", true, "", 409, std::string(kSetUp)},
      {"set up, an attendant", false, true, "attendant", "", true, "", 409, std::string(kSetUp)},
      {"set up, a manager from another machine", false, false, "manager", "", true, "", 200, std::string(kTrue)},
      {"first run, another site's page", true, true, "", "http://shop.example", true, "", 403, std::string(kNotHere)},
      {"no restart action", true, true, "", "", false, "", 503, "{\"error\":\"перезапустите кассу вручную\"}\n"},
      {"refused before the missing action", false, true, "", "", false, "", 409, std::string(kSetUp)},
      {"the restart fails", false, true, "manager", "", true, "update: the copy could not start", 200,
       "{\"ok\":\"false\",\"error\":\"update: the copy could not start\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetupLane lane(c.first_run, c.with_restart, c.restart_error);
    std::string session;
    if (c.who == "manager") session = lane.SessionOf("MGRABC", kManagerPIN);
    if (c.who == "attendant") session = lane.SessionOf("ATTXYZ", kAttendantPIN);
    Reply reply = lane.Direct("POST", "/api/setup/restart", "", c.loopback, session, c.origin);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    const bool called = c.status == 200;
    EXPECT_EQ(lane.restarts.load(), called ? 1 : 0);
  }
  // Over the lane's own socket, as the first-run screen asks it.
  SetupLane lane(true);
  EXPECT_EQ(Call(lane.serving->Port(), "POST", "/api/setup/restart").body, "{\"ok\":\"true\"}\n");
  EXPECT_EQ(lane.restarts.load(), 1);
}

}  // namespace
}  // namespace server
