/*
 * Runs the remote catalogue through a real hub client against a fake shop. The fake's request log
 * shows whether an answer came from the server or from the cache, and a clock set by hand ages
 * kept answers without waiting. Each test builds its own Rig, so caches, routes and request counts
 * start empty.
 */
#include "apps/lane/internal/remotecatalog/remotecatalog.h"

#include <gtest/gtest.h>

#include "core/hub/hubtest/fake_shop.h"

namespace remotecatalog {
namespace {

// The order of the members matters, since they are initialised from top to bottom: the client
// needs the shop's URL, and the catalogue needs the client and the clock. The 500 ms limit
// replaces the default 3 s, so unanswered questions end sooner.
struct Rig {
  hubtest::FakeShop shop;
  base::SettableClock clock{base::Time::FromUnix(1'700'000'000)};
  std::shared_ptr<hub::Client> client = *hub::Client::New(shop.URL(), "t", "lane-1");
  Catalog catalog{client, std::chrono::milliseconds(500), clock.Func()};
};

TEST(RemoteCatalog, LookUps) {
  Rig rig;
  rig.shop.Route("GET /api/v1/catalog/item", [](const httptest::Request& r) {
    // Looks for the value with its surrounding "=" and "&", so one handler serves both the found
    // and the not-found cases whatever the key.
    if (r.query.find("=missing&") != std::string::npos) return httptest::JSON(R"({"found":false,"item":{}})");
    return httptest::JSON(R"({"found":true,"item":{"SKU":"milk","Name":"Milk"},"name":"x"})");
  });
  struct Case {
    std::string name;
    std::function<std::optional<basket::ItemToAdd>()> call;
    std::string query;
    bool found;
  };
  Catalog& c = rig.catalog;
  const Case cases[] = {
      {"gtin", [&] { return c.ByGTIN(catalog::GTIN("04870001000012")); }, "gtin=04870001000012&lang=", true},
      {"item code", [&] { return c.ByItemCode("00123"); }, "itemcode=00123&lang=", true},
      {"sku", [&] { return c.BySKU("milk 1"); }, "sku=milk+1&lang=", true},
      {"plu", [&] { return c.ByPLU("42"); }, "plu=42&lang=", true},
      {"not found", [&] { return c.ByPLU("missing"); }, "plu=missing&lang=", false},
  };
  // Each look-up must add exactly one request, carrying its own key and an empty language. "milk
  // 1" also shows that the value is escaped, arriving as "milk+1". No bag SKUs are set here, so
  // the SKU look-up is live like the others.
  for (const Case& tc : cases) {
    const size_t before = rig.shop.Requests().size();
    std::optional<basket::ItemToAdd> item = tc.call();
    EXPECT_EQ(item.has_value(), tc.found) << tc.name;
    if (item) {
      EXPECT_EQ(item->sku, "milk") << tc.name;
    }
    auto log = rig.shop.Requests();
    ASSERT_EQ(log.size(), before + 1) << tc.name;
    EXPECT_EQ(log.back().query, tc.query) << tc.name;
  }
}

TEST(RemoteCatalog, PhotosAreMadeAbsolute) {
  Rig rig;
  // The three entries cover the three outcomes: a path that gets the shop's address, a full
  // address left alone and an empty photo left empty.
  rig.shop.Route("GET /api/v1/catalog/picker",
                 httptest::JSON(R"([{"name":"Fruit","entries":[{"sku":"a","photo":"/photos/a.jpg"},)"
                                R"({"sku":"b","photo":"https://cdn.example/b.jpg"},{"sku":"c","photo":""}]}])"));
  rig.shop.Route("GET /api/v1/catalog/find", httptest::JSON(R"([{"sku":"a","photo":"/photos/a.jpg"}])"));
  auto groups = rig.catalog.Picker("ru", policy::RuleSet{});
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].entries.size(), 3u);
  EXPECT_EQ(groups[0].entries[0].photo, rig.shop.URL() + "/photos/a.jpg");
  EXPECT_EQ(groups[0].entries[1].photo, "https://cdn.example/b.jpg");
  EXPECT_EQ(groups[0].entries[2].photo, "");
  auto found = rig.catalog.Search("apple", "ru", policy::RuleSet{}, 7);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].photo, rig.shop.URL() + "/photos/a.jpg");
  EXPECT_EQ(rig.shop.Requests().back().query, "q=apple&lang=ru&limit=7");
  EXPECT_EQ(rig.catalog.PhotoURL("store-logo"), rig.shop.URL() + "/photos/store-logo.jpg");
  EXPECT_EQ(rig.catalog.PhotoURL(""), "");
}

// The clock runs 0 s, 30 s, 61 s and 122 s. The first call asks, the second is answered from the
// cache, the third asks again because 61 s is past the minute, and the fourth asks, fails and
// falls back.
TEST(RemoteCatalog, TemplatesAreKeptAMinuteAndOutliveTheServer) {
  Rig rig;
  rig.shop.Route("GET /api/v1/catalog/templates",
                 httptest::JSON(R"([{"name":"w","pattern":"20IIIIIVVVVVC","value":"weight-grams"}])"));
  EXPECT_EQ(rig.catalog.EmbeddedTemplates().Templates.size(), 1u);
  rig.clock.Advance(std::chrono::seconds(30));
  EXPECT_EQ(rig.catalog.EmbeddedTemplates().Templates.size(), 1u);
  EXPECT_EQ(rig.shop.Requests().size(), 1u);
  rig.clock.Advance(std::chrono::seconds(31));
  EXPECT_EQ(rig.catalog.EmbeddedTemplates().Templates.size(), 1u);
  EXPECT_EQ(rig.shop.Requests().size(), 2u);
  // The server gone: the last templates stay.
  rig.shop.Route("GET /api/v1/catalog/templates", httptest::JSON(R"({"error":"down"})", 503));
  rig.clock.Advance(std::chrono::seconds(61));
  // The answer fetched at 61 s is stale by now, but the 503 must not replace it with an empty set.
  auto kept = rig.catalog.EmbeddedTemplates();
  ASSERT_EQ(kept.Templates.size(), 1u);
  EXPECT_EQ(kept.Templates[0].Value, catalog::ValueKind::kWeightGrams);
}

TEST(RemoteCatalog, NamesAndBagsAreKeptScansStayLive) {
  Rig rig;
  rig.shop.Route("GET /api/v1/catalog/name", httptest::JSON(R"({"found":false})"));
  rig.shop.Route("GET /api/v1/catalog/item", httptest::JSON(R"({"found":true,"item":{"SKU":"bag"}})"));
  rig.catalog.SetBagSKUs({"bag"});
  // Over three rounds the name is asked once, although the answer is "not found", because absence
  // is kept too. The item route sees 1 request for the bag, 3 for the milk and 3 for the GTIN, 7
  // in all.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rig.catalog.NameIn("milk", "kk"), std::nullopt);
    EXPECT_TRUE(rig.catalog.BySKU("bag").has_value());
    EXPECT_TRUE(rig.catalog.BySKU("milk").has_value());
    EXPECT_TRUE(rig.catalog.ByGTIN(catalog::GTIN("04870001000012")).has_value());
  }
  EXPECT_EQ(rig.shop.Requests("GET /api/v1/catalog/name").size(), 1u);
  EXPECT_EQ(rig.shop.Requests("GET /api/v1/catalog/item").size(), 1u + 3u + 3u);
  // Exactly 60 s is already too old, so this pins the edge of the limit.
  rig.clock.Advance(std::chrono::seconds(60));
  EXPECT_EQ(rig.catalog.NameIn("milk", "kk"), std::nullopt);
  EXPECT_EQ(rig.shop.Requests("GET /api/v1/catalog/name").size(), 2u);
}

// With no answer coming back, every kind of question must still return, giving nullopt or an empty
// list. The templates come back empty as well, because no earlier set was fetched to fall back on.
TEST(RemoteCatalog, AnUnreachableServerIsAbsence) {
  Rig rig;
  rig.shop.BlackHole(true);
  EXPECT_EQ(rig.catalog.ByGTIN(catalog::GTIN("04870001000012")), std::nullopt);
  EXPECT_EQ(rig.catalog.NameIn("milk", "ru"), std::nullopt);
  EXPECT_TRUE(rig.catalog.Picker("ru", policy::RuleSet{}).empty());
  EXPECT_TRUE(rig.catalog.Search("milk", "ru", policy::RuleSet{}, 5).empty());
  EXPECT_TRUE(rig.catalog.EmbeddedTemplates().Templates.empty());
}

}  // namespace
}  // namespace remotecatalog
