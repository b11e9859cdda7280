/*
 * Exercises the admin store through its documents, photograph changes, audit trail and catalogue
 * changes, using a Lane fixture that bundles the store with a lane service, a database and a photo
 * gallery. Tables drive several of the tests; the overview, dashboard and failed-save tables build
 * a new Lane for each case, while the photograph table runs in order on a shared one. StorePeer
 * reaches Install and Rebuild, and the fixture's flaky database supplies canned shifts and
 * failures. The catalogue tests compare three views that can differ: the store's Catalog(), the
 * stored rows, and what the service finds when it scans.
 */
#include "apps/lane/internal/admin/admin.h"

#include <gtest/gtest.h>

#include "apps/lane/internal/admin/test_util.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/photos/phototest/phototest.h"

namespace admin {
namespace {

using testing::Lane;

// Comparing encoded text instead of values makes the order of keys and the formatting of times and
// amounts part of the expectation.
std::string Encoded(const base::json::value& v) { return base::MustEncodeJSON(v); }

TEST(Overview, Keys) {
  struct Case {
    const char* name;
    std::string server;
    std::string addr;
    bool photos;
    // The expected result: a server address made only of spaces counts as no central server, just
    // as an empty one does.
    bool central;
  } cases[] = {
      {"standalone, no photo store", "", "127.0.0.1:8080", false, false},
      {"blank server address", "   ", "127.0.0.1:8080", true, false},
      {"shop server", "http://shop:9000", "0.0.0.0:8080", true, true},
  };
  for (const Case& k : cases) {
    config::Config cfg = testing::TestConfig();
    cfg.server.url = k.server;
    cfg.lane.addr = k.addr;
    Lane lane(cfg);
    if (k.photos) {
      lane.admin->UsePhotos(lane.gallery);
      // Saved straight into the gallery, so the overview's count of 1 has to come from the photo
      // store and not from an earlier change made through the admin store.
      ASSERT_TRUE(
          lane.gallery->Save("milk-1l", phototest::PNG(phototest::Pixels::Filled(8, 8, {200, 0, 0}))).has_value());
    }
    Overview o = lane.admin->Overview(std::vector<std::string>{"192.168.1.5"});
    EXPECT_EQ(o.central_server, k.central) << k.name;
    EXPECT_EQ(lane.admin->CentrallyManaged(), k.central) << k.name;
    // The address is reported exactly as configured. In the blank case the document holds the
    // three spaces while central_server is false, so a reader must test the flag and not whether
    // the URL is empty.
    EXPECT_EQ(o.central_server_url, k.server) << k.name;
    EXPECT_EQ(o.photos, k.photos ? 1 : 0) << k.name;
    EXPECT_EQ(o.lane_id, "lane-1") << k.name;
    EXPECT_EQ(o.lane, "lane-1") << k.name;
    EXPECT_EQ(o.products, static_cast<int64_t>(lane.cat->Count())) << k.name;
    EXPECT_EQ(o.staff, 3) << k.name;
    EXPECT_EQ(o.categories, static_cast<int64_t>(cfg.rules.categories.size())) << k.name;
    // The two paths have different roots: the database file is derived from the configured data
    // directory, the bootstrap file from the path the store was built with.
    EXPECT_EQ(o.database_file, cfg.lane.data_dir + "/store.db") << k.name;
    EXPECT_EQ(o.bootstrap_file, lane.dir.File("config.json")) << k.name;
    EXPECT_EQ(o.network.listen, k.addr) << k.name;
    EXPECT_EQ(o.network.port, "8080") << k.name;
  }

  config::Config cfg = testing::TestConfig();
  cfg.lane.addr = "0.0.0.0:8080";
  Lane lane(cfg);
  std::string network =
      Encoded(netinfo::InfoJSON(lane.admin->Overview(std::vector<std::string>{"192.168.1.5"}).network));
  EXPECT_EQ(network, R"({"listen":"0.0.0.0:8080","port":"8080","open":true,"addresses":[)"
                     R"({"host":"127.0.0.1","url":"http://127.0.0.1:8080","local":true},)"
                     R"({"host":"192.168.1.5","url":"http://192.168.1.5:8080"}]})");
  // Only the first three keys, their order and their values are pinned, so keys may be added
  // further down without touching this check.
  std::string doc = Encoded(OverviewJSON(lane.admin->Overview(std::vector<std::string>{})));
  EXPECT_TRUE(doc.starts_with(R"({"centralServer":false,"centralServerUrl":"","laneId":"lane-1",)")) << doc;
}

TEST(Dashboard, Documents) {
  // The summaries a database gives for a lane whose current shift is open.
  auto two = [](const std::string& open) {
    // Amounts are in hundredths: 150050 is written as 1500.50. The average is given ready-made,
    // 150050 / 3 rounded to 50017. The first start time has a five-hour offset but is expected in
    // UTC, 07:00:00.5Z, and the second summary leaves its counts and totals unset to show how
    // zeros are written.
    return std::vector<sales::ShiftSummary>{{.shift_id = open,
                                             .lane_id = "lane-1",
                                             .started_at = base::Time::FromUnix(1773126000, 500000000, 5 * 3600),
                                             .last_sale_at = base::Time::FromUnix(1773129600, 123456789),
                                             .sales = 3,
                                             .sales_total = money::Amount(150050),
                                             .refunds = 1,
                                             .refunds_total = money::Amount(5000),
                                             .net_total = money::Amount(145050),
                                             .average_check = money::Amount(50017),
                                             .by_kind = {{1, money::Amount(100)},
                                                         {2, money::Amount(200)},
                                                         {3, money::Amount(300)},
                                                         {7, money::Amount(700)}}},
                                            {.shift_id = "old-shift",
                                             .lane_id = "lane-1",
                                             .started_at = base::Time::FromUnix(1773000000),
                                             .last_sale_at = base::Time::FromUnix(1773000000)}};
  };
  struct Case {
    const char* name;
    // Runs after the shift is opened and receives its id, which is known only at run time; for the
    // same reason the expected text below is a function and not a string.
    std::function<void(Lane&, const std::string& open)> arrange;
    std::function<std::string(const std::string& open)> want;
  } cases[] = {
      {"no database", [](Lane& l, const std::string&) { l.admin->UseDatabase(std::shared_ptr<Database>()); },
       [](const std::string&) { return R"({"shifts":[]})"; }},
      {"database error",
       [](Lane& l, const std::string&) {
         // A failing database does not fail the document: the message goes under "error", and
         // "shifts" is still present as an empty list.
         l.flaky->FailShifts(base::Error::New("store: reading shifts: disk I/O error"));
       },
       [](const std::string&) { return R"({"error":"store: reading shifts: disk I/O error","shifts":[]})"; }},
      {"real database, no sales", [](Lane&, const std::string&) {},
       [](const std::string&) { return R"({"shifts":[]})"; }},
      {"two shifts, the current one open", [&](Lane& l, const std::string& open) { l.flaky->SetShifts(two(open)); },
       [](const std::string& open) {
         // The j delimiter is needed because payment(7)" contains the sequence that would end a
         // plain raw string. Kinds 1, 2 and 3 are written as cash, card and qr, an unnamed kind
         // such as 7 by its number, and the keys are sorted by text, so card precedes cash.
         return R"j({"shifts":[{"shiftId":")j" + open +
                R"j(","laneId":"lane-1","startedAt":"2026-03-10T07:00:00.5Z","lastSaleAt":"2026-03-10T08:00:00.123456789Z",)j"
                R"j("open":true,"sales":3,"refunds":1,"salesTotal":"1500.50","refundsTotal":"50.00","netTotal":"1450.50",)j"
                R"j("averageCheck":"500.17","byKind":{"card":"2.00","cash":"1.00","payment(7)":"7.00","qr":"3.00"}},)j"
                R"j({"shiftId":"old-shift","laneId":"lane-1","startedAt":"2026-03-08T20:00:00Z",)j"
                R"j("lastSaleAt":"2026-03-08T20:00:00Z","open":false,"sales":0,"refunds":0,"salesTotal":"0.00",)j"
                R"j("refundsTotal":"0.00","netTotal":"0.00","averageCheck":"0.00","byKind":{}}]})j";
       }},
  };
  for (const Case& k : cases) {
    Lane l;
    l.svc->SetConnectivity(true, true, "");
    ASSERT_TRUE(l.svc->OpenShift(base::Context::Background(), "orvel").has_value());
    // The summary with this id must be written with "open":true; "old-shift" does not match it and
    // is written as closed.
    const std::string open = l.svc->Shift().id;
    ASSERT_FALSE(open.empty());
    k.arrange(l, open);
    EXPECT_EQ(Encoded(DashboardJSON(l.admin->Dashboard())), k.want(open)) << k.name;
  }
}

TEST(Photos, SaveAndDelete) {
  Lane lane;
  const lane::Staff manager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};
  const std::string png = phototest::PNG(phototest::Pixels::Filled(16, 16, {0, 120, 0}));
  // Until UsePhotos is called, both changes are refused with the same message, and PhotoURL
  // answers with an empty string instead of an error.
  EXPECT_EQ(lane.admin->SavePhoto("milk-1l", png, manager).error().Message(),
            "admin: photographs are not configured on this lane");
  EXPECT_EQ(lane.admin->DeletePhoto("milk-1l", manager).error().Message(),
            "admin: photographs are not configured on this lane");
  EXPECT_EQ(lane.admin->PhotoURL("milk-1l"), "");
  lane.admin->UsePhotos(lane.gallery);

  // The order of the rows matters: "logo removed" clears the logo that "shop logo" has set. The
  // sku nope"1 contains a quote to show that the message escapes it.
  struct Case {
    const char* name;
    bool save;  // else delete
    std::string sku;
    std::string bytes;
    std::string error;  // a prefix; empty: succeeds
    std::string action;
    std::string reason;
    std::string logo;  // "set", "" or "-" (not looked at)
  } cases[] = {
      {"article not in the price file", true, "nope\"1", png, "admin: no article \"nope\\\"1\" in the price file", "",
       "", "-"},
      {"not a picture", true, "milk-1l", "not a picture", "photos: ", "", "", "-"},
      {"article photograph", true, "milk-1l", png, "", "price_changed", "photograph updated for milk-1l", "-"},
      {"shop logo", true, "store-logo", png, "", "rules_changed", "логотип магазина обновлён", "set"},
      {"no photograph to delete", false, "bread-500", "", "", "price_changed", "photograph removed for bread-500", "-"},
      {"logo removed", false, "store-logo", "", "", "rules_changed", "логотип магазина удалён", ""},
  };
  for (const Case& k : cases) {
    // Audit(0) returns the whole trail, so its size shows whether a refused change left an entry
    // behind.
    size_t before = lane.admin->Audit(0).size();
    base::Status got =
        k.save ? lane.admin->SavePhoto(k.sku, k.bytes, manager) : lane.admin->DeletePhoto(k.sku, manager);
    if (!k.error.empty()) {
      ASSERT_FALSE(got.has_value()) << k.name;
      EXPECT_TRUE(got.error().Message().starts_with(k.error)) << k.name << ": " << got.error().Message();
      EXPECT_EQ(lane.admin->Audit(0).size(), before) << k.name;
      continue;
    }
    // Deleting is idempotent: bread-500 never had a photograph here, yet the call succeeds and is
    // audited like a real removal.
    ASSERT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
    // One change gives one newest entry, so Audit(1) is the entry of the call just made. Logo
    // changes are filed under rules_changed, article photographs under price_changed.
    std::vector<audit::AuditEntry> entries = lane.admin->Audit(1);
    ASSERT_EQ(entries.size(), 1u) << k.name;
    EXPECT_EQ(entries[0].action, k.action) << k.name;
    EXPECT_EQ(entries[0].reason, k.reason) << k.name;
    EXPECT_EQ(entries[0].staff_id, "manager-1") << k.name;
    EXPECT_EQ(entries[0].staff_name, "Айгуль") << k.name;
    EXPECT_EQ(entries[0].lane_id, "lane-1") << k.name;
    EXPECT_TRUE(entries[0].at.Equal(testing::Noon())) << k.name;
    // The logo's address is part of the lane's settings, so saving or deleting store-logo must
    // reach the service too. The second check is needed because two empty addresses would also
    // compare equal.
    if (k.logo == "set") {
      EXPECT_EQ(lane.svc->Settings().logo_url, lane.gallery->URL("store-logo")) << k.name;
      EXPECT_FALSE(lane.svc->Settings().logo_url.empty()) << k.name;
    } else if (k.logo.empty()) {
      EXPECT_EQ(lane.svc->Settings().logo_url, "") << k.name;
    }
  }
  // The milk-1l photograph outlives the rows above, which delete only bread-500 and the logo.
  EXPECT_EQ(lane.admin->PhotoURL("milk-1l"), lane.gallery->URL("milk-1l"));
  EXPECT_FALSE(lane.admin->PhotoURL("milk-1l").empty());
}

TEST(Demo, Codes) {
  // With no articles at all, the demo list shrinks to the two fixed codes, so it is never empty.
  auto empty = products::FromRows({}, {}, {}, base::SystemClock());
  ASSERT_TRUE(empty.has_value());
  // The second code carries its weight in the digits before the check digit: 00482 grams, the
  // 0.482 kg of its label.
  const std::vector<lane::DemoCode> fixed{
      {.label = "Пиво (Data Matrix)", .code = "01040063813339312157Hs82Kd", .symbology = "datamatrix"},
      {.label = "Сыр 0.482 кг (весы)", .code = "2201234004828", .symbology = "ean13"}};
  EXPECT_EQ(DemoCodes(**empty), fixed);

  Lane lane;
  std::vector<lane::DemoCode> sample = DemoCodes(*lane.cat);
  std::vector<products::BarcodeRow> rows = lane.cat->Barcodes("ru");
  // One demo code per catalogue barcode, in the catalogue's order, then the two fixed ones. A
  // catalogue with 10 barcodes would give 12 codes.
  ASSERT_EQ(sample.size(), rows.size() + 2);
  // Must precede the look at rows[0], which is undefined on an empty vector.
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(sample[0], (lane::DemoCode{.label = rows[0].name, .code = rows[0].code, .symbology = "ean13"}));
  EXPECT_EQ(std::vector<lane::DemoCode>(sample.end() - 2, sample.end()), fixed);
}

TEST(AuditTrail, NewestFirstAndNoJournal) {
  Lane lane;
  lane.admin->UsePhotos(lane.gallery);
  const lane::Staff manager{.id = "manager-1", .name = "Айгуль", .role = "manager"};
  // None of these photographs exists; the deletions serve only to write three entries in a known
  // order, water-05 being the newest.
  for (const char* sku : {"bread-500", "milk-1l", "water-05"})
    ASSERT_TRUE(lane.admin->DeletePhoto(sku, manager).has_value());
  struct Case {
    // How many of the newest entries to return. Zero and negative numbers mean no limit, and a
    // number above the three held, such as 10, returns what there is.
    int n;
    std::vector<std::string> reasons;
  } cases[] = {
      {0, {"photograph removed for water-05", "photograph removed for milk-1l", "photograph removed for bread-500"}},
      {-1, {"photograph removed for water-05", "photograph removed for milk-1l", "photograph removed for bread-500"}},
      {2, {"photograph removed for water-05", "photograph removed for milk-1l"}},
      {10, {"photograph removed for water-05", "photograph removed for milk-1l", "photograph removed for bread-500"}},
  };
  for (const Case& k : cases) {
    std::vector<std::string> got;
    for (const audit::AuditEntry& e : lane.admin->Audit(k.n)) got.push_back(e.reason);
    EXPECT_EQ(got, k.reasons) << k.n;
  }

  // The false argument builds a lane without a journal. The change must still succeed there, and
  // the trail reads as empty instead of failing.
  Lane bare(testing::TestConfig(), false);
  bare.admin->UsePhotos(bare.gallery);
  ASSERT_TRUE(bare.admin->DeletePhoto("bread-500", manager).has_value());
  EXPECT_TRUE(bare.admin->Audit(0).empty());
}

// A catalogue installed in the service whose articles then fail to save is taken back; when
// the lane has become busy by then, the change stays on the lane and the log says so.
TEST(Catalogue, TakenBackWhenSavingFails) {
  struct Case {
    const char* name;
    bool fail;
    // Puts a customer's basket on the lane while the save is failing, which blocks the return to
    // the old catalogue.
    bool busy_meanwhile;
  } cases[] = {
      {"saved", false, false},
      {"save fails, taken back", true, false},
      {"save fails, lane busy by then", true, true},
  };
  for (const Case& k : cases) {
    Lane lane;
    std::vector<products::Product> articles = lane.cat->All();
    // Leaving out one article makes the two catalogues distinguishable: a scan of milk-1l succeeds
    // only against the old one. Its code is therefore read from the fixture's own catalogue.
    std::erase_if(articles, [](const products::Product& p) { return p.sku == "milk-1l"; });
    const std::string milk = lane.cat->BySKU("milk-1l")->gtin.String();
    const base::Error failure = base::Error::New("store: writing \"bread-500\": disk full");
    if (k.fail) {
      // The callback runs as part of the failing save, when the service already has the new
      // catalogue but the store has not yet tried to take it back.
      lane.flaky->FailNextReplace(failure, [&] {
        if (k.busy_meanwhile) lane.StartBasketWithLine();
      });
    }
    // Kept as a pointer, so the checks below tell whether the very same catalogue object is in
    // place, not merely an equal one.
    std::shared_ptr<const products::Catalog> before = lane.admin->Catalog();
    base::Status got = StorePeer::Install(*lane.admin, articles);

    auto stored = lane.db->Products();
    ASSERT_TRUE(stored.has_value());
    if (!k.fail) {
      ASSERT_TRUE(got.has_value()) << got.error().Message();
      EXPECT_NE(lane.admin->Catalog(), before) << k.name;
      EXPECT_EQ(stored->size(), articles.size()) << k.name;
      EXPECT_FALSE(lane.admin->Catalog()->BySKU("milk-1l")) << k.name;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << k.name;
    // The caller gets the save's own error even when taking the change back fails as well; that
    // second failure shows only in the log.
    EXPECT_TRUE(got.error().SameAs(failure)) << k.name << ": " << got.error().Message();
    // The store keeps its old catalogue in both failing cases, so on a busy lane it differs from
    // the one the service uses. Only the scan below reveals that.
    EXPECT_EQ(lane.admin->Catalog(), before) << k.name;
    // The shortened list was never written, so the database still holds milk-1l: one article more
    // than the list.
    EXPECT_EQ(stored->size(), articles.size() + 1) << k.name;

    // What the service looks up now: the old catalogue back, or the new one kept on a busy lane.
    if (!k.busy_meanwhile) {
      // Only the idle lane needs a shift and a transaction here; on the busy one
      // StartBasketWithLine has already begun a basket.
      lane.svc->SetConnectivity(true, true, "");
      ASSERT_TRUE(lane.svc->OpenShift(base::Context::Background(), "orvel").has_value());
      ASSERT_TRUE(lane.svc->StartTransaction().has_value());
    }
    base::Status scanned = lane.svc->Scan(milk, "ean13", lane.clock.Now(), "test");
    EXPECT_EQ(scanned.has_value(), !k.busy_meanwhile) << k.name;
    bool logged = false;
    for (const std::string& line : lane.lines->Lines()) {
      logged = logged || line.find(
                             "could not take back a change that failed to save; it applies on the lane until "
                             "the next change") != std::string::npos;
    }
    EXPECT_EQ(logged, k.busy_meanwhile) << k.name;
  }
}

// A lane whose look-ups go to the shop server keeps them there: the store adopts and saves the
// local catalogue but installs nothing in the service.
TEST(Catalogue, NothingInstalledOnARemoteCatalogueLane) {
  Lane lane;
  lane.admin->UseRemoteCatalog();
  std::vector<products::Product> articles = lane.cat->All();
  std::erase_if(articles, [](const products::Product& p) { return p.sku == "milk-1l"; });
  const std::string milk = lane.cat->BySKU("milk-1l")->gtin.String();
  ASSERT_TRUE(StorePeer::Install(*lane.admin, articles).has_value());
  EXPECT_FALSE(lane.admin->Catalog()->BySKU("milk-1l"));
  // Rebuild reads the articles back from the database, so milk-1l staying absent also shows that
  // Install saved the shortened list.
  ASSERT_TRUE(StorePeer::Rebuild(*lane.admin).has_value());
  EXPECT_FALSE(lane.admin->Catalog()->BySKU("milk-1l"));
  lane.svc->SetConnectivity(true, true, "");
  ASSERT_TRUE(lane.svc->OpenShift(base::Context::Background(), "orvel").has_value());
  ASSERT_TRUE(lane.svc->StartTransaction().has_value());
  // The service still finds the removed article, which proves that neither Install nor Rebuild
  // replaced the catalogue it looks things up in.
  EXPECT_TRUE(lane.svc->Scan(milk, "ean13", lane.clock.Now(), "test").has_value());
}

TEST(Catalogue, RebuiltFromTheDatabase) {
  Lane lane;
  products::File sample = products::Sample();
  sample.products.resize(3);
  // Written directly to the database, past the store, so the store learns of the three remaining
  // articles only through the rebuild.
  ASSERT_TRUE(lane.db->ReplaceAll(sample.products, std::nullopt).has_value());
  auto rebuilt = StorePeer::Rebuild(*lane.admin);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().Message();
  // Rebuild returns the same object it adopts, and the overview's product count follows it at
  // once.
  EXPECT_EQ(lane.admin->Catalog(), *rebuilt);
  EXPECT_EQ(lane.admin->Overview(std::vector<std::string>{}).products, static_cast<int64_t>((*rebuilt)->Count()));
  EXPECT_LT((*rebuilt)->Count(), lane.cat->Count());
}

// On the simulators: a customer with a line at the lane makes the rebuild refuse, and the store
// keeps the catalogue it had.
TEST(Catalogue, RebuildRefusedWhileACustomerIsAtTheLane) {
  // Wired by hand instead of through Lane, so that the refusal comes from a real service with the
  // simulated terminal and fiscal device.
  base::TempDir dir("admin-test");
  base::SettableClock clock(testing::Noon());
  config::Config cfg = testing::TestConfig();
  auto db = store::DB::Open(dir.File("store.db"), clock.Func());
  ASSERT_TRUE(db.has_value());
  std::shared_ptr<store::DB> database = std::move(*db);
  products::File sample = products::Sample();
  ASSERT_TRUE(database->ReplaceAll(sample.products, sample.embedded_barcodes).has_value());
  auto cat = products::FromRows(*database->Products(), *database->EmbeddedBarcodes(), testing::CategoriesOf(cfg),
                                clock.Func());
  ASSERT_TRUE(cat.has_value());
  std::shared_ptr<const products::Catalog> catalogue = *cat;
  std::shared_ptr<lane::Service> svc = lane::Service::New(
      "lane-1", *cfg.RuleSet(), lanestore::Catalog::New(catalogue), simulator::NewTerminal(clock.Func(), "kaspi"),
      simulator::NewFiscal(clock.Func()), std::make_shared<lanetest::FakeStore>(), clock.Func());
  svc->UseLog(base::DiscardLogger());
  std::shared_ptr<Store> admin =
      Store::New(dir.File("config.json"), dir.File("products.json"), cfg, catalogue, svc, nullptr);
  admin->UseDatabase(database);

  svc->SetConnectivity(true, true, "");
  ASSERT_TRUE(svc->OpenShift(base::Context::Background(), "orvel").has_value());
  ASSERT_TRUE(svc->StartTransaction().has_value());
  // The scan puts a line in the basket, which is the state that makes the service refuse a new
  // catalogue.
  ASSERT_TRUE(svc->Scan(catalogue->BySKU("bread-500")->gtin.String(), "ean13", clock.Now(), "test").has_value());

  auto rebuilt = StorePeer::Rebuild(*admin);
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(rebuilt.error().Message(), "lane: a customer is at the lane; try again in a moment");
  // The error keeps its identity on the way through the store, so a caller can recognise a busy
  // lane and retry without comparing message text.
  EXPECT_TRUE(base::Is(rebuilt.error(), lane::ErrBusy()));
  // A refused rebuild leaves the store on the same catalogue object, in step with the service.
  EXPECT_EQ(admin->Catalog(), catalogue);
}

}  // namespace
}  // namespace admin
