/*
 * Runs StartShop on default configurations and compares the whole document before and after. A
 * refused call must change nothing, while an accepted one must leave a single manager who can sign
 * in with the returned code and PIN. The smaller steps, SetupNeeded, MarkSetup and FirstManager,
 * are then checked on their own.
 */
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "core/config/staff.h"

namespace config {
namespace {

const base::Time kNow = base::Time::FromUnix(1797459300, 500000000, 5 * 3600);  // 2026-12-16T22:15:00.5Z

// The first row leaves both names blank, so its message also proves that the shop name is checked
// before the manager's.
TEST(StartShop, RefusalsComeInOrder) {
  Config done = Default();
  done.store.setup_at = "2026-01-01T00:00:00Z";
  struct Case {
    const char* name;
    Config doc;
    const char* shop;
    const char* manager;
    const char* want;
  } cases[] = {
      {"blank shop name first", Default(), "  \t", "", "config: у магазина должно быть название"},
      {"blank manager name", Default(), "Береке", "   ", "config: у первого сотрудника должно быть имя"},
      {"already set up", done, "Береке", "Айгүл", "config: первичная настройка уже пройдена"},
  };
  for (Case& c : cases) {
    // StartShop edits the document in place, so the copy has to be taken before the call.
    Config before = c.doc;
    auto got = StartShop(c.doc, c.shop, c.manager, kNow);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
    EXPECT_EQ(c.doc, before) << c.name;
  }
}

TEST(StartShop, OneManagerWhoCanSignIn) {
  Config c = Default();
  auto got = StartShop(c, "  Береке ", " Айгүл Сапарова ", kNow);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(c.store.name, "Береке");
  // kNow is 03:15 on the 17th at its own +5 h offset; the stored text is in UTC and drops the half
  // second.
  EXPECT_EQ(c.store.setup_at, "2026-12-16T22:15:00Z");
  EXPECT_FALSE(c.SetupNeeded());
  ASSERT_EQ(c.staff.size(), 1u);
  const Staff& m = c.staff[0];
  EXPECT_EQ(m.id, "manager-1");
  EXPECT_EQ(m.name, "Айгүл Сапарова");
  EXPECT_EQ(m.role, "manager");
  EXPECT_EQ(m.uid, got->uid);
  EXPECT_TRUE(ValidUID(m.uid));
  EXPECT_TRUE(m.pin.empty());
  EXPECT_FALSE(m.pin_hash.empty());
  // A random badge, not the one every lane would derive for "manager-1".
  EXPECT_TRUE(m.barcode.starts_with("STAFF-") && m.barcode.size() == 18) << m.barcode;
  EXPECT_NE(m.barcode, DerivedStaffBarcode("manager-1"));
  ASSERT_TRUE(ValidatePINFormat(got->pin));
  EXPECT_EQ(got->pin.size(), 4u);
  // Signing in with the returned PIN ties it to the stored hash, since the plaintext is gone from
  // the document.
  auto found = c.FindStaff(got->uid, got->pin);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "manager-1");
  EXPECT_TRUE(c.Validate());

  auto again = StartShop(c, "Другой", "Другой", kNow);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "config: первичная настройка уже пройдена");
}

TEST(StartShop, MarkSetupAndFirstManager) {
  Config c;
  EXPECT_TRUE(c.SetupNeeded());
  c.store.setup_at = "   ";
  EXPECT_TRUE(c.SetupNeeded());
  c.MarkSetup(kNow);
  EXPECT_EQ(c.store.setup_at, "2026-12-16T22:15:00Z");

  auto m = FirstManager("  Ерлан ");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->staff.name, "Ерлан");
  // FirstManager does not hash: both copies are plaintext until StartShop normalises the
  // configuration.
  EXPECT_EQ(m->staff.pin, m->pin);
  EXPECT_TRUE(m->staff.pin_hash.empty());
  EXPECT_FALSE(m->staff.disabled);
}

}  // namespace
}  // namespace config
