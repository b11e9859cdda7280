/*
 * Checks the rules document the store shows, the reader of the edit that comes back, and what a
 * save changes or refuses. The save tests follow one path: build a fresh Lane, read Rules(), turn
 * it into an edit with EditOf, change that edit, write it as JSON with Body and hand the text to
 * SaveRules. The outcome is then read from several places that must agree: the working
 * configuration, the stored document, the rules inside the lane service and the audit journal. The
 * decoding test needs no lane and calls DecodeRulesEdit directly. Tests share no state beyond the
 * constant manager.
 */
#include "apps/lane/internal/admin/rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"
#include "core/config/staff.h"

namespace admin {
namespace {

using testing::Lane;

// Passed to SaveRules as the person making the change. Id, uid and name are those of the manager
// in the test configuration, as the document checked in the Keys test shows.
const lane::Staff kManager{.id = "manager-1", .uid = "ABCDEF", .name = "Айгуль", .role = "manager"};

// The edit the rules screen sends back for what it read, staff included.
RulesEdit EditOf(const RulesDocument& doc) {
  // Staff is filled in here, so an edit counts as carrying a staff list until a test resets it.
  // The shop's two fields become map entries because the edit holds them by key.
  return RulesEdit{
      .version = doc.version,
      .max_basket_items = doc.max_basket_items,
      .denies_categories = doc.denies_categories,
      .categories = doc.categories,
      .windows = doc.windows,
      .staff = doc.staff,
      .store = std::map<std::string, std::string>{{"name", doc.store.name}, {"timezone", doc.store.timezone}}};
}

// Edits go to SaveRules as text, so each save test also passes through the strict reader.
std::string Body(const RulesEdit& edit) { return kRulesEditJSON.Text(edit); }

// Needs an edit whose staff list is present. The pointer leads into the vector, so a later
// push_back or erase can leave it dangling; use it within one statement, as the callers do.
StaffEdit* Member(RulesEdit& edit, std::string_view id) {
  for (StaffEdit& s : *edit.staff)
    if (s.id == id) return &s;
  return nullptr;
}

// Compares raw text rather than parsed values, so a renamed key, a changed key order or a
// different form for an empty list fails here.
TEST(RulesDocument, Keys) {
  config::Config cfg = testing::TestConfig();
  // Without windows the document has to show an empty list, which is written as null and not as
  // [].
  cfg.rules.windows.clear();
  Lane lane(cfg);
  const std::string doc = RulesJSON(lane.admin->Rules());
  EXPECT_TRUE(doc.starts_with(R"({"version":"kz-2026-08","maxBasketItems":25,"deniesCategories":null,)"
                              R"("categories":[{"id":"alcohol-strong","bit":1,"names":{)"))
      << doc;
  // The manager's entry closes straight after the barcode: a member who is not disabled gets no
  // "disabled" key at all.
  EXPECT_NE(doc.find(R"(,"windows":null,"staff":[{"id":"manager-1","uid":"ABCDEF","name":"Айгуль",)"
                     R"("role":"manager","barcode":"BADGE-M"},)"),
            std::string::npos)
      << doc;
  // The closing bracket ties this match to the last staff entry, the one place where "disabled" is
  // expected.
  EXPECT_NE(doc.find(R"("barcode":"BADGE-OFF","disabled":true}],)"), std::string::npos) << doc;
  EXPECT_TRUE(doc.ends_with(R"("store":{"name":"Магазин","timezone":"Asia/Almaty"},"languages":["kk","ru","en"],)"
                            R"("weekdays":["mon","tue","wed","thu","fri","sat","sun"]})"))
      << doc;
  // The first search catches any lower-case key or value with "pin" in it, such as pinHash; the
  // second catches the text of an Argon2 hash under whatever key it might appear.
  EXPECT_EQ(doc.find("pin"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("argon2"), std::string::npos) << doc;
}

// Every refusal leaves the working copy, the stored document, the lane's rules and the journal
// as they were; a refused save takes the installed rules back.
TEST(SaveRules, Refusals) {
  // One refused save. The steps run in the order configure, arrange, edit, and an empty function
  // is skipped.
  struct Case {
    const char* name;
    std::function<void(RulesEdit&)> edit;
    // Runs on the finished lane but before the snapshots are taken, so what it changes belongs to
    // the state that must survive.
    std::function<void(Lane&)> arrange;
    // Compared as a prefix of the message, so a case may give just its start.
    std::string error;
    std::string body{};  // sent instead of the edit when not empty
    // Changes the configuration before the lane is built from it, for a state the store must
    // already hold at the start.
    std::function<void(config::Config&)> configure{};
  } cases[] = {
      {"a key no staff entry has",
       {},
       {},
       R"(admin: could not read the rules: json: unknown field "pinHash")",
       R"({"staff":[{"id":"manager-1","pinHash":"x"}]})"},
      {"a category without id", [](RulesEdit& e) { e.categories[1].id = ""; }, {}, "admin: a category has no id"},
      {"a staff entry without id", [](RulesEdit& e) { (*e.staff)[1].id = ""; }, {}, "admin: a staff entry has no id"},
      {"a PIN with letters",
       [](RulesEdit& e) { Member(e, "attendant-1")->pin = "12a4"; },
       {},
       "admin: staff \"attendant-1\": config: a PIN must contain digits only"},
      {"a PIN too short",
       [](RulesEdit& e) { Member(e, "attendant-1")->pin = "123"; },
       {},
       "admin: staff \"attendant-1\": config: a PIN must be 4 to 8 digits, got 3 characters"},
      {"a PIN too long",
       [](RulesEdit& e) { Member(e, "attendant-1")->pin = "123456789"; },
       {},
       "admin: staff \"attendant-1\": config: a PIN must be 4 to 8 digits, got 9 characters"},
      {"a new member left without a PIN",
       [](RulesEdit& e) { e.staff->push_back(StaffEdit{.id = "attendant-9", .name = "Новый", .role = "attendant"}); },
       {},
       "admin: staff \"attendant-9\" has no PIN; set one"},
      {"a badge that reads as an article's GTIN",
       [](RulesEdit& e) { Member(e, "attendant-1")->barcode = " 4006381333900 "; },
       {},
       "admin: staff barcode \"4006381333900\" already belongs to product \"bread-500\""},
      {"a stored badge that an article added since has", [](RulesEdit& e) { e.staff.reset(); },
       [](Lane& l) {
         // The edit of this case carries no staff, so the clash lies between a badge already
         // stored and a catalogue installed afterwards. The save must check stored badges too, not
         // just edited ones.
         std::vector<products::Product> list = l.cat->All();
         list[1].barcodes = {"4870000001033"};
         ASSERT_TRUE(StorePeer::Install(*l.admin, list).has_value());
       },
       "admin: staff barcode \"4870000001033\" already belongs to product \"milk-1l\"", "",
       [](config::Config& c) { c.staff[2].barcode = "4870000001033"; }},
      {"a renamed category an article still names",
       [](RulesEdit& e) {
         // The window is renamed along with the category, so no window is left naming an unknown
         // one and the refusal has to come from the article beer-500.
         e.categories[1].id = "alcohol-up-to-30";
         e.windows[1].categories = {"alcohol-up-to-30"};
       },
       {},
       "admin: these rules would break the price file: products: beer-500: unknown category \"alcohol-light\" — add "
       "it to config.json or fix the spelling"},
      {"an empty staff list",
       [](RulesEdit& e) { e.staff->clear(); },
       {},
       "config: no active attendant or manager; nobody could approve an age check"},
      {"the only manager disabled",
       [](RulesEdit& e) { Member(e, "manager-1")->disabled = true; },
       {},
       "config: no active manager left; nobody could change prices, take a refund or close the shift"},
      {"an unknown time zone",
       [](RulesEdit& e) { (*e.store)["timezone"] = "Mars/Olympus"; },
       {},
       "config: unknown timezone \"Mars/Olympus\""},
      {"a customer at the lane", [](RulesEdit& e) { e.max_basket_items = 5; }, [](Lane& l) { l.StartBasketWithLine(); },
       "lane: a customer is at the lane; try again in a moment"},
      {"the save fails", [](RulesEdit& e) { e.max_basket_items = 5; },
       [](Lane& l) { l.flaky->FailNextSaveConfig(base::Error::New("store: saving configuration: disk full")); },
       "store: saving configuration: disk full"},
  };
  // Every case gets its own configuration and lane, so an armed failure or an open basket cannot
  // leak into the next one.
  for (const Case& k : cases) {
    config::Config cfg = testing::TestConfig();
    if (k.configure) k.configure(cfg);
    Lane lane(cfg);
    // Puts a document in the database first, so the later comparison has real stored content to
    // find unchanged.
    ASSERT_TRUE(lane.db->SaveConfig(cfg).has_value());
    if (k.arrange) k.arrange(lane);
    // A copy, not a reference: it must stay as it was while SaveRules works on the store.
    const config::Config before = lane.admin->Config();
    auto stored_before = lane.db->LoadConfig();
    ASSERT_TRUE(stored_before.has_value());
    // Read from the lane service, which holds its own copy of the rules. The cases that set the
    // limit to 5 would leave 5 here instead of the configured 25 if a failed save did not put the
    // old rules back.
    const int64_t limit_before = lane.svc->Rules().max_basket_items;
    const size_t audited = lane.admin->Audit(0).size();
    RulesEdit edit = EditOf(lane.admin->Rules());
    if (k.edit) k.edit(edit);
    base::Status got = lane.admin->SaveRules(k.body.empty() ? Body(edit) : k.body, kManager);
    ASSERT_FALSE(got.has_value()) << k.name;
    EXPECT_TRUE(got.error().Message().starts_with(k.error)) << k.name << ": " << got.error().Message();
    EXPECT_EQ(lane.admin->Config(), before) << k.name;
    EXPECT_EQ(*lane.db->LoadConfig(), *stored_before) << k.name;
    EXPECT_EQ(lane.svc->Rules().max_basket_items, limit_before) << k.name;
    EXPECT_EQ(lane.admin->Audit(0).size(), audited) << k.name;
  }
}

TEST(SaveRules, Saved) {
  Lane lane;
  // One edit mixes fields that must be taken, fields that must be ignored and blanks that must
  // keep the stored value; the checks below follow in about the same order.
  RulesEdit edit = EditOf(lane.admin->Rules());
  edit.version = "kz-2027-01";
  edit.max_basket_items = 40;
  edit.denies_categories = {"tobacco"};
  // The stored bit 1 must win over the 64 sent here, while the age in the next line is taken.
  edit.categories[0].bit = 64;  // information only
  edit.categories[0].min_age = 18;
  (*edit.store)["name"] = "";
  (*edit.store)["timezone"] = "Asia/Aqtobe";
  Member(edit, "manager-1")->uid = "ZZZZZZ";  // information only
  // The spaces must be trimmed away: "  BADGE-A2 " is stored and looked up as "BADGE-A2".
  Member(edit, "attendant-1")->barcode = "  BADGE-A2 ";
  Member(edit, "attendant-2")->barcode = "";
  // Eight digits is the longest PIN accepted. No uid and no barcode are given, so the save has to
  // supply both.
  edit.staff->push_back(StaffEdit{.id = "attendant-3", .name = "Новая", .role = "attendant", .pin = "73915264"});
  // Taking attendant-2 out and adding it again at the end shows that stored members are matched by
  // id and not by position: in fourth place it must still find its old badge and PIN hash.
  std::erase_if(*edit.staff, [](const StaffEdit& s) { return s.id == "attendant-2"; });
  edit.staff->push_back(StaffEdit{.id = "attendant-2", .name = "Off duty", .role = "attendant", .disabled = true});

  base::Status got = lane.admin->SaveRules(Body(edit), kManager);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Kept as a copy, because the second save below is compared with it.
  config::Config cfg = lane.admin->Config();
  EXPECT_EQ(cfg.rules.version, "kz-2027-01");
  EXPECT_EQ(cfg.lane.max_basket_items, 40);
  EXPECT_EQ(cfg.store.denies_categories, (std::vector<std::string>{"tobacco"}));
  EXPECT_EQ(cfg.rules.categories[0].bit, 1u);
  EXPECT_EQ(cfg.rules.categories[0].min_age, 18);
  EXPECT_EQ(cfg.store.name, "Магазин");
  EXPECT_EQ(cfg.store.timezone, "Asia/Aqtobe");

  // Stops the test on a wrong count, since the checks below index up to staff[3].
  ASSERT_EQ(cfg.staff.size(), 4u);
  std::vector<std::string> ids;
  for (const config::Staff& s : cfg.staff) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"manager-1", "attendant-1", "attendant-3", "attendant-2"}));
  EXPECT_EQ(cfg.staff[0].uid, "ABCDEF");
  // The edit held no PIN for the manager, which leaves the stored hash alone.
  EXPECT_EQ(cfg.staff[0].pin_hash, testing::kCheapHash);
  EXPECT_EQ(cfg.staff[1].barcode, "BADGE-A2");
  EXPECT_EQ(cfg.staff[3].barcode, "BADGE-OFF");  // kept when the edit gives none
  EXPECT_EQ(cfg.staff[3].pin_hash, testing::kCheapHash);
  // For a new member the uid is generated, the badge is derived from the id, and the PIN is kept
  // as a hash alone with the plain field left empty.
  const config::Staff& added = cfg.staff[2];
  EXPECT_TRUE(config::ValidUID(added.uid)) << added.uid;
  EXPECT_EQ(added.barcode, config::DerivedStaffBarcode("attendant-3"));
  EXPECT_EQ(added.pin, "");
  EXPECT_TRUE(config::VerifyPIN(added.pin_hash, "73915264"));
  EXPECT_EQ(*lane.db->LoadConfig(), cfg);

  EXPECT_EQ(lane.svc->Rules().max_basket_items, 40);
  EXPECT_EQ(lane.svc->Rules().version, "kz-2027-01");
  std::vector<audit::AuditEntry> entries = lane.admin->Audit(0);
  // A save with many changes still writes one journal entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].action, "rules_changed");
  EXPECT_EQ(entries[0].reason, "rules updated to version kz-2027-01");
  // Sign-in and badges read the new list at once.
  EXPECT_TRUE(lane.admin->ByBarcode("BADGE-A2"));
  // The replaced badge must stop working as soon as the new one starts.
  EXPECT_FALSE(lane.admin->ByBarcode("BADGE-A"));

  // Without the staff key the staff stay; an empty version keeps the stored one.
  edit = EditOf(lane.admin->Rules());
  edit.staff.reset();
  edit.version = "";
  ASSERT_TRUE(lane.admin->SaveRules(Body(edit), kManager).has_value());
  // Equality covers the hashes too, so a save without staff must not hash or generate anything
  // anew.
  EXPECT_EQ(lane.admin->Config().staff, cfg.staff);
  EXPECT_EQ(lane.admin->Config().rules.version, "kz-2027-01");
  // The reason names the version in force, not the empty one that was sent.
  EXPECT_EQ(lane.admin->Audit(1)[0].reason, "rules updated to version kz-2027-01");
}

// A category without a stored bit gets its usual one when free (1, 2, 4), any other the lowest
// free power of two from 256 up; a kept id keeps its bit.
TEST(SaveRules, NewCategoriesGetFreeBits) {
  Lane lane;
  // A copy, needed because the next line replaces the catalogue it comes from. An article that
  // names a category would block clearing the categories below.
  products::Product plain = lane.cat->All()[0];
  ASSERT_TRUE(StorePeer::Install(*lane.admin, {plain}).has_value());
  RulesEdit edit = EditOf(lane.admin->Rules());
  // Emptying the categories first leaves no stored bits, so every id added next counts as new. The
  // windows go as well, since they name categories.
  edit.categories.clear();
  edit.windows.clear();
  ASSERT_TRUE(lane.admin->SaveRules(Body(edit), kManager).has_value());
  EXPECT_TRUE(lane.admin->Config().rules.categories.empty());

  // The bit defaults to 0, as a screen would send it for a category it has just added.
  auto named = [](std::string id, uint32_t bit = 0) {
    return CategoryEdit{.id = id, .bit = bit, .names = {{"ru", id}}, .min_age = 21};
  };
  // Wine asks for bit 1 but has none stored, so it gets 256 and leaves 1 to alcohol-strong. Cider
  // comes later in the list and gets 512; in alphabetical order the two would be the other way
  // round.
  edit.categories = {named("wine", 1), named("tobacco"), named("alcohol-light"), named("alcohol-strong"),
                     named("cider")};
  base::Status got = lane.admin->SaveRules(Body(edit), kManager);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(lane.admin->Config().CategoryBits(),
            (std::map<std::string, uint32_t>{
                {"alcohol-light", 2}, {"alcohol-strong", 1}, {"cider", 512}, {"tobacco", 4}, {"wine", 256}}));

  // Reads the document again so that the five saved categories go back with their ids. With 256
  // and 512 taken, the new one gets 1024.
  edit = EditOf(lane.admin->Rules());
  edit.categories.push_back(named("energy-drinks"));
  ASSERT_TRUE(lane.admin->SaveRules(Body(edit), kManager).has_value());
  EXPECT_EQ(lane.admin->Config().CategoryBits().at("energy-drinks"), 1024u);
  EXPECT_EQ(lane.admin->Config().CategoryBits().at("wine"), 256u);
}

// Exercises the reader alone: no store, so ids, PIN length and references between entries play no
// part.
TEST(DecodeRulesEdit, Strict) {
  struct Case {
    const char* name;
    std::string body;
    // A text ending in "json: " is compared as a prefix, any other in full.
    std::string error;   // empty: decoded
    std::string secret;  // a text of the body the message must not hold
  } cases[] = {
      {"an unknown key in a staff entry", R"({"staff":[{"id":"a","pin":"7391","pinHash":"h"}]})",
       R"(admin: could not read the rules: json: unknown field "pinHash")", "7391"},
      {"an unknown key in a category", R"({"categories":[{"id":"a","bits":3}]})",
       R"(admin: could not read the rules: json: unknown field "bits")", ""},
      {"an unknown key in a window", R"({"windows":[{"from":"21:00","till":"08:00"}]})",
       R"(admin: could not read the rules: json: unknown field "till")", ""},
      {"a PIN sent as a number", R"({"staff":[{"id":"a","pin":73915264}]})",
       "admin: could not read the rules: json: cannot unmarshal number into field staff[0].pin of type string",
       "73915264"},
      {"a badge sent as a number", R"({"staff":[{"id":"a","barcode":48151623}]})",
       "admin: could not read the rules: json: cannot unmarshal number into field staff[0].barcode of type string",
       "48151623"},
      {"a limit that is no integer", R"({"maxBasketItems":2.5})",
       "admin: could not read the rules: json: cannot unmarshal number into field maxBasketItems of type int64", "2.5"},
      {"the shop that is no object", R"({"store":"Магазин"})",
       "admin: could not read the rules: json: cannot unmarshal string into field store of type object", ""},
      {"a key given twice keeps the last", R"({"version":"a","version":"b"})", "", ""},
      {"invalid UTF-8 is read as U+FFFD", "{\"staff\":[{\"id\":\"a\",\"name\":\"\xff\"}]}", "", ""},
      {"a body cut short", R"({"staff":[{"id":"a","pin":"739)", "admin: could not read the rules: json: ", "739"},
      {"a body cut at 4 MiB",
       [] {
         // Whole entries are added until the text passes 4 MiB, then it is cut to exactly 4194304
         // bytes. The array is never closed, so the JSON is incomplete wherever the cut falls.
         std::string big = R"({"staff":[)";
         while (big.size() < (size_t{4} << 20)) big += R"({"id":"a","name":"Б","role":"attendant","pin":"7391"},)";
         return big.substr(0, size_t{4} << 20);
       }(),
       "admin: could not read the rules: json: ", "7391"},
  };
  for (const Case& k : cases) {
    auto got = DecodeRulesEdit(k.body);
    if (k.error.empty()) {
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(got.has_value()) << k.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got.has_value()) << k.name;
    const std::string message = got.error().Message();
    if (k.error.ends_with("json: ")) {
      EXPECT_TRUE(message.starts_with(k.error)) << k.name << ": " << message;
    } else {
      EXPECT_EQ(message, k.error) << k.name;
    }
    // The guard is needed because find("") returns 0, not npos, and would fail each case without a
    // secret.
    if (!k.secret.empty()) {
      EXPECT_EQ(message.find(k.secret), std::string::npos) << k.name << ": " << message;
    }
  }
  EXPECT_EQ(DecodeRulesEdit(R"({"version":"a","version":"b"})")->version, "b");
  // The single byte 0xFF becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ((*DecodeRulesEdit("{\"staff\":[{\"id\":\"a\",\"name\":\"\xff\"}]}")->staff)[0].name, "\xEF\xBF\xBD");
  // Null reads like an absent key and leaves the staff alone, while the empty list in the next
  // check stays a list and asks for everyone to be removed.
  EXPECT_FALSE(DecodeRulesEdit(R"({"staff":null})")->staff.has_value());
  EXPECT_TRUE(DecodeRulesEdit(R"({"staff":[]})")->staff->empty());
}

// No PIN a manager submits reaches the log, the audit journal or the stored document, whether
// the edit is taken or refused.
TEST(SaveRules, NoPINIsWrittenAnywhere) {
  Lane lane;
  // Each PIN is a distinct digit string, so a hit in the final search points to the body that
  // leaked it.
  const std::vector<std::string> pins = {"73915264", "4816", "27182818", "31415926"};
  std::vector<std::string> bodies;
  RulesEdit edit = EditOf(lane.admin->Rules());
  Member(edit, "attendant-1")->pin = pins[0];
  bodies.push_back(Body(edit));  // taken
  // The PIN is "4816x", and the search for "4816" would find it even if it were quoted whole.
  Member(edit, "attendant-1")->pin = pins[1] + "x";
  bodies.push_back(Body(edit));  // a PIN of the wrong form
  // Sends the PIN as a bare number, so the refusal comes from the type check in the reader.
  bodies.push_back(R"({"staff":[{"id":"manager-1","name":"А","role":"manager","pin":)" + pins[2] + "}]}");
  // Here the PIN itself is well formed and the unknown key beside it causes the refusal.
  bodies.push_back(R"({"staff":[{"id":"manager-1","pin":")" + pins[3] + R"(","pinHash":""}]})");
  // Starts again from a clean document, since the edit above still holds the malformed PIN. No
  // body has been sent yet, so this is still the original state.
  edit = EditOf(lane.admin->Rules());
  edit.staff->push_back(StaffEdit{.id = "x", .name = "Икс", .role = "attendant", .pin = pins[3]});
  Member(edit, "manager-1")->disabled = true;
  bodies.push_back(Body(edit));  // refused by validation after its PIN was hashed
  for (const std::string& body : bodies) {
    base::Status got = lane.admin->SaveRules(body, kManager);
    // Puts the refusal's text into the log, so the search below covers the error messages as well.
    if (!got) lane.log->Warn("manager edit refused", {base::Attr("err", got.error())});
  }
  // Of the five bodies only the first is taken, and refusals leave no entry.
  EXPECT_EQ(lane.admin->Audit(0).size(), 1u);

  std::string written;
  for (const std::string& line : lane.lines->Lines()) written += line + "\n";
  std::ifstream journal(lane.dir.File("data/audit.jsonl"));
  std::stringstream audited;
  audited << journal.rdbuf();
  written += audited.str();
  auto stored = lane.db->LoadConfig();
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  written += base::MustEncodeJSON(config::WireJSON(**stored));
  // Proves that log lines were really collected; over an empty text the search for PINs would pass
  // without checking anything.
  ASSERT_NE(written.find("manager edit refused"), std::string::npos);
  for (const std::string& pin : pins) EXPECT_EQ(written.find(pin), std::string::npos) << pin;
}

}  // namespace
}  // namespace admin
