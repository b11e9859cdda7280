// The maintenance routes on loopback over a recording Maintenance: the gate in front of every
// route, the replies of a lane without maintenance, bad bodies at their limit, and the
// installation held off while a customer is at the lane.
#include "apps/lane/internal/server/maintenance.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "apps/lane/internal/server/server_shift_testing.h"

namespace server {
namespace {

using shifttest::ShiftLane;

// Records every call; answers as a test sets.
class RecordingMaintenance : public Maintenance {
 public:
  // Sends real requests through a ShiftLane whose Maintenance is a recorder, then checks both the
  // HTTP reply and the calls that got through. Handlers append to the call log while a test reads
  // it, so a mutex guards it and this method returns a copy. The answers and errors to give are
  // plain members without a lock, so a test sets them between requests, not during one. Routes()
  // lists the requests in a fixed order that the gate test walks and the test without maintenance
  // matches by index.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // The staff id is part of the recorded text, so a test also proves which manager the route
  // passed on.
  base::Status CheckForUpdate(const lane::Staff& staff) override { return Note("check " + staff.id, update_error); }
  TerminalOutcome CheckTerminal(const std::string& id, const lane::Staff& staff) override {
    // Note's status is dropped: success or failure of a terminal operation is whatever the test
    // put in terminal.
    Note("terminal check " + id + " " + staff.id);
    return terminal;
  }
  base::Status ForgetUpdate(const lane::Staff& staff) override { return Note("forget " + staff.id, update_error); }
  base::Status InstallUpdate(const lane::Staff& staff) override { return Note("install " + staff.id, install_error); }
  std::vector<std::string> LampCandidates() override {
    Note("candidates");
    // The second candidate is four characters, a backslash and x00, not a zero byte; the JSON
    // reply must therefore double the backslash.
    return {"G", "\\x00"};
  }
  std::vector<LampPort> LampPorts() override {
    Note("ports");
    return ports;
  }
  TerminalOutcome RegisterTerminal(const std::string& id, const lane::Staff& staff) override {
    Note("terminal register " + id + " " + staff.id);
    return terminal;
  }
  base::Status ResetLamp(const lane::Staff& staff) override { return Note("reset " + staff.id, lamp_error); }
  base::Result<std::string> SendToLamp(const std::string& command, const lane::Staff& staff) override {
    // The command is recorded even when lamp_error makes it fail, so the log shows that the route
    // got this far.
    if (base::Status s = Note("send " + command + " " + staff.id, lamp_error); !s) return base::Fail(s.error());
    // The quotes in the answer make the test prove that the reply text is escaped in the JSON.
    return std::string("\"OK.\" [4F 4B 0D]");
  }
  base::json::value Status() override {
    Note("status");
    return base::json::object{{"busy", false}};
  }
  std::vector<TerminalView> Terminals() override {
    Note("terminals");
    // The same view the terminal check returns, so one setting serves both the list and the check.
    return {terminal.view};
  }
  base::Status TestLamp(const std::string& state, const lane::Staff& staff) override {
    return Note("test " + state + " " + staff.id, lamp_error);
  }

  // Given by both the check and the forgetting, which lets one error show that the first route
  // answers 200 and the second 500.
  std::optional<base::Error> update_error;
  std::optional<base::Error> install_error;
  // Shared by sending, resetting and testing the lamp.
  std::optional<base::Error> lamp_error;
  TerminalOutcome terminal;
  std::vector<LampPort> ports;

 private:
  // Records first and fails afterwards, so an operation told to fail still leaves its entry.
  // Without err it succeeds.
  base::Status Note(std::string call, const std::optional<base::Error>& err = std::nullopt) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    if (err) return base::Fail(*err);
    return base::Ok();
  }
  // Mutable because Calls() is const and still has to lock.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

// One request to send; body is empty for the routes that read none.
struct Route {
  std::string method;
  std::string path;
  std::string body;
};

// The order is part of the contract: ALaneWithoutMaintenance pairs entry i with its own
// expectation i, so a route added here needs one at the same place there. The list is static, so
// the reference stays valid between calls.
const std::vector<Route>& Routes() {
  static const std::vector<Route> routes = {
      {"GET", "/api/manager/version", ""},
      {"POST", "/api/manager/update/install", ""},
      {"POST", "/api/manager/update/check", ""},
      {"POST", "/api/manager/lamp/test", R"({"state":"ready"})"},
      {"GET", "/api/manager/terminals", ""},
      {"POST", "/api/manager/terminal/check", R"({"name":"front"})"},
      {"POST", "/api/manager/terminal/register", R"({"name":"front"})"},
      {"GET", "/api/manager/lamp/ports", ""},
      {"GET", "/api/manager/lamp/candidates", ""},
      {"POST", "/api/manager/lamp/send", R"({"command":"G"})"},
      {"POST", "/api/manager/lamp/reset", ""},
      {"POST", "/api/manager/update/forget", ""},
  };
  return routes;
}

// A served lane with the recorder installed. The constructor's body runs after both members are
// built, so maintenance is already there when Serve calls the setup, although it is declared after
// lane. It is also destroyed before lane, which is harmless to the server because UseMaintenance
// took a share of its own.
struct MaintenanceLane {
  MaintenanceLane() {
    lane.Serve([&](Server& s) { s.UseMaintenance(maintenance); });
  }
  ShiftLane lane;
  std::shared_ptr<RecordingMaintenance> maintenance = std::make_shared<RecordingMaintenance>();
};

// Tries every route without a cookie and as an attendant. The bodies are well formed, so a refusal
// can come from the gate alone, and the empty log at the end shows that no operation ran before
// it.
TEST(MaintenanceRoutes, NobodyButAManagerReachesAnOperation) {
  MaintenanceLane m;
  for (const Route& route : Routes()) {
    SCOPED_TRACE(route.method + " " + route.path);
    shifttest::Reply anonymous = m.lane.Do(route.method, route.path, "", route.body);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, "{\"error\":\"not_signed_in\"}\n");
    shifttest::Reply attendant = m.lane.Do(route.method, route.path, m.lane.attendant_cookie, route.body);
    EXPECT_EQ(attendant.status, 403);
    EXPECT_EQ(attendant.body, "{\"error\":\"manager_only\"}\n");
  }
  EXPECT_TRUE(m.maintenance->Calls().empty());
}

TEST(MaintenanceRoutes, ALaneWithoutMaintenance) {
  ShiftLane lane;
  // Serving without a setup leaves the server's maintenance pointer null, which is the case under
  // test.
  lane.Serve();
  const std::string updates = "{\"error\":\"обновления не настроены\"}\n";
  const std::string none = "{\"error\":\"не настроено\"}\n";
  // In the order of Routes(). The read routes answer 200 with empty content and the action routes
  // 503; the installation has a longer text than the check and the forgetting.
  const std::vector<std::pair<int, std::string>> want = {
      {200, "{\"available\":false}\n"},
      {503, "{\"error\":\"обновления не настроены на этой кассе\"}\n"},
      {503, updates},
      {503, none},
      {200, "{\"terminals\":[]}\n"},
      {503, none},
      {503, none},
      {200, "{\"ports\":[]}\n"},
      {200, "{\"candidates\":[]}\n"},
      {503, none},
      {503, none},
      {503, updates},
  };
  // Stops the test before the loop, which indexes both lists with the same i.
  ASSERT_EQ(want.size(), Routes().size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Route& route = Routes()[i];
    SCOPED_TRACE(route.method + " " + route.path);
    shifttest::Reply reply = lane.Do(route.method, route.path, lane.manager_cookie, route.body);
    EXPECT_EQ(reply.status, want[i].first);
    EXPECT_EQ(reply.body, want[i].second);
  }
}

// Runs the operations first with success and then with errors set, comparing whole bodies, so
// member order and omitted members are checked too. The terminal is failing from the start, which
// covers ok false with a view beside it.
TEST(MaintenanceRoutes, RepliesOfTheOperations) {
  MaintenanceLane m;
  // Members left empty or false here show what the JSON leaves out: online and protected are sent
  // even when false, while checked, serial, simulated and the like disappear.
  m.maintenance->terminal = {.view = {.name = "front", .kind = "kaspi", .addr = "10.0.0.5", .detail = "нет связи"},
                             .status = base::Fail(base::Error::New("10.0.0.5 не отвечает: timeout"))};
  struct Case {
    Route route;
    int status;
    std::string body;
  } cases[] = {
      {{"GET", "/api/manager/version", ""}, 200, "{\"busy\":false}\n"},
      {{"POST", "/api/manager/update/check", ""}, 200, "{\"ok\":true}\n"},
      {{"POST", "/api/manager/update/install", ""},
       200,
       "{\"ok\":true,\"message\":\"новая версия установлена, касса перезапускается\"}\n"},
      {{"POST", "/api/manager/terminal/check", R"({"name":"front"})"},
       200,
       "{\"ok\":false,\"error\":\"10.0.0.5 не отвечает: timeout\",\"terminal\":{\"name\":\"front\",\"kind\":\"kaspi\","
       "\"addr\":\"10.0.0.5\",\"online\":false,\"detail\":\"нет связи\",\"protected\":false}}\n"},
      {{"GET", "/api/manager/terminals", ""},
       200,
       "{\"terminals\":[{\"name\":\"front\",\"kind\":\"kaspi\",\"addr\":\"10.0.0.5\",\"online\":false,\"detail\":"
       "\"нет связи\",\"protected\":false}]}\n"},
      {{"GET", "/api/manager/lamp/ports", ""}, 200, "{\"ports\":[]}\n"},
      {{"GET", "/api/manager/lamp/candidates", ""}, 200, "{\"candidates\":[\"G\",\"\\\\x00\"]}\n"},
      {{"POST", "/api/manager/lamp/send", R"({"command":"G"})"},
       200,
       "{\"ok\":true,\"reply\":\"\\\"OK.\\\" [4F 4B 0D]\"}\n"},
      {{"POST", "/api/manager/lamp/test", R"({"state":""})"}, 200, "{\"ok\":true}\n"},
      {{"POST", "/api/manager/lamp/reset", ""}, 200, "{\"ok\":true}\n"},
      {{"POST", "/api/manager/update/forget", ""}, 200, "{\"ok\":true}\n"},
  };
  // Run in order on one lane, so the log compared below follows the order of cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route.path);
    shifttest::Reply reply = m.lane.Do(c.route.method, c.route.path, m.lane.manager_cookie, c.route.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
  // An empty state and an empty terminal name are the process's to judge.
  m.lane.Post("/api/manager/terminal/register", R"({"name":""})");
  // Eleven entries from the cases and one from the registration just above. The two spaces in
  // "test  m-1" and "terminal register  m-1" are the empty state and name between their
  // separators.
  const std::vector<std::string> want = {"status",    "check m-1", "install m-1", "terminal check front m-1",
                                         "terminals", "ports",     "candidates",  "send G m-1",
                                         "test  m-1", "reset m-1", "forget m-1",  "terminal register  m-1"};
  // Equality of the whole list also proves that no route calls its operation twice or calls
  // another one besides.
  EXPECT_EQ(m.maintenance->Calls(), want);

  // Failures: 200 with ok false for the check and the lamp, 500 for install and forget.
  m.maintenance->update_error = base::Error::New("update: the source is down");
  m.maintenance->install_error = base::Error::New("новая версия ещё не скачана");
  // The quotes around G must come back escaped in the JSON error.
  m.maintenance->lamp_error = base::Error::New("ttyUSB0: lamp: writing \"G\": broken");
  // The first port has no detail, so its object must hold the name alone.
  m.maintenance->ports = {{.name = "ttyS0"}, {.name = "ttyUSB0", .detail = "usb-1a86"}};
  // The installation's error does not wrap lane::ErrBusy(), so it takes the 500 path and not the
  // 409 of a busy lane.
  const Case failures[] = {
      {{"POST", "/api/manager/update/check", ""}, 200, "{\"ok\":false,\"error\":\"update: the source is down\"}\n"},
      {{"POST", "/api/manager/update/install", ""}, 500, "{\"error\":\"новая версия ещё не скачана\"}\n"},
      {{"POST", "/api/manager/update/forget", ""}, 500, "{\"error\":\"update: the source is down\"}\n"},
      {{"POST", "/api/manager/lamp/send", R"({"command":"G"})"},
       200,
       "{\"ok\":false,\"error\":\"ttyUSB0: lamp: writing \\\"G\\\": broken\"}\n"},
      {{"POST", "/api/manager/lamp/reset", ""},
       200,
       "{\"ok\":false,\"error\":\"ttyUSB0: lamp: writing \\\"G\\\": broken\"}\n"},
      {{"GET", "/api/manager/lamp/ports", ""},
       200,
       "{\"ports\":[{\"name\":\"ttyS0\"},{\"name\":\"ttyUSB0\",\"detail\":\"usb-1a86\"}]}\n"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.route.path);
    shifttest::Reply reply = m.lane.Do(c.route.method, c.route.path, m.lane.manager_cookie, c.route.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

// Sends bodies that are too long, broken, of the wrong shape or of the wrong type, each expecting
// a 400 with its route's text, and then shows that the longest allowed body does reach the
// operation.
TEST(MaintenanceRoutes, BadBodiesReachNoOperation) {
  MaintenanceLane m;
  // A body of the limit's size decodes; one byte more does not.
  auto padded = [](const std::string& key, size_t size) {
    // Builds a valid object of exactly size bytes; the 2 is the closing quote and brace. For
    // "name" and 1025 the head is 9 bytes, so 1014 letters are added: 9 + 1014 + 2 = 1025.
    std::string head = "{\"" + key + "\":\"";
    return head + std::string(size - head.size() - 2, 'a') + "\"}";
  };
  const std::string name_refused = "{\"error\":\"ожидалось имя терминала\"}\n";
  const std::string command_refused = "{\"error\":\"ожидалась команда\"}\n";
  const std::string state_refused = "{\"error\":\"ожидалось {\\\"state\\\":\\\"...\\\"}\"}\n";
  // The empty body is refused because it is not JSON, unlike a null body. The empty command and {}
  // do decode, and are refused because SendLamp wants a command that is not empty.
  struct Case {
    std::string path;
    std::string body;
    std::string refusal;
  } cases[] = {
      {"/api/manager/terminal/check", padded("name", 1025), name_refused},
      {"/api/manager/terminal/check", "{\"name\":", name_refused},
      {"/api/manager/terminal/check", "", name_refused},
      {"/api/manager/terminal/check", "[\"front\"]", name_refused},
      {"/api/manager/terminal/register", padded("name", 1025), name_refused},
      {"/api/manager/terminal/register", "{\"name\":7}", name_refused},
      {"/api/manager/lamp/send", padded("command", 1025), command_refused},
      {"/api/manager/lamp/send", "{\"command\":\"\"}", command_refused},
      {"/api/manager/lamp/send", "{}", command_refused},
      {"/api/manager/lamp/send", "nonsense", command_refused},
      {"/api/manager/lamp/test", padded("state", 1025), state_refused},
      {"/api/manager/lamp/test", "{\"state\":true}", state_refused},
  };
  for (const Case& c : cases) {
    // Cut to 20 characters to keep the padded bodies out of the trace.
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 20));
    shifttest::Reply reply = m.lane.Post(c.path, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, c.refusal);
  }
  // Has to come before the accepted requests below, which do leave entries in the log.
  EXPECT_TRUE(m.maintenance->Calls().empty());

  // 1024 bytes is the last size accepted, one less than the refused bodies above.
  for (std::string path : {"/api/manager/terminal/check", "/api/manager/terminal/register"}) {
    EXPECT_EQ(m.lane.Post(path, padded("name", 1024)).status, 200) << path;
  }
  EXPECT_EQ(m.lane.Post("/api/manager/lamp/send", padded("command", 1024)).status, 200);
  EXPECT_EQ(m.lane.Post("/api/manager/lamp/test", padded("state", 1024)).status, 200);
  // Two terminal requests, one lamp command and one lamp test.
  EXPECT_EQ(m.maintenance->Calls().size(), 4u);
}

// Follows one lane through an empty basket, a basket with a line and an emptied one, then the
// refusal that comes from the operation itself. The basket is changed through the lane's service,
// the same state the route asks about.
TEST(MaintenanceRoutes, NoInstallationWhileACustomerIsAtTheLane) {
  const std::string busy = "{\"error\":\"касса занята покупателем; попробуйте, когда корзина пуста\"}\n";
  MaintenanceLane m;
  m.lane.OpenShift();
  ASSERT_TRUE(m.lane.service->StartTransaction().has_value());
  // An open basket that is empty is not busy.
  EXPECT_EQ(m.lane.Post("/api/manager/update/install").status, 200);
  // The first line in the basket is what makes the lane busy.
  ASSERT_TRUE(m.lane.service->AddByPLU("101").has_value());
  shifttest::Reply refused = m.lane.Post("/api/manager/update/install");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, busy);
  // Still just the first installation: the 409 was given before the operation was called.
  EXPECT_EQ(m.maintenance->Calls(), std::vector<std::string>{"install m-1"});
  // Every line removed: not busy again.
  const int64_t line = m.lane.service->Snapshot().lines.at(0).id;
  ASSERT_TRUE(m.lane.service->RemoveLine(line, "", "").has_value());
  EXPECT_EQ(m.lane.Post("/api/manager/update/install").status, 200);

  // A customer who started after the route looked: the installation's own refusal is the same.
  m.maintenance->install_error = base::Errorf("update: %w", lane::ErrBusy());
  // The error is wrapped under "update: ", so this passes only if the route looks for ErrBusy
  // through the wrapping and answers with its own busy text, not the error's.
  shifttest::Reply late = m.lane.Post("/api/manager/update/install");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.body, busy);
}

}  // namespace
}  // namespace server
