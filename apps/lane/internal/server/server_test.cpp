// The lane server on loopback sockets, against the real lane service over the lane's fakes and
// the simulated terminal and register.
#include "apps/lane/internal/server/server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>

#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/test_util.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"
#include "core/httpclient/httpclient.h"
#include "core/release/release.h"

namespace server {
namespace {

// A 13-digit code, so Bread() puts a zero in front to get the 14-digit GTIN "04870000000012",
// while scans send the 13 digits as they are.
constexpr char kBread[] = "4870000000012";
constexpr char kBadge[] = "BADGE-7731";

// 2026-03-10 12:00 in Almaty.
base::Time Noon() { return base::Time::FromUnix(1773126000); }

basket::ItemToAdd Bread() {
  return basket::ItemToAdd{.sku = "bread",
                           .gtin = catalog::GTIN(std::string("0") + kBread),
                           .name = "Хлеб",
                           .unit = "796",
                           .qty = money::Qty(1000),
                           .unit_price = money::Amount(25000),
                           .vat_rate = money::VATRate(1600)};
}

// The customer and manager pages sit under vue-assets/ and the attendant page at the root, so the
// short routes must map to different places. The ten bytes of app.css make ranges easy to read:
// the byte at offset 4 is "4".
std::shared_ptr<const ui::FS> Screens() {
  return ui::TableFS({{"vue-assets/index.html", "<customer>"},
                      {"vue-assets/manager.html", "<manager>"},
                      {"vue-assets/customer.js", "customer();"},
                      {"attendant.html", "<attendant>"},
                      {"fonts/golos-400-latin.woff2", "wOF2 golos"},
                      {"app.css", "0123456789"}});
}

// One answer, with the headers the tests check most already copied out. Status stays 0 when no
// answer came, which no expected status in the tables equals. The whole response is kept in raw
// for headers such as content-range.
struct Reply {
  int status = 0;
  std::string body;
  std::string type;
  std::string cache;
  httpclient::Response raw;
};

// The lane service is ready once the fixture is built, but the server exists only after Start(),
// so a test can first change tree_ or attach hooks. The lane begins offline with its shift closed;
// Open() and Sell() take it further.
class ServerTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not the order written here. The clock,
  // store and catalogue must therefore stay declared above service_, and sink_ above log_, because
  // the later ones are built from them.
  ServerTest()
      : clock_(Noon()),
        sink_(std::make_shared<base::MemorySink>()),
        log_(std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink_}, base::Level::kDebug)),
        store_(std::make_shared<lanetest::FakeStore>()),
        catalog_(std::make_shared<lanetest::FakeCatalog>()),
        badges_(std::make_shared<lanetest::FakeBadges>()),
        service_(lane::Service::New(
            "lane-7",
            policy::RuleSet{.version = "rules-1", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18},
            catalog_, simulator::NewTerminal(clock_.Func(), "kaspi"), simulator::NewFiscal(clock_.Func()), store_,
            clock_.Func())),
        client_(httpclient::Client::New()) {
    // The service and the server write to the same logger, so LogLines() shows what either of them
    // logged.
    service_->UseLog(log_);
    // The one fake catalogue answers both scans and the picker and search calls, which is why a
    // test can later take away the browser alone with UseBrowser(nullptr).
    service_->UseBrowser(catalog_);
    service_->UseStaffBarcodes(badges_);
    catalog_->Add({.item = Bread(), .plu = "11", .in_picker = true});
    badges_->Add(kBadge, lane::Staff{.id = "a-1", .name = "Айгерим", .role = "attendant"});
  }

  // Builds the server with what the test set up and starts serving it.
  void Start(std::function<void(Server&)> setup = nullptr) {
    // A second call replaces server_ while an earlier serving_ may still be running on its
    // handler. A test that starts twice must reset serving_ first.
    server_ = Server::New(*service_, tree_, log_);
    // Setup runs before the handler is taken and served, so photo folders and email senders are in
    // place before the first request arrives.
    if (setup) setup(*server_);
    serving_ = std::make_unique<Serving>(server_->Handler());
  }

  // Online with a shift open.
  void Open() {
    service_->SetConnectivity(true, true, "");
    // A failed ASSERT returns from this helper only, not from the test that called it, so the test
    // goes on with a closed shift and later checks fail as well.
    ASSERT_TRUE(service_->OpenShift(base::Context::Background(), "cashier").has_value());
  }

  // A sale paid and registered: its receipt is on the customer screen.
  void Sell() {
    // The order matters: a scan is refused without a transaction, and the receipt appears in the
    // snapshot only after payment. The transaction is left unfinished, because finishing it takes
    // the receipt off the screen.
    Open();
    ASSERT_TRUE(service_->StartTransaction().has_value());
    ASSERT_TRUE(service_->Scan(kBread, "ean13", clock_.Now(), "test").has_value());
    ASSERT_TRUE(service_->Pay(base::Context::Background(), payment::Method::kCard).has_value());
    ASSERT_TRUE(service_->Snapshot().receipt.has_value());
  }

  Reply Do(const std::string& method, const std::string& path, std::string body = {},
           httpclient::Headers headers = {}) {
    httpclient::Request request{
        .method = method, .url = serving_->URL(path), .headers = std::move(headers), .body = std::move(body)};
    base::Result<httpclient::Response> response = client_->Do(base::Context::Background(), request);
    // The message after << is evaluated only when the check fails, so error() is not called on a
    // good result.
    EXPECT_TRUE(response.has_value()) << method << " " << path << ": " << response.error().Message();
    // A transport failure has already been recorded above. Returning an empty reply lets a table
    // test carry on with its remaining rows.
    if (!response) return {};
    return Reply{.status = response->status,
                 .body = response->body,
                 .type = response->Header("content-type"),
                 .cache = response->Header("cache-control"),
                 .raw = *response};
  }
  Reply Get(const std::string& path, httpclient::Headers headers = {}) {
    return Do("GET", path, {}, std::move(headers));
  }
  Reply Post(const std::string& path, std::string body) { return Do("POST", path, std::move(body)); }

  std::vector<std::string> LogLines() const { return sink_->Lines(); }

  // The terminal, the register and the service all read this one clock. It stands at Noon() unless
  // a test moves it, so times in replies can be compared exactly.
  base::SettableClock clock_;
  std::shared_ptr<base::MemorySink> sink_;
  std::shared_ptr<base::Logger> log_;
  std::shared_ptr<lanetest::FakeStore> store_;
  std::shared_ptr<lanetest::FakeCatalog> catalog_;
  std::shared_ptr<lanetest::FakeBadges> badges_;
  std::unique_ptr<lane::Service> service_;
  std::shared_ptr<const ui::FS> tree_ = Screens();
  std::unique_ptr<Server> server_;
  // Declared after server_ and service_, and members are destroyed in reverse, so serving ends
  // before the objects that answer requests go away.
  std::unique_ptr<Serving> serving_;
  std::shared_ptr<httpclient::Client> client_;
};

TEST_F(ServerTest, RouteTableAndCaching) {
  base::TempDir photos("server-photos");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the server has to read it.
  std::ofstream(photos.File("1001.jpg")) << "\xff\xd8\xff jpeg";
  Start([&](Server& s) { s.ServePhotos(photos.Path()); });
  constexpr char kNoStore[] = "no-store";
  // The lifetime is one year in seconds: 365 * 86400 = 31536000. Fonts and photos get it, while
  // pages, /vue-assets/ and the API are no-store.
  constexpr char kImmutable[] = "public, max-age=31536000, immutable";
  // The lane is never opened here, so both health routes expect 503. A known path with the wrong
  // method gets 404, not 405. In "/api/%70icker" the %70 is "p", which shows that the path is
  // decoded before the route is chosen.
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body_start;
    std::string cache;
  } cases[] = {
      {"GET", "/", 200, "<customer>", kNoStore},
      {"GET", "/index.html", 200, "<customer>", kNoStore},
      {"HEAD", "/", 200, "", kNoStore},
      {"GET", "/manager", 200, "<manager>", kNoStore},
      {"GET", "/manager/", 200, "<manager>", kNoStore},
      {"GET", "/manager/x", 404, "404 page not found", kNoStore},
      {"GET", "/attendant", 200, "<attendant>", kNoStore},
      {"GET", "/attendant/", 200, "<attendant>", kNoStore},
      {"GET", "/vue-assets/customer.js", 200, "customer();", kNoStore},
      {"GET", "/vue-assets/", 404, "404 page not found", kNoStore},
      {"GET", "/vue-assets", 404, "404 page not found", kNoStore},
      {"GET", "/fonts/golos-400-latin.woff2", 200, "wOF2", kImmutable},
      {"GET", "/fonts/missing.woff2", 404, "404 page not found", kImmutable},
      {"GET", "/photos/1001.jpg", 200, "\xff\xd8\xff", kImmutable},
      {"HEAD", "/healthz", 503, "", kNoStore},
      {"GET", "/health", 503, "{\"ok\":false", kNoStore},
      {"GET", "/api/scan", 404, "404 page not found", kNoStore},
      {"PUT", "/healthz", 404, "404 page not found", kNoStore},
      {"GET", "/api/session", 401, "{\"error\":\"not_signed_in\"}", kNoStore},
      {"GET", "/api/nothing", 404, "404 page not found", kNoStore},
      {"POST", "/api/scan", 400, "expected {\"code\":\"...\"}", kNoStore},
      {"GET", "/api/%70icker", 200, "[", kNoStore},
  };
  for (const Case& c : cases) {
    Reply reply = Do(c.method, c.path);
    std::string what = c.method + " " + c.path;
    EXPECT_EQ(reply.status, c.status) << what;
    // Only the start is compared, since the health body and the photo are longer than what the
    // table spells out.
    EXPECT_TRUE(reply.body.starts_with(c.body_start)) << what << ": " << reply.body;
    EXPECT_EQ(reply.cache, c.cache) << what;
    // An empty body_start matches any body, so HEAD rows need this separate check that nothing was
    // sent.
    if (c.method == "HEAD") {
      EXPECT_EQ(reply.body, "") << what;
    }
  }
  EXPECT_EQ(Get("/").type, "text/html; charset=utf-8");
  EXPECT_EQ(Get("/vue-assets/customer.js").type, "text/javascript; charset=utf-8");
  EXPECT_EQ(Get("/fonts/golos-400-latin.woff2").type, "font/woff2");
  EXPECT_EQ(Get("/manager/x").type, "text/plain; charset=utf-8");
}

TEST_F(ServerTest, CustomerPageFallsBackAndIsMissing) {
  // Each row is a whole screen tree. The page in vue-assets/ wins over a root index.html, the root
  // one is used when it stands alone, and with neither the answer is 500 rather than 404.
  struct Case {
    std::vector<std::pair<std::string, std::string_view>> files;
    int status;
    std::string body;
    std::string type;
  } cases[] = {
      {{{"index.html", "<old customer>"}}, 200, "<old customer>", "text/html; charset=utf-8"},
      {{{"vue-assets/index.html", "<new>"}, {"index.html", "<old>"}}, 200, "<new>", "text/html; charset=utf-8"},
      {{{"attendant.html", "<attendant>"}}, 500, "customer screen is missing\n", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    // The tree must be swapped before Start(), which hands it to the new server.
    tree_ = ui::TableFS(c.files);
    Start();
    Reply reply = Get("/");
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.type, c.type);
    EXPECT_EQ(reply.cache, "no-store");
    // Stops serving before the next round's Start() replaces the server whose handler is in use.
    serving_.reset();
  }
}

TEST_F(ServerTest, NoPathLeavesItsTreeOrFolder) {
  base::TempDir dir("server-traversal");
  std::filesystem::create_directories(dir.File("photos/sub"));
  // This file lies one level above the served photos folder, so a path that climbs out would reach
  // it and return "secret".
  std::ofstream(dir.File("store.db")) << "secret";
  std::ofstream(dir.File("photos/1001.jpg")) << "jpeg";
  std::ofstream(dir.File("photos/sub/2.jpg")) << "jpeg2";
  // Three links are tried: one to a file outside the folder, one to a photo inside it, and one to
  // the parent directory. The link that stays inside is refused as well, so the rule is about
  // links and not only about where they lead.
  std::filesystem::create_symlink(dir.File("store.db"), dir.File("photos/out.jpg"));
  std::filesystem::create_symlink(dir.File("photos/1001.jpg"), dir.File("photos/in.jpg"));
  std::filesystem::create_directory_symlink(dir.Path(), dir.File("photos/up"));
  Start([&](Server& s) { s.ServePhotos(dir.File("photos")); });
  // The list mixes plain and percent-encoded dots and slashes, links, directories and a zero byte.
  // Paths such as /photos//1001.jpg and /photos/./1001.jpg would name a real photo once tidied,
  // yet they get 404 too: the server does not tidy them or redirect.
  for (std::string path :
       {"/photos/../store.db", "/photos/%2e%2e/store.db", "/photos/%2E%2E/store.db", "/photos/..%2fstore.db",
        "/photos/a%2F..%2F..%2Fstore.db", "/photos/%2e%2e%2fstore.db", "/vue-assets/../../store.db",
        "/vue-assets/%2e%2e/%2e%2e/", "/photos/out.jpg", "/photos/in.jpg", "/photos/up/store.db", "/photos/sub",
        "/photos/sub/", "/photos/", "/photos//1001.jpg", "/photos/./1001.jpg", "/./app.css", "/photos/1001.jpg%00"}) {
    // A raw request, so that no client tidies the path first.
    RawConnection conn(serving_->Port());
    ASSERT_TRUE(conn.Send("GET " + path + " HTTP/1.1\r\nHost: lane\r\n\r\n"));
    std::string reply = conn.ReadReply();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 Not Found\r\n")) << path << ": " << reply;
    // The end of the reply is checked as well, so a refused path gives the same plain text as an
    // unknown one and no file content follows it.
    EXPECT_TRUE(reply.ends_with("\r\n\r\n404 page not found\n")) << path << ": " << reply;
  }
  // The counter-check: ordinary paths in the same folder, one of them in a subfolder, do work, so
  // the refusals above come from the form of the path and not from a folder that is not served.
  EXPECT_EQ(Get("/photos/sub/2.jpg").body, "jpeg2");
  EXPECT_EQ(Get("/photos/1001.jpg").body, "jpeg");
}

TEST_F(ServerTest, RangesAndConditionalRequests) {
  base::TempDir photos("server-ranges");
  std::ofstream(photos.File("1.jpg")) << "0123456789";
  struct utimbuf times {
    .actime = 1773126000, .modtime = 1773126000
  };  // Tue, 10 Mar 2026 07:00:00 GMT
  // Fixes the file's modification time to a whole second. HTTP dates carry no fractions, so the
  // date sent back in a condition can match exactly.
  ASSERT_EQ(::utime(photos.File("1.jpg").c_str(), &times), 0);
  Start([&](Server& s) { s.ServePhotos(photos.Path()); });
  const std::string kModified = "Tue, 10 Mar 2026 07:00:00 GMT";
  EXPECT_EQ(Get("/photos/1.jpg").raw.Header("last-modified"), kModified);
  // Ranges are taken over ten bytes, offsets 0 to 9. "bytes=-2" means the last two, 8-9;
  // "bytes=5-100" is cut to 5-9; "bytes=10-" starts past the end and gets 416. Several ranges at
  // once are answered with the whole file. An empty content_range means that the header must not
  // be there.
  struct Case {
    std::string path;
    httpclient::Headers headers;
    int status;
    std::string body;
    std::string content_range;
  } cases[] = {
      {"/app.css", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {"/app.css", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"/app.css", {{"Range", "bytes=-2"}}, 206, "89", "bytes 8-9/10"},
      {"/app.css", {{"Range", "bytes=5-100"}}, 206, "56789", "bytes 5-9/10"},
      {"/app.css", {{"Range", "bytes=10-"}}, 416, "invalid range: failed to overlap\n", "bytes */10"},
      {"/app.css", {{"Range", "bytes=x-1"}}, 416, "invalid range\n", "bytes */10"},
      {"/app.css", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
      {"/app.css", {{"Range", "items=0-1"}}, 416, "invalid range\n", "bytes */10"},
      {"/photos/1.jpg", {{"Range", "bytes=0-0"}}, 206, "0", "bytes 0-0/10"},
      {"/photos/1.jpg", {{"If-Modified-Since", kModified}}, 304, "", ""},
      {"/photos/1.jpg", {{"If-Modified-Since", "Mon, 09 Mar 2026 07:00:00 GMT"}}, 200, "0123456789", ""},
      {"/photos/1.jpg", {{"If-Modified-Since", "not a date"}}, 200, "0123456789", ""},
      {"/photos/1.jpg",
       {{"If-Unmodified-Since", "Mon, 09 Mar 2026 07:00:00 GMT"}},
       412,
       "412 precondition failed\n",
       ""},
      {"/photos/1.jpg", {{"If-Unmodified-Since", kModified}}, 200, "0123456789", ""},
      {"/photos/1.jpg", {{"If-None-Match", "*"}}, 304, "", ""},
      {"/photos/1.jpg", {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModified}}, 200, "0123456789", ""},
      {"/photos/1.jpg", {{"If-Match", "\"abc\""}}, 412, "412 precondition failed\n", ""},
      {"/photos/1.jpg", {{"Range", "bytes=0-1"}, {"If-Range", kModified}}, 206, "01", "bytes 0-1/10"},
      {"/photos/1.jpg", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 09 Mar 2026 07:00:00 GMT"}}, 200, "0123456789", ""},
      {"/app.css", {{"If-Modified-Since", kModified}}, 200, "0123456789", ""},
  };
  // Conditions have an order of precedence. An If-None-Match that does not match gives 200 even
  // though the date beside it would alone give 304, and an outdated If-Range drops the Range and
  // sends the full file. The app.css row with a date gets 200, as a file from the table tree is
  // not matched by date.
  for (const Case& c : cases) {
    Reply reply = Get(c.path, c.headers);
    // The label uses the first header only, so every row needs at least one, and the two If-Range
    // rows share a label.
    std::string what = c.path + " " + c.headers.front().first + ": " + c.headers.front().second;
    EXPECT_EQ(reply.status, c.status) << what;
    EXPECT_EQ(reply.body, c.body) << what;
    EXPECT_EQ(reply.raw.Header("content-range"), c.content_range) << what;
  }
}

TEST_F(ServerTest, HealthDocument) {
  Start();
  // Before the first check: offline, 503, the zero time.
  Reply offline = Get("/healthz");
  EXPECT_EQ(offline.status, 503);
  EXPECT_EQ(offline.type, "application/json; charset=utf-8");
  // Version and commit are read from the running build, so the expected text holds for whichever
  // build runs the test.
  const release::Build& build = release::ThisBuild();
  // The body is compared as text, which also pins the field order, the spelling of the zero time
  // and the final newline.
  EXPECT_EQ(offline.body, "{\"ok\":false,\"lane\":\"lane-7\",\"version\":\"" + build.version + "\",\"commit\":\"" +
                              build.commit +
                              "\",\"ofdOnline\":false,\"serverOnline\":false,\"canSell\":false,\"canPay\":false,"
                              "\"detail\":\"\",\"checkedAt\":\"0001-01-01T00:00:00Z\",\"shiftOpen\":false,"
                              "\"phase\":\"idle\"}\n");
  // Online with the shift closed: 200, but it cannot sell.
  service_->SetConnectivity(true, true, "");
  Reply online = Get("/health");
  EXPECT_EQ(online.status, 200);
  base::Result<base::json::value> doc = base::ParseJSON(online.body);
  ASSERT_TRUE(doc.has_value());
  // A reference into doc, so doc must stay alive and unchanged while object is in use.
  const base::json::object& object = doc->as_object();
  std::vector<std::string> keys;
  for (const auto& field : object) keys.emplace_back(field.key());
  // Comparing vectors pins the order of the fields as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "lane", "version", "commit", "ofdOnline", "serverOnline", "canSell",
                                            "canPay", "detail", "checkedAt", "shiftOpen", "phase"}));
  EXPECT_EQ(object.at("ok"), true);
  // "ok" follows connectivity alone, while canSell also needs an open shift. That is why a 200
  // here can go with canSell false.
  EXPECT_EQ(object.at("canSell"), false);
  // SetConnectivity stamps the check with the lane's clock, so the zero time seen before the first
  // check is gone.
  EXPECT_EQ(object.at("checkedAt"), base::json::value(Noon().FormatRFC3339Nano()));
  ASSERT_TRUE(service_->OpenShift(base::Context::Background(), "cashier").has_value());
  base::Result<base::json::value> open = base::ParseJSON(Get("/healthz").body);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->as_object().at("canSell"), true);
  EXPECT_EQ(open->as_object().at("shiftOpen"), true);
  // Losing the first of the two connections is enough for 503, even with the second up and the
  // shift open. The text given here comes back as "detail".
  service_->SetConnectivity(false, true, "ofd down");
  Reply down = Get("/healthz");
  EXPECT_EQ(down.status, 503);
  EXPECT_NE(down.body.find("\"detail\":\"ofd down\""), std::string::npos) << down.body;
}

TEST_F(ServerTest, Scan) {
  Start();
  // The text around the code takes 11 bytes, 9 for {"code":" and 2 for the closing quote and
  // brace, so 4085 sevens make exactly 4096.
  const std::string at_limit = R"({"code":")" + std::string(4096 - 11, '7') + R"("})";
  ASSERT_EQ(at_limit.size(), 4096u);
  // One byte more than the limit. It gets the same 400 as malformed JSON, while the 4096-byte body
  // is decoded and reaches the service, which answers 422.
  const std::string over_limit = R"({"code":")" + std::string(4097 - 11, '7') + R"("})";
  struct Case {
    std::string name;
    std::string body;
    int status;
    std::string reply;
  } bad[] = {
      {"not JSON", "code=1", 400, "expected {\"code\":\"...\"}\n"},
      {"empty code", R"({"code":""})", 400, "expected {\"code\":\"...\"}\n"},
      {"no code", R"({"symbology":"ean13"})", 400, "expected {\"code\":\"...\"}\n"},
      {"a list", R"([1])", 400, "expected {\"code\":\"...\"}\n"},
      {"code not text", R"({"code":7})", 400, "expected {\"code\":\"...\"}\n"},
      {"over 4096 bytes", over_limit, 400, "expected {\"code\":\"...\"}\n"},
      {"4096 bytes decode; no transaction", at_limit, 422, "{\"error\":\"lane: no transaction\"}\n"},
      {"no transaction", R"({"code":"4870000000012"})", 422, "{\"error\":\"lane: no transaction\"}\n"},
  };
  // With the lane online and its shift open, the missing transaction is what remains to cause the
  // 422 rows. The loop must therefore run before StartTransaction().
  Open();
  for (const Case& c : bad) {
    Reply reply = Post("/api/scan", c.body);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.reply) << c.name;
  }
  ASSERT_TRUE(service_->StartTransaction().has_value());
  // No symbology: read as "ean13"; unknown keys and letter case of keys do not matter.
  Reply scanned = Post("/api/scan", R"({"CODE":"4870000000012","extra":1})");
  EXPECT_EQ(scanned.status, 200) << scanned.body;
  EXPECT_EQ(scanned.type, "application/json; charset=utf-8");
  // A good scan answers with the whole lane snapshot, in the service's own encoding plus a
  // newline, so the screen needs no second request.
  EXPECT_EQ(scanned.body, lane::EncodeSnapshot(service_->Snapshot()) + "\n");
  EXPECT_EQ(service_->Snapshot().lines.size(), 1u);
}

TEST_F(ServerTest, StaffBadgesOnlyFromTheLanesOwnScanner) {
  Start();
  Open();
  ASSERT_TRUE(service_->StartTransaction().has_value());
  // The handler is called directly because a request over the test's socket always comes from
  // loopback, and a distant peer could not be shown that way.
  std::shared_ptr<Handler> handler = server_->Handler();
  auto scan = [&](std::string code, bool loopback) {
    Request request;
    request.method = "POST";
    request.path = request.target = "/api/scan";
    request.body = R"({"code":")" + code + R"("})";
    // The address and the loopback flag are set together so that the request describes one
    // consistent peer.
    request.remote = loopback ? "127.0.0.1" : "192.168.1.20";
    request.loopback = loopback;
    return handler->Serve(request);
  };
  // The spaces around the badge show that the code is trimmed before it is compared with the staff
  // badges; padding does not get it past the check.
  Response remote = scan(std::string(" ") + kBadge + " ", false);
  EXPECT_EQ(remote.status, 422);
  EXPECT_EQ(remote.body, "{\"error\":\"lane: staff badges are accepted only from the lane's own scanner\"}\n");
  // Goods are still accepted from another machine. The refusal depends on the code being a badge,
  // not on the peer alone.
  EXPECT_EQ(scan(kBread, false).status, 200);
  // From this machine the badge reaches the service (nothing waits for it here).
  Response local = scan(kBadge, true);
  // Same status as the remote refusal, so the body is what tells them apart: this error comes from
  // the service, which the remote badge never reached.
  EXPECT_EQ(local.status, 422);
  EXPECT_EQ(local.body, "{\"error\":\"lane: no age confirmation is waiting\"}\n");
  // Over the socket the peer is loopback.
  EXPECT_EQ(Post("/api/scan", std::string(R"({"code":")") + kBadge + "\"}").body, local.body);
  // The log keeps debug lines too, so the badge number must be absent at every level, for refused
  // and for forwarded scans.
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find(kBadge), std::string::npos) << line;
}

TEST_F(ServerTest, PickerAndSearchAreNeverNull) {
  Start();
  // No match is an empty array and not null, so a screen can loop over the answer without a check.
  EXPECT_EQ(Get("/api/picker?lang=kk").body, "[]\n");
  EXPECT_EQ(Get("/api/search?q=zzz").body, "[]\n");
  // Without q the service is asked with an empty query (the fake then finds every article).
  EXPECT_EQ(Get("/api/search").body,
            base::MustEncodeJSON(base::json::array{products::EntryJSON(service_->SearchProducts("", "ru", 40).at(0))}) +
                "\n");
  products::Entry bread;
  bread.sku = "bread";
  bread.name = "Хлеб";
  bread.price = "250.00";
  bread.unit = "piece";
  bread.plu = "11";
  // The fake picker was empty until now; bread added in the fixture shows up in search but not in
  // the picker's groups.
  catalog_->SetPicker({{.name = "Выпечка", .entries = {bread}}});
  EXPECT_EQ(
      Get("/api/picker?lang=DE").body,
      R"([{"name":"Выпечка","entries":[{"sku":"bread","name":"Хлеб","price":"250.00","unit":"piece","byWeight":false,"plu":"11"}]}])"
      "\n");
  // The query is "Хлеб" in percent-encoded UTF-8, two bytes for each letter, so this covers
  // decoding as well as search.
  Reply search = Get("/api/search?q=%D0%A5%D0%BB%D0%B5%D0%B1&lang=en");
  EXPECT_EQ(search.status, 200);
  base::Result<base::json::value> found = base::ParseJSON(search.body);
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->as_array().size(), 1u) << search.body;
  EXPECT_EQ(found->as_array()[0].as_object().at("sku"), "bread");
  // With no browser attached, both routes still answer with an empty array.
  service_->UseBrowser(nullptr);
  EXPECT_EQ(Get("/api/picker").body, "[]\n");
  EXPECT_EQ(Get("/api/search?q=bread").body, "[]\n");
}

// A sender that records what it was given and answers as told.
struct RecordingSender {
  std::vector<hub::ReceiptEmail> sent;
  base::Status answer;
  EmailSender Func() {
    return [this](const base::Context&, const hub::ReceiptEmail& email) {
      sent.push_back(email);
      return answer;
    };
  }
};

TEST_F(ServerTest, ReceiptEmailChecksInOrder) {
  // Here the text around the address takes 9 bytes, 7 before it and 2 after, so 1016 letters make
  // 1025, one byte over the limit.
  const std::string over = R"({"to":")" + std::string(1025 - 9, 'a') + R"("})";
  ASSERT_EQ(over.size(), 1025u);
  const std::string at = R"({"to":")" + std::string(1024 - 9, 'a') + R"("})";
  // Without a sender.
  Start();
  // The rows follow the order of the checks: an oversized or malformed body gives 400, then a
  // blank or absent address 422, and only then a lane without a sender 501. The 1024-byte body
  // passes the first two and so ends at 501.
  struct Case {
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"not json", 400, R"({"error":"ожидался адрес почты"})"},
      {over, 400, R"({"error":"ожидался адрес почты"})"},
      {R"({"to":7})", 400, R"({"error":"ожидался адрес почты"})"},
      {R"({"to":"  \t "})", 422, R"({"error":"введите адрес почты"})"},
      {R"({})", 422, R"({"error":"введите адрес почты"})"},
      {at, 501, R"({"error":"эта касса не подключена к серверу магазина"})"},
      {R"({"to":"a@b.kz"})", 501, R"({"error":"эта касса не подключена к серверу магазина"})"},
  };
  for (const Case& c : cases) {
    Reply reply = Post("/api/receipt/email", c.body);
    // Labels are cut to 40 characters so that the long bodies do not flood the failure output.
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 40);
    EXPECT_EQ(reply.body, c.reply + "\n") << c.body.substr(0, 40);
  }
}

TEST_F(ServerTest, ReceiptEmailSends) {
  RecordingSender sender;
  Start([&](Server& s) { s.OnEmailReceipt(sender.Func()); });
  // No receipt on the screen yet.
  Reply none = Post("/api/receipt/email", R"({"to":"buyer@example.kz"})");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, R"({"error":"чека на экране больше нет"})"
                       "\n");
  // The receipt is checked before the sender is called, so nothing may have been recorded.
  EXPECT_TRUE(sender.sent.empty());

  Sell();
  // Taken as a copy, because Snapshot() returns a value that is gone at the end of the statement.
  std::string fiscal_id = service_->Snapshot().receipt->fiscal_id;
  // Both failures give 502 but different advice to the customer: a wrapped deadline error is
  // recognised and reported as a late answer. The error texts contain the address on purpose, to
  // give the log check below something to catch.
  struct Case {
    std::string name;
    base::Status answer;
    int status;
    std::string reply;
  } cases[] = {
      {"taken", base::Ok(), 200, R"({"ok":true})"},
      {"deadline", base::Fail(base::Errorf("hub: POST receipt for buyer@example.kz: %w", base::ErrDeadlineExceeded())),
       502, R"({"error":"почта не ответила вовремя — попробуйте ещё раз"})"},
      {"refused", base::Fail(base::Error::New("hub: the shop server refused buyer@example.kz")), 502,
       R"({"error":"не удалось отправить письмо — попробуйте ещё раз или спросите сотрудника"})"},
  };
  for (const Case& c : cases) {
    sender.answer = c.answer;
    // The blanks around the address must be gone by the time the sender sees it.
    Reply reply = Post("/api/receipt/email", R"({"to":"  buyer@example.kz "})");
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.reply + "\n") << c.name;
    // Calling back() on an empty vector is undefined, so the test stops here if the sender was not
    // called. Entries pile up over the rows, and back() is the latest.
    ASSERT_FALSE(sender.sent.empty());
    EXPECT_EQ(sender.sent.back().to, "buyer@example.kz") << c.name;
    EXPECT_EQ(sender.sent.back().receipt.fiscal_id, fiscal_id) << c.name;
  }
  std::vector<std::string> lines = LogLines();
  auto has = [&](std::string_view text) {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  // The log names the receipt by its fiscal id, which lets staff trace a letter without the
  // customer's address.
  EXPECT_TRUE(has("msg=\"a receipt was sent to a customer\" receipt=" + fiscal_id));
  EXPECT_TRUE(has("level=WARN msg=\"a receipt was not sent to a customer\""));
  // Covers the address from the request body and the copies inside the senders' error texts.
  for (const std::string& line : lines) EXPECT_EQ(line.find("buyer@example.kz"), std::string::npos) << line;
  // The customer pressed "finish": the receipt left the screen.
  ASSERT_TRUE(service_->FinishTransaction().has_value());
  // The same request that succeeded above now gets 409, since it depends on the receipt still
  // being on the screen.
  EXPECT_EQ(Post("/api/receipt/email", R"({"to":"buyer@example.kz"})").status, 409);
}

TEST(LangOf, Table) {
  // The match is exact and in lower case, and anything else falls back to "ru". The value is
  // decoded first, so "k%6B" is "kk", but "kk%20" becomes "kk" with a space and falls back. The
  // first of two lang values wins.
  struct Case {
    std::string query;
    std::string lang;
  } cases[] = {
      {"lang=kk", "kk"},     {"lang=ru", "ru"},   {"lang=en", "en"},    {"lang=KK", "ru"},
      {"lang=de", "ru"},     {"lang=", "ru"},     {"", "ru"},           {"lang=en&lang=kk", "en"},
      {"x=1&lang=kk", "kk"}, {"lang=k%6B", "kk"}, {"lang=kk%20", "ru"},
  };
  for (const Case& c : cases) {
    Request request;
    request.query = c.query;
    EXPECT_EQ(LangOf(request), c.lang) << c.query;
  }
}

TEST(SameOrigin, Table) {
  struct Case {
    std::string origin;  // "-": no header
    std::string host;
    bool passes;
  } cases[] = {
      {"-", "127.0.0.1:8080", true},
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"http://LANE.local:8080", "lane.local:8080", true},
      {"https://lane.local:8080/path?q", "lane.local:8080", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://user@lane.local", "lane.local", true},
      {"http://127.0.0.1:8080", "127.0.0.1:9090", false},
      {"http://evil.example", "127.0.0.1:8080", false},
      {"http://127.0.0.1", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"http://[::1", "[::1", false},
      {"http://a b", "a b", false},
      {":8080", ":8080", false},
      {"http://lane\x01", "lane\x01", false},
      {"http://%zz", "%zz", false},
  };
  for (const Case& c : cases) {
    Request request;
    request.headers.Set("Host", c.host);
    // A request without the header is a different case from one with the value "null": the first
    // passes and the second is refused.
    if (c.origin != "-") request.headers.Set("Origin", c.origin);
    EXPECT_EQ(SameOrigin(request), c.passes) << c.origin << " / " << c.host;
  }
}

TEST(Replies, WriterEscapesAndRepairs) {
  Response escaped = Error(422,
                           "<b>&\xff"
                           "ок");
  EXPECT_EQ(escaped.status, 422);
  EXPECT_EQ(escaped.headers.Get("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(escaped.body, "{\"error\":\"\\u003cb\\u003e\\u0026\\ufffdок\"}\n");
  // Keys are ordered by byte value, so the capital "B" comes before "a", and "a" before the longer
  // "ab".
  EXPECT_EQ(JSON(200, SortedObject({{"b", 1}, {"a", 2}, {"B", 3}, {"ab", 4}})).body,
            "{\"B\":3,\"a\":2,\"ab\":4,\"b\":1}\n");
  EXPECT_EQ(OK().body, "{\"ok\":true}\n");
  Response text = Text(501, "not configured");
  // The header was read in lower case above and is read with capitals here, so lookup must ignore
  // letter case.
  EXPECT_EQ(text.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(text.body, "not configured\n");
}

}  // namespace
}  // namespace server
