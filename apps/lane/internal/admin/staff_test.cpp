/*
 * Tests sign-in by code and PIN, the lookup of staff by badge, and the two setup paths, joining a
 * server and the first run, through the public methods of a store built by the Lane fixture.
 * Outcomes are read from the store's working configuration and, where a change must last, from the
 * document in the database as well. The fixture does not write its configuration to the database,
 * so a test that needs a stored document beforehand saves one itself.
 */
#include "core/config/staff.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <thread>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"

namespace admin {
namespace {

using testing::kCheapHash;
using testing::kCheapPIN;
using testing::Lane;

// The stored hash of a member, as the database gives it back.
std::string StoredHash(Lane& lane, const std::string& id) {
  // LoadConfig can fail, or succeed with no document stored. Both give an empty string, as does an
  // unknown id, so a comparison with a real hash fails in each case.
  auto cfg = lane.db->LoadConfig();
  if (!cfg || !*cfg) return "";
  for (const config::Staff& s : (*cfg)->staff) {
    if (s.id == id) return s.pin_hash;
  }
  return "";
}

// Reads the configuration the store works with, not the database; set beside StoredHash it shows
// whether a change reached both.
std::string WorkingHash(const Store& store, const std::string& id) {
  for (const config::Staff& s : store.Config().staff) {
    if (s.id == id) return s.pin_hash;
  }
  return "";
}

// An unknown code, a wrong PIN and a disabled member all give the same empty result. The code is
// matched without regard to case, outer blanks, dashes or underscores, so " abc-de_f " finds
// ABCDEF.
TEST(ByCredentials, Codes) {
  Lane lane;
  struct Case {
    const char* name;
    const char* code;
    const char* pin;
    const char* want;  // the member's id; empty: not found
  } cases[] = {
      {"exact code", "ABCDEF", kCheapPIN, "manager-1"},
      {"lower case with a dash, blanks and an underscore", " abc-de_f ", kCheapPIN, "manager-1"},
      {"wrong PIN", "GHJKLM", "0000", ""},
      {"unknown code", "ZZZZZZ", kCheapPIN, ""},
      {"disabled member", "PQRSTU", kCheapPIN, ""},
      {"empty code", "", kCheapPIN, ""},
  };
  for (const Case& k : cases) {
    std::optional<lane::Staff> got = lane.admin->ByCredentials(k.code, k.pin);
    EXPECT_EQ(got ? got->id : "", k.want) << k.name;
  }
  std::optional<lane::Staff> manager = lane.admin->ByCredentials("ABCDEF", kCheapPIN);
  ASSERT_TRUE(manager);
  // The whole struct is compared, so a field filled in beyond these four would fail the test too.
  EXPECT_EQ(*manager, (lane::Staff{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"}));
}

// The plain PIN is at hand during a sign-in, so a weak hash can be replaced then. A standalone
// lane does so; a centrally managed one signs the member in and leaves the hash as it was.
TEST(ByCredentials, WeakHashUpgraded) {
  // A hash of the PIN at m=4096, t=1, p=1, in the configuration's form (no leading "$").
  char encoded[256];
  const char salt[] = "0123456789abcdef";
  // One pass, 4096 KiB and one thread, then a 4-byte PIN, a 16-byte salt and a 32-byte hash. The
  // salt's length is given as 16 because the array also holds a closing zero.
  ASSERT_EQ(argon2id_hash_encoded(1, 4096, 1, "4827", 4, salt, 16, 32, encoded, sizeof encoded), ARGON2_OK);
  const std::string weak = encoded + 1;
  // Guards the test itself: if this hash did not count as weak, the cases below would prove
  // nothing.
  ASSERT_TRUE(config::NeedsRehash(weak));

  struct Case {
    const char* name;
    std::string server;
    bool upgraded;
  } cases[] = {
      {"standalone lane", "", true},
      {"centrally managed lane", "http://shop:9000", false},
  };
  for (const Case& k : cases) {
    config::Config cfg = testing::TestConfig();
    // staff[1] is attendant-1, whose code GHJKLM signs in below.
    cfg.staff[1].pin_hash = weak;
    cfg.server.url = k.server;
    if (!k.server.empty()) cfg.server.token = config::Secret("KEY");
    Lane lane(cfg);
    // Saved through db and not through flaky, so this save is not counted. Without it the database
    // would hold no document and StoredHash would return an empty string.
    ASSERT_TRUE(lane.db->SaveConfig(cfg).has_value());
    const int saves = lane.flaky->Saves();

    std::optional<lane::Staff> got = lane.admin->ByCredentials("GHJKLM", "4827");
    ASSERT_TRUE(got) << k.name;
    EXPECT_EQ(got->id, "attendant-1") << k.name;
    if (k.upgraded) {
      const std::string now = WorkingHash(*lane.admin, "attendant-1");
      EXPECT_NE(now, weak) << k.name;
      EXPECT_FALSE(config::NeedsRehash(now)) << k.name;
      EXPECT_TRUE(config::VerifyPIN(now, "4827")) << k.name;
      EXPECT_EQ(StoredHash(lane, "attendant-1"), now) << k.name;
      // The new hash is what the next sign-in verifies.
      EXPECT_TRUE(lane.admin->ByCredentials("GHJKLM", "4827")) << k.name;
      // Two sign-ins but one save: the second finds a hash that needs no upgrade.
      EXPECT_EQ(lane.flaky->Saves(), saves + 1) << k.name;
    } else {
      EXPECT_EQ(WorkingHash(*lane.admin, "attendant-1"), weak) << k.name;
      EXPECT_EQ(StoredHash(lane, "attendant-1"), weak) << k.name;
      EXPECT_EQ(lane.flaky->Saves(), saves) << k.name;
    }
  }
}

// A badge is matched exactly apart from blanks around it, so BADGE-A with a newline is found and
// badge-a is not. A disabled member's badge and an empty code find nobody.
TEST(ByBarcode, Roles) {
  config::Config cfg = testing::TestConfig();
  // Placed ahead of attendant-3, who has the same badge: the lookup must pass over the cleaner and
  // go on, not stop at the first equal code.
  cfg.staff.insert(cfg.staff.begin(), {.id = "cleaner-1",
                                       .uid = "WXYZ23",
                                       .name = "Cleaner",
                                       .barcode = "SHARED-1",
                                       .role = "cleaner",
                                       .pin_hash = kCheapHash});
  cfg.staff.push_back({.id = "attendant-3",
                       .uid = "STUVWX",
                       .name = "Second",
                       .barcode = "SHARED-1",
                       .role = "attendant",
                       .pin_hash = kCheapHash});
  Lane lane(cfg);
  struct Case {
    std::string code;
    const char* want;
  } cases[] = {
      {"BADGE-M", "manager-1"},
      {"BADGE-A", "attendant-1"},
      {" BADGE-A\n", "attendant-1"},
      {"badge-a", ""},
      {"BADGE-OFF", ""},
      {"SHARED-1", "attendant-3"},
      {"", ""},
  };
  for (const Case& k : cases) {
    std::optional<lane::Staff> got = lane.admin->ByBarcode(k.code);
    EXPECT_EQ(got ? got->id : "", k.want) << k.code;
  }
}

// The steps of one case run on the same lane, so a later step meets the state the earlier one
// left; that is how the second join comes to be refused.
TEST(Setup, JoinServer) {
  struct Step {
    std::string addr, key, id;
    std::string error;  // empty: accepted
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string url;  // stored after the steps; empty: none
  } cases[] = {
      {"the address is asked first", {{"   ", "", "", "нужен адрес сервера"}}, ""},
      {"then the key", {{"shop:9000", " ", "", "нужен ключ кассы — он напечатан в консоли сервера"}}, ""},
      {"then the lane id", {{"shop:9000", "KEY", "  ", "нужен номер кассы, например lane-1"}}, ""},
      {"a bare host gets http://, a second join is refused",
       {{" shop:9000 ", " KEY ", " lane-2 ", ""}, {"shop:9000", "KEY", "lane-3", "первичная настройка уже пройдена"}},
       "http://shop:9000"},
      {"https kept", {{"https://shop.example", "KEY", "lane-2", ""}}, "https://shop.example"},
      {"HTTP in capitals is not a scheme", {{"HTTP://shop", "KEY", "lane-2", ""}}, "http://HTTP://shop"},
  };
  for (const Case& k : cases) {
    Lane lane;
    for (const Step& s : k.steps) {
      base::Status got = lane.admin->JoinServer(s.addr, s.key, s.id);
      EXPECT_EQ(got.has_value() ? "" : got.error().Message(), s.error) << k.name;
    }
    config::Config now = lane.admin->Config();
    EXPECT_EQ(now.server.url, k.url) << k.name;
    // A refused join leaves the lane as it was: setup still open and the id still lane-1.
    if (k.url.empty()) {
      EXPECT_TRUE(now.SetupNeeded()) << k.name;
      EXPECT_EQ(now.lane.id, "lane-1") << k.name;
      continue;
    }
    EXPECT_EQ(now.server.token.Plain(), "KEY") << k.name;
    EXPECT_EQ(now.lane.id, "lane-2") << k.name;
    // The fixture's clock stands at noon in Almaty, which is 07:00 UTC.
    EXPECT_EQ(now.store.setup_at, "2026-03-10T07:00:00Z") << k.name;
    EXPECT_TRUE(lane.admin->CentrallyManaged()) << k.name;
    auto stored = lane.db->LoadConfig();
    ASSERT_TRUE(stored.has_value() && *stored) << k.name;
    EXPECT_EQ((*stored)->server.url, k.url) << k.name;
    // Nothing is pushed into the lane and nothing audited.
    EXPECT_TRUE(lane.admin->Audit(0).empty()) << k.name;
  }
}

// The refusals run on the same lane as the accepted call after them, so they must leave setup
// open.
TEST(Setup, FirstRun) {
  Lane lane;
  struct Case {
    std::string shop, manager;
    std::string error;
  } refused[] = {
      {"  ", "Айгуль", "config: у магазина должно быть название"},
      {"Ромашка", " ", "config: у первого сотрудника должно быть имя"},
  };
  for (const Case& k : refused) {
    auto got = lane.admin->FirstRun(k.shop, k.manager);
    ASSERT_FALSE(got.has_value()) << k.error;
    EXPECT_EQ(got.error().Message(), k.error);
    // lane.cfg is the fixture's own copy, which the store does not touch, so equality means
    // nothing was adopted.
    EXPECT_EQ(lane.admin->Config(), lane.cfg) << k.error;
  }

  auto made = lane.admin->FirstRun(" Ромашка ", " Айгерим ");
  ASSERT_TRUE(made.has_value()) << made.error().Message();
  config::Config now = lane.admin->Config();
  ASSERT_EQ(now.staff.size(), 1u);
  EXPECT_EQ(now.staff[0].id, "manager-1");
  EXPECT_EQ(now.staff[0].name, "Айгерим");
  // made carries the new manager's code and plain PIN to the caller; the configuration keeps the
  // code but leaves pin empty.
  EXPECT_EQ(now.staff[0].uid, made->uid);
  EXPECT_TRUE(now.staff[0].pin.empty());
  EXPECT_EQ(now.store.name, "Ромашка");
  EXPECT_FALSE(now.SetupNeeded());
  // The running service must take the new name at once, not only the configuration.
  EXPECT_EQ(lane.svc->Settings().store_name, "Ромашка");
  auto stored = lane.db->LoadConfig();
  ASSERT_TRUE(stored.has_value() && *stored);
  EXPECT_EQ((*stored)->staff.size(), 1u);
  std::vector<audit::AuditEntry> entries = lane.admin->Audit(0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "rules_changed");
  EXPECT_EQ(entries[0].reason, "первичная настройка: магазин «Ромашка»");
  EXPECT_EQ(entries[0].staff_id, "manager-1");
  EXPECT_EQ(entries[0].staff_name, "Айгерим");
  // The new manager signs in at once; the old staff no longer can.
  std::optional<lane::Staff> signed_in = lane.admin->ByCredentials(made->uid, made->pin);
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->id, "manager-1");
  EXPECT_FALSE(lane.admin->ByCredentials("GHJKLM", kCheapPIN));
  EXPECT_FALSE(lane.admin->ByBarcode("BADGE-A"));

  // After a first run both setup paths are refused, and the refusals add neither an audit entry
  // nor a staff member.
  auto again = lane.admin->FirstRun("Другой", "Кто-то");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "config: первичная настройка уже пройдена");
  base::Status join = lane.admin->JoinServer("shop:9000", "KEY", "lane-2");
  ASSERT_FALSE(join.has_value());
  EXPECT_EQ(join.error().Message(), "первичная настройка уже пройдена");
  EXPECT_EQ(lane.admin->Audit(0).size(), 1u);
  EXPECT_EQ(lane.admin->Config().staff.size(), 1u);
}

}  // namespace
}  // namespace admin
