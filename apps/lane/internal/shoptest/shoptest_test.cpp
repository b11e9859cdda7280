#include "apps/lane/internal/shoptest/shoptest.h"

#include <gtest/gtest.h>

namespace shoptest {
namespace {

// The rig's sale goes through the production client to the fake shop server's ledger, under this
// lane's id and key, and stays in the lane's own database.
TEST(Rig, ASaleReachesTheShopServersLedger) {
  Rig rig("L7");
  rig.Open();
  const std::string fiscal_id = rig.Sell({"milk-1l"});
  ASSERT_FALSE(fiscal_id.empty());

  std::vector<sales::Sale> kept = rig.shop_ledger->Sales();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].fiscal_id, fiscal_id);
  EXPECT_EQ(kept[0].lane_id, "L7");
  auto local = rig.db->Sale(fiscal_id);
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->has_value());

  std::vector<httptest::Request> posts = rig.Under("POST /api/v1/sales");
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts[0].headers["authorization"], "Bearer lane-key");
  EXPECT_EQ(posts[0].headers["x-lane"], "L7");
}

TEST(Rig, WithoutArticlesTheCatalogueIsEmpty) {
  Rig rig("L1", false);
  EXPECT_TRUE(rig.db->Products()->empty());
  EXPECT_FALSE(rig.cat->BySKU("milk-1l"));
  EXPECT_EQ(rig.cfg.server.url, rig.shop.URL());
}

}  // namespace
}  // namespace shoptest
