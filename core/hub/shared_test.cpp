/*
 * Checks that applying a shop configuration replaces the shared fields of a lane's document and no
 * others, and that its JSON has a fixed key order and reads back equal. Lane() fills in a lane's
 * own values and Shop() the shop's, so the Apply test can tell which side each field came from.
 * The JSON tests compare one exact text first, then send generated documents through the same
 * codec.
 */
#include "core/hub/shared.h"

#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"
#include "core/hub/records_json.h"

namespace hub {
namespace {

config::Terminal Term(const char* name, const char* token) {
  config::Terminal t;
  t.name = name;
  t.kind = "kaspi";
  t.addr = "10.0.0.5:8080";
  t.token = config::Secret(token);
  return t;
}

// A lane with everything of its own set.
config::Config Lane() {
  config::Config c = config::Default();
  // Set here and left out of Shop(), so a test can see that the whole store section is replaced
  // rather than merged field by field.
  c.store.setup_at = "2026-01-01T00:00:00Z";
  c.lane.addr = "0.0.0.0:9000";
  c.lane.lamp.port = "/dev/ttyUSB0";
  c.lane.update_url = "https://updates.example";
  c.lane.terminals = {Term("own", "own-token")};
  c.lane.pay_buttons = {{"Own card", "own", "card", ""}};
  c.lane.kkm.kind = "webkassa";
  c.lane.kkm.cashbox = "SWK-1";
  c.lane.kkm.password = config::Secret("own-password");
  c.integration.token = config::Secret("feed-token");
  c.server = {"https://shop.example", config::Secret("lane-key")};
  return c;
}

// Leaves lanes empty for each test to fill in. The empty opening times are values like the rest:
// Apply copies them over whatever the lane had.
SharedConfig Shop() {
  SharedConfig s;
  s.revision = "r7";
  s.store.name = "Береке";
  s.store.timezone = "Asia/Aqtobe";
  s.rules = config::Default().rules;
  s.rules.version = "shop-rules";
  s.staff = {{"att-9", "QWERTY", "Асель", "B-9", "attendant", "", "hash-9", false}};
  s.languages = {"ru"};
  s.max_basket_items = 40;
  s.manual_weight = "off";
  s.picker_all = true;
  s.bag_skus = {"bag-shop"};
  s.pay_buttons = {{"Shop card", "kaspi", "card", "#00f"}};
  s.opens_at = "";
  s.closes_at = "";
  return s;
}

// The cases rely on the default document's lane id being "lane-01". An entry for "lane-02" is not
// found, so register and terminals stay; an empty "lane-01" entry still clears the register but
// leaves the terminals; a full entry replaces register, terminals and buttons. The extra "LANE-01"
// entry in the last case shows that ids match by exact case, as taking it would give an empty
// register.
TEST(Apply, ThreeShapesOfTheLaneEntry) {
  const config::Config lane = Lane();
  struct Case {
    const char* name;
    std::map<std::string, LaneSettings> lanes;
    config::KKM kkm;
    std::vector<config::Terminal> terminals;
    std::vector<config::PayButton> buttons;
  } cases[] = {
      {"no entry for this lane",
       {{"lane-02", {config::KKM{.kind = "webkassa"}, {Term("other", "t")}, {}}}},
       lane.lane.kkm,
       lane.lane.terminals,
       Shop().pay_buttons},
      {"an entry with an empty register and no terminals",
       {{"lane-01", {}}},
       {},
       lane.lane.terminals,
       Shop().pay_buttons},
      {"an entry with two terminals and one button",
       {{"lane-01", {config::KKM{.kind = "simulator"}, {Term("a", "ta"), Term("b", "tb")}, {{"Pay A", "a", "qr", ""}}}},
        {"LANE-01", {}}},
       config::KKM{.kind = "simulator"},
       {Term("a", "ta"), Term("b", "tb")},
       {{"Pay A", "a", "qr", ""}}},
  };
  for (Case& c : cases) {
    SharedConfig shared = Shop();
    shared.lanes = c.lanes;
    config::Config doc = lane;
    shared.Apply(doc);
    EXPECT_EQ(doc.lane.kkm, c.kkm) << c.name;
    EXPECT_EQ(doc.lane.terminals, c.terminals) << c.name;
    EXPECT_EQ(doc.lane.pay_buttons, c.buttons) << c.name;

    // The shop-wide part is the shop's; setupAt goes with the shop section.
    EXPECT_EQ(doc.store, shared.store) << c.name;
    EXPECT_TRUE(doc.store.setup_at.empty()) << c.name;
    EXPECT_EQ(doc.rules, shared.rules) << c.name;
    EXPECT_EQ(doc.staff, shared.staff) << c.name;
    EXPECT_EQ(doc.lane.languages, shared.languages) << c.name;
    EXPECT_EQ(doc.lane.max_basket_items, 40) << c.name;
    EXPECT_EQ(doc.lane.manual_weight, "off") << c.name;
    EXPECT_TRUE(doc.lane.picker_all) << c.name;
    EXPECT_EQ(doc.lane.bag_skus, shared.bag_skus) << c.name;
    EXPECT_TRUE(doc.lane.opens_at.empty() && doc.lane.closes_at.empty()) << c.name;

    // Everything else stays the lane's own.
    config::Config own = doc;
    // Puts back each field that Apply may write, so that comparing whole documents catches a
    // change to anything else, such as the lamp, the address or the server key. A field newly
    // shared through Apply needs its line here too.
    own.store = lane.store;
    own.rules = lane.rules;
    own.staff = lane.staff;
    own.lane.languages = lane.lane.languages;
    own.lane.max_basket_items = lane.lane.max_basket_items;
    own.lane.manual_weight = lane.lane.manual_weight;
    own.lane.picker_all = lane.lane.picker_all;
    own.lane.bag_skus = lane.lane.bag_skus;
    own.lane.pay_buttons = lane.lane.pay_buttons;
    own.lane.opens_at = lane.lane.opens_at;
    own.lane.closes_at = lane.lane.closes_at;
    own.lane.kkm = lane.lane.kkm;
    own.lane.terminals = lane.lane.terminals;
    EXPECT_EQ(own, lane) << c.name;
  }

  // Empty shared lists clear the lane's.
  SharedConfig bare;
  // The default shop configuration has no lane entries, so Apply returns before the register and
  // terminals; only the shop-wide assignments are seen here.
  config::Config doc = lane;
  bare.Apply(doc);
  EXPECT_TRUE(doc.lane.languages.empty() && doc.lane.bag_skus.empty() && doc.lane.pay_buttons.empty());
  EXPECT_TRUE(doc.staff.empty());
}

TEST(SharedJSON, KeysInOrderAndRoundTrip) {
  SharedConfig s = Shop();
  s.opens_at = "08:00";
  s.closes_at = "22:00";
  // Both lists are emptied, yet they are written differently: windows appears as null in the
  // expected text, while marking is left out.
  s.rules.windows.clear();
  s.rules.marking.clear();
  s.rules.categories.resize(1);
  // An entry with no terminals or buttons is written with its kkm key alone, and the login appears
  // as plain text because this JSON carries credentials unsealed.
  s.lanes = {{"lane-01", {config::KKM{.kind = "webkassa", .login = config::Secret("login")}, {}, {}}}};
  std::string text = base::MustEncodeJSON(ToJSON(s));
  EXPECT_EQ(
      text,
      R"j({"revision":"r7","store":{"name":"Береке","timezone":"Asia/Aqtobe"},"rules":{"version":"shop-rules",)j"
      R"j("defaultMinAge":21,"categories":[{"id":"alcohol-strong","bit":1,"names":{"en":"Spirits (above 30% ABV)",)j"
      R"j("kk":"Күшті алкоголь (30%-дан жоғары)","ru":"Крепкий алкоголь (свыше 30%)"},"minAge":21}],)j"
      R"j("windows":null},"staff":[{"id":"att-9","uid":"QWERTY","name":"Асель","barcode":"B-9",)j"
      R"j("role":"attendant","pinHash":"hash-9"}],"languages":["ru"],"maxBasketItems":40,"manualWeight":"off",)j"
      R"j("pickerAll":true,"bagSkus":["bag-shop"],"payButtons":[{"label":"Shop card","terminal":"kaspi",)j"
      R"j("method":"card","color":"#00f"}],"opensAt":"08:00","closesAt":"22:00",)j"
      R"j("lanes":{"lane-01":{"kkm":{"kind":"webkassa","login":"login"}}}})j");

  // Text made by the writer must be accepted in both modes. Each round reads into a new value, so
  // nothing left from the first can hide a key that was not read.
  for (base::DecodeMode mode : {base::DecodeMode::kStrict, base::DecodeMode::kLenient}) {
    auto value = base::ParseJSON(text);
    ASSERT_TRUE(value);
    SharedConfig back;
    ASSERT_TRUE(ReadJSON(*value, {}, mode, back));
    EXPECT_EQ(back, s);
  }

  // The least a shop server sends: the keys that are always written.
  EXPECT_EQ(base::MustEncodeJSON(ToJSON(SharedConfig{})),
            R"({"store":{"name":"","timezone":""},"rules":{"version":"","defaultMinAge":0,"categories":null,)"
            R"("windows":null},"staff":null,"languages":null,"maxBasketItems":0,"manualWeight":""})");
}

TEST(SharedConfig, RandomDocumentsReadBackAsWritten) {
  auto themes = [](auto& sampler, config::Theme& theme) {
    // Drops what the theme held before filling it. A key drawn twice overwrites its earlier value,
    // so the theme can end up with fewer than n entries.
    theme.clear();
    for (uint64_t n = sampler.Below(3); n > 0; --n) theme[sampler.Text()] = sampler.Text();
  };
  base::Status s = base::CheckJSONRoundTrip(kSharedConfigJSON, 150, 81, themes);
  EXPECT_TRUE(s) << s.error().Message();
}

}  // namespace
}  // namespace hub
