/*
 * Exercises ApplyShared on a test lane: what a shared configuration changes, when terminals count
 * as central, and how a refusal leaves the lane as it was. SharedOf turns the lane's own
 * configuration into a shared one, which a test edits as needed and applies; the results are then
 * read back through the store, the running service, the database and the configurations that
 * Fixture collects from the hardware hook.
 */
#include "core/hub/shared.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"
#include "core/config/staff.h"

namespace admin {
namespace {

using testing::Lane;

// What a shop server hands a lane that keeps the test configuration's shop.
hub::SharedConfig SharedOf(const config::Config& cfg) {
  // The lanes map is left empty, so the terminals are not central unless a test fills it.
  return hub::SharedConfig{.revision = "r1",
                           .store = cfg.store,
                           .rules = cfg.rules,
                           .staff = cfg.staff,
                           .languages = cfg.lane.languages,
                           .max_basket_items = cfg.lane.max_basket_items,
                           .manual_weight = cfg.lane.manual_weight,
                           .bag_skus = cfg.lane.bag_skus,
                           .opens_at = cfg.lane.opens_at,
                           .closes_at = cfg.lane.closes_at};
}

// The url is the one the SaveSettings body further down repeats, so that save keeps the same shop
// server.
config::Config Managed() {
  config::Config cfg = testing::TestConfig();
  cfg.server = config::ShopServer{.url = "http://shop:9000", .token = config::Secret("lane-key")};
  return cfg;
}

// Each hook call appends a copy of the configuration, so the size of hardware tells how often the
// hook ran. The hook captures this, so a Fixture must stay where it was built.
struct Fixture {
  explicit Fixture(bool remote = false) : lane(Managed()) {
    if (remote) lane.admin->UseRemoteCatalog();
    lane.admin->OnHardware([this](const config::Config& cfg) { hardware.push_back(cfg); });
  }
  Lane lane;
  std::vector<config::Config> hardware;
};

TEST(ApplyShared, LaysTheShopOverTheLane) {
  Fixture f;
  hub::SharedConfig shared = SharedOf(f.lane.cfg);
  shared.store.name = "Центральный";
  shared.rules.version = "kz-2027-01";
  shared.max_basket_items = 12;
  shared.opens_at = "13:00";
  shared.closes_at = "23:00";
  shared.staff.push_back(
      {.id = "attendant-9", .uid = "WXYZ23", .name = "Асем", .role = "attendant", .pin_hash = testing::kCheapHash});
  // Counted before the apply, so the last check can show that a shared update adds no entry to the
  // trail.
  const size_t audited = f.lane.trail->Recent(0).size();

  auto applied = f.lane.admin->ApplyShared(shared);
  ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  config::Config cfg = f.lane.admin->Config();
  EXPECT_EQ(cfg.store.name, "Центральный");
  EXPECT_EQ(f.lane.svc->Rules().version, "kz-2027-01");
  // The basket limit is a lane setting in the shared configuration, yet it reaches the service
  // through the rule set built from the merged configuration: 12 goes in above and 12 comes out
  // here.
  EXPECT_EQ(f.lane.svc->Rules().max_basket_items, 12);
  EXPECT_EQ(f.lane.svc->Settings().store_name, "Центральный");
  EXPECT_FALSE(f.lane.svc->WithinHours());  // noon, before 13:00
  ASSERT_EQ(cfg.staff.size(), 4u);
  // The new member was sent without a barcode and sits last of four, at index 3; ApplyShared
  // derived the barcode from the id.
  EXPECT_EQ(cfg.staff[3].barcode, config::DerivedStaffBarcode("attendant-9"));
  EXPECT_NE(f.lane.admin->Catalog(), f.lane.cat);
  EXPECT_FALSE(f.lane.svc->SearchProducts("Молоко", "ru", 5).empty());  // the rebuilt catalogue is installed
  auto stored = f.lane.db->LoadConfig();
  // The outer result says the load worked, the inner one that a configuration was stored at all.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->store.name, "Центральный");
  ASSERT_EQ(f.hardware.size(), 1u);
  // The hook gets the configuration after adoption, with the derived barcode already in it.
  EXPECT_EQ(f.hardware[0], cfg);
  EXPECT_EQ(f.lane.trail->Recent(0).size(), audited);
}

TEST(ApplyShared, TerminalsCentral) {
  const config::Terminal kaspi{.name = "Kaspi", .kind = "kaspi", .addr = "10.0.0.5:8080"};
  const config::KKM kkm{.kind = "webkassa", .addr = "https://kkm.example", .cashbox = "CB-9"};
  // The lane under test is lane-1. Only an entry under its own id with at least one terminal
  // counts: a register alone leaves the terminal list empty, and an entry for lane-2 is not looked
  // at.
  struct Case {
    const char* name;
    std::map<std::string, hub::LaneSettings> lanes;
    bool central;
  } cases[] = {
      {"no lanes", {}, false},
      {"this lane with terminals", {{"lane-1", {.kkm = kkm, .terminals = {kaspi}}}}, true},
      {"this lane with its register alone", {{"lane-1", {.kkm = kkm}}}, false},
      {"another lane's terminals", {{"lane-2", {.kkm = kkm, .terminals = {kaspi}}}}, false},
  };
  for (const Case& k : cases) {
    // A new lane for each case, so a true from the case before cannot carry over.
    Fixture f;
    hub::SharedConfig shared = SharedOf(f.lane.cfg);
    shared.lanes = k.lanes;
    ASSERT_TRUE(f.lane.admin->ApplyShared(shared).has_value()) << k.name;
    EXPECT_EQ(f.lane.admin->TerminalsCentral(), k.central) << k.name;
    EXPECT_EQ(f.lane.admin->Settings().terminals_central, k.central) << k.name;
  }

  // The register settings of a lane whose terminals are the shop server's stay as it sent them.
  Fixture f;
  hub::SharedConfig shared = SharedOf(f.lane.cfg);
  shared.lanes = {{"lane-1", {.kkm = kkm, .terminals = {kaspi}}}};
  ASSERT_TRUE(f.lane.admin->ApplyShared(shared).has_value());
  EXPECT_EQ(f.lane.admin->Config().lane.terminals, std::vector<config::Terminal>{kaspi});
  // The terminals and the server address repeat what the lane has; only the register differs,
  // asking for a simulator. The save succeeds, but the webkassa register sent by the shop server
  // must still be there afterwards.
  SettingsSaved saved = f.lane.admin->SaveSettings(
      R"({"terminals":[{"name":"Kaspi","kind":"kaspi","addr":"10.0.0.5:8080"}],"kkm":{"kind":"simulator"},)"
      R"("serverUrl":"http://shop:9000","addr":"127.0.0.1:8080"})",
      lane::Staff{.id = "manager-1", .name = "Айгуль", .role = "manager"});
  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  EXPECT_EQ(f.lane.admin->Config().lane.kkm, kkm);
}

// The cases stop ApplyShared at different depths. Validation and the catalogue rebuild fail before
// anything is installed, and a customer at the lane makes an install refuse. The database fails
// last, with rules and catalogue both in place, so it is the case that needs both put back.
TEST(ApplyShared, Refusals) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, hub::SharedConfig&)> arrange;
    std::string error_prefix;
  } cases[] = {
      {"rules the articles do not fit",
       [](Fixture&, hub::SharedConfig& s) {
         // The windows that start with this category go too, so that validation passes and the
         // refusal comes from the articles still using it.
         std::erase_if(s.rules.categories, [](const config::Category& c) { return c.id == "alcohol-light"; });
         std::erase_if(s.rules.windows, [](const config::Window& w) { return w.categories[0] == "alcohol-light"; });
       },
       "admin: central rules do not fit the catalogue: "},
      {"validation", [](Fixture&, hub::SharedConfig& s) { s.languages = {"de"}; },
       R"(config: unsupported language "de" (kk, ru, en))"},
      {"a customer at the lane", [](Fixture& f, hub::SharedConfig&) { f.lane.StartBasketWithLine(); },
       "lane: a customer is at the lane; try again in a moment"},
      {"the database",
       [](Fixture& f, hub::SharedConfig&) { f.lane.flaky->FailNextSaveConfig(base::Error::New("store: disk full")); },
       "store: disk full"},
  };
  for (const Case& k : cases) {
    Fixture f;
    hub::SharedConfig shared = SharedOf(f.lane.cfg);
    shared.rules.version = "kz-2027-01";
    shared.store.name = "Центральный";
    // Runs before the state is captured, because a case may change the lane itself, as the one
    // that opens a basket does.
    k.arrange(f, shared);
    const config::Config before = f.lane.admin->Config();
    // Compared by pointer below: the very same catalogue object must remain, not an equal rebuilt
    // one.
    const std::shared_ptr<const products::Catalog> cat = f.lane.admin->Catalog();
    const std::string rules = f.lane.svc->Rules().version;
    const lane::Settings shown = f.lane.svc->Settings();

    auto applied = f.lane.admin->ApplyShared(shared);
    ASSERT_FALSE(applied.has_value()) << k.name;
    // Only the start is compared, since the catalogue error goes on with the text of the error it
    // wraps.
    EXPECT_TRUE(applied.error().Message().starts_with(k.error_prefix)) << k.name << ": " << applied.error().Message();
    EXPECT_EQ(f.lane.admin->Config(), before) << k.name;
    EXPECT_EQ(f.lane.admin->Catalog(), cat) << k.name;
    EXPECT_EQ(f.lane.svc->Rules().version, rules) << k.name;
    EXPECT_EQ(f.lane.svc->Settings(), shown) << k.name;
    EXPECT_TRUE(f.hardware.empty()) << k.name;
    EXPECT_TRUE(f.lane.lines->Lines().empty()) << k.name;  // whatever was installed came back
  }
}

TEST(ApplyShared, BusyStaysRecognisable) {
  Fixture f;
  f.lane.StartBasketWithLine();
  // The shared configuration repeats the lane's own values, and it is still refused while the
  // basket is open.
  auto applied = f.lane.admin->ApplyShared(SharedOf(f.lane.cfg));
  ASSERT_FALSE(applied.has_value());
  // Two layers of %w stand for callers adding context; base::Is has to find the busy error beneath
  // both, so a caller can tell it from other failures without reading the message.
  base::Error twice = base::Errorf("hub: %w", base::Errorf("applying revision %s: %w", "r1", applied.error()));
  EXPECT_TRUE(base::Is(twice, lane::ErrBusy()));
}

TEST(ApplyShared, RemoteCatalogueIsNotInstalled) {
  Fixture f(true);
  // The service starts with nothing to find, so the same empty search after the apply shows that
  // the rebuilt catalogue was kept from it.
  ASSERT_TRUE(f.lane.svc->SearchProducts("Молоко", "ru", 5).empty());
  ASSERT_TRUE(f.lane.admin->ApplyShared(SharedOf(f.lane.cfg)).has_value());
  EXPECT_TRUE(f.lane.svc->SearchProducts("Молоко", "ru", 5).empty());
  EXPECT_NE(f.lane.admin->Catalog(), f.lane.cat);  // rebuilt under the new categories all the same
}

}  // namespace
}  // namespace admin
