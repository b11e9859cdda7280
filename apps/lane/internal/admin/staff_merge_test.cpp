/*
 * Checks how a staff edit is laid over the stored list, first with one mixed edit that succeeds,
 * then with a table of edits that must be refused. Both parts start from the same stored list of
 * one manager and two attendants, and the refusals are compared by their full message. No lane is
 * started, since the merge needs only its two arguments.
 */
#include <gtest/gtest.h>

#include "apps/lane/internal/admin/rules.h"
#include "apps/lane/internal/admin/test_util.h"
#include "core/config/staff.h"

namespace admin {
namespace {

// The edit's members in its order, stored ones keeping what the edit cannot give.
TEST(MergeStaff, KeepsWhatTheEditCannotGive) {
  const std::vector<config::Staff> stored = testing::TestConfig().staff;
  auto merged = MergeStaff(
      stored,
      {
          {.id = "attendant-2", .uid = "QQQQQQ", .name = "Back", .role = "manager"},
          {.id = "manager-1", .name = "Айгуль", .role = "manager", .pin = "2468"},
          {.id = "new-1", .uid = "WWWWWW", .role = "attendant", .barcode = " B ", .pin = "8642", .disabled = true},
      });
  ASSERT_TRUE(merged.has_value()) << merged.error().Message();
  ASSERT_EQ(merged->size(), 3u);  // attendant-1, left out, is gone
  const config::Staff& back = (*merged)[0];
  // The edit sent QQQQQQ; the stored code wins.
  EXPECT_EQ(back.uid, "PQRSTU");
  EXPECT_EQ(back.name, "Back");
  EXPECT_EQ(back.role, "manager");
  // attendant-2 is stored as disabled and the edit does not set the flag, so the merge enables the
  // member again.
  EXPECT_FALSE(back.disabled);  // the edit's flag
  EXPECT_EQ(back.barcode, "BADGE-OFF");
  EXPECT_EQ(back.pin_hash, testing::kCheapHash);
  const config::Staff& manager = (*merged)[1];
  EXPECT_TRUE(config::VerifyPIN(manager.pin_hash, "2468"));
  // The old PIN must fail too, which shows the hash was replaced.
  EXPECT_FALSE(config::VerifyPIN(manager.pin_hash, testing::kCheapPIN));
  const config::Staff& added = (*merged)[2];
  EXPECT_EQ(added.uid, "");  // given one with the document's codes, never the edit's
  EXPECT_EQ(added.barcode, "B");
  EXPECT_TRUE(added.disabled);
  EXPECT_EQ(added.pin, "");
  EXPECT_TRUE(config::VerifyPIN(added.pin_hash, "8642"));

  struct Case {
    const char* name;
    std::vector<StaffEdit> edits;
    std::string error;
  } cases[] = {
      {"an empty id", {{.id = "manager-1"}, {.id = ""}}, "admin: a staff entry has no id"},
      {"a PIN of the wrong form",
       {{.id = "manager-1", .pin = "12 34"}},
       "admin: staff \"manager-1\": config: a PIN must contain digits only"},
      {"a new member without a PIN",
       {{.id = "manager-1"}, {.id = "new-2"}},
       "admin: staff \"new-2\" has no PIN; set one"},
  };
  // In two of the cases an acceptable entry comes first, so they also show that one bad entry
  // fails the whole list.
  for (const Case& k : cases) {
    auto got = MergeStaff(stored, k.edits);
    ASSERT_FALSE(got.has_value()) << k.name;
    EXPECT_EQ(got.error().Message(), k.error) << k.name;
  }
  // An empty edit empties the list; it does not mean "no change".
  EXPECT_TRUE(MergeStaff(stored, {})->empty());
}

}  // namespace
}  // namespace admin
