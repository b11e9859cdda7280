// The shop link's check and heartbeat against a fake shop server, the real lane service on the
// simulators and a real database.
#include "apps/lane/internal/shop/shop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/shoptest/shoptest.h"
#include "core/base/json.h"
#include "core/hub/records_json.h"
#include "core/release/release.h"

namespace shop {
namespace {

using shoptest::Rig;

// Only the article count varies, because Check decides by it whether to seed the catalogue.
constexpr char kHealth[] = R"({"ok":true,"store":"Центр","version":"1","lanes":2,"articles":%d})";

// A server that gives a check nothing to do: 204 means no newer configuration, a count above zero
// prevents seeding, and the decisions and commands are empty. Tests call this first and then
// replace the one route they are about.
void Healthy(Rig& rig, int articles = 5) {
  rig.shop.Route("GET /api/v1/health", httptest::JSON(base::Sprintf(kHealth, articles)));
  rig.shop.Route("GET /api/v1/config", httptest::Answer(204, ""));
  rig.shop.Route("POST /api/v1/lanes", httptest::JSON(R"({"ok":true})"));
  rig.shop.Route("GET /api/v1/decisions", httptest::JSON(R"({"decisions":[]})"));
  rig.shop.Route("GET /api/v1/commands", httptest::JSON(R"({"commands":[]})"));
}

// The link shares the rig's objects, so a test can look at the service, database and log the link
// worked on. Periods and clock keep their defaults unless a test changes them in the returned
// parts.
Link::Parts PartsOf(Rig& rig) {
  return Link::Parts{.client = rig.client,
                     .ledger = rig.ledger,
                     .db = rig.db,
                     .svc = rig.svc,
                     .admin = rig.admin,
                     .cfg = rig.admin->Config(),
                     .log = rig.log,
                     .maintenance = nullptr};
}

// The requests' method and path (with the query) in order, those of one set of routes only.
std::vector<std::string> Sent(Rig& rig) {
  std::vector<std::string> out;
  for (const httptest::Request& r : rig.shop.Requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// The server's shared configuration: 404 until a lane puts one, then the document put with the
// revision "r1", then 204 for a lane that has it.
struct ConfigServer {
  // Both handlers capture this object, so it has to stay alive as long as the link may still ask
  // for the configuration.
  explicit ConfigServer(Rig& rig) {
    rig.shop.Route("GET /api/v1/config", [this](const httptest::Request& r) {
      std::lock_guard lock(mu);
      if (doc.empty()) return httptest::JSON(R"({"error":"no configuration"})", 404);
      // The query must match exactly. A lane without a revision sends no query and so gets the
      // whole document.
      if (r.query == "have=" + revision) return httptest::Answer(204, "");
      return httptest::JSON(doc);
    });
    rig.shop.Route("PUT /api/v1/config", [this](const httptest::Request& r) {
      std::lock_guard lock(mu);
      // The body is kept just as it came, so the test can search the text the lane really sent.
      put = r.body;
      base::Result<base::json::value> tree = base::ParseJSON(r.body);
      if (tree && tree->is_object()) {
        // The stored copy gets the revision that the lane's offer lacks; without it the lane would
        // have nothing to send as "have" afterwards.
        tree->as_object()["revision"] = revision;
        doc = base::MustEncodeJSON(*tree);
      }
      return httptest::JSON(r.body);
    });
  }
  std::mutex mu;
  std::string revision = "r1";
  std::string doc;
  std::string put;
};

// The test walks through the three answers of SyncConfig in turn: no document, a new document, and
// nothing newer. It then repeats the second with a fresh link.
TEST(Check, SeedsAnEmptyServerAppliesItsDocumentAndAppliesItAgainAfterARestart) {
  Rig rig;
  Healthy(rig);
  ConfigServer server(rig);
  {
    Link link(PartsOf(rig));
    ASSERT_TRUE(link.Check(base::Context::Background()));
    // Seeding alone applies nothing, so the lane has no revision yet although the server now holds
    // its document.
    EXPECT_EQ(link.Revision(), "");
    EXPECT_EQ(rig.Logged("seeded the empty shop server configuration from this lane").size(), 1u);

    // The seed: the shop, the rules, the staff with hashes only, this lane's entry.
    base::Result<base::json::value> put = base::ParseJSON(server.put);
    ASSERT_TRUE(put.has_value());
    hub::SharedConfig sent;
    // Strict decoding makes the test fail if the lane sends a field the shared configuration does
    // not have.
    ASSERT_TRUE(hub::ReadJSON(*put, base::JSONPath(), base::DecodeMode::kStrict, sent).has_value()) << server.put;
    EXPECT_EQ(sent.revision, "");
    EXPECT_EQ(sent.store.name, "Магазин у дома");
    EXPECT_EQ(sent.opens_at, "08:00");
    ASSERT_EQ(sent.staff.size(), 1u);
    EXPECT_EQ(sent.staff[0].pin_hash, shoptest::kCheapHash);
    // The closing quote is part of the search, so a longer key that merely begins with "pin" does
    // not match.
    EXPECT_EQ(server.put.find("\"pin\""), std::string::npos);
    ASSERT_EQ(sent.lanes.count("L1"), 1u);
    EXPECT_EQ(sent.lanes.size(), 1u);

    // The next check fetches the document the server now holds and applies it.
    ASSERT_TRUE(link.Check(base::Context::Background()));
    EXPECT_EQ(link.Revision(), "r1");
    EXPECT_EQ(rig.Logged("msg=\"applied shop configuration\" revision=r1").size(), 1u);
    // The third check sends "have=r1" and gets 204, so the count of applied lines below stays at
    // one.
    ASSERT_TRUE(link.Check(base::Context::Background()));
    EXPECT_EQ(rig.Logged("applied shop configuration").size(), 1u);
  }
  std::vector<std::string> configs;
  for (const httptest::Request& r : rig.shop.Requests("GET /api/v1/config")) configs.push_back(r.target);
  // The first two requests carry no revision: one was made before the seed and one after it, when
  // nothing had been applied yet. Only the third names "r1".
  EXPECT_EQ(configs, (std::vector<std::string>{"/api/v1/config", "/api/v1/config", "/api/v1/config?have=r1"}));

  // A restart knows no revision: the document is fetched and applied once more.
  Link again(PartsOf(rig));
  // The revision lives in the link's memory, so a new link on the same rig starts with an empty
  // one and gets the document again, which makes two applied lines in all.
  ASSERT_TRUE(again.Check(base::Context::Background()));
  EXPECT_EQ(again.Revision(), "r1");
  EXPECT_EQ(rig.Logged("applied shop configuration").size(), 2u);
  // The seeding document, credentials and PIN hashes never reach the log.
  for (const std::string& line : rig.lines->Lines()) {
    EXPECT_EQ(line.find("argon2id"), std::string::npos) << line;
    EXPECT_EQ(line.find("lane-key"), std::string::npos) << line;
  }
}

// The offered document carries PIN hashes only and this lane's own entry.
TEST(Check, TheSeedCarriesNoPlainPIN) {
  config::Config cfg = shoptest::LinkedConfig("http://shop:9000");
  // This member has a plain PIN and no hash, as when a PIN was typed into a document that has not
  // been stored.
  cfg.staff.push_back({.id = "new-1", .name = "Новый", .role = "attendant", .pin = "4321"});
  // The cashbox value is a mark to find again under the lane's own entry, which shows that the
  // register settings went there.
  cfg.lane.kkm.cashbox = "CB-1";
  hub::SharedConfig shared = SharedFrom(cfg);
  ASSERT_EQ(shared.staff.size(), 2u);
  EXPECT_EQ(shared.staff[1].pin, "");
  EXPECT_EQ(shared.staff[0].pin_hash, shoptest::kCheapHash);
  // The encoded text is searched too, so the PIN would be found even if it had slipped into some
  // other field.
  EXPECT_EQ(base::MustEncodeJSON(hub::kSharedConfigJSON.Tree(shared)).find("4321"), std::string::npos);
  ASSERT_EQ(shared.lanes.size(), 1u);
  EXPECT_EQ(shared.lanes.at("L1").kkm.cashbox, "CB-1");
  EXPECT_EQ(shared.revision, "");
}

// One check's requests in order, and what the lane service is told.
TEST(Check, AsksInOrderAndLetsTheLaneSell) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  Link link(PartsOf(rig));
  ASSERT_TRUE(link.Check(base::Context::Background()));
  // The whole list is compared, so an extra request fails the test as well. No catalogue is posted
  // because the server reports 5 articles, and decisions and commands come after the heartbeat
  // that was taken.
  EXPECT_EQ(Sent(rig), (std::vector<std::string>{"GET /api/v1/health", "GET /api/v1/config", "POST /api/v1/lanes",
                                                 "GET /api/v1/decisions", "GET /api/v1/commands"}));
  lane::Health health = rig.svc->Health();
  EXPECT_TRUE(health.server_online);
  EXPECT_TRUE(health.online) << health.detail;
  // Each request has to name the lane and carry its key, the later ones as much as the first.
  for (const httptest::Request& r : rig.shop.Requests()) {
    EXPECT_EQ(r.headers.at("x-lane"), "L1");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer lane-key");
  }
}

// Up and down: only the transitions are logged, the first failure not at all; the lane stops
// selling with the server's error and sells again once it answers.
TEST(Check, UpAndDown) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  Link link(PartsOf(rig));
  auto down = [&] { rig.shop.Route("GET /api/v1/health", httptest::JSON(R"({"error":"maintenance"})", 503)); };
  auto up = [&] { rig.shop.Route("GET /api/v1/health", httptest::JSON(base::Sprintf(kHealth, 5))); };
  // The expected lines are spelled out with level, server and error, so a change in the wording or
  // in the order of the attributes shows up here.
  const std::string lost =
      "level=ERROR msg=\"lost the shop server; the lane will not sell until it is back\" server=" + rig.shop.URL() +
      " err=\"hub: the shop server refused: maintenance\"";
  const std::string back =
      "level=INFO msg=\"the shop server is answering\" server=" + rig.shop.URL() + " store=Центр articles=5";
  // The counts are running totals after each step. Two failures at the start log nothing, the
  // first success makes one "back" line, the fifth step makes the one "lost" line, and the last
  // success makes the second "back" line.
  struct Step {
    bool server_up;
    size_t lost_lines, back_lines;
  } steps[] = {{false, 0, 0}, {false, 0, 0}, {true, 0, 1}, {true, 0, 1}, {false, 1, 1}, {false, 1, 1}, {true, 1, 2}};
  for (const Step& step : steps) {
    step.server_up ? up() : down();
    // The same link goes through every step, because the up or down state it remembers is what
    // decides whether a line is logged.
    EXPECT_EQ(link.Check(base::Context::Background()), step.server_up);
    EXPECT_EQ(rig.Logged(lost).size(), step.lost_lines) << testing::PrintToString(rig.lines->Lines());
    EXPECT_EQ(rig.Logged(back).size(), step.back_lines);
    lane::Health health = rig.svc->Health();
    EXPECT_EQ(health.online, step.server_up);
    EXPECT_EQ(health.server_online, step.server_up);
    if (!step.server_up) {
      // The detail is Check's own prefix followed by the client's error, which includes the
      // server's message.
      EXPECT_EQ(health.detail, "shop server unreachable: hub: the shop server refused: maintenance");
    }
  }
}

// The server answers the ping here, so the lane stops because of the configuration alone.
TEST(Check, AConfigurationThatCannotBeAppliedStopsTheLane) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  // The document has an opening time of "25:00". Whichever step refuses it, the error is not the
  // busy one, so Check takes the failing branch.
  rig.shop.Route("GET /api/v1/config",
                 httptest::JSON(R"({"revision":"r7","store":{"name":"Центр"},)"
                                R"("rules":{"version":"x"},"opensAt":"25:00","closesAt":"22:00"})"));
  Link link(PartsOf(rig));
  EXPECT_FALSE(link.Check(base::Context::Background()));
  // A refused document leaves the revision empty, so the next check would ask for it again.
  EXPECT_EQ(link.Revision(), "");
  lane::Health health = rig.svc->Health();
  EXPECT_FALSE(health.online);
  EXPECT_TRUE(health.detail.starts_with("shop configuration unavailable: ")) << health.detail;
  EXPECT_EQ(rig.Logged("could not synchronize shop configuration; the lane will not sell").size(), 1u);
  // Check returns before its heartbeat when the configuration fails, so the server sees no post.
  EXPECT_TRUE(rig.shop.Requests("POST /api/v1/lanes").empty());
}

// A configuration arriving while a customer has a basket: the lane keeps selling and applies it
// once the basket is done.
TEST(Check, AConfigurationWaitsForTheCustomer) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  // The document starts as the lane's own configuration and differs only in revision and store
  // name, so nothing but the basket can hold it back.
  hub::SharedConfig doc = SharedFrom(rig.admin->Config());
  doc.revision = "r2";
  doc.store.name = "Центральный";
  rig.shop.Route("GET /api/v1/config", [&](const httptest::Request& r) {
    if (r.query == "have=r2") return httptest::Answer(204, "");
    return httptest::JSON(base::MustEncodeJSON(hub::kSharedConfigJSON.Tree(doc)));
  });
  // The scan starts the basket that makes the lane busy.
  rig.Scan("bread-500");
  Link link(PartsOf(rig));
  EXPECT_TRUE(link.Check(base::Context::Background()));
  // Check succeeded without applying anything. The empty revision makes the next check ask again
  // without "have" and get the same document.
  EXPECT_EQ(link.Revision(), "");
  EXPECT_TRUE(rig.svc->Health().online);
  EXPECT_EQ(rig.Logged("shop configuration changed during a basket; it will apply after the customer finishes").size(),
            1u);
  // Voiding the basket frees the lane, and the second check then applies what the first one had to
  // leave.
  ASSERT_TRUE(rig.svc->Void("test", "test").has_value());
  EXPECT_TRUE(link.Check(base::Context::Background()));
  EXPECT_EQ(link.Revision(), "r2");
  EXPECT_EQ(rig.admin->Config().store.name, "Центральный");
}

// The catalogue goes to a server that has none, only when the lane has articles.
TEST(Check, SeedsAnEmptyCatalogue) {
  // The catalogue is posted only when the server has no articles and the lane has some. Each of
  // the last two cases breaks one of these conditions.
  struct Case {
    const char* name;
    int server_articles;
    bool lane_articles;
    bool posted;
  } cases[] = {
      {"empty server", 0, true, true},
      {"empty server, empty lane", 0, false, false},
      {"server with articles", 12, true, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own rig, so requests and log lines do not add up across cases.
    Rig rig("L1", c.lane_articles);
    rig.Open();
    Healthy(rig, c.server_articles);
    rig.shop.Route("POST /api/v1/catalog", httptest::JSON("{}"));
    Link link(PartsOf(rig));
    EXPECT_TRUE(link.Check(base::Context::Background())) << c.name;
    std::vector<httptest::Request> posted = rig.shop.Requests("POST /api/v1/catalog");
    ASSERT_EQ(posted.size(), c.posted ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.Logged("seeded the empty shop server from this lane").size(), c.posted ? 1u : 0u) << c.name;
    EXPECT_TRUE(rig.Logged("could not seed").empty()) << c.name;
    // Without a post there is no body to read, and the checks below would index an empty list.
    if (!c.posted) continue;
    base::Result<base::json::value> tree = base::ParseJSON(posted[0].body);
    ASSERT_TRUE(tree.has_value());
    hub::Catalog offer;
    ASSERT_TRUE(hub::kCatalogJSON.Read(*tree, base::JSONPath(), base::DecodeMode::kStrict, offer).has_value());
    // The lane offers products and barcode templates only and leaves the version unset.
    EXPECT_EQ(offer.version, "");
    // The offer is compared with what the lane's database holds now, so seeding must also leave
    // the local catalogue as it was.
    EXPECT_EQ(offer.products, *rig.db->Products());
    EXPECT_EQ(offer.embedded_barcodes, *rig.db->EmbeddedBarcodes());
    EXPECT_EQ(posted[0].headers.at("content-type"), "application/json");
  }
  // A refused seed is a warning and never stops the lane.
  Rig rig;
  rig.Open();
  Healthy(rig, 0);
  // A 409 makes the post fail after the offer was made, so SeedCatalog returns true together with
  // an error and Check must log the warning, not the success.
  rig.shop.Route("POST /api/v1/catalog", httptest::JSON(R"({"error":"read only"})", 409));
  Link link(PartsOf(rig));
  EXPECT_TRUE(link.Check(base::Context::Background()));
  EXPECT_EQ(rig.Logged("could not seed the empty shop server catalogue").size(), 1u);
  EXPECT_TRUE(rig.svc->Health().online);
}

// Returns the newest heartbeat the fake server received. With none received it returns a default
// one, so the caller's expectations fail on their values and nothing is read from an empty list.
hub::Heartbeat LastBeat(Rig& rig) {
  std::vector<httptest::Request> beats = rig.shop.Requests("POST /api/v1/lanes");
  hub::Heartbeat beat;
  if (beats.empty()) return beat;
  base::Result<base::json::value> tree = base::ParseJSON(beats.back().body);
  EXPECT_TRUE(tree.has_value());
  EXPECT_TRUE(hub::kHeartbeatJSON.Read(*tree, base::JSONPath(), base::DecodeMode::kStrict, beat).has_value())
      << beats.back().body;
  return beat;
}

TEST(Heartbeat, TellsTheLanesState) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  rig.Scan("vodka-500");
  rig.Scan("bread-500");
  // A fixed time, with 5 nanoseconds added, shows that the heartbeat uses the clock from the parts
  // and that the fraction survives the JSON.
  const base::Time system = base::Time::FromUnix(1900000000, 5);
  Link::Parts parts = PartsOf(rig);
  parts.system_now = [system] { return system; };
  Link link(parts);
  ASSERT_TRUE(link.Heartbeat(base::Context::Background()));
  hub::Heartbeat beat = LastBeat(rig);
  lane::Snapshot snap = rig.svc->Snapshot();
  EXPECT_EQ(beat.lane_id, "L1");
  EXPECT_EQ(beat.store_name, "Магазин у дома");
  EXPECT_EQ(beat.version, release::ThisBuild().version);
  EXPECT_EQ(beat.version.find(' '), std::string::npos);
  EXPECT_EQ(beat.catalog, "server");
  EXPECT_TRUE(beat.at.Equal(system));
  EXPECT_EQ(beat.phase, snap.phase);
  EXPECT_EQ(beat.total, snap.total);
  EXPECT_EQ(beat.items, 2);
  EXPECT_TRUE(beat.shift_open);
  EXPECT_TRUE(beat.online);
  ASSERT_EQ(beat.lines.size(), 2u);
  EXPECT_EQ(beat.lines[0].name, snap.lines[0].name);
  EXPECT_TRUE(beat.lines[0].restricted);
  EXPECT_EQ(beat.lines[0].min_age, snap.lines[0].min_age);
  EXPECT_FALSE(beat.lines[1].restricted);
  // Two articles give one approval: only the restricted one asks for an age check.
  ASSERT_EQ(beat.approvals.size(), 1u);
  const hub::ApprovalRequest& age = beat.approvals[0];
  EXPECT_EQ(age.id, "L1:" + snap.transaction_id + ":age_check:1");
  EXPECT_EQ(age.transaction_id, snap.transaction_id);
  EXPECT_EQ(age.kind, "age_check");
  EXPECT_EQ(age.line_id, 1);
  EXPECT_TRUE(age.can_approve && age.can_deny);
  // The count covers every request of the lane, including any that cannot be approved or denied.
  EXPECT_EQ(beat.requests, static_cast<int64_t>(rig.svc->SnapshotAndRequests().second.size()));
}

// Without a basket an approval's transaction is its waiting-since time, so two never share an id.
TEST(Heartbeat, ApprovalsWithoutABasket) {
  const lane::Request a{.kind = "customer_call", .since = base::Time::FromUnix(1773126000, 1)};
  const lane::Request b{.kind = "customer_call", .since = base::Time::FromUnix(1773126000, 2)};
  // 1773126000 seconds and 1 nanosecond make 1773126000000000001. The line is 0 because a call for
  // help belongs to no line.
  EXPECT_EQ(ApprovalID("L1", "", a), "L1:at-1773126000000000001:customer_call:0");
  // The two requests differ by one nanosecond only, which is enough for different ids.
  EXPECT_NE(ApprovalID("L1", "", a), ApprovalID("L1", "", b));
  // With a transaction the waiting time plays no part in the id.
  EXPECT_EQ(ApprovalID("L1", "tx-9", lane::Request{.kind = "age_check", .line_id = 3}), "L1:tx-9:age_check:3");

  Rig rig;
  rig.Open();
  Healthy(rig);
  ASSERT_TRUE(rig.svc->CallAttendant("help").has_value());
  Link link(PartsOf(rig));
  ASSERT_TRUE(link.Heartbeat(base::Context::Background()));
  hub::Heartbeat beat = LastBeat(rig);
  ASSERT_EQ(beat.approvals.size(), 1u);
  EXPECT_EQ(beat.approvals[0].transaction_id, "");
  // The expected id is computed from the time as decoded, so it matches only if the nanoseconds
  // came through the JSON whole.
  EXPECT_EQ(beat.approvals[0].id, base::Sprintf("L1:at-%d:customer_call:0", beat.approvals[0].since.UnixNano()));
}

// Responses are reported until a heartbeat that carried them is taken, and marked only then.
TEST(Heartbeat, ResponsesAreMarkedOnlyAfterAGoodReply) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  ASSERT_TRUE(rig.svc->CallAttendant("help").has_value());
  // Answering the call is what records the response that the heartbeats below have to report.
  ASSERT_TRUE(rig.svc->AnswerCall({.id = "manager-1", .name = "Айгуль", .role = "manager"}).has_value());
  Link link(PartsOf(rig));
  rig.shop.Route("POST /api/v1/lanes", httptest::JSON(R"({"error":"busy"})", 503));
  EXPECT_FALSE(link.Heartbeat(base::Context::Background()));
  // The refused heartbeat did carry the response, so what follows tests the marking and not the
  // sending.
  EXPECT_EQ(LastBeat(rig).responses.size(), 1u);
  EXPECT_EQ(rig.Logged("level=DEBUG msg=\"heartbeat did not reach the shop server\"").size(), 1u);
  // A reply that does not decode counts as a failed heartbeat too.
  rig.shop.Route("POST /api/v1/lanes", httptest::JSON("not json"));
  EXPECT_FALSE(link.Heartbeat(base::Context::Background()));
  // Two heartbeats have failed, one by status and one by an unreadable body, and the response is
  // still waiting.
  EXPECT_EQ(rig.db->UnsentResponses(50)->size(), 1u);
  rig.shop.Route("POST /api/v1/lanes", httptest::JSON(R"({"ok":true})"));
  EXPECT_TRUE(link.Heartbeat(base::Context::Background()));
  hub::Heartbeat beat = LastBeat(rig);
  // Two failed attempts leave no duplicates: the third heartbeat carries the response once.
  ASSERT_EQ(beat.responses.size(), 1u);
  EXPECT_EQ(beat.responses[0].kind, "customer_call");
  EXPECT_EQ(beat.responses[0].staff_id, "manager-1");
  EXPECT_TRUE(rig.db->UnsentResponses(50)->empty());
  // One more heartbeat shows that a marked response is not sent again.
  EXPECT_TRUE(link.Heartbeat(base::Context::Background()));
  EXPECT_TRUE(LastBeat(rig).responses.empty());
}

TEST(Heartbeat, TheReplyTurnsTheEmailOfferOnAndOff) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  Link link(PartsOf(rig));
  // Going on, off and on again shows that each reply replaces the last setting. A reply without
  // the field turns the offer off.
  for (bool on : {true, false, true}) {
    rig.shop.Route("POST /api/v1/lanes", httptest::JSON(on ? R"({"ok":true,"receiptEmail":true})" : R"({"ok":true})"));
    ASSERT_TRUE(link.Heartbeat(base::Context::Background()));
    EXPECT_EQ(rig.svc->Snapshot().receipt_email, on);
  }
}

// The loop: checks and heartbeats at their periods, never at once, until the run ends; beside it
// customers scan and pay.
TEST(Run, ChecksAndBeatsBesideScans) {
  Rig rig;
  rig.Open();
  Healthy(rig);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto watch = [&](const char* reply) {
    return [&, reply](const httptest::Request&) {
      // fetch_add returns the value before the increment, so anything but 0 means another watched
      // request is still being answered, and the link ran two steps at once.
      if (inside.fetch_add(1) != 0) overlapped = true;
      // The pause keeps each request open for a while, so that overlapping steps would really
      // meet.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The reply text is captured by value because it is a parameter of watch, which has returned
      // by the time a request arrives.
      inside.fetch_sub(1);
      return httptest::JSON(reply);
    };
  };
  rig.shop.Route("GET /api/v1/health", watch(R"({"ok":true,"articles":3})"));
  rig.shop.Route("POST /api/v1/lanes", watch(R"({"ok":true})"));
  Link::Parts parts = PartsOf(rig);
  // The short periods let the test see several rounds quickly. At 40 ms and 5 ms about eight
  // heartbeats fall due for each check, so both kinds often come due together.
  parts.periods = {.check = std::chrono::milliseconds(40), .heartbeat = std::chrono::milliseconds(5)};
  Link link(parts);
  auto [run, stop] = base::Context::WithCancel(base::Context::Background());
  std::thread loop([&, run = run] { link.Run(run); });
  for (int i = 0; i < 20; ++i) {
    rig.Scan("bread-500");
    (void)rig.svc->Snapshot();
    // Every fifth scan pays and finishes, so the 20 scans make four baskets of five.
    if (i % 5 == 4) {
      ASSERT_TRUE(rig.svc->Pay(base::Context::Background(), payment::Method::kCard).has_value());
      ASSERT_TRUE(rig.svc->FinishTransaction().has_value());
    }
  }
  // The test waits for counts and not for a fixed time, so a slow machine only takes longer. The
  // 30 s limit keeps it from hanging when the loop does not run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((rig.shop.Requests("GET /api/v1/health").size() < 2 || rig.shop.Requests("POST /api/v1/lanes").size() < 10) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop has to be stopped and joined before the counts are read, since the thread uses the
  // link and the rig by reference.
  stop();
  loop.join();
  EXPECT_GE(rig.shop.Requests("GET /api/v1/health").size(), 2u);
  EXPECT_GE(rig.shop.Requests("POST /api/v1/lanes").size(), 10u);
  EXPECT_FALSE(overlapped);
  // The run has ended: nothing more is asked.
  const size_t asked = rig.shop.Requests().size();
  // The pause is six heartbeat periods long, so a loop that was still running would have asked
  // again.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(rig.shop.Requests().size(), asked);
}

}  // namespace
}  // namespace shop
