/*
 * Checks that saving terminal tokens and ids changes the configuration in memory and the stored
 * one together, and that a refused or failed token save changes neither the terminals nor anything
 * else in memory. Each test builds its own lane from the same three terminals, calls the admin
 * store and compares the result with a copy taken before. The lane's flaky store makes a chosen
 * save fail and counts the saves.
 */
#include <gtest/gtest.h>

#include <string>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"

namespace admin {
namespace {

using testing::Lane;

// Two entries that share the key "Kaspi" (one named by its kind alone) and a Halyk terminal.
config::Config WithTerminals() {
  config::Config cfg = testing::TestConfig();
  cfg.lane.terminals = {
      {.name = " Kaspi ", .kind = "kaspi", .addr = "10.0.0.5:8080", .token = config::Secret("old")},
      {.name = "Halyk", .kind = "halyk", .addr = "10.0.0.6:8443", .terminal_id = "H-1"},
      {.name = "", .kind = "Kaspi", .addr = "10.0.0.7:8080"},
  };
  return cfg;
}

// Reads the configuration back from the database, independent of what the admin store holds in
// memory. A failed or empty load fails the test and yields a default configuration, so the caller
// can go on.
config::Config Stored(Lane& lane) {
  auto stored = lane.db->LoadConfig();
  EXPECT_TRUE(stored.has_value() && stored->has_value());
  return stored && *stored ? **stored : config::Config{};
}

TEST(SaveTerminalToken, SetsEveryMatchingTerminal) {
  Lane lane(WithTerminals());
  // Taken before the save and compared after it: new tokens must leave the service's settings as
  // they were.
  const lane::Settings shown = lane.svc->Settings();
  ASSERT_TRUE(lane.admin->SaveTerminalToken("Kaspi", "access-2", "refresh-2", "2026-03-11T10:00:00+05:00").has_value());
  for (const config::Config& cfg : {lane.admin->Config(), Stored(lane)}) {
    const std::vector<config::Terminal>& t = cfg.lane.terminals;
    ASSERT_EQ(t.size(), 3u);
    // Entries 0 and 2 both answer to "Kaspi"; entry 1 is the Halyk terminal and must stay without
    // a token.
    for (size_t i : {0u, 2u}) {
      EXPECT_EQ(t[i].token.Plain(), "access-2") << i;
      EXPECT_EQ(t[i].refresh_token.Plain(), "refresh-2") << i;
      EXPECT_EQ(t[i].token_expires, "2026-03-11T10:00:00+05:00") << i;
      EXPECT_EQ(t[i].cert_fingerprint, "") << i;
    }
    EXPECT_TRUE(t[1].token.Empty());
  }
  EXPECT_EQ(lane.svc->Settings(), shown);

  // A registration over https also records the certificate; a renewal (none given) keeps it.
  const std::string print(64, 'c');
  ASSERT_TRUE(lane.admin->SaveTerminalToken("Kaspi", "access-3", "refresh-3", "", print).has_value());
  ASSERT_TRUE(lane.admin->SaveTerminalToken("Kaspi", "access-4", "refresh-4", "").has_value());
  EXPECT_EQ(Stored(lane).lane.terminals[0].cert_fingerprint, print);
  EXPECT_EQ(Stored(lane).lane.terminals[0].token.Plain(), "access-4");
}

TEST(SaveTerminalToken, Refusals) {
  Lane lane(WithTerminals());
  const config::Config before = lane.admin->Config();
  auto unknown = lane.admin->SaveTerminalToken("Kaspi 2", "a", "r", "");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), R"(admin: no terminal called "Kaspi 2" on this lane)");
  EXPECT_EQ(lane.admin->Config(), before);

  // The key matches this time, so the refusal comes from the store; its message must arrive
  // unwrapped.
  lane.flaky->FailNextSaveConfig(base::Error::New("store: disk full"));
  auto failed = lane.admin->SaveTerminalToken("Halyk", "a", "r", "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "store: disk full");
  EXPECT_EQ(lane.admin->Config(), before);
}

TEST(SaveTerminalID, MatchOrNot) {
  Lane lane(WithTerminals());
  ASSERT_TRUE(lane.admin->SaveTerminalID("Halyk", "H-2").has_value());
  EXPECT_EQ(lane.admin->Config().lane.terminals[1].terminal_id, "H-2");
  EXPECT_EQ(Stored(lane).lane.terminals[1].terminal_id, "H-2");

  const config::Config before = lane.admin->Config();
  // The count shows that an unmatched id still costs one save, although the configuration comes
  // out equal.
  const int saves = lane.flaky->Saves();
  ASSERT_TRUE(lane.admin->SaveTerminalID("Nobody", "X-1").has_value());
  EXPECT_EQ(lane.flaky->Saves(), saves + 1);
  EXPECT_EQ(lane.admin->Config(), before);
  EXPECT_EQ(config::WireJSON(Stored(lane)), config::WireJSON(before));
}

}  // namespace
}  // namespace admin
