/*
 * Checks, in one run against a test lane, that set-up calls made through the runner reach the
 * store and bring back its messages, first as refusals, then as a success.
 */
#include "apps/lane/internal/admin/setup.h"

#include <gtest/gtest.h>

#include "apps/lane/internal/admin/test_util.h"

namespace admin {
namespace {

using testing::Lane;

// The runner hands the store's answers to the lane server unchanged.
TEST(SetupRunner, CarriesOutTheStoresSetUp) {
  Lane lane;
  std::shared_ptr<server::SetupRunner> runner = SetupRunnerOf(lane.admin);
  // Neither refusal may use up the set-up, since the FirstRun that follows needs it still open.
  auto refused = runner->FirstRun("Ромашка", " ");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "config: у первого сотрудника должно быть имя");
  base::Status no_key = runner->JoinServer("shop:9000", "", "lane-2");
  ASSERT_FALSE(no_key.has_value());
  EXPECT_EQ(no_key.error().Message(), "нужен ключ кассы — он напечатан в консоли сервера");

  auto made = runner->FirstRun("Ромашка", "Айгерим");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  EXPECT_EQ(made->uid.size(), 6u);
  EXPECT_EQ(made->pin.size(), 4u);
  std::optional<lane::Staff> manager = lane.admin->ByCredentials(made->uid, made->pin);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->role, "manager");

  // With a key this time, the call passes the argument checks and stops at the set-up check, which
  // the successful FirstRun has closed.
  base::Status join = runner->JoinServer("shop:9000", "KEY", "lane-2");
  ASSERT_FALSE(join.has_value());
  EXPECT_EQ(join.error().Message(), "первичная настройка уже пройдена");
}

}  // namespace
}  // namespace admin
