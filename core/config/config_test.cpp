/*
 * Checks that the configuration document survives reading and writing in both of its JSON forms,
 * and that its small record methods keep their rules. Most tests parse JSON text with ParseConfig
 * and compare the output of WireJSON or PersistedJSON with the original, byte for byte. The data
 * files must therefore follow the key order, indentation and omission rules of the record tables
 * exactly. Sealing tests keep their key file in a temporary folder of their own and search the
 * written text for marker credentials.
 */
#include "core/config/config.h"

#include <gtest/gtest.h>

#include "config/default_staff.h"
#include "core/base/json_roundtrip.h"
#include "core/config/config_json.h"
#include "core/config/internal.h"
#include "core/config/protect.h"
#include "core/config/test_util.h"

namespace config {
namespace {

using testing::ReadFile;
using testing::TempDir;

// One marker for each credential field of the document, as found in full.json. They share the word
// CANARY so that a single search finds any of them in plain text. A new credential field needs a
// marker both here and in full.json, or nothing shows that it gets sealed.
const char* const kCanaries[] = {"CANARY-kaspi-token",  "CANARY-kaspi-refresh", "CANARY-kkm-login",
                                 "CANARY-kkm-password", "CANARY-kkm-api-key",   "CANARY-integration-token",
                                 "CANARY-server-key"};

std::string Testdata(const std::string& name) { return ReadFile(std::string(CONFIG_TESTDATA) + "/" + name); }

// The file form: two-space indentation and a final line feed.
std::string Text(const base::json::value& v) {
  // The layout has to equal that of the data files, since results are compared as whole strings.
  base::EncodeOptions o;
  o.indent = "  ";
  return base::MustEncodeJSON(v, o) + "\n";
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// does not loop: "a" to "aa" turns "aba" into "aaba", continues at index 2 and ends with "aabaa".
// The searched text must not be empty, as it would be found again without end.
void Replace(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

TEST(Default, ExactKeyOrderAndValues) {
  std::string want = Testdata("default.json");
  // PINs and badges are settings of the build, so the data file holds placeholders for them. The
  // values go in without JSON escaping; a setting that needs escaping would make the comparison
  // fail.
  Replace(want, "@ATTENDANT_PIN@", build::kAttendantPIN);
  Replace(want, "@ATTENDANT_BADGE@", build::kAttendantBadge);
  Replace(want, "@MANAGER_PIN@", build::kManagerPIN);
  Replace(want, "@MANAGER_BADGE@", build::kManagerBadge);
  EXPECT_EQ(Text(WireJSON(Default())), want);
}

TEST(Default, FreshListsEveryCall) {
  Config a = Default();
  // Changes a nested map, a list and the whole staff of one document. If Default() handed out
  // shared containers, the second document would show the changes, for example four languages
  // instead of three.
  a.rules.categories[0].names["ru"] = "changed";
  a.lane.languages.push_back("xx");
  a.staff.clear();
  Config b = Default();
  EXPECT_EQ(b.rules.categories[0].names.at("ru"), "Крепкий алкоголь (свыше 30%)");
  EXPECT_EQ(b.lane.languages.size(), 3u);
  ASSERT_EQ(b.staff.size(), 2u);
  EXPECT_EQ(b.staff[0].pin, build::kAttendantPIN);
  EXPECT_EQ(b.staff[1].barcode, build::kManagerBadge);
  // Default() does not normalise: sign-in codes and PIN hashes are still empty, and Prepare fills
  // them later.
  EXPECT_TRUE(b.staff[0].uid.empty() && b.staff[0].pin_hash.empty());
}

TEST(WireForm, FullDocumentRoundTripsByteForByte) {
  std::string text = Testdata("full.json");
  // No protector is needed here because the credentials of full.json are plain; only a sealed one
  // requires a key.
  auto c = ParseConfig(text, base::DecodeMode::kStrict, nullptr);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(Text(WireJSON(*c)), text);
  // This looks at the input, not at a result. Without the markers in full.json, the later test
  // that finds none of them in the sealed form would prove nothing.
  for (const char* canary : kCanaries) EXPECT_NE(text.find(canary), std::string::npos) << canary;
  EXPECT_EQ(c->lane.kkm.password.Plain(), "CANARY-kkm-password");
  // 4294967295 is 2^32 - 1, the largest value a bit can hold, so a reader going through a signed
  // 32-bit number would fail here.
  EXPECT_EQ(c->rules.categories[1].bit, 4294967295u);
  EXPECT_TRUE(c->rules.categories[1].names.empty());
  EXPECT_TRUE(c->rules.windows[1].categories.empty());
  // at() throws for a missing key, so this also proves that a state without commands is kept when
  // read.
  EXPECT_TRUE(c->lane.lamp.commands.at("idle").empty());
}

// Random documents read back as written, through both forms.
TEST(WireForm, RandomDocumentsReadBackAsWritten) {
  // Fills a theme with random text as keys, not with real tokens; that works because parsing does
  // not run Theme::Validate. Equal keys collapse, so a theme may end up with fewer entries than
  // were drawn.
  auto themes = [](auto& sampler, Theme& theme) {
    theme.clear();
    for (uint64_t n = sampler.Below(3); n > 0; --n) theme[sampler.Text()] = sampler.Text();
  };
  // This exercises the record tables directly, whereas the loop below goes through ParseConfig and
  // PersistedJSON and so covers sealing and opening too.
  base::Status s = base::CheckJSONRoundTrip(kConfigJSON, 200, 31, themes);
  EXPECT_TRUE(s) << s.error().Message();

  TempDir dir;
  auto protector = NewKeyFileProtector(dir.File("secret.key"));
  base::JSONSampler sampler(32, themes);
  for (int round = 0; round < 10; ++round) {
    const Config c = sampler.Make(kConfigJSON);
    const std::string wire = base::MustEncodeJSON(WireJSON(c));
    auto plain = ParseConfig(wire, base::DecodeMode::kStrict, nullptr);
    ASSERT_TRUE(plain) << plain.error().Message();
    EXPECT_EQ(*plain, c) << wire;
    auto persisted = PersistedJSON(c, *protector);
    ASSERT_TRUE(persisted) << persisted.error().Message();
    auto opened = ParseConfig(base::MustEncodeJSON(*persisted), base::DecodeMode::kStrict, protector.get());
    ASSERT_TRUE(opened) << opened.error().Message();
    // The opened document remembers sealed texts that c never had. They still compare equal
    // because Secret's comparison looks only at the value and at whether it is still unopened.
    EXPECT_EQ(*opened, c) << wire;
  }
}

TEST(PersistedForm, SealsCredentialsAndKeepsUnchangedBytes) {
  TempDir dir;
  auto protector = NewKeyFileProtector(dir.File("secret.key"));
  auto plain = ParseConfig(Testdata("full.json"), base::DecodeMode::kStrict, nullptr);
  ASSERT_TRUE(plain);

  // A document with plain credentials (written before they were protected) is read as it is and
  // written protected.
  auto first = PersistedJSON(*plain, *protector);
  ASSERT_TRUE(first) << first.error().Message();
  std::string stored = Text(*first);
  // The loop names the credential that leaked; the search after it catches any other text with the
  // shared word.
  for (const char* canary : kCanaries) EXPECT_EQ(stored.find(canary), std::string::npos) << canary;
  EXPECT_EQ(stored.find("CANARY"), std::string::npos);

  auto loaded = ParseConfig(stored, base::DecodeMode::kStrict, protector.get());
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(*loaded, *plain);
  EXPECT_EQ(Text(WireJSON(*loaded)), Testdata("full.json"));
  // Equal bytes are possible because each opened Secret keeps the text it came from and
  // PersistedJSON writes that text again.
  EXPECT_EQ(Text(*PersistedJSON(*loaded, *protector)), stored);

  // Changing one credential reseals that one alone.
  Config changed = *loaded;
  // A newly built Secret remembers no sealed text, so PersistedJSON has to seal this one afresh
  // while the others keep theirs.
  changed.server.token = Secret("CANARY-new-key");
  std::string again = Text(*PersistedJSON(changed, *protector));
  EXPECT_EQ(again.find("CANARY"), std::string::npos);
  auto reread = ParseConfig(again, base::DecodeMode::kStrict, protector.get());
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->server.token.Plain(), "CANARY-new-key");
  // Cuts from the first occurrence of the quoted key to the end of its line, which suits the
  // indented form with one key per line. A missing key makes substr throw instead of returning an
  // empty line that would compare equal.
  auto line_of = [](const std::string& s, const std::string& key) {
    size_t at = s.find("\"" + key + "\"");
    return s.substr(at, s.find('\n', at) - at);
  };
  EXPECT_EQ(line_of(again, "password"), line_of(stored, "password"));
  // The password line is unchanged but the document is not, which shows that the new server key
  // really reached the text.
  EXPECT_NE(again, stored);
}

TEST(PersistedForm, EmptyCredentialsStayEmpty) {
  TempDir dir;
  std::string key = dir.File("secret.key");
  auto protector = NewKeyFileProtector(key);
  auto doc = PersistedJSON(Default(), *protector);
  ASSERT_TRUE(doc);
  // With no credentials set, both forms are the same text. The staff PINs appear in both, since
  // they are ordinary text that gets hashed, not Secret members that get sealed.
  EXPECT_EQ(Text(*doc), Text(WireJSON(Default())));
  EXPECT_FALSE(std::filesystem::exists(key));  // nothing to seal, no key made
}

TEST(PersistedForm, SealedValuesNeedTheirKey) {
  TempDir dir;
  auto protector = NewKeyFileProtector(dir.File("secret.key"));
  auto plain = ParseConfig(Testdata("full.json"), base::DecodeMode::kStrict, nullptr);
  std::string stored = Text(*PersistedJSON(*plain, *protector));

  auto without = ParseConfig(stored, base::DecodeMode::kStrict, nullptr);
  ASSERT_FALSE(without);
  // Opening stops at the first sealed credential in document order, here the first terminal's
  // token. The second "config:" comes from the inner message being wrapped with the field name.
  EXPECT_EQ(without.error().Message(),
            "config: lane.terminals[0].token: config: a sealed credential needs the secret key");

  std::string other = dir.File("missing.key");
  // Making a protector for a missing key file succeeds; the failure appears only when a sealed
  // value has to be opened. The check covers the message up to the path and leaves the reason
  // after it open.
  auto missing = NewKeyFileProtector(other);
  auto absent = ParseConfig(stored, base::DecodeMode::kStrict, missing.get());
  ASSERT_FALSE(absent);
  EXPECT_TRUE(
      absent.error().Message().starts_with("config: lane.terminals[0].token: config: secret key \"" + other + "\": "))
      << absent.error().Message();

  // Read without opening, a sealed value stays sealed text: never blank, never mistaken for plain.
  Config raw;
  auto value = base::ParseJSON(stored);
  ASSERT_TRUE(ReadJSON(*value, {}, base::DecodeMode::kStrict, raw));
  EXPECT_FALSE(raw.lane.kkm.password.Sealed()) << "the wire form's reader takes every credential as plain";
  // Reclassifies the texts that carry the sealed prefix. It has to run before PersistedJSON, which
  // would otherwise take the sealed text for a plain value and seal it a second time.
  internal::TakeStored(raw);
  EXPECT_TRUE(raw.lane.kkm.password.Sealed());
  EXPECT_TRUE(raw.lane.kkm.password.Plain().starts_with("sealed:v1:"));
  // Values still sealed are written back as they stand, so a document can be read and stored again
  // without being opened.
  EXPECT_EQ(Text(*PersistedJSON(raw, *protector)), stored);
  ASSERT_TRUE(OpenSecrets(raw, protector.get()));
  EXPECT_EQ(raw.lane.kkm.password.Plain(), "CANARY-kkm-password");
}

TEST(Reading, StrictAndLenient) {
  struct Case {
    const char* text;
    base::DecodeMode mode;
    const char* error;
  } cases[] = {
      {R"({"version":1,"colour":"red"})", base::DecodeMode::kStrict, "json: unknown field \"colour\""},
      {R"({"lane":{"maxBasketItems":"25"}})", base::DecodeMode::kStrict,
       "json: cannot unmarshal string into field lane.maxBasketItems of type int64"},
      {R"({"staff":[{"id":"a","disabled":1}]})", base::DecodeMode::kStrict,
       "json: cannot unmarshal number 1 into field staff[0].disabled of type bool"},
      {R"({"rules":{"categories":[{"bit":-1}]}})", base::DecodeMode::kStrict,
       "json: cannot unmarshal number -1 into field rules.categories[0].bit of type uint32"},
      // A credential's type error names the field and the kind, never the value.
      {R"({"staff":[{"id":"a","pin":58174321}]})", base::DecodeMode::kStrict,
       "json: cannot unmarshal number into field staff[0].pin of type string"},
      {R"({"lane":{"kkm":{"password":58174321}}})", base::DecodeMode::kStrict,
       "json: cannot unmarshal number into field lane.kkm.password of type string"},
      {R"({"lane":{"terminals":[{"token":-1.5e3}]}})", base::DecodeMode::kLenient,
       "json: cannot unmarshal number into field lane.terminals[0].token of type string"},
      {R"({"server":{"token":true}})", base::DecodeMode::kStrict,
       "json: cannot unmarshal bool into field server.token of type string"},
      {R"({"integration":{"token":["x"]}})", base::DecodeMode::kStrict,
       "json: cannot unmarshal array into field integration.token of type string"},
      {R"([])", base::DecodeMode::kStrict, "json: cannot unmarshal array into a value of type object"},
      {R"(null)", base::DecodeMode::kStrict, "json: cannot unmarshal null into a value of type object"},
      {R"({"version":1,"colour":"red","LANE":{"ID":"x"}})", base::DecodeMode::kLenient, ""},
  };
  // An empty error text in the table means that parsing must succeed. The expression yields a
  // std::string on both sides of the conditional, so the texts are compared and not their
  // addresses.
  for (const Case& c : cases) {
    auto r = ParseConfig(c.text, c.mode, nullptr);
    EXPECT_EQ(r ? "" : r.error().Message(), c.error) << c.text;
  }
  // Lenient reading matches keys in any letter case, and a null list leaves the member empty
  // instead of being refused.
  auto lenient = ParseConfig(R"({"LANE":{"ID":"x"},"staff":null})", base::DecodeMode::kLenient, nullptr);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->lane.id, "x");
  EXPECT_TRUE(lenient->staff.empty());
}

TEST(Written, AlwaysHoldsLampKkmServerAndNoPinOnceHashed) {
  Config c;
  c.staff = {{.id = "m", .role = "manager", .pin = "2580"}};
  bool changed = false;
  // Hashing must come before writing: it moves the PIN into pin_hash, and the emptied PIN is then
  // left out of the text.
  ASSERT_TRUE(c.HashPlaintextPINs(changed));
  std::string text = base::MustEncodeJSON(WireJSON(c));
  EXPECT_NE(text.find(R"("lamp":{})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("kkm":{})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("server":{"url":"","token":""})"), std::string::npos) << text;
  // The closing quote is part of the search, so the key "pinHash" does not match.
  EXPECT_EQ(text.find(R"("pin")"), std::string::npos) << text;
  // Pins the cost settings of the hash: Argon2id version 19 with 65536 KiB (64 MiB) of memory, 3
  // passes and 2 lanes. Changing the cost in the hashing code needs a change here.
  EXPECT_NE(text.find(R"("pinHash":"argon2id$v=19$m=65536,t=3,p=2$)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("staff":[)"), std::string::npos);
  EXPECT_NE(base::MustEncodeJSON(WireJSON(Config{})).find(R"("staff":null)"), std::string::npos);
}

TEST(Records, SmallMethods) {
  EXPECT_EQ(Lamp{}.LampBaud(), 9600);
  // A negative speed falls back like 0 does; only a positive one is used as given.
  EXPECT_EQ(Lamp{.baud = -5}.LampBaud(), 9600);
  EXPECT_EQ(Lamp{.baud = 19200}.LampBaud(), 19200);

  struct TerminalCase {
    Terminal t;
    const char* id;
    bool configured;
  } terminals[] = {
      {{.name = "", .kind = "kaspi", .addr = "10.0.0.5:8080"}, "kaspi", true},
      {{.name = "  Касса 2 ", .kind = "halyk", .addr = "  "}, "Касса 2", false},
      {{.name = "sim", .kind = "simulator", .addr = "x"}, "sim", false},
      {{.name = "", .kind = "", .addr = "x"}, "", false},
  };
  // The rows cover the fallback to the kind, trimming of the name, an address of blanks only, the
  // simulator and an empty kind. ID() still answers for a terminal that is not configured.
  for (const auto& c : terminals) {
    EXPECT_EQ(c.t.ID(), c.id);
    EXPECT_EQ(c.t.Configured(), c.configured) << c.id;
  }

  struct StaffCase {
    const char* role;
    bool disabled;
    bool approve;
    bool manage;
  } staff[] = {
      {"manager", false, true, true},    {"manager", true, false, false},  {"attendant", false, true, false},
      {"attendant", true, false, false}, {"Manager", false, false, false}, {"", false, false, false},
  };
  // Being disabled overrides any role, and the role is compared exactly: "Manager" with a capital
  // letter grants neither right.
  for (const auto& c : staff) {
    Staff s{.role = c.role, .disabled = c.disabled};
    EXPECT_EQ(s.MayApprove(), c.approve) << c.role << c.disabled;
    EXPECT_EQ(s.MayManage(), c.manage) << c.role << c.disabled;
  }

  Category cat{.id = "beer", .names = {{"kk", ""}, {"ru", "Пиво"}, {"en", "Beer"}}};
  EXPECT_EQ(cat.Name("en"), "Beer");
  // The Kazakh name is present but empty, which counts as missing, so the Russian one is returned.
  EXPECT_EQ(cat.Name("kk"), "Пиво");
  EXPECT_EQ(Category{.id = "beer"}.Name("ru"), "beer");

  EXPECT_TRUE(ShopServer{.url = " http://x "}.Configured());
  // Trimming covers tabs as well as spaces, so a url of blanks counts as no server.
  EXPECT_FALSE(ShopServer{.url = " \t"}.Configured());
  // The built-in categories already carry their bits, as nothing here calls AssignBits. The values
  // agree with its rule: 1, 2 and 4 are the preferred bits, and 256 is the first one for a
  // category without a preference.
  EXPECT_EQ(Default().CategoryBits(),
            (std::map<std::string, uint32_t>{
                {"alcohol-light", 2}, {"alcohol-strong", 1}, {"energy-drinks", 256}, {"tobacco", 4}}));
}

}  // namespace
}  // namespace config
