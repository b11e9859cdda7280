/*
 * Checks the price texts, the audit summary and SetPrices as the settings screen uses it. For
 * SetPrices each case builds a fresh Lane, makes one call and compares the journal, the store's
 * catalogue, the database through StoredPrice and the lane service through ServicePrice. A refused
 * or empty change must leave all four as they were.
 */
#include "apps/lane/internal/admin/prices.h"

#include <gtest/gtest.h>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"

namespace admin {
namespace {

using testing::Lane;

const lane::Staff kManager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};

// The price the lane service's picker search answers for the SKU; "" when it finds nothing.
// The lane's first catalogue is its browser until the store installs another.
std::string ServicePrice(Lane& lane, const std::string& sku) {
  // Compares pointers: the store still holds the catalogue the lane started with, so no install
  // has given the service a browser yet and the search below needs one.
  if (lane.admin->Catalog() == lane.cat) lane.svc->UseBrowser(lanestore::Catalog::New(lane.cat));
  std::vector<products::Entry> found = lane.svc->SearchProducts(sku, "ru", 1);
  // The search is limited to one result and may answer with another article, so the SKU has to
  // match exactly before its price counts.
  return found.empty() || found[0].sku != sku ? "" : found[0].price;
}

// Reads the database directly, past the store's catalogue in memory, and gives the price text
// exactly as stored; "" when the SKU is not there.
std::string StoredPrice(Lane& lane, const std::string& sku) {
  auto stored = lane.db->Products();
  EXPECT_TRUE(stored.has_value());
  for (const products::Product& p : *stored)
    if (p.sku == sku) return p.price;
  return "";
}

// Blanks around the price are ignored, and zero counts as unpriced however it is written.
TEST(Priced, Texts) {
  struct Case {
    const char* price;
    bool priced;
  } cases[] = {
      {"120", true}, {" 0.01 ", true}, {"10", true}, {"0", false}, {"0.00", false}, {"", false}, {"  ", false},
  };
  for (const Case& k : cases) EXPECT_EQ(Priced(k.price), k.priced) << '"' << k.price << '"';
}

TEST(PriceSummary, ListsChangesInByteOrder) {
  // Fills in only the SKU and the price, the two fields PriceSummary reads.
  auto articles = [](std::vector<std::pair<std::string, std::string>> rows) {
    std::vector<products::Product> out;
    for (auto& [sku, price] : rows) {
      products::Product p;
      p.sku = sku;
      p.price = price;
      out.push_back(std::move(p));
    }
    return out;
  };
  // In the last case the list after the edit runs from s9 down to s1, so the expected order can
  // only come from sorting, and s9 is the one that is counted instead of named.
  struct Case {
    const char* name;
    std::vector<products::Product> before, after;
    std::string want;
  } cases[] = {
      {"nothing changed", articles({{"a", "1"}}), articles({{"a", "1"}}), ""},
      {"same amount written otherwise", articles({{"a", "100"}}), articles({{"a", "100.00"}}), "a 100→100.00"},
      {"new and removed articles are not listed", articles({{"gone", "5"}, {"kept", "7"}}),
       articles({{"new", "9"}, {"kept", "7"}}), ""},
      // Byte order: upper case before lower case, "b-2" before "b1".
      {"sorted as text", articles({{"b1", "1"}, {"b-2", "1"}, {"B", "1"}}),
       articles({{"b1", "2"}, {"b-2", "2"}, {"B", "2"}}), "B 1→2, b-2 1→2, b1 1→2"},
      {"nine changes: eight listed and one counted",
       articles({{"s1", "1"},
                 {"s2", "1"},
                 {"s3", "1"},
                 {"s4", "1"},
                 {"s5", "1"},
                 {"s6", "1"},
                 {"s7", "1"},
                 {"s8", "1"},
                 {"s9", "1"}}),
       articles({{"s9", "2"},
                 {"s8", "2"},
                 {"s7", "2"},
                 {"s6", "2"},
                 {"s5", "2"},
                 {"s4", "2"},
                 {"s3", "2"},
                 {"s2", "2"},
                 {"s1", "2"}}),
       "s1 1→2, s2 1→2, s3 1→2, s4 1→2, s5 1→2, s6 1→2, s7 1→2, s8 1→2 and 1 more"},
  };
  for (const Case& k : cases) EXPECT_EQ(PriceSummary(k.before, k.after), k.want) << k.name;
}

// SetPrices: what it changes is installed in the service, stored and audited; what changes
// nothing writes nothing at all.
TEST(SetPrices, ChangesOrNothing) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> prices;
    // A non-empty address makes the lane centrally managed, and SetPrices then refuses before it
    // looks at any SKU.
    std::string server;
    std::string error;
    std::string reason;                       // empty: no audit entry and the catalogue kept
    std::map<std::string, std::string> want;  // SKU -> price on the lane and in the database
  } cases[] = {
      {"empty map", {}, "", "", "", {{"bread-500", "250"}}},
      {"unknown SKUs only", {{"nope", "10"}, {"also-nope", "11"}}, "", "", "", {{"bread-500", "250"}}},
      {"unchanged, empty and blank prices",
       {{"bread-500", " 250 "}, {"milk-1l", ""}, {"water-05", "  "}},
       "",
       "",
       "",
       {{"bread-500", "250"}, {"milk-1l", "560"}, {"water-05", "180"}}},
      {"centrally managed lane",
       {{"bread-500", "260"}},
       "http://shop:9000",
       "admin: цены принадлежат центральному серверу",
       "",
       {{"bread-500", "250"}}},
      {"trimmed, same amount written otherwise, unknown SKU ignored",
       {{"bread-500", " 260 "}, {"milk-1l", "560.00"}, {"nope", "1"}},
       "",
       "",
       "bread-500 250→260, milk-1l 560→560.00",
       {{"bread-500", "260"}, {"milk-1l", "560.00"}}},
  };
  for (const Case& k : cases) {
    config::Config cfg = testing::TestConfig();
    // Has to be set before the Lane is built from this configuration.
    cfg.server.url = k.server;
    Lane lane(cfg);
    std::shared_ptr<const products::Catalog> before = lane.admin->Catalog();
    base::Status got = lane.admin->SetPrices(k.prices, kManager);
    if (!k.error.empty()) {
      ASSERT_FALSE(got.has_value()) << k.name;
      EXPECT_EQ(got.error().Message(), k.error) << k.name;
    } else {
      ASSERT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
    }
    std::vector<audit::AuditEntry> entries = lane.admin->Audit(0);
    // An empty reason covers both refusals and edits without effect: no journal entry, and the
    // same catalogue object as before, not merely an equal one.
    if (k.reason.empty()) {
      EXPECT_TRUE(entries.empty()) << k.name;
      EXPECT_EQ(lane.admin->Catalog(), before) << k.name;
    } else {
      ASSERT_EQ(entries.size(), 1u) << k.name;
      EXPECT_EQ(entries[0].action, "price_changed") << k.name;
      EXPECT_EQ(entries[0].reason, k.reason) << k.name;
      EXPECT_EQ(entries[0].staff_id, "manager-1") << k.name;
    }
    // The map holds the price as stored text. The database must match it exactly, while the
    // service is compared with the parsed amount: "260" is stored, "260.00" is shown.
    for (const auto& [sku, price] : k.want) {
      EXPECT_EQ(StoredPrice(lane, sku), price) << k.name << ": " << sku;
      // The service shows amounts with two decimals.
      auto amount = money::ParseTenge(price);
      ASSERT_TRUE(amount.has_value());
      EXPECT_EQ(ServicePrice(lane, sku), amount->String()) << k.name << ": " << sku;
    }
  }
}

// A price change whose save fails leaves the lane selling at the old price, the database as
// it was and the journal without an entry; one the busy lane refuses stores nothing.
TEST(SetPrices, RefusedSaveOrBusyLaneChangesNothing) {
  // The two cases fail at different steps of the install: one when the database is written, the
  // other because the lane refuses a new catalogue while a customer is there.
  struct Case {
    const char* name;
    bool fail_save;
    bool busy;
    std::string error;
  } cases[] = {
      {"save fails", true, false, "store: writing \"bread-500\": disk full"},
      {"customer at the lane", false, true, "lane: a customer is at the lane; try again in a moment"},
  };
  for (const Case& k : cases) {
    Lane lane;
    // The injected error is also the expected one, so the test shows that the store hands the
    // database's message on without a prefix.
    if (k.fail_save) lane.flaky->FailNextReplace(base::Error::New(k.error));
    if (k.busy) lane.StartBasketWithLine();
    std::shared_ptr<const products::Catalog> before = lane.admin->Catalog();
    base::Status got = lane.admin->SetPrices({{"bread-500", "99"}}, kManager);
    ASSERT_FALSE(got.has_value()) << k.name;
    EXPECT_EQ(got.error().Message(), k.error) << k.name;
    // The same object must still be in place, so a failed install may not leave a rebuilt
    // catalogue behind.
    EXPECT_EQ(lane.admin->Catalog(), before) << k.name;
    EXPECT_EQ(StoredPrice(lane, "bread-500"), "250") << k.name;
    EXPECT_EQ(ServicePrice(lane, "bread-500"), "250.00") << k.name;
    EXPECT_TRUE(lane.admin->Audit(0).empty()) << k.name;
  }
}

}  // namespace
}  // namespace admin
