#include "apps/lane/internal/admin/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"
#include "core/config/protect.h"

namespace admin {
namespace {

using testing::Lane;
namespace json = base::json;

const lane::Staff kManager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};

// The keys of the settings edit that the screens copy from the document they read.
constexpr const char* kCopiedKeys[] = {"storeName",      "timezone",      "languages",  "opensAt",     "closesAt",
                                       "maxBasketItems", "manualWeight",  "pickerAll",  "bagSkus",     "scannerBar",
                                       "lampPort",       "lampBaud",      "payButtons", "terminals",   "kkm",
                                       "lampCommands",   "kiosk",         "lockKeys",   "openBrowser", "addr",
                                       "laneId",         "importEnabled", "serverUrl",  "theme"};

// What the screens send when the manager changes nothing, then change applied to it.
std::string ScreenEdit(Store& store, const std::function<void(json::object&)>& change = {}) {
  json::value doc = SettingsJSON(store.Settings());
  json::object edit;
  for (const char* key : kCopiedKeys) edit[key] = doc.as_object().at(key);
  edit["serverToken"] = "";
  edit["newToken"] = false;
  if (change) change(edit);
  return base::MustEncodeJSON(edit);
}

json::value Parsed(std::string_view text) {
  auto v = base::ParseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::value();
}

// Every key of the document at any depth.
void CollectKeys(const json::value& v, std::set<std::string>& keys) {
  if (v.is_object()) {
    for (const auto& [key, item] : v.get_object()) {
      keys.emplace(key);
      CollectKeys(item, keys);
    }
  } else if (v.is_array()) {
    for (const json::value& item : v.get_array()) CollectKeys(item, keys);
  }
}

config::Terminal PairedKaspi() {
  return config::Terminal{.name = "Kaspi",
                          .kind = "kaspi",
                          .addr = "10.0.0.5:8080",
                          .token = config::Secret("canary-access-7Q"),
                          .refresh_token = config::Secret("canary-refresh-7Q"),
                          .token_expires = "2026-03-11T12:00:00+05:00",
                          .terminal_id = "T-100",
                          .cert_fingerprint = std::string(64, 'a')};
}

config::Config WithSecrets() {
  config::Config cfg = testing::TestConfig();
  cfg.lane.terminals = {PairedKaspi()};
  cfg.lane.kkm = config::KKM{.kind = "webkassa",
                             .addr = "https://kkm.example",
                             .login = config::Secret("cashier@shop.kz"),
                             .password = config::Secret("canary-password-7Q"),
                             .api_key = config::Secret("canary-apikey-7Q"),
                             .cashbox = "CB-1",
                             .tax_type = 100,
                             .vat_percent = 16};
  cfg.integration = config::Integration{.token = config::Secret("canary-import-WXYZ"), .enabled = true};
  return cfg;
}

TEST(SettingsDocument, HoldsNoSecret) {
  for (bool managed : {false, true}) {
    config::Config cfg = WithSecrets();
    if (managed)
      cfg.server = config::ShopServer{.url = "http://shop:9000", .token = config::Secret("canary-server-7Q")};
    Lane lane(cfg);
    const std::string doc = base::MustEncodeJSON(SettingsJSON(lane.admin->Settings()));
    EXPECT_EQ(doc.find("canary"), std::string::npos) << doc;
    const json::value tree = Parsed(doc);
    std::set<std::string> keys;
    CollectKeys(tree, keys);
    for (const char* secret : {"token", "refreshToken", "password", "apiKey", "serverToken"}) {
      EXPECT_FALSE(keys.contains(secret)) << secret << " in " << doc;
    }
    const json::object& d = tree.as_object();
    EXPECT_EQ(d.at("importToken"), "…WXYZ");
    EXPECT_EQ(d.at("serverUrl"), managed ? "http://shop:9000" : "");
    EXPECT_EQ(base::MustEncodeJSON(d.at("terminals")),
              R"([{"name":"Kaspi","kind":"kaspi","addr":"10.0.0.5:8080","tokenExpires":"2026-03-11T12:00:00+05:00",)"
              R"("terminalId":"T-100","certFingerprint":")" +
                  std::string(64, 'a') + R"("}])");
    EXPECT_EQ(base::MustEncodeJSON(d.at("kkm")),
              R"({"kind":"webkassa","addr":"https://kkm.example","login":"cashier@shop.kz","cashbox":"CB-1",)"
              R"("taxType":100,"vatPercent":16})");
  }
}

TEST(SettingsDocument, Keys) {
  config::Config cfg = testing::TestConfig();
  cfg.lane.lamp = config::Lamp{.port = "COM3", .baud = 0};
  Lane lane(cfg);
  json::value doc = SettingsJSON(lane.admin->Settings());
  const json::object& d = doc.as_object();
  std::vector<std::string> order;
  for (const auto& [key, value] : d) order.emplace_back(key);
  EXPECT_EQ(order,
            (std::vector<std::string>{
                "storeName",     "theme",          "themeTokens",  "timezone",    "languages",  "opensAt",
                "closesAt",      "maxBasketItems", "manualWeight", "pickerAll",   "bagSkus",    "scannerBar",
                "lampPort",      "lampCommands",   "payButtons",   "terminals",   "kkm",        "terminalsCentral",
                "lampBaud",      "kiosk",          "lockKeys",     "openBrowser", "addr",       "laneId",
                "importEnabled", "importToken",    "serverUrl",    "logo",        "bagChoices", "allLanguages",
                "configFile"}));
  EXPECT_TRUE(d.at("theme").is_null());
  EXPECT_TRUE(d.at("lampCommands").is_null());
  EXPECT_EQ(d.at("lampBaud"), 9600);
  EXPECT_EQ(d.at("importToken"), "");
  EXPECT_EQ(d.at("logo"), "");
  EXPECT_EQ(d.at("terminalsCentral"), false);
  EXPECT_EQ(d.at("configFile"), json::value(lane.dir.File("config.json")));
  EXPECT_EQ(base::MustEncodeJSON(d.at("allLanguages")), R"(["kk","ru","en"])");
  EXPECT_EQ(base::MustEncodeJSON(d.at("bagChoices")), R"([{"sku":"bag-small","name":"Пакет малый","price":"20"},)"
                                                      R"({"sku":"bag-large","name":"Пакет большой","price":"35"}])");
  ASSERT_EQ(d.at("themeTokens").as_array().size(), config::ThemeTokens().size());
  EXPECT_EQ(d.at("themeTokens").as_array()[0].as_object().at("Key"), json::value(config::ThemeTokens()[0].key));

  // The baud rate as stored when it is set; the logo once there is one.
  struct Case {
    int baud;
    int shown;
  } bauds[] = {{-1, 9600}, {0, 9600}, {1, 1}, {19200, 19200}};
  for (const Case& k : bauds) {
    config::Config c = testing::TestConfig();
    c.lane.lamp.baud = k.baud;
    Lane l(c);
    EXPECT_EQ(l.admin->Settings().lamp_baud, k.shown) << k.baud;
  }
  lane.admin->UsePhotos(lane.gallery);
  EXPECT_EQ(lane.admin->Settings().logo, "");
}

TEST(SettingsDocument, TokenMask) {
  struct Case {
    std::string token;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"a", "…"},
      {"abcd", "…"},
      {"abcde", "…bcde"},
      {"Xw3-QbkYd7_7yV0r2cE9mfZ1oTnL4sAa", "…4sAa"},
      {"ключ-токен", "…окен"},
      {"ключ", "…"},
  };
  for (const Case& k : cases) EXPECT_EQ(MaskToken(k.token), k.shown) << k.token;
}

TEST(SettingsEdit, Decoding) {
  struct Case {
    const char* body;
    std::string error;  // empty: accepted
  } cases[] = {
      {R"({"storeName":"Дүкен","terminals":[{"name":"K","kind":"kaspi","token":"t"}],"kkm":null,"theme":null})", ""},
      {"{}", ""},
      {R"({"storeName":"x","colour":"red"})", R"(admin: could not read the settings: json: unknown field "colour")"},
      {R"({"StoreName":"x"})", R"(admin: could not read the settings: json: unknown field "StoreName")"},
      {R"({"terminals":[{"name":"K","pin":"1"}]})", R"(admin: could not read the settings: json: unknown field "pin")"},
      {R"({"kkm":{"kind":"webkassa","secret":"x"}})",
       R"(admin: could not read the settings: json: unknown field "secret")"},
      {R"({"lampBaud":"9600"})",
       "admin: could not read the settings: json: cannot unmarshal string into field lampBaud of type int32"},
      {"null",
       "admin: could not read the settings: json: cannot unmarshal null into a value of type admin.SettingsEdit"},
      {"[]",
       "admin: could not read the settings: json: cannot unmarshal array into a value of type admin.SettingsEdit"},
      {"", "admin: could not read the settings: json: incomplete JSON at offset 0"},
      {R"({"storeName":"x"} {"storeName":"y"})", "admin: could not read the settings: json: extra data at offset 18"},
  };
  for (const Case& k : cases) {
    auto edit = DecodeSettingsEdit(k.body);
    if (k.error.empty()) {
      EXPECT_TRUE(edit.has_value()) << k.body << ": " << edit.error().Message();
    } else if (edit) {
      ADD_FAILURE() << k.body << " was accepted";
    } else {
      EXPECT_EQ(edit.error().Message(), k.error) << k.body;
    }
  }

  // A credential's value never appears in a refusal, and a typed one is taken as typed.
  auto refused = DecodeSettingsEdit(R"({"serverToken":98765})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message().find("98765"), std::string::npos) << refused.error().Message();
  auto typed = DecodeSettingsEdit(R"({"kkm":{"password":"sealed:v1:x"},"serverToken":"sealed:v1:y"})");
  ASSERT_TRUE(typed.has_value()) << typed.error().Message();
  EXPECT_EQ(typed->kkm->password, config::Secret("sealed:v1:x"));
  EXPECT_FALSE(typed->kkm->password.Sealed());
  EXPECT_EQ(typed->server_token, "sealed:v1:y");
}

TEST(SettingsEdit, Cleaning) {
  EXPECT_EQ(
      CleanButtons({{.label = " Карта ", .terminal = " Kaspi ", .method = " CARD ", .color = " #fff "},
                    {.label = " ", .terminal = "", .method = " "},
                    {.label = "", .terminal = "", .method = "QR"}}),
      (std::vector<config::PayButton>{{.label = "Карта", .terminal = "Kaspi", .method = "card", .color = " #fff "},
                                      {.label = "", .terminal = "", .method = "qr"}}));

  EXPECT_EQ(CleanCommands({{"idle", {" ", "", "G1\\r"}}, {"alarm", {"  "}}, {"busy", {" Y1 ", "Y2"}}}),
            (std::map<std::string, std::vector<std::string>>{{"idle", {"G1\\r"}}, {"busy", {" Y1 ", "Y2"}}}));
  EXPECT_TRUE(CleanCommands({{"idle", {" "}}, {"alarm", {}}}).empty());

  struct Case {
    std::string url;
    std::string stored;
  } urls[] = {
      {"", ""},
      {"   ", ""},
      {"shop:9000", "http://shop:9000"},
      {" 192.168.1.10:8443 ", "http://192.168.1.10:8443"},
      {"http://shop:9000", "http://shop:9000"},
      {" https://shop.example ", "https://shop.example"},
      {"HTTPS://shop.example", "http://HTTPS://shop.example"},
      {"Http://shop", "http://Http://shop"},
  };
  for (const Case& k : urls) EXPECT_EQ(ServerURL(k.url), k.stored) << k.url;
}

TEST(SettingsEdit, TerminalsMerge) {
  const config::Terminal paired = PairedKaspi();
  config::Terminal halyk{.name = "Halyk", .kind = "halyk", .addr = "10.0.0.6:8443", .terminal_id = "H-1"};
  const std::vector<config::Terminal> stored = {paired, halyk};

  // The same key keeps what pairing recorded whatever the edit holds.
  config::Terminal same = paired;
  same.name = " Kaspi ";
  same.kind = " KASPI ";
  same.addr = " 10.0.0.7:8080 ";
  same.token = config::Secret("typed-token");
  same.refresh_token = config::Secret();
  same.token_expires = "";
  same.terminal_id = "";
  same.cert_fingerprint = "";
  same.cert_file = " cert.pem ";
  // A renamed terminal is a new key: it starts with what the edit gives, no tokens here.
  config::Terminal renamed{.name = "Касса 2", .kind = "kaspi", .addr = "10.0.0.5:8080"};
  // A terminal named by its kind alone, with tokens of its own.
  config::Terminal by_kind{.name = " ", .kind = "halyk", .addr = "10.0.0.9", .token = config::Secret("given")};
  config::Terminal blank{.name = "  ", .kind = "kaspi", .addr = " "};
  // Halyk keeps its stored id when the edit's is empty, and takes a new one when given.
  config::Terminal halyk_edit{.name = "Halyk", .kind = "halyk", .addr = "10.0.0.6:8443", .terminal_id = "H-2"};

  std::vector<config::Terminal> got = CleanTerminals({same, renamed, by_kind, blank, halyk_edit}, stored);
  ASSERT_EQ(got.size(), 4u);
  config::Terminal want_same = paired;
  want_same.addr = "10.0.0.7:8080";
  want_same.cert_file = "cert.pem";
  EXPECT_EQ(got[0], want_same);
  EXPECT_EQ(got[1], renamed);
  EXPECT_TRUE(got[1].token.Empty() && got[1].refresh_token.Empty() && got[1].terminal_id.empty());
  EXPECT_EQ(got[2].name, "");
  EXPECT_EQ(got[2].token, config::Secret("given"));
  EXPECT_EQ(got[3].terminal_id, "H-2");

  halyk_edit.terminal_id = "";
  got = CleanTerminals({halyk_edit}, stored);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].terminal_id, "H-1");
  EXPECT_TRUE(CleanTerminals({}, stored).empty());
}

// A lane with a paired terminal, fiscal settings with secrets and an import token.
struct Fixture {
  explicit Fixture(bool managed = false, bool remote = false) : lane(Config(managed)) {
    if (remote) lane.admin->UseRemoteCatalog();
    lane.admin->OnHardware([this](const config::Config& cfg) { hardware.push_back(cfg); });
    lane.admin->OnPayButtons([](const config::Lane& l) {
      std::vector<lane::PayButton> out;
      for (const config::PayButton& b : l.pay_buttons) out.push_back({.id = b.label, .label = b.label});
      return out;
    });
  }
  static config::Config Config(bool managed) {
    config::Config cfg = WithSecrets();
    if (managed) cfg.server = config::ShopServer{.url = "http://shop:9000", .token = config::Secret("server-key")};
    return cfg;
  }
  SettingsSaved Save(const std::function<void(json::object&)>& change) {
    return lane.admin->SaveSettings(ScreenEdit(*lane.admin, change), kManager);
  }

  Lane lane;
  std::vector<config::Config> hardware;
};

TEST(SaveSettings, Edits) {
  const std::string colour_key = config::ThemeTokens()[0].key;
  // Changes every shop-level key.
  auto shop_level = [&](json::object& e) {
    e["storeName"] = "Дүкен";
    e["timezone"] = "Asia/Aqtobe";
    e["languages"] = json::array{"ru"};
    e["opensAt"] = " 09:00 ";
    e["closesAt"] = " 21:00";
    e["maxBasketItems"] = 40;
    e["manualWeight"] = "customer";
    e["pickerAll"] = true;
    e["bagSkus"] = json::array{"bag-large"};
    e["payButtons"] = Parsed(R"([{"label":" Карта ","terminal":" Kaspi ","method":" CARD "},{"label":" "}])");
    e["importEnabled"] = false;
    e["theme"] = json::object{{colour_key, "#123456"}};
    e["kkm"] = Parsed(R"({"kind":"webkassa","addr":"https://kkm2.example","login":"new@shop.kz","cashbox":"CB-2"})");
  };
  auto apply_shop_level = [&](config::Config& w) {
    w.store.name = "Дүкен";
    w.store.timezone = "Asia/Aqtobe";
    w.lane.languages = {"ru"};
    w.lane.opens_at = "09:00";
    w.lane.closes_at = "21:00";
    w.lane.max_basket_items = 40;
    w.lane.manual_weight = "customer";
    w.lane.picker_all = true;
    w.lane.bag_skus = {"bag-large"};
    w.lane.pay_buttons = {{.label = "Карта", .terminal = "Kaspi", .method = "card"}};
    w.integration.enabled = false;
    w.store.theme = config::Theme{{colour_key, "#123456"}};
    w.lane.kkm.addr = "https://kkm2.example";
    w.lane.kkm.login = config::Secret("new@shop.kz");
    w.lane.kkm.cashbox = "CB-2";
    w.lane.kkm.tax_type = 0;
    w.lane.kkm.vat_percent = 0;
  };
  // Changes every key that is not the shop's.
  auto lane_level = [](json::object& e) {
    e["laneId"] = "lane-7";
    e["scannerBar"] = true;
    e["terminals"] = Parsed(R"([{"name":"Kaspi","kind":"kaspi","addr":"10.0.0.8:8080"},)"
                            R"({"name":"Halyk","kind":"halyk","addr":"10.0.0.6:8443"}])");
    e["lampPort"] = " COM4 ";
    e["lampBaud"] = 19200;
    e["lampCommands"] = Parsed(R"({"idle":["G1"],"alarm":[" "]})");
    e["kiosk"] = false;
    e["lockKeys"] = false;
    e["openBrowser"] = false;
    e["addr"] = "0.0.0.0:8081";
    e["serverUrl"] = "shop2:9000";
    e["serverToken"] = " new-key ";
  };
  auto apply_lane_level = [](config::Config& w) {
    w.lane.id = "lane-7";
    w.lane.scanner_bar = true;
    w.lane.terminals[0].addr = "10.0.0.8:8080";
    w.lane.terminals.push_back({.name = "Halyk", .kind = "halyk", .addr = "10.0.0.6:8443"});
    w.lane.lamp = config::Lamp{.port = "COM4", .baud = 19200, .commands = {{"idle", {"G1"}}}};
    w.lane.kiosk = false;
    w.lane.lock_keys = false;
    w.lane.open_browser = false;
    w.lane.addr = "0.0.0.0:8081";
    w.server = config::ShopServer{.url = "http://shop2:9000", .token = config::Secret("new-key")};
  };

  struct Case {
    const char* name;
    bool managed;
    std::function<void(json::object&)> edit;
    std::function<void(config::Config&)> want;  // from the stored configuration
  } cases[] = {
      {"nothing changed", false, {}, {}},
      {"shop-level keys on a standalone lane", false, shop_level, apply_shop_level},
      {"shop-level keys on a managed lane are ignored", true, shop_level, {}},
      {"the other keys on a standalone lane", false, lane_level, apply_lane_level},
      {"the other keys on a managed lane", true, lane_level, apply_lane_level},
      {"empty texts keep the lane id, the address, the shop name and the languages",
       false,
       [](json::object& e) {
         e["laneId"] = "";
         e["addr"] = "";
         e["storeName"] = "";
         e["timezone"] = "";
         e["languages"] = json::array{};
       },
       {}},
      {"the fiscal secrets typed replace the stored ones", false,
       [](json::object& e) {
         e["kkm"].as_object()["password"] = "new-password";
         e["kkm"].as_object()["apiKey"] = "new-key";
       },
       [](config::Config& w) {
         w.lane.kkm.password = config::Secret("new-password");
         w.lane.kkm.api_key = config::Secret("new-key");
       }},
      {"no kkm key keeps the fiscal settings",
       false,
       [](json::object& e) {
         e.erase("kkm");
         e.erase("theme");
         e.erase("lampCommands");
       },
       {}},
      {"blank lamp commands remove the lamp's own profile", false,
       [](json::object& e) { e["lampCommands"] = Parsed(R"({"idle":[" ",""],"alarm":null})"); },
       [](config::Config& w) { w.lane.lamp.commands.clear(); }},
      {"a missing terminal list removes every terminal", false, [](json::object& e) { e.erase("terminals"); },
       [](config::Config& w) { w.lane.terminals.clear(); }},
      {"a renamed terminal starts without the tokens", false,
       [](json::object& e) { e["terminals"].as_array()[0].as_object()["name"] = "Kaspi 2"; },
       [](config::Config& w) {
         config::Terminal& t = w.lane.terminals[0];
         t.name = "Kaspi 2";
         t.token = config::Secret();
         t.refresh_token = config::Secret();
       }},
      {"a bare host gets http:// in front and the typed key", false,
       [](json::object& e) {
         e["serverUrl"] = "shop:9000";
         e["serverToken"] = "key-1";
       },
       [](config::Config& w) { w.server = {.url = "http://shop:9000", .token = config::Secret("key-1")}; }},
      {"a capital scheme gets http:// in front as well", false,
       [](json::object& e) {
         e["serverUrl"] = "HTTPS://shop:9000";
         e["serverToken"] = "key-1";
       },
       [](config::Config& w) { w.server = {.url = "http://HTTPS://shop:9000", .token = config::Secret("key-1")}; }},
      {"an empty key keeps the stored one", true, [](json::object& e) { e["serverUrl"] = " https://shop:9443 "; },
       [](config::Config& w) { w.server.url = "https://shop:9443"; }},
      {"an empty address clears the key even when one is typed", true,
       [](json::object& e) {
         e["serverUrl"] = " ";
         e["serverToken"] = "key-2";
       },
       [](config::Config& w) { w.server = {}; }},
  };
  for (const Case& k : cases) {
    Fixture f(k.managed);
    config::Config want = f.lane.admin->Config();
    want.lane.lamp.baud = want.lane.lamp.LampBaud();  // shown as 9600, sent back as 9600
    if (k.want) k.want(want);
    SettingsSaved saved = f.Save(k.edit);
    ASSERT_TRUE(saved.status.has_value()) << k.name << ": " << saved.status.error().Message();
    EXPECT_EQ(saved.import_token, "") << k.name;
    EXPECT_EQ(f.lane.admin->Config(), want) << k.name << "\n"
                                            << base::MustEncodeJSON(config::WireJSON(f.lane.admin->Config())) << "\n"
                                            << base::MustEncodeJSON(config::WireJSON(want));
    auto stored = f.lane.db->LoadConfig();
    ASSERT_TRUE(stored.has_value() && stored->has_value()) << k.name;
    EXPECT_EQ(config::WireJSON(**stored), config::WireJSON(want)) << k.name;
    ASSERT_EQ(f.hardware.size(), 1u) << k.name;
    EXPECT_EQ(f.hardware[0], want) << k.name;
  }
}

TEST(SaveSettings, Refusals) {
  struct Case {
    const char* name;
    bool remote;
    std::function<void(Lane&)> arrange;
    std::function<void(json::object&)> edit;
    std::string error;  // empty: accepted
  } cases[] = {
      {"a bag that is not in the price list",
       false,
       {},
       [](json::object& e) {
         e["bagSkus"] = json::array{"bag-small", "bag-paper"};
       },
       R"(admin: пакет "bag-paper" не найден в прайс-листе)"},
      {"a bag on a lane with a remote catalogue",
       true,
       {},
       [](json::object& e) { e["bagSkus"] = json::array{"bag-paper"}; },
       ""},
      {"a body the edit does not define",
       false,
       {},
       [](json::object& e) { e["colour"] = "red"; },
       R"(admin: could not read the settings: json: unknown field "colour")"},
      {"validation",
       false,
       {},
       [](json::object& e) { e["manualWeight"] = "sometimes"; },
       R"(config: manualWeight must be off, attendant or customer, got "sometimes")"},
      {"a customer at the lane", false, [](Lane& l) { l.StartBasketWithLine(); },
       [](json::object& e) { e["storeName"] = "Другой"; }, "lane: a customer is at the lane; try again in a moment"},
      {"the database", false,
       [](Lane& l) { l.flaky->FailNextSaveConfig(base::Error::New("store: saving the configuration: disk full")); },
       [](json::object& e) { e["maxBasketItems"] = 3; }, "store: saving the configuration: disk full"},
  };
  for (const Case& k : cases) {
    Fixture f(false, k.remote);
    if (k.arrange) k.arrange(f.lane);
    const config::Config before = f.lane.admin->Config();
    const policy::RuleSet rules_before = f.lane.svc->Rules();
    const lane::Settings shown_before = f.lane.svc->Settings();
    const size_t audited = f.lane.trail->Recent(0).size();
    SettingsSaved saved = f.Save(k.edit);
    if (k.error.empty()) {
      EXPECT_TRUE(saved.status.has_value()) << k.name << ": " << saved.status.error().Message();
      continue;
    }
    ASSERT_FALSE(saved.status.has_value()) << k.name;
    EXPECT_EQ(saved.status.error().Message(), k.error) << k.name;
    EXPECT_EQ(f.lane.admin->Config(), before) << k.name;
    EXPECT_EQ(f.lane.svc->Rules().max_basket_items, rules_before.max_basket_items) << k.name;
    EXPECT_EQ(f.lane.svc->Settings(), shown_before) << k.name;
    EXPECT_TRUE(f.hardware.empty()) << k.name;
    EXPECT_EQ(f.lane.trail->Recent(0).size(), audited) << k.name;
  }
}

TEST(SaveSettings, Theme) {
  const std::string key = config::ThemeTokens()[0].key;
  struct Case {
    const char* name;
    const char* theme;  // the edit's theme value; null: the key left out
    config::Theme stored;
  } cases[] = {
      {"left out", nullptr, {{key, "#111111"}}},
      {"null", "null", {{key, "#111111"}}},
      {"emptied", "{}", {}},
      {"replaced", R"({"bg":"#222222"})", {{"bg", "#222222"}}},
  };
  for (const Case& k : cases) {
    config::Config cfg = Fixture::Config(false);
    cfg.store.theme = {{key, "#111111"}};
    Lane lane(cfg);
    SettingsSaved saved = lane.admin->SaveSettings(ScreenEdit(*lane.admin,
                                                              [&](json::object& e) {
                                                                if (k.theme) {
                                                                  e["theme"] = Parsed(k.theme);
                                                                } else {
                                                                  e.erase("theme");
                                                                }
                                                              }),
                                                   kManager);
    ASSERT_TRUE(saved.status.has_value()) << k.name << ": " << saved.status.error().Message();
    EXPECT_EQ(lane.admin->Config().store.theme, k.stored) << k.name;
    EXPECT_EQ(lane.svc->Settings().theme, k.stored.CSS()) << k.name;
  }
}

TEST(SaveSettings, FiscalSettingsOfAManagedLaneStay) {
  // Also a password typed on a managed lane is not taken.
  Fixture f(true);
  const config::KKM before = f.lane.admin->Config().lane.kkm;
  SettingsSaved saved =
      f.Save([](json::object& e) { e["kkm"] = Parsed(R"({"kind":"simulator","password":"typed","apiKey":"typed"})"); });
  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  EXPECT_EQ(f.lane.admin->Config().lane.kkm, before);
}

TEST(SaveSettings, TypedSealedLookingPasswordIsKeptAsTyped) {
  Fixture f;
  SettingsSaved saved = f.Save([](json::object& e) { e["kkm"].as_object()["password"] = "sealed:v1:x"; });
  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  EXPECT_EQ(f.lane.admin->Config().lane.kkm.password, config::Secret("sealed:v1:x"));
  // The database seals it like any other credential and opens it to the text typed.
  auto stored = f.lane.db->LoadConfig();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->lane.kkm.password.Plain(), "sealed:v1:x");
  EXPECT_FALSE((*stored)->lane.kkm.password.Sealed());
}

TEST(SaveSettings, NewImportToken) {
  for (bool managed : {false, true}) {
    Fixture f(managed);
    const config::Integration before = f.lane.admin->Config().integration;
    SettingsSaved saved = f.Save([](json::object& e) { e["newToken"] = true; });
    ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
    if (managed) {
      EXPECT_EQ(saved.import_token, "");
      EXPECT_EQ(f.lane.admin->Config().integration, before);
      continue;
    }
    ASSERT_EQ(saved.import_token.size(), 32u);
    EXPECT_EQ(f.lane.admin->Config().integration.token, config::Secret(saved.import_token));
    EXPECT_EQ(f.lane.admin->Settings().import_token, "…" + saved.import_token.substr(28));
    // A refused save makes no token, and a later save without newToken keeps it.
    SettingsSaved refused = f.Save([](json::object& e) {
      e["newToken"] = true;
      e["manualWeight"] = "sometimes";
    });
    EXPECT_FALSE(refused.status.has_value());
    EXPECT_EQ(refused.import_token, "");
    SettingsSaved again = f.Save({});
    ASSERT_TRUE(again.status.has_value());
    EXPECT_EQ(again.import_token, "");
    EXPECT_EQ(f.lane.admin->Config().integration.token, config::Secret(saved.import_token));
  }
}

TEST(SaveSettings, PushesIntoTheLane) {
  Fixture f;
  // Started with the option that hides the scanner bar.
  f.lane.svc->UpdateSettings([](lane::Settings& s) { s.demo = false; });
  f.lane.svc->UpdateSettings([](lane::Settings& s) { s.logo_url = "/photos/store-logo.jpg?v=1"; });
  SettingsSaved saved = f.Save([&](json::object& e) {
    e["scannerBar"] = true;
    e["storeName"] = "Дүкен";
    e["languages"] = json::array{"ru", "kk"};
    e["manualWeight"] = "customer";
    e["bagSkus"] = json::array{"bag-large"};
    e["payButtons"] = Parsed(R"([{"label":"Карта","terminal":"Kaspi","method":"card"}])");
    e["theme"] = json::object{{config::ThemeTokens()[0].key, "#123456"}};
    e["opensAt"] = "13:00";
    e["closesAt"] = "22:00";
  });
  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  lane::Settings want{.store_name = "Дүкен",
                      .theme = {{config::ThemeTokens()[0].var, "#123456"}},
                      .demo = true,
                      .languages = {"ru", "kk"},
                      .manual_weight = "customer",
                      .charges_vat = true,
                      .bag_skus = {"bag-large"},
                      .pay_buttons = {{.id = "Карта", .label = "Карта"}},
                      .logo_url = "/photos/store-logo.jpg?v=1"};
  EXPECT_EQ(f.lane.svc->Settings(), want);
  EXPECT_EQ(f.lane.svc->Snapshot().demo_codes, DemoCodes(*f.lane.admin->Catalog()));
  EXPECT_FALSE(f.lane.svc->WithinHours());  // noon, before 13:00

  saved = f.Save([](json::object& e) {
    e["scannerBar"] = false;
    e["opensAt"] = "";
    e["closesAt"] = "";
    e["kkm"].as_object()["taxType"] = 0;
    e["payButtons"] = json::array{};
  });
  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  lane::Settings shown = f.lane.svc->Settings();
  EXPECT_FALSE(shown.demo);
  EXPECT_FALSE(shown.charges_vat);
  EXPECT_TRUE(shown.pay_buttons.empty());
  EXPECT_TRUE(f.lane.svc->Snapshot().demo_codes.empty());
  EXPECT_TRUE(f.lane.svc->WithinHours());
  EXPECT_EQ(f.hardware.size(), 2u);

  // Without a pay-button hook the lane's buttons are none.
  Lane bare;
  ASSERT_TRUE(bare.admin
                  ->SaveSettings(ScreenEdit(*bare.admin,
                                            [](json::object& e) {
                                              e["payButtons"] = Parsed(R"([{"label":"Карта","method":"card"}])");
                                            }),
                                 kManager)
                  .status.has_value());
  EXPECT_TRUE(bare.svc->Settings().pay_buttons.empty());
}

TEST(SaveSettings, Audit) {
  Fixture f;
  ASSERT_TRUE(f.Save({}).status.has_value());
  std::vector<audit::AuditEntry> entries = f.lane.trail->Recent(0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "rules_changed");
  EXPECT_EQ(entries[0].reason, "настройки магазина изменены");
  EXPECT_EQ(entries[0].staff_id, "manager-1");
  EXPECT_EQ(entries[0].lane_id, "lane-1");
}

}  // namespace
}  // namespace admin

namespace admin {
namespace {

std::string PriceOf(Store& store, std::string_view sku) {
  for (const products::Product& p : store.Catalog()->All()) {
    if (p.sku == sku) return p.price;
  }
  return "";
}

TEST(SaveSettings, BagPrices) {
  Fixture f;
  SettingsSaved saved = f.Save([](json::object& e) {
    e["bagSkus"] = json::array{"bag-small"};
    e["bagPrices"] = Parsed(R"({"bag-small":" 25 ","bag-large":"40","milk-1l":"1"})");
  });
  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  EXPECT_EQ(PriceOf(*f.lane.admin, "bag-small"), "25");
  EXPECT_EQ(PriceOf(*f.lane.admin, "bag-large"), "35");  // not among the bags offered
  EXPECT_EQ(PriceOf(*f.lane.admin, "milk-1l"), "560");
  std::vector<audit::AuditEntry> entries = f.lane.trail->Recent(0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].action, "price_changed");
  EXPECT_EQ(entries[1].reason, "настройки магазина изменены");

  // Prices only for articles that are not the edit's bags change nothing, on any lane.
  Fixture managed(true);
  saved = managed.Save([](json::object& e) { e["bagPrices"] = Parsed(R"({"milk-1l":"1"})"); });
  ASSERT_TRUE(saved.status.has_value()) << saved.status.error().Message();
  EXPECT_EQ(PriceOf(*managed.lane.admin, "milk-1l"), "560");
}

TEST(SaveSettings, BagPriceRefusalsComeAfterTheSave) {
  // A managed lane's prices are the shop server's; the rest of the edit is saved.
  Fixture managed(true);
  SettingsSaved saved = managed.Save([](json::object& e) {
    e["laneId"] = "lane-9";
    e["bagPrices"] = Parsed(R"({"bag-small":"25"})");
  });
  ASSERT_FALSE(saved.status.has_value());
  EXPECT_EQ(saved.status.error().Message(), "admin: цены принадлежат центральному серверу");
  EXPECT_EQ(managed.lane.admin->Config().lane.id, "lane-9");
  EXPECT_EQ(PriceOf(*managed.lane.admin, "bag-small"), "20");

  // A new import token is handed back although the prices then failed to save: it is stored.
  Fixture f;
  f.lane.flaky->FailNextReplace(base::Error::New("store: disk full"));
  saved = f.Save([](json::object& e) {
    e["newToken"] = true;
    e["bagPrices"] = Parsed(R"({"bag-small":"25"})");
  });
  ASSERT_FALSE(saved.status.has_value());
  EXPECT_EQ(saved.status.error().Message(), "store: disk full");
  ASSERT_EQ(saved.import_token.size(), 32u);
  EXPECT_EQ(f.lane.admin->Config().integration.token, config::Secret(saved.import_token));
  auto stored = f.lane.db->LoadConfig();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->integration.token.Plain(), saved.import_token);
  EXPECT_EQ(PriceOf(*f.lane.admin, "bag-small"), "20");
}

}  // namespace
}  // namespace admin
