/*
 * Runs the shop server client against a scripted HTTP server and checks both sides of the
 * exchange: what the caller gets back and what went over the wire. A test scripts routes on a
 * FakeShop, makes a client for its address through Connect, calls operations, then reads the
 * requests the fake recorded. Routes may be rescripted while a client is in use, and a route
 * without a script answers 404. The address, plain-http warning and redirect rules are checked
 * directly on the client's static functions, with no fake server.
 */
#include "core/hub/client.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/hub/hubtest/fake_shop.h"

namespace hub {
namespace {

using hubtest::FakeShop;

// The slash added to the address makes these tests depend on New trimming it: left in place, the
// recorded targets would start with "//api". When New fails, the expectation is recorded and null
// is returned, so a caller has to check the pointer if it wants to stop there.
std::shared_ptr<Client> Connect(const FakeShop& shop, std::string token = "secret-token", Client::Limits limits = {}) {
  auto client = Client::New(shop.URL() + "/", std::move(token), "lane-7", nullptr, limits);
  EXPECT_TRUE(client.has_value());
  return client.value_or(nullptr);
}

// A Status is true on success, so the error is read only when there is one.
std::string Text(const base::Status& s) { return s ? std::string("ok") : s.error().Message(); }

TEST(ClientNew, Addresses) {
  struct Case {
    std::string address;
    std::string base;  // empty: no client
    bool error;
  };
  // Three outcomes are covered: a client, a null client without error for a blank address, and an
  // error. The scheme is accepted in any letter case yet kept as typed in Base().
  const Case cases[] = {
      {"http://shop.local:8080/", "http://shop.local:8080", false},
      {"  https://shop.local  ", "https://shop.local", false},
      {"HTTP://shop.local:1", "HTTP://shop.local:1", false},
      {"", "", false},
      {"   ", "", false},
      {"shop.local:8080", "", true},
      {"ftp://shop.local", "", true},
      {"http:// ", "", true},
  };
  for (const Case& c : cases) {
    auto made = Client::New(c.address, "t", "lane-1");
    if (c.error) {
      ASSERT_FALSE(made.has_value()) << c.address;
      EXPECT_EQ(made.error().Message(), base::Sprintf("hub: %q is not a server address; expected http://host:port",
                                                      std::string(base::TrimSpace(c.address))));
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so made.error() is not touched
    // on a success.
    ASSERT_TRUE(made.has_value()) << c.address << ": " << made.error().Message();
    if (c.base.empty()) {
      EXPECT_EQ(*made, nullptr) << c.address;
    } else {
      ASSERT_NE(*made, nullptr);
      EXPECT_EQ((*made)->Base(), c.base);
    }
  }
}

// Neither a loopback address nor https may log anything, so the sink has to be still empty before
// the third address adds its one line. That line names the address but must not contain the token.
TEST(ClientNew, WarnsOncePlainHTTPOffThisMachine) {
  auto sink = std::make_shared<base::MemorySink>();
  base::Logger log({sink});
  ASSERT_TRUE(Client::New("http://127.0.0.1:9", "tok-abc", "l", &log).has_value());
  ASSERT_TRUE(Client::New("https://shop.example", "tok-abc", "l", &log).has_value());
  EXPECT_TRUE(sink->Lines().empty());
  ASSERT_TRUE(Client::New("http://shop.example:8080", "tok-abc", "l", &log).has_value());
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("the shop server is reached over plain http"), std::string::npos);
  EXPECT_NE(sink->Lines()[0].find("http://shop.example:8080"), std::string::npos);
  EXPECT_EQ(sink->Lines()[0].find("tok-abc"), std::string::npos);
}

// Every operation's request as the shop server sees it.
TEST(Client, Requests) {
  // Routes are keyed by the path in its encoded form without the query, so an operation that
  // encodes an id differently misses its route and gets a 404.
  FakeShop shop;
  shop.Route("GET /api/v1/health", httptest::JSON(R"({"ok":true,"store":"S","articles":3})"));
  shop.Route("GET /api/v1/config", httptest::JSON(R"({"revision":"r2"})"));
  shop.Route("PUT /api/v1/config", httptest::JSON(R"({})"));
  // The upper-case "ACTION" key is deliberate: it reaches the action field only if keys are
  // matched without regard to letter case. The item route does the same with "SKU" and "Name".
  shop.Route("GET /api/v1/decisions", httptest::JSON(R"({"decisions":[{"id":"d1","ACTION":"approve"}]})"));
  shop.Route("POST /api/v1/decisions/a%2Fb%20c/ack", httptest::JSON("{}"));
  shop.Route("GET /api/v1/commands", httptest::JSON(R"({"commands":[{"id":"c1","lines":[1,2]}]})"));
  shop.Route("PUT /api/v1/commands/c%2F1", httptest::Answer(204, ""));
  // The body is empty but the status is not 204, the one success status that skips decoding.
  // RecordSale therefore succeeds only as long as it asks for no decoding of the answer.
  shop.Route("POST /api/v1/sales", httptest::Answer(201, ""));
  shop.Route("GET /api/v1/sales/F%2F1", httptest::JSON(R"({"fiscalId":"F/1","total":500})"));
  shop.Route("GET /api/v1/sales", httptest::JSON(R"({"sales":[{"fiscalId":"A"},{"fiscalId":"B"}]})"));
  shop.Route("POST /api/v1/refunds", httptest::JSON("{}"));
  shop.Route("PUT /api/v1/refunds/r%2F1", httptest::JSON("{}"));
  shop.Route("GET /api/v1/totals", httptest::JSON(R"({"sales":2})"));
  shop.Route("GET /api/v1/update", httptest::JSON(R"({"version":"1.2.0","approved":true})"));
  shop.Route("GET /api/v1/update/file", httptest::Answer(200, "FILE"));
  shop.Route("GET /api/v1/catalog/item", httptest::JSON(R"({"found":true,"item":{"SKU":"milk","Name":"Milk"}})"));
  shop.Route("GET /api/v1/catalog/name", httptest::JSON(R"({"found":true,"name":"Сүт"})"));
  shop.Route("GET /api/v1/catalog/templates",
             httptest::JSON(R"([{"name":"w","pattern":"20IIIIIVVVVVC","value":"weight-grams"}])"));
  shop.Route("GET /api/v1/catalog/picker",
             httptest::JSON(R"([{"name":"Fruit","entries":[{"sku":"apple","name":"Apple","photo":"/p.jpg"}]}])"));
  shop.Route("GET /api/v1/catalog/find", httptest::JSON(R"([{"sku":"apple","name":"Apple"}])"));
  shop.Route("POST /api/v1/receipts/email", httptest::JSON(R"({"ok":true})"));
  auto client = Connect(shop);
  ASSERT_NE(client, nullptr);
  const base::Context ctx = base::Context::Background();

  auto [health, ping] = client->Ping(ctx);
  EXPECT_TRUE(ping);
  EXPECT_EQ(health.store, "S");
  EXPECT_EQ(health.articles, 3);
  // The blank in "rev 1" shows query encoding, "rev+1", whereas the blank in the decision id "a/b
  // c" becomes "%20" because it is part of the path.
  auto config = client->Config(ctx, "rev 1");
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(config->doc.has_value());
  EXPECT_EQ(config->doc->revision, "r2");
  EXPECT_TRUE(client->PutConfig(SharedConfig{}));
  auto decisions = client->Decisions(ctx);
  ASSERT_TRUE(decisions.has_value());
  ASSERT_EQ(decisions->size(), 1u);
  EXPECT_EQ((*decisions)[0].action, "approve");
  EXPECT_TRUE(client->AckDecision(ctx, "a/b c"));
  auto commands = client->Commands(ctx);
  ASSERT_TRUE(commands.has_value());
  ASSERT_EQ(commands->size(), 1u);
  EXPECT_EQ((*commands)[0].lines, (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(client->Answered(ctx, "c/1", true, "done"));
  sales::Sale sale;
  sale.fiscal_id = "F/1";
  EXPECT_TRUE(client->RecordSale(sale));
  auto got = client->Sale("F/1");
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->fiscal_id, "F/1");
  auto recent = client->RecentSales(20);
  ASSERT_TRUE(recent.has_value());
  EXPECT_EQ(recent->size(), 2u);
  sales::Refund refund;
  refund.request_id = "r/1";
  EXPECT_TRUE(client->BeginRefund(refund));
  EXPECT_TRUE(client->FinishRefund(refund));
  EXPECT_TRUE(client->ShiftTotals("shift 1").has_value());
  // This call has no entry in the table of expected requests below; if it began to ask the server,
  // the count of 21 would no longer match.
  auto unfinished = client->UnfinishedRefunds();
  ASSERT_TRUE(unfinished.has_value());
  EXPECT_TRUE(unfinished->empty());
  auto offer = client->Update(ctx);
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "1.2.0");
  std::ostringstream file;
  EXPECT_TRUE(client->UpdateFile(ctx, "linux", "amd 64", file));
  EXPECT_EQ(file.str(), "FILE");
  // An empty language is still sent, as "lang=", rather than dropped from the query.
  auto item = client->Item(ctx, "gtin", "4870001", "");
  ASSERT_TRUE(item.has_value());
  EXPECT_TRUE(item->found);
  EXPECT_EQ(item->item.sku, "milk");
  auto name = client->Name(ctx, "milk", "kk");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->name, "Сүт");
  auto templates = client->Templates(ctx);
  ASSERT_TRUE(templates.has_value());
  ASSERT_EQ(templates->size(), 1u);
  auto picker = client->Picker(ctx, "ru");
  ASSERT_TRUE(picker.has_value());
  ASSERT_EQ(picker->size(), 1u);
  EXPECT_EQ((*picker)[0].entries.at(0).photo, "/p.jpg");
  auto found = client->Find(ctx, "green apple", "ru", 5);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size(), 1u);
  ReceiptEmail email;
  email.to = "someone@example.com";
  EXPECT_TRUE(client->EmailReceipt(ctx, email));

  struct Want {
    std::string method;
    std::string target;
    bool body;
  };
  // The rows stand in the order of the calls above, because they are compared with the recorded
  // requests by position. A call added or moved above needs its row here and shifts the fixed
  // indexes used for the body checks.
  const Want want[] = {
      {"GET", "/api/v1/health", false},
      {"GET", "/api/v1/config?have=rev+1", false},
      {"PUT", "/api/v1/config", true},
      {"GET", "/api/v1/decisions", false},
      {"POST", "/api/v1/decisions/a%2Fb%20c/ack", true},
      {"GET", "/api/v1/commands", false},
      {"PUT", "/api/v1/commands/c%2F1", true},
      {"POST", "/api/v1/sales", true},
      {"GET", "/api/v1/sales/F%2F1", false},
      {"GET", "/api/v1/sales?limit=20", false},
      {"POST", "/api/v1/refunds", true},
      {"PUT", "/api/v1/refunds/r%2F1", true},
      {"GET", "/api/v1/totals?shift=shift+1", false},
      {"GET", "/api/v1/update", false},
      {"GET", "/api/v1/update/file?os=linux&arch=amd+64", false},
      {"GET", "/api/v1/catalog/item?gtin=4870001&lang=", false},
      {"GET", "/api/v1/catalog/name?sku=milk&lang=kk", false},
      {"GET", "/api/v1/catalog/templates", false},
      {"GET", "/api/v1/catalog/picker?lang=ru", false},
      {"GET", "/api/v1/catalog/find?q=green+apple&lang=ru&limit=5", false},
      {"POST", "/api/v1/receipts/email", true},
  };
  const std::vector<httptest::Request> log = shop.Requests();
  // This has to stop the test on a mismatch, since the loop and the body checks index both lists
  // without looking at their sizes.
  ASSERT_EQ(log.size(), std::size(want));
  for (size_t i = 0; i < log.size(); ++i) {
    const httptest::Request& r = log[i];
    SCOPED_TRACE(want[i].target);
    EXPECT_EQ(r.method, want[i].method);
    EXPECT_EQ(r.target, want[i].target);
    EXPECT_EQ(r.headers.at("authorization"), "Bearer secret-token");
    EXPECT_EQ(r.headers.at("x-lane"), "lane-7");
    // Content-Type must be present exactly when a body is sent, so a GET that carries one fails
    // too.
    EXPECT_EQ(r.headers.contains("content-type"), want[i].body);
    if (want[i].body) {
      EXPECT_EQ(r.headers.at("content-type"), "application/json");
    }
  }
  // Indexes follow the table: 4 is the acknowledgement, 6 the command answer, 7 the sale, 11 the
  // finished refund and 20 the email. The first two bodies are compared whole, which also fixes
  // the key order; the others only need to contain their field.
  EXPECT_EQ(log[4].body, R"({"ok":true})");
  EXPECT_EQ(log[6].body, R"({"ok":true,"detail":"done"})");
  EXPECT_NE(log[7].body.find(R"("fiscalId":"F/1")"), std::string::npos);
  EXPECT_NE(log[11].body.find(R"("requestId":"r/1")"), std::string::npos);
  EXPECT_NE(log[20].body.find(R"("to":"someone@example.com")"), std::string::npos);
}

// The two request paths differ: an exchange through Do leaves the Authorization header out when
// the token is empty, while the file request sends it regardless.
TEST(Client, EmptyTokenSendsNoBearerButTheFileRequestDoes) {
  FakeShop shop;
  shop.Route("GET /api/v1/health", httptest::JSON(R"({"ok":true})"));
  shop.Route("GET /api/v1/update/file", httptest::Answer(200, "x"));
  auto client = Connect(shop, "");
  std::ostringstream out;
  EXPECT_TRUE(client->Ping(base::Context::Background()).second);
  EXPECT_TRUE(client->UpdateFile(base::Context::Background(), "linux", "arm64", out));
  auto log = shop.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_FALSE(log[0].headers.contains("authorization"));
  EXPECT_EQ(log[1].headers.at("authorization"), "Bearer");  // "Bearer " as sent, the blank trimmed by the reader
  EXPECT_EQ(log[1].headers.at("x-lane"), "lane-7");
}

TEST(Client, Refusals) {
  struct Case {
    httptest::Reply reply;
    std::string want;
  };
  // The order of preference is detail, then error, then the status line. The two long cases sit on
  // the 8 KiB limit: {"detail":""} takes 13 bytes, so 8179 letters make exactly 8192 and are read,
  // while 8180 make 8193, the cut loses the closing brace and the text falls back to "400 Bad
  // Request". The last case is a success status with an empty body, which is unreadable but not a
  // refusal.
  const Case cases[] = {
      {httptest::JSON(R"({"error":"bad","detail":"the lane is unknown"})", 403),
       "hub: the shop server refused: the lane is unknown"},
      {httptest::JSON(R"({"error":"bad"})", 400), "hub: the shop server refused: bad"},
      {httptest::Answer(409, ""), "hub: the shop server refused: 409 Conflict"},
      {httptest::Answer(500, "<html>oops</html>"), "hub: the shop server refused: 500 Internal Server Error"},
      {httptest::JSON(R"({"detail":")" + std::string(8192 - 13, 'd') + R"("})", 400),
       "hub: the shop server refused: " + std::string(8192 - 13, 'd')},
      {httptest::JSON(R"({"detail":")" + std::string(8192 - 12, 'd') + R"("})", 400),
       "hub: the shop server refused: 400 Bad Request"},
      {httptest::JSON(""), "hub: unreadable answer from /api/v1/update: "},
  };
  for (const Case& c : cases) {
    FakeShop shop;
    shop.Route("GET /api/v1/update", c.reply);
    // The temporary client lives until the end of this statement, by which time Update has
    // returned its result by value.
    auto offer = Connect(shop)->Update(base::Context::Background());
    ASSERT_FALSE(offer.has_value()) << c.want;
    // Only the start is compared, because an unreadable answer continues with the decoder's own
    // text.
    EXPECT_TRUE(offer.error().Message().starts_with(c.want)) << offer.error().Message();
    EXPECT_EQ(base::Is(offer.error(), ErrRefused()), c.reply.status >= 400);
  }
}

TEST(Client, NotFoundAndNothingNewer) {
  FakeShop shop;
  auto client = Connect(shop);
  const base::Context ctx = base::Context::Background();
  // Unscripted routes answer 404.
  auto config = client->Config(ctx, "");
  // A 404 means "none" to Config and Sale but is a refusal to Decisions, so callers of the first
  // two have to look at found or at the optional rather than wait for an error.
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->found);
  auto sale = client->Sale("nope");
  ASSERT_TRUE(sale.has_value());
  EXPECT_FALSE(sale->has_value());
  auto refused = client->Decisions(ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(base::Is(refused.error(), ErrRefused()));

  shop.Route("GET /api/v1/config", httptest::Answer(204, ""));
  // Only 404 reads as an absent sale; a 500 has to stay an error, or a server failure would look
  // like a receipt that does not exist.
  shop.Route("GET /api/v1/sales/broken", httptest::JSON(R"({"error":"down"})", 500));
  config = client->Config(ctx, "r1");
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->found);
  EXPECT_FALSE(config->doc.has_value());
  sale = client->Sale("broken");
  ASSERT_FALSE(sale.has_value());
  EXPECT_TRUE(base::Is(sale.error(), ErrRefused()));

  shop.Route("GET /api/v1/health", httptest::JSON(R"({"ok":false,"store":"S"})"));
  // The answer itself succeeds here, and it is "ok":false that makes the error. The health still
  // comes back beside it, so the store name can be read.
  auto [health, ping] = client->Ping(ctx);
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().Message(), "hub: the shop server refused: the server reports itself not ready");
  EXPECT_EQ(health.store, "S");
}

TEST(Client, AnswerCap) {
  // {"version":"…"} of exactly the cap, then one byte more.
  const size_t pad = Client::kAnswerCap - std::string(R"({"version":""})").size();
  for (size_t extra : {0, 1}) {
    FakeShop shop;
    shop.Route("GET /api/v1/update", httptest::JSON(R"({"version":")" + std::string(pad + extra, 'v') + R"("})"));
    auto offer = Connect(shop)->Update(base::Context::Background());
    EXPECT_EQ(offer.has_value(), extra == 0) << extra;
    if (!offer) {
      EXPECT_TRUE(base::Is(offer.error(), httpclient::ErrTooLarge())) << offer.error().Message();
    }
  }
}

TEST(Client, TokenStaysWithTheServer) {
  FakeShop elsewhere;
  elsewhere.Route("GET /api/v1/update", httptest::JSON(R"({"version":"9"})"));
  FakeShop shop;
  // Two running fakes cannot share an address and port, so this redirect leaves the origin and
  // must lose the token, while the health redirect stays on the same server and must keep it. The
  // lane header goes along in both cases.
  shop.Route("GET /api/v1/update", httptest::Answer(302, "", {{"Location", elsewhere.URL() + "/api/v1/update"}}));
  shop.Route("GET /api/v1/health", httptest::Answer(302, "", {{"Location", shop.URL() + "/api/v1/health2"}}));
  shop.Route("GET /api/v1/health2", httptest::JSON(R"({"ok":true})"));
  auto client = Connect(shop);
  auto offer = client->Update(base::Context::Background());
  ASSERT_TRUE(offer.has_value()) << offer.error().Message();
  EXPECT_EQ(offer->version, "9");
  auto there = elsewhere.Requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].headers.contains("authorization"));
  EXPECT_EQ(there[0].headers.at("x-lane"), "lane-7");
  // The same server keeps it.
  EXPECT_TRUE(client->Ping(base::Context::Background()).second);
  auto here = shop.Requests("GET /api/v1/health2");
  ASSERT_EQ(here.size(), 1u);
  EXPECT_EQ(here[0].headers.at("authorization"), "Bearer secret-token");
}

// A redirect is followed only where it keeps the connection's protection; the scheme is read
// ignoring case, so "HTTP://" is no way round the rule.
TEST(Client, FollowsRedirectsThatKeepTLS) {
  struct Case {
    const char* from;
    const char* to;
    const char* refusal;  // empty: followed
  } cases[] = {
      {"https://shop.example/api/v1/update", "http://shop.example/api/v1/update",
       "hub: the shop server redirected from https to plain http"},
      {"https://shop.example/api/v1/update", "HTTP://files.example/u",
       "hub: the shop server redirected from https to plain http"},
      {"HTTPS://shop.example/api/v1/update", "http://shop.example/u",
       "hub: the shop server redirected from https to plain http"},
      {"https://shop.example/api/v1/update", "https://files.example/u", ""},
      {"http://shop.local:8443/api/v1/update", "https://shop.local:8443/api/v1/update", ""},
      {"http://shop.local/api/v1/update", "http://files.local/u", ""},
      {"https://shop.example/api/v1/update", "not a url", "hub: the shop server redirected to a malformed address"},
  };
  // The rule is called as a plain function, so https addresses can be tried without a TLS server.
  // Moving up from http to https is allowed, as is another host on the same scheme.
  for (const Case& c : cases) {
    base::Status got = Client::FollowRedirect(c.from, c.to);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(got) << c.from << " -> " << c.to << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got) << c.from << " -> " << c.to;
      EXPECT_EQ(got.error().Message(), c.refusal) << c.from << " -> " << c.to;
    }
  }
}

// A redirect the rule refuses fails the call with the refusal.
TEST(Client, RefusedRedirectFailsTheCall) {
  FakeShop shop;
  // The bracket of the IPv6 host is never closed, so the address cannot be parsed. It starts with
  // http, like the fake's own address, so the https rule cannot be what refuses it.
  shop.Route("GET /api/v1/update", httptest::Answer(302, "", {{"Location", "http://[::1"}}));
  auto client = Connect(shop);
  auto offer = client->Update(base::Context::Background());
  ASSERT_FALSE(offer.has_value());
  EXPECT_NE(offer.error().Message().find("malformed"), std::string::npos) << offer.error().Message();
}

// A server that never answers: every call ends at its limit with a time-out.
TEST(Client, BlackHole) {
  FakeShop shop;
  shop.BlackHole(true);
  Client::Limits limits;
  // Five of the calls below wait out this limit one after another, about 1.5 s in all. It is far
  // shorter than the 8 s deadline of the ledger calls, so it is the one that ends them.
  limits.exchange = std::chrono::milliseconds(300);
  limits.file_low_speed = 1024;
  // The file request is not bound by the exchange limit and the context here has no deadline, so
  // it ends through the stall rule: under 1024 bytes a second for one second.
  limits.file_stall = std::chrono::seconds(1);
  auto client = Connect(shop, "t", limits);
  const base::Context ctx = base::Context::Background();
  std::ostringstream out;
  auto config = client->Config(ctx, "");
  // The calls run in order while this table is built, before the loop looks at any result. Config
  // returns a Result rather than a Status, so its outcome is converted to fit.
  const std::pair<std::string, base::Status> calls[] = {
      {"ping", client->Ping(ctx).second},
      {"config", config.has_value() ? base::Ok() : base::Fail(config.error())},
      {"sale", client->RecordSale(sales::Sale{})},
      {"refund", client->FinishRefund(sales::Refund{})},
      {"email", client->EmailReceipt(ctx, ReceiptEmail{})},
      {"file", client->UpdateFile(ctx, "linux", "amd64", out)},
  };
  for (const auto& [name, status] : calls) {
    ASSERT_FALSE(status) << name;
    EXPECT_TRUE(base::Is(status.error(), httpclient::ErrTimedOut())) << name << ": " << Text(status);
  }
}

}  // namespace
}  // namespace hub
