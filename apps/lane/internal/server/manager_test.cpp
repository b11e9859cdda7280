// The manager routes and the feed endpoint on loopback, staff signed in through the sign-in
// route, over a recording manager console store.
#include "apps/lane/internal/server/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/server/manager_testing.h"
#include "apps/lane/internal/server/sockets_testing.h"
#include "core/base/temp_dir.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/nct/nct.h"
#include "core/payment/halyk/halyktest/halyktest.h"

namespace server {
namespace {

using managertest::Call;
using managertest::FakeAdmin;
using testing::Reply;
using namespace std::chrono_literals;

constexpr std::string_view kJSONType = "application/json; charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";
// Serves both as the token a lane is configured with unless a test says otherwise and as the text
// looked for in the log when the lane is torn down.
constexpr std::string_view kFeedToken = "TOKEN-CANARY-0123456789abcdef";
// Tests put this into request bodies; the lane's destructor then finds it in the log if any part
// of the server wrote a body there.
constexpr std::string_view kBodyCanary = "BODY-CANARY-7f3a";

using Headers = std::vector<std::pair<std::string, std::string>>;

// A lane with its server on loopback, the manager, an attendant and a cleaner able to sign in.
class ManagerLane {
 public:
  // What a test may vary: whether the server gets the manager console store, the feed token it is
  // given, and a national catalogue client. The defaults give a store, the usual token and no
  // client.
  struct Options {
    bool admin = true;
    std::string token = std::string(kFeedToken);
    std::shared_ptr<const nct::Client> nct{};
  };
  ManagerLane() : ManagerLane(Options{}) {}
  // The server gets its store, token and client before it starts serving, and the sign-ins come
  // last because they are real requests to its port. The recording store is made even when the
  // server does not get it, so that a test can still check that it was never called.
  explicit ManagerLane(Options options) : admin(std::make_shared<FakeAdmin>()) {
    server_ = Server::New(*lane.service, nullptr, lane.log);
    server_->UseSessions(lane.sessions);
    if (options.admin) server_->UseAdmin(admin);
    server_->UseImportToken(options.token);
    if (options.nct) server_->UseNCTClient(options.nct);
    serving_ = std::make_unique<Serving>(server_->Handler());
    manager = SignIn("MGRABC", testing::kManagerPIN);
    attendant = SignIn("ATTXYZ", testing::kAttendantPIN);
    cleaner = SignIn("CLNRST", testing::kCleanerPIN);
  }
  // Serving ends before the log is searched. As this runs in the destructor, each test that builds
  // a ManagerLane also checks its log. The name and equals sign of "orvel_session=" take 14
  // characters, so substr(14) leaves the bare session value to look for.
  ~ManagerLane() {
    serving_.reset();
    // Nothing a request brought is ever in the log.
    EXPECT_EQ(testing::LinesHolding(*lane.log_sink, {std::string(kFeedToken), std::string(kBodyCanary),
                                                     manager.substr(14), attendant.substr(14)}),
              std::vector<std::string>{});
  }

  // The cookie header value of a signed-in member.
  std::string SignIn(std::string_view uid, std::string_view pin) {
    Reply reply = testing::Call(Port(), "POST", "/api/login",
                                R"({"uid":")" + std::string(uid) + R"(","pin":")" + std::string(pin) + R"("})");
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns one. A failed sign-in is therefore reported here, and the test goes on.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return "orvel_session=" + testing::SessionCookie(reply);
  }

  Reply Do(std::string_view method, std::string_view path, const std::string& cookie, std::string_view body = {},
           Headers headers = {}) {
    // An empty cookie sends no Cookie header at all, which is how the tests make a request without
    // a session.
    if (!cookie.empty()) headers.push_back({"Cookie", cookie});
    return testing::Call(Port(), method, path, body, std::move(headers));
  }
  Reply AsManager(std::string_view method, std::string_view path, std::string_view body = {}) {
    return Do(method, path, manager, body);
  }
  // Sends no cookie, as the feed endpoint knows no session: what lets it in is in the headers
  // alone. The default body is 29 bytes long, a number the refusal test looks for in the log, so
  // changing one means changing the other.
  Reply Feed(Headers headers, std::string_view body = R"({"mode":"partial","items":[]})") {
    return testing::Call(Port(), "POST", "/api/import/products", body, std::move(headers));
  }
  std::vector<std::string> Lines(std::string_view text) const {
    return testing::LinesHolding(*lane.log_sink, {std::string(text)});
  }
  uint16_t Port() { return serving_->Port(); }

  // Members are destroyed in reverse order, so serving_ goes first, then server_, and the lane
  // last. The server was built on this lane's service and must not outlive it; keep the lane
  // declared above both.
  testing::Lane lane;
  std::shared_ptr<FakeAdmin> admin;
  std::string manager, attendant, cleaner;

 private:
  std::unique_ptr<Server> server_;
  std::unique_ptr<Serving> serving_;
};

struct Route {
  std::string method;
  std::string path;
  std::string body;
};

// The requests the gate test sends for each refusal. They carry what their routes ask for, such as
// a code or an sku, so that the gate is the step expected to refuse. A manager route missing from
// this list is not covered by that test.
const std::vector<Route>& ManagerRoutes() {
  static const std::vector<Route> routes = {
      {"GET", "/api/manager/overview", ""},
      {"GET", "/api/manager/dashboard", ""},
      {"GET", "/api/manager/rules", ""},
      {"GET", "/api/manager/products", ""},
      {"GET", "/api/manager/settings", ""},
      {"GET", "/api/manager/mappings", ""},
      {"PUT", "/api/manager/rules", "{}"},
      {"PUT", "/api/manager/products", "{}"},
      {"PUT", "/api/manager/mapping", "{}"},
      {"PUT", "/api/manager/settings", "{}"},
      {"POST", "/api/manager/nct/lookup", R"({"code":"4870000000001"})"},
      {"POST", "/api/manager/import/sheet", "PK"},
      {"PUT", "/api/manager/photo?sku=1001", "jpeg"},
      {"DELETE", "/api/manager/photo?sku=1001", ""},
      {"GET", "/api/manager/audit", ""},
  };
  return routes;
}

TEST(ManagerRoutes, TheGateRefusesBeforeTheStoreIsAsked) {
  struct Case {
    std::string name;
    bool admin;
    std::string who;  // "", "attendant", "cleaner", "stale"
    int status;
    std::string body;
    std::string_view type;
  };
  // The second case fixes the order of the first two steps: a manager with a live session still
  // gets 501 when there is no store. The cleaner shows that the role must be "manager" itself, not
  // merely something other than attendant.
  const std::vector<Case> cases = {
      {"no manager console store", false, "", 501, "manager screens are not configured\n", kTextType},
      {"no store, even for the manager", false, "manager", 501, "manager screens are not configured\n", kTextType},
      {"no cookie", true, "", 401, "{\"error\":\"not_signed_in\"}\n", kJSONType},
      {"a session that ended", true, "stale", 401, "{\"error\":\"not_signed_in\"}\n", kJSONType},
      {"an attendant", true, "attendant", 403, "{\"error\":\"manager_only\"}\n", kJSONType},
      {"another role", true, "cleaner", 403, "{\"error\":\"manager_only\"}\n", kJSONType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerLane lane({.admin = c.admin});
    lane.admin->SetCentral(true);  // a local route would answer 409 if the gate let it through
    std::string cookie = c.who == "attendant" ? lane.attendant
                         : c.who == "cleaner" ? lane.cleaner
                         : c.who == "manager" ? lane.manager
                                              : "";
    // The cookie comes from a fresh sign-in that is then logged out, so it has the right form and
    // was once good, but no live session stands behind it.
    if (c.who == "stale") {
      cookie = lane.SignIn("MGRABC", testing::kManagerPIN);
      EXPECT_EQ(lane.Do("POST", "/api/logout", cookie).status, 200);
    }
    for (const Route& route : ManagerRoutes()) {
      SCOPED_TRACE(route.method + " " + route.path);
      Reply reply = lane.Do(route.method, route.path, cookie, route.body);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.Header("Content-Type"), c.type);
    }
    // Calls also records the question whether the lane is centrally managed, which Operations
    // leaves out. Comparing Calls therefore shows that not even that was asked before the gate
    // refused.
    EXPECT_EQ(lane.admin->Calls(), std::vector<Call>{});
  }
}

TEST(ManagerRoutes, DocumentsPassThroughUnchanged) {
  ManagerLane lane;
  for (std::string name : {"overview", "dashboard", "rules", "products", "settings", "mappings"}) {
    SCOPED_TRACE(name);
    Reply reply = lane.AsManager("GET", "/api/manager/" + name);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), kJSONType);
    // The recording store names the operation in its document, so the expected text is the route's
    // name with a capital: "overview" gives {"document":"Overview"} and a line end.
    std::string document(1, static_cast<char>(std::toupper(name[0])));
    document += name.substr(1);
    EXPECT_EQ(reply.body, R"({"document":")" + document + "\"}\n");
  }
  // The same order as the requests and one entry for each, so every route asked for its own
  // document once and for no other.
  EXPECT_EQ(lane.admin->Operations(),
            (std::vector<std::string>{"Overview", "Dashboard", "Rules", "Products", "Settings", "Mappings"}));
}

TEST(ManagerRoutes, EditsAnswerWhatTheStoreSays) {
  ManagerLane lane;
  // Pairs each path with the store operation it must reach. The names do not follow one pattern:
  // the mapping route calls SetMapping, the others a Save operation.
  const std::vector<std::pair<std::string, std::string>> edits = {{"/api/manager/rules", "SaveRules"},
                                                                  {"/api/manager/products", "SaveProducts"},
                                                                  {"/api/manager/mapping", "SetMapping"},
                                                                  {"/api/manager/settings", "SaveSettings"}};
  const std::string body = R"({"x":")" + std::string(kBodyCanary) + "\"}";
  for (const auto& [path, operation] : edits) {
    SCOPED_TRACE(path);
    // The lane is shared by all four edits, and each turn ends with an error set; without clearing
    // it the next path's first request would be refused.
    lane.admin->SetError(std::nullopt);
    Reply ok = lane.AsManager("PUT", path, body);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "{\"ok\":true}\n");
    lane.admin->SetError(base::Error::New("admin: a price file with no products would make the lane useless"));
    Reply refused = lane.AsManager("PUT", path, body);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body, "{\"error\":\"admin: a price file with no products would make the lane useless\"}\n");
    std::vector<Call> calls = lane.admin->Calls();
    ASSERT_GE(calls.size(), 2u);
    // The last call is the refused one. Its size equals the body's, so the store was given the
    // whole text and made the refusal itself, and the staff id shows on whose behalf the route
    // called.
    EXPECT_EQ(calls.back(), (Call{.operation = operation, .bytes = body.size(), .staff = "m-1"}));
  }
  // Four paths, each accepted once and refused once, give four lines of either kind.
  EXPECT_EQ(lane.Lines("manager edit applied").size(), 4u);
  std::vector<std::string> refused = lane.Lines("manager edit refused");
  ASSERT_EQ(refused.size(), 4u);
  // The log names the member and the store's error text, while the body stays out of it: the
  // canary sent with every edit is searched for when the lane is torn down.
  EXPECT_NE(refused[0].find("staff=m-1"), std::string::npos) << refused[0];
  EXPECT_NE(refused[0].find("would make the lane useless"), std::string::npos) << refused[0];
}

TEST(ManagerRoutes, ACentrallyManagedLaneRefusesLocalRoutesButTakesSettings) {
  ManagerLane lane;
  lane.admin->SetCentral(true);
  const std::string edit = "касса управляется центральным сервером; измените это в центральной админке";
  const std::string photos = "фотографии управляются центральным сервером";
  // Every one of these bodies and queries would do on a lane that manages itself, so the 409 comes
  // from the central management alone. The text differs by kind of route, since it tells the
  // manager where the change can be made instead.
  const std::vector<std::pair<Route, std::string>> cases = {
      {{"PUT", "/api/manager/rules", "{}"}, edit},
      {{"PUT", "/api/manager/products", "{}"}, edit},
      {{"PUT", "/api/manager/mapping", "{}"}, edit},
      {{"POST", "/api/manager/nct/lookup", R"({"code":"4870000000001"})"},
       "касса управляется центральным сервером; добавьте товар в центральной админке"},
      {{"POST", "/api/manager/import/sheet", "PK"},
       "каталог управляется центральным сервером; загрузите файл в центральной админке"},
      {{"PUT", "/api/manager/photo?sku=1001", "jpeg"}, photos},
      {{"DELETE", "/api/manager/photo?sku=1001", ""}, photos},
  };
  for (const auto& [route, text] : cases) {
    SCOPED_TRACE(route.method + " " + route.path);
    Reply reply = lane.AsManager(route.method, route.path, route.body);
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.body, "{\"error\":\"" + text + "\"}\n");
  }
  // Operations does not list the CentrallyManaged question, so it stays empty although the routes
  // had to ask it to refuse.
  EXPECT_EQ(lane.admin->Operations(), std::vector<std::string>{});
  // Settings are saved while central management is still on; this is the one edit route that does
  // not refuse then.
  EXPECT_EQ(lane.AsManager("PUT", "/api/manager/settings", "{}").status, 200);
  EXPECT_EQ(lane.admin->Operations(), std::vector<std::string>{"SaveSettings"});
  // Documents and the audit list are not local.
  EXPECT_EQ(lane.AsManager("GET", "/api/manager/products").status, 200);
  EXPECT_EQ(lane.AsManager("GET", "/api/manager/audit").status, 200);
}

TEST(ManagerRoutes, TheSettingsReplyShowsANewTokenOnce) {
  ManagerLane lane;
  // The recording store now gives this token with every save until it is set to something else, in
  // success and in refusal alike.
  lane.admin->SetToken("new-token-abcd");
  Reply saved = lane.AsManager("PUT", "/api/manager/settings", "{}");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, "{\"ok\":true,\"importToken\":\"new-token-abcd\"}\n");
  // A later step refused, but the configuration holding the token is stored: the token is
  // in the refusal.
  lane.admin->SetError(base::Error::New("admin: пакет \"BAG\" не найден в прайс-листе"));
  Reply refused = lane.AsManager("PUT", "/api/manager/settings", "{}");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body,
            "{\"error\":\"admin: пакет \\\"BAG\\\" не найден в прайс-листе\",\"importToken\":\"new-token-abcd\"}\n");
  // The error set above still stands, so this reply is a refusal without a token: the importToken
  // field is then left out altogether rather than sent empty.
  lane.admin->SetToken("");
  EXPECT_EQ(lane.AsManager("PUT", "/api/manager/settings", "{}").body,
            "{\"error\":\"admin: пакет \\\"BAG\\\" не найден в прайс-листе\"}\n");
  // The replies are the only place where the token may appear; the destructor looks for the
  // configured feed token but not for this one, so it is checked here.
  EXPECT_EQ(lane.Lines("new-token-abcd"), std::vector<std::string>{});
}

// A body of n bytes of JSON white space after a small object (an edit), or of filler.
std::string Filler(size_t n) { return std::string(n, ' '); }

TEST(ManagerRoutes, BodyLimits) {
  ManagerLane lane;
  struct Case {
    std::string name;
    Route route;
    size_t n;
    int status;
    std::string reply;  // empty: not compared
    Call call;          // operation empty: the store is not called
  };
  // The sheet size is the largest workbook taken, not the body limit, which is one byte higher so
  // that a workbook one byte too long can be recognised and answered with 413. The other three are
  // the body limits themselves.
  const size_t edit = kEditBodyLimit, sheet = kSheetBytes, photo = kPhotoBodyLimit, feed = kFeedBodyLimit;
  // Each limit is tried at its exact size and one byte over. For an edit or a feed over the limit
  // the store is still called, but with 0 bytes; the 200 there only says that the recording store
  // accepts whatever it gets. A workbook or photograph over the limit is answered without a store
  // operation.
  const std::vector<Case> cases = {
      {"an edit of 4 MiB is read whole",
       {"PUT", "/api/manager/rules", ""},
       edit,
       200,
       "",
       {.operation = "SaveRules", .bytes = edit, .staff = "m-1"}},
      {"one byte more reaches the store cut",
       {"PUT", "/api/manager/rules", ""},
       edit + 1,
       200,
       "",
       {.operation = "SaveRules", .bytes = 0, .staff = "m-1"}},
      {"a workbook of 32 MiB is taken",
       {"POST", "/api/manager/import/sheet", ""},
       sheet,
       200,
       "",
       {.operation = "ImportSheet", .bytes = sheet, .staff = "m-1"}},
      {"one byte more is too large",
       {"POST", "/api/manager/import/sheet", ""},
       sheet + 1,
       413,
       "{\"error\":\"файл слишком большой\"}\n",
       {}},
      {"two bytes more too",
       {"POST", "/api/manager/import/sheet", ""},
       sheet + 2,
       413,
       "{\"error\":\"файл слишком большой\"}\n",
       {}},
      {"a photo of 12 MiB and a byte reaches the photo store",
       {"PUT", "/api/manager/photo?sku=1001", ""},
       photo,
       200,
       "",
       {.operation = "SavePhoto", .sku = "1001", .bytes = photo, .staff = "m-1"}},
      {"one byte more is the photo store's refusal",
       {"PUT", "/api/manager/photo?sku=1001", ""},
       photo + 1,
       422,
       "{\"error\":\"photos: the image is larger than 12 MB\"}\n",
       {}},
      {"a feed of 64 MiB is read whole",
       {"POST", "/api/import/products", ""},
       feed,
       200,
       "",
       {.operation = "Import", .bytes = feed}},
      {"one byte more arrives cut",
       {"POST", "/api/import/products", ""},
       feed + 1,
       200,
       "",
       {.operation = "Import", .bytes = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One lane serves every case, so the record grows. A case that must not reach the store
    // compares the number of operations before and after instead of expecting none at all.
    size_t before = lane.admin->Operations().size();
    Headers headers;
    // The feed is let in by its key, not by the manager's cookie, which is sent here too but does
    // not count for that route.
    if (c.route.path == "/api/import/products") headers.push_back({"X-Api-Key", std::string(kFeedToken)});
    Reply reply = lane.Do(c.route.method, c.route.path, lane.manager, Filler(c.n), headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply);
    }
    std::vector<Call> calls;
    // The CentrallyManaged question is kept among the calls. As the last entry is the one
    // compared, a route that asked it after the operation, instead of before, would fail here.
    for (const Call& call : lane.admin->Calls()) {
      if (call.operation != "CentrallyManaged" && call.operation != "Import" && call.operation != "ImportSheet" &&
          call.operation != "SaveRules" && call.operation != "SavePhoto")
        continue;
      calls.push_back(call);
    }
    // An empty operation in the case means a refusal by the route itself; otherwise the newest
    // call must match in operation, size, sku and staff.
    if (c.call.operation.empty()) {
      EXPECT_EQ(lane.admin->Operations().size(), before);
    } else {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), c.call);
    }
  }
}

TEST(ManagerRoutes, SheetImport) {
  ManagerLane lane;
  struct Case {
    std::string query;
    bool dry;
  };
  // Only the value "1" makes a dry run; "true", "01" and an empty value are real imports that
  // change the catalogue. When the name is repeated the first value counts: "?dry=1&dry=0" is dry
  // and "?dry=0&dry=1" is not.
  for (const Case& c : std::vector<Case>{{"?dry=1", true},
                                         {"", false},
                                         {"?dry=true", false},
                                         {"?dry=01", false},
                                         {"?dry=", false},
                                         {"?dry=1&dry=0", true},
                                         {"?dry=0&dry=1", false}}) {
    SCOPED_TRACE(c.query);
    Reply reply = lane.AsManager("POST", "/api/manager/import/sheet" + c.query, "PK-workbook");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.dry ? "{\"dry\":true}\n" : "{\"dry\":false}\n");
    // "PK-workbook" is 11 bytes, and all of them reach the store with the dry flag as the route
    // read it.
    EXPECT_EQ(lane.admin->Calls().back(),
              (Call{.operation = "ImportSheet", .bytes = 11, .dry = c.dry, .staff = "m-1"}));
  }
  // Only real runs are logged as applied.
  std::vector<std::string> applied = lane.Lines("sheet import applied");
  // Of the seven requests above two were dry, "?dry=1" and "?dry=1&dry=0", which leaves five
  // lines.
  ASSERT_EQ(applied.size(), 5u);
  EXPECT_NE(applied[0].find("staff=m-1 bytes=11"), std::string::npos) << applied[0];

  lane.admin->SetError(base::Error::New("sheetimport: лист «Прайс»: ни одной строки с товаром не найдено"));
  Reply refused = lane.AsManager("POST", "/api/manager/import/sheet?dry=1", "PK");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, "{\"error\":\"sheetimport: лист «Прайс»: ни одной строки с товаром не найдено\"}\n");
  // Unlike a dry run that succeeds, which leaves no "applied" line, a refused one is logged, with
  // dry=true to tell it from a refused real import.
  std::vector<std::string> lines = lane.Lines("sheet import refused");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("staff=m-1 dry=true"), std::string::npos) << lines[0];
}

// A manager who closes the console mid-import ends the import's context (its downloads) at once.
TEST(ManagerRoutes, AnImportEndsWhenTheManagerGoesAway) {
  ManagerLane lane;
  std::promise<bool> ended;
  std::atomic<bool> entered{false};
  // The hook holds the import open until its context ends. WaitFor gives up after 10 seconds, so a
  // context that never ends makes the test fail instead of hanging it.
  lane.admin->OnSheet([&](const base::Context& ctx) {
    entered = true;
    ended.set_value(ctx.WaitFor(10s));
  });
  {
    // A raw connection, because the test must drop it while the request is still unanswered;
    // leaving the block closes it. The Content-Length of 2 matches the "PK" sent, so the body is
    // complete and the import can start.
    RawConnection connection(lane.Port());
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send("POST /api/manager/import/sheet HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                                lane.manager + "\r\nContent-Length: 2\r\n\r\nPK"));
    while (!entered) std::this_thread::sleep_for(1ms);
  }  // closed
  // The clock starts once the connection is closed, so it measures only how long the import took
  // to notice.
  auto took = std::chrono::steady_clock::now();
  std::future<bool> result = ended.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get()) << "the import's context did not end";
  // Well under the hook's own 10 seconds, so an import that merely ran out of time cannot pass for
  // one that was ended by the closed connection.
  EXPECT_LT(std::chrono::steady_clock::now() - took, 5s);
}

TEST(ManagerRoutes, Photographs) {
  ManagerLane lane;
  // The name is given twice and the first value is used: the reply, the log line and the store all
  // speak of 1001, never of 2.
  Reply saved = lane.AsManager("PUT", "/api/manager/photo?sku=1001&sku=2", "jpeg-bytes");
  EXPECT_EQ(saved.status, 200);
  // The reply carries the photograph's address as the store gives it, with its version, so the
  // console can show the new picture.
  EXPECT_EQ(saved.body, "{\"photo\":\"/photos/1001.jpg?v=1\"}\n");
  std::vector<std::string> updated = lane.Lines("photo updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_NE(updated[0].find("sku=1001 staff=m-1 bytes=10"), std::string::npos) << updated[0];
  EXPECT_EQ(lane.AsManager("DELETE", "/api/manager/photo?sku=1001").body, "{\"ok\":true}\n");

  lane.admin->SetError(base::Error::New("admin: no article \"9\" in the price file"));
  // No sku in the query. The route does not refuse this itself: it hands the store an empty sku,
  // and the manager sees the store's error. The article in that text is simply what the test set.
  Reply refused = lane.AsManager("PUT", "/api/manager/photo", "jpeg-bytes");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, "{\"error\":\"admin: no article \\\"9\\\" in the price file\"}\n");
  EXPECT_EQ(lane.Lines("photo upload refused").size(), 1u);
  EXPECT_EQ(lane.AsManager("DELETE", "/api/manager/photo?sku=9").status, 422);
  std::vector<Call> calls = lane.admin->Calls();
  ASSERT_GE(calls.size(), 2u);
  // The record ends with SavePhoto, CentrallyManaged, DeletePhoto: the delete route asks about
  // central management before it deletes. That puts the upload third from the end, not second.
  EXPECT_EQ(calls[calls.size() - 3], (Call{.operation = "SavePhoto", .sku = "", .bytes = 10, .staff = "m-1"}));
  EXPECT_EQ(calls.back(), (Call{.operation = "DeletePhoto", .sku = "9", .staff = "m-1"}));
}

TEST(ManagerRoutes, AuditCount) {
  ManagerLane lane;
  // The recording store answers with the count it was asked for, so the reply shows the number the
  // route chose. A count over the most is not lowered to it: 500 is used, but 501 falls back to
  // 100. The number of twenty digits does not fit in 64 bits and must fall back too. Of two limits
  // the first is taken.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 100},
      {"?limit=", 100},
      {"?limit=0", 100},
      {"?limit=-1", 100},
      {"?limit=1", 1},
      {"?limit=500", 500},
      {"?limit=501", 100},
      {"?limit=x", 100},
      {"?limit=+5", 100},
      {"?limit=5", 5},
      {"?limit=%205", 100},
      {"?limit=0005", 100},
      {"?limit=99999999999999999999", 100},
      {"?limit=42&limit=7", 42},
  };
  for (const auto& [query, n] : cases) {
    SCOPED_TRACE(query);
    Reply reply = lane.AsManager("GET", "/api/manager/audit" + query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "[" + std::to_string(n) + "]\n");
  }
}

// The feed endpoint: the token before anything else, then the lane's state, then the body.
TEST(FeedEndpoint, TokenAndState) {
  const std::string token(kFeedToken);
  struct Case {
    std::string name;
    ManagerLane::Options options;
    bool central;
    Headers headers;
    int status;
    std::string reply;
  };
  const std::string bad = "{\"error\":\"bad_token\"}\n";
  const std::string central = "{\"error\":\"выгрузка принимается центральным сервером, а не отдельной кассой\"}\n";
  const std::string applied = "{\"mode\":\"partial\",\"items\":0}\n";
  // An Authorization header, when there is one, decides alone: a wrong value there is refused even
  // beside a right X-Api-Key. "Bearer " is taken off only when written exactly so; with any other
  // scheme the whole value is compared and so cannot match. In the "no token" case the empty key
  // would compare equal to the empty configured token, so the 501 has to come before the
  // comparison.
  const std::vector<Case> cases = {
      {"no store", {.admin = false}, false, {{"X-Api-Key", token}}, 501, "the import endpoint is not configured\n"},
      {"no token", {.token = ""}, false, {{"X-Api-Key", ""}}, 501, "the import endpoint is not configured\n"},
      {"a bearer token", {}, false, {{"Authorization", "Bearer " + token}}, 200, applied},
      {"X-Api-Key alone", {}, false, {{"X-Api-Key", token}}, 200, applied},
      {"the token without a scheme", {}, false, {{"Authorization", token}}, 200, applied},
      {"another scheme is compared whole",
       {},
       false,
       {{"Authorization", "Basic " + token}, {"X-Api-Key", token}},
       401,
       bad},
      {"the scheme in another case", {}, false, {{"Authorization", "bearer " + token}}, 401, bad},
      {"a wrong bearer token beside a right key",
       {},
       false,
       {{"Authorization", "Bearer wrong"}, {"X-Api-Key", token}},
       401,
       bad},
      // A header value loses its trailing blank on the way in: "Bearer" is then compared whole.
      {"\"Bearer \" alone is not empty", {}, false, {{"Authorization", "Bearer "}, {"X-Api-Key", token}}, 401, bad},
      {"a prefix of the token", {}, false, {{"X-Api-Key", token.substr(0, token.size() - 1)}}, 401, bad},
      {"the token and more", {}, false, {{"X-Api-Key", token + "x"}}, 401, bad},
      {"no token at all", {}, false, {}, 401, bad},
      {"right token, centrally managed", {}, true, {{"X-Api-Key", token}}, 409, central},
      {"wrong token, centrally managed", {}, true, {{"X-Api-Key", "wrong"}}, 401, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new lane for each case, so its calls and log lines can be counted from nothing.
    ManagerLane lane(c.options);
    lane.admin->SetCentral(c.central);
    // The body carries the canary whether or not the token is right, so the destructor also checks
    // that a refused feed leaves nothing of its body in the log.
    Reply reply =
        lane.Feed(c.headers, R"({"mode":"partial","source":")" + std::string(kBodyCanary) + R"(","items":[]})");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    bool imported = c.status == 200;
    // Only a 200 may leave an Import behind. For the 409 cases this shows that the feed was
    // refused before the store was given its bytes.
    EXPECT_EQ(lane.admin->Operations(), imported ? std::vector<std::string>{"Import"} : std::vector<std::string>{});
    if (c.status == 401) {
      // Refused before the lane was asked anything.
      EXPECT_EQ(lane.admin->Calls(), std::vector<Call>{});
      std::vector<std::string> lines = lane.Lines("import refused: bad token");
      ASSERT_EQ(lines.size(), 1u);
      // A bad token is logged as a warning with the caller's address, but not with the token that
      // was presented.
      EXPECT_NE(lines[0].find("WARN"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("addr=127.0.0.1"), std::string::npos) << lines[0];
    }
    if (imported) {
      std::vector<std::string> lines = lane.Lines("import applied");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("addr=127.0.0.1 bytes="), std::string::npos) << lines[0];
    }
  }
}

TEST(FeedEndpoint, ARefusalIsPassedThrough) {
  ManagerLane lane;
  // The store's guard against a feed that would empty the catalogue. The sender needs the whole
  // text, since it names the field that confirms the feed, so the reply must carry it unshortened.
  const std::string guard =
      "store: this full feed lists 1 articles against 10 in the catalogue and would delist 9 of them; send "
      "confirmTruncation to apply it";
  lane.admin->SetError(base::Error::New(guard));
  Reply reply = lane.Feed({{"X-Api-Key", std::string(kFeedToken)}});
  EXPECT_EQ(reply.status, 422);
  EXPECT_EQ(reply.body, "{\"error\":\"" + guard + "\"}\n");
  std::vector<std::string> lines = lane.Lines("import refused");
  ASSERT_EQ(lines.size(), 1u);
  // The 29 bytes are the length of Feed's default body; the log gives the size and the error, not
  // the content.
  EXPECT_NE(lines[0].find("addr=127.0.0.1 bytes=29 err="), std::string::npos) << lines[0];
}

// A view of a text that counts the bytes read from it.
struct CountingBytes {
  std::string_view text;
  // Held through a pointer because the comparison takes its arguments by const reference:
  // operator[] is const and could not change a plain counter. Copies of the view share one count.
  std::shared_ptr<size_t> reads = std::make_shared<size_t>(0);
  size_t size() const { return text.size(); }
  char operator[](size_t i) const {
    ++*reads;
    return text[i];
  }
};

TEST(FeedEndpoint, TheTokenComparisonReadsEveryByte) {
  // Exactly 32 characters, so index 16 below is a middle byte and index 31 the last.
  const std::string token = "abcdefghijklmnopqrstuvwxyz012345";
  struct Case {
    std::string name;
    std::string presented;
    bool equal;
  };
  std::string first = token, middle = token, last = token;
  first[0] = 'X';
  middle[16] = 'X';
  last[31] = 'X';
  const std::vector<Case> cases = {
      {"equal", token, true},
      {"the first byte differs", first, false},
      {"a middle byte differs", middle, false},
      {"the last byte differs", last, false},
      {"shorter", token.substr(0, 5), false},
      {"longer", token + "!", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh counters for each case. With equal lengths each side is read 32 times; with another
    // length expected is compared with itself, 64 reads there and none of presented. The sum is 64
    // either way, which is why the sum is checked and not each side.
    CountingBytes presented{c.presented}, expected{token};
    EXPECT_EQ(ConstantTimeEqual(presented, expected), c.equal);
    // Every byte of the configured token is examined, and as many on the other side.
    EXPECT_EQ(*expected.reads + *presented.reads, 2 * token.size());
    // The same answers with std::string_view, the type the lane itself compares.
    EXPECT_EQ(ConstantTimeEqual(std::string_view(c.presented), std::string_view(token)), c.equal);
  }
}

// The national catalogue over HTTPS on loopback, answering the search with what the test says.
class FakeCatalogue {
 public:
  // Makes a certificate authority and a server certificate in the temporary directory, then serves
  // over TLS with them. The test cannot go on without them, and a constructor has no result to
  // report that, hence the abort.
  FakeCatalogue() {
    auto pki = halyktest::MakePKI(dir_.Path());
    if (!pki) std::abort();
    ca_file_ = pki->ca_cert;
    server_ = httptest::Server::StartTLS(
        [this](const httptest::Request&, const base::Context&) {
          // The handler runs while the test may be setting the next answer, so both sides take the
          // lock around reply_.
          std::lock_guard lock(mu_);
          return reply_;
        },
        pki->server_cert, pki->server_key);
  }
  void Answer(httptest::Reply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  // A real catalogue client, pointed at the loopback server and told to trust the authority made
  // above; without ca_file its TLS handshake would not accept the server's certificate.
  std::shared_ptr<const nct::Client> Client() const {
    nct::Client::Options options;
    options.endpoint = server_->URL() + "/api/core/products/search/?limit=48&offset=0";
    options.ca_file = ca_file_;
    return std::make_shared<const nct::Client>(options);
  }
  std::vector<httptest::Request> Requests() const { return server_->Requests(); }

 private:
  base::TempDir dir_{"manager-nct"};
  std::string ca_file_;
  std::mutex mu_;
  httptest::Reply reply_ = httptest::Answer(404, "");
  // Declared last and so destroyed first: the handler uses the lock and the answer, and the
  // certificate files lie in dir_, so those must outlast the server.
  std::unique_ptr<httptest::Server> server_;
};

TEST(ManagerRoutes, NationalCatalogueLookUp) {
  FakeCatalogue catalogue;
  ManagerLane lane({.nct = catalogue.Client()});
  // The gtin is the 13-digit code with a zero in front, 14 digits in all. The look-up must still
  // report it as found under the code as it was typed.
  const std::string found =
      R"({"count":1,"result":[{"id":7,"name":"Молоко 2,5%","gtin":"04870000000012","ntin_code":"N1",)"
      R"("category":{"id":3,"name":"Молочные продукты"},"images":[]}]})";
  struct Case {
    std::string name;
    std::string body;
    httptest::Reply answer;
    int status;
    std::string reply;  // empty: not compared
  };
  const std::string unread = "{\"error\":\"не удалось прочитать штрихкод\"}\n";
  const std::string code = R"({"code":"4870000000012"})";
  const std::string digits = "{\"error\":\"введите 8–14 цифр штрихкода\"}\n";
  // The sizes sit on both sides of each limit: 7 and 15 digits around the allowed 8 to 14, 4096
  // and 4097 bytes around the body limit. Blanks after the object are valid JSON, so length alone
  // makes the longer body unreadable, and it gets 400, not 413. In the last case the raw string's
  // \t is a JSON escape for a tab, which is trimmed with the blanks, and the unknown field is
  // ignored.
  const std::vector<Case> cases = {
      {"not JSON", "4870000000012", httptest::JSON(found), 400, unread},
      {"a code that is not text", R"({"code":4870000000012})", httptest::JSON(found), 400, unread},
      {"a body over 4096 bytes", code + Filler(4097 - code.size()), httptest::JSON(found), 400, unread},
      {"a body of 4096 bytes", code + Filler(4096 - code.size()), httptest::JSON(found), 200, ""},
      {"7 digits", R"({"code":"4870000"})", httptest::JSON(found), 422, digits},
      {"15 digits", R"({"code":"487000000001234"})", httptest::JSON(found), 422, digits},
      {"a letter", R"({"code":"487000000001A"})", httptest::JSON(found), 422, digits},
      {"the catalogue fails", R"({"code":"4870000000012"})", httptest::Answer(503, "down"), 502,
       "{\"error\":\"НКТ ответил 503 Service Unavailable\"}\n"},
      {"found, the code trimmed", R"({"code":"  4870000000012\t","extra":1})", httptest::JSON(found), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    catalogue.Answer(c.answer);
    Reply reply = lane.AsManager("POST", "/api/manager/nct/lookup", c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.Header("Content-Type"), kJSONType);
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply);
    }
    // Both ends are checked: the reply gives the trimmed code back, and the catalogue was asked
    // for that same trimmed code.
    if (c.status == 200) {
      EXPECT_NE(reply.body.find(R"("found":true,"code":"4870000000012")"), std::string::npos) << reply.body;
      EXPECT_NE(catalogue.Requests().back().body.find(R"("q":"4870000000012")"), std::string::npos);
    }
  }
  std::vector<std::string> failed = lane.Lines("standalone NCT lookup failed");
  // Only the catalogue's own failure is logged this way; bodies and codes the route refuses leave
  // no such line.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("code=4870000000012 err="), std::string::npos) << failed[0];
  // The three are the body of 4096 bytes, the 503 and the trimmed code.
  EXPECT_EQ(catalogue.Requests().size(), 3u);  // nothing sent for a refused code
  lane.admin->SetCentral(true);
  EXPECT_EQ(lane.AsManager("POST", "/api/manager/nct/lookup", R"({"code":"4870000000012"})").status, 409);
  // The count has not moved: a centrally managed lane refuses before the catalogue is asked, even
  // for a good code.
  EXPECT_EQ(catalogue.Requests().size(), 3u);
}

}  // namespace
}  // namespace server
