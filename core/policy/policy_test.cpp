/*
 * Checks the sale rules by their results: a table case or a scenario builds a rule set and a line
 * or basket, calls Validate, EvalLine or EvalBasket, and compares the blocks or the message text
 * exactly. Most fixtures start from ValidRules and change or clear only the parts under test, so
 * an edit to its categories, windows or marking rule reaches many expectations further down.
 * Instants are passed in as fixed December or March 2026 times, so no result depends on the
 * current date. Case names are streamed into the assertions so that a failing table row can be
 * told apart.
 */
#include "core/policy/policy.h"

#include <gtest/gtest.h>

#include <functional>

namespace policy {
namespace {

// 256 is 1 << 8, a bit that no category in ValidRules owns. Tests use it as an unowned bit until
// one of them adds a category for it.
constexpr Restriction kCategory8{256};

base::Zone UTC() { return base::Zone::Fixed("UTC", 0); }

// 2026-12-18 is a Friday.
base::Time At(int day, int hour, int minute, int second = 0, int32_t offset = 0) {
  // The civil fields are read on the clock of offset, which is in seconds: At(14, 10, 0, 0, 5 *
  // 3600) is 10:00 there and 05:00 UTC.
  return base::Time::FromCivil(2026, 12, day, hour, minute, second, 0, offset);
}

// Returns a fresh rule set that must pass Validate, so each caller may change its copy freely. The
// Validate cases address the categories by index and the tie cases rely on their order, so keep
// alcohol-strong, alcohol-light and tobacco at 0, 1 and 2.
RuleSet ValidRules() {
  RuleSet r;
  r.version = "v1";
  r.location = UTC();
  r.min_age = 18;
  r.categories = {
      {.id = "alcohol-strong", .bit = kAlcoholStrong, .names = {{"ru", "Крепкий алкоголь"}}, .min_age = 21},
      {.id = "alcohol-light", .bit = kAlcoholLight, .names = {}, .min_age = 18},
      {.id = "tobacco", .bit = kTobacco, .names = {}, .min_age = 21},
  };
  // Runs from minute 1380 to minute 480 of the next day; a start later than the end is what makes
  // a window cross midnight. The empty days list sets no weekday limit.
  r.windows = {{.applies = kAlcoholStrong | kAlcoholLight,
                .from_min = 23 * 60,
                .to_min = 8 * 60,
                .citation = "night ban",
                .days = {},
                .code = "alcohol_time_window"}};
  // With both dates unset the rule is already in effect: an unscanned tobacco line in December
  // 2026 is expected to get marking_required.
  r.marking = {{.type = MarkingType::kTobacco, .request_from = {}, .enforce_from = {}}};
  r.max_basket_items = 25;
  return r;
}

// Validate reports a single problem, so the rows that break two things at once fix the order of
// its checks: version before location, categories before windows, marking before the basket limit.
TEST(RuleSetValidate, FirstProblemInOrder) {
  struct Case {
    const char* name;
    std::function<void(RuleSet&)> change;
    std::string want;  // empty: valid
  } cases[] = {
      {"valid", [](RuleSet&) {}, ""},
      {"no version before no location",
       [](RuleSet& r) {
         // Both faults are present and only the version may be named. That message cannot carry a
         // version, while the later ones print "v1".
         r.version = "";
         r.location.reset();
       },
       "policy: rule set has no version"},
      {"no location", [](RuleSet& r) { r.location.reset(); }, "policy: rule set v1 has no location"},
      {"min age 0", [](RuleSet& r) { r.min_age = 0; }, "policy: rule set v1 has implausible MinAge 0"},
      {"min age 31", [](RuleSet& r) { r.min_age = 31; }, "policy: rule set v1 has implausible MinAge 31"},
      {"min age 30 is fine", [](RuleSet& r) { r.min_age = 30; }, ""},
      {"category without id", [](RuleSet& r) { r.categories[1].id = ""; },
       "policy: rule set v1 has a category with no id"},
      {"duplicate id", [](RuleSet& r) { r.categories[2].id = "alcohol-strong"; },
       R"(policy: duplicate category id "alcohol-strong")"},
      {"no bit", [](RuleSet& r) { r.categories[1].bit = Restriction(0); },
       R"(policy: category "alcohol-light" must own exactly one bit, has 0)"},
      {"two bits", [](RuleSet& r) { r.categories[1].bit = Restriction(6); },
       R"(policy: category "alcohol-light" must own exactly one bit, has 6)"},
      {"shared bit names the earlier owner first", [](RuleSet& r) { r.categories[2].bit = kAlcoholStrong; },
       R"(policy: categories "alcohol-strong" and "tobacco" share bit 1)"},
      {"negative age", [](RuleSet& r) { r.categories[0].min_age = -1; },
       R"(policy: category "alcohol-strong" has implausible MinAge -1)"},
      {"age 31", [](RuleSet& r) { r.categories[2].min_age = 31; },
       R"(policy: category "tobacco" has implausible MinAge 31)"},
      {"category age 0 is fine", [](RuleSet& r) { r.categories[2].min_age = 0; }, ""},
      {"category before window",
       [](RuleSet& r) {
         // The window is also broken here, so this row fails if windows are ever checked ahead of
         // categories.
         r.categories[0].id = "";
         r.windows[0].applies = Restriction();
       },
       "policy: rule set v1 has a category with no id"},
      {"window applies to nothing", [](RuleSet& r) { r.windows[0].applies = Restriction(); },
       R"(policy: window "night ban" applies to nothing)"},
      {"window from negative", [](RuleSet& r) { r.windows[0].from_min = -1; },
       R"(policy: window "night ban" has minutes outside a day)"},
      {"window to 1440", [](RuleSet& r) { r.windows[0].to_min = 1440; },
       R"(policy: window "night ban" has minutes outside a day)"},
      {"window empty", [](RuleSet& r) { r.windows[0].to_min = r.windows[0].from_min; },
       R"(policy: window "night ban" is empty or covers the whole day)"},
      {"weekday 7",
       [](RuleSet& r) {
         // 0 is a legal weekday and must be passed over, so the message names 7. Together with the
         // -1 row this fixes the range as 0 to 6.
         r.windows[0].days = {0, 7};
       },
       R"(policy: window "night ban" has weekday 7 outside a week)"},
      {"weekday -1", [](RuleSet& r) { r.windows[0].days = {-1}; },
       R"(policy: window "night ban" has weekday -1 outside a week)"},
      {"window 0 to 1439 is fine", [](RuleSet& r) { r.windows[0].from_min = 0, r.windows[0].to_min = 1439; }, ""},
      {"duplicate marking rule",
       [](RuleSet& r) { r.marking.push_back({.type = MarkingType::kTobacco, .request_from = {}, .enforce_from = {}}); },
       "policy: duplicate marking rule for tobacco"},
      {"enforces before requests",
       [](RuleSet& r) {
         // Enforcement is set one second before the request date, the nearest wrong value at this
         // scale; the row with equal dates passes. Beer is used because a second tobacco rule
         // would be reported as a duplicate instead.
         r.marking.push_back({.type = MarkingType::kBeer,
                              .request_from = At(1, 0, 0),
                              .enforce_from = At(1, 0, 0).Add(-base::seconds(1))});
       },
       "policy: marking beer enforces before it requests"},
      {"unset enforcement before a set request", [](RuleSet& r) { r.marking[0].request_from = At(1, 0, 0); },
       "policy: marking tobacco enforces before it requests"},
      {"same request and enforcement is fine",
       [](RuleSet& r) { r.marking[0].request_from = r.marking[0].enforce_from = At(1, 0, 0); }, ""},
      {"marking before basket limit",
       [](RuleSet& r) {
         // Copies the tobacco rule and also breaks the basket limit; the duplicate must be the one
         // reported.
         r.marking.push_back(r.marking[0]);
         r.max_basket_items = -1;
       },
       "policy: duplicate marking rule for tobacco"},
      {"negative basket limit", [](RuleSet& r) { r.max_basket_items = -1; },
       "policy: rule set v1 has negative MaxBasketItems"},
  };
  for (const Case& c : cases) {
    // Rebuilt for each row, so that one row's change cannot leak into the next.
    RuleSet r = ValidRules();
    c.change(r);
    base::Status got = r.Validate();
    if (c.want.empty()) {
      // The streamed part is evaluated only when the assertion fails, so error() is not called on
      // a valid status.
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    } else {
      // ASSERT rather than EXPECT, because the next line reads the error and must not run on a
      // success.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.want) << c.name;
    }
  }
}

// A window holds its start minute and leaves out its end minute, and seconds are dropped before
// the comparison. For a window that crosses midnight, the listed weekday is that of the evening on
// which it began.
TEST(SaleWindow, ProhibitsAt) {
  // 21:00 to 12:00 is minute 1260 to minute 720. 11:59:59 is still minute 719 and prohibited,
  // while 12:00 is minute 720 and free.
  const SaleWindow overnight{.applies = kAlcoholStrong, .from_min = 21 * 60, .to_min = 12 * 60};
  // Day 5 is Friday, counting from Sunday as 0. Saturday 01:00 lies in the part after midnight, so
  // the day before is looked up and matches; Friday 01:00 looks up Thursday, day 4, and does not.
  const SaleWindow friday_night{.applies = kAlcoholStrong, .from_min = 23 * 60, .to_min = 8 * 60, .days = {5}};
  // Day 1 is Monday, 14 December 2026. This window starts and ends on one day, so the weekday of
  // the instant itself is compared.
  const SaleWindow monday_morning{.applies = kAlcoholStrong, .from_min = 10 * 60, .to_min = 12 * 60, .days = {1}};
  // 1439 is the largest end that Validate accepts, and the end is left out, so a window starting
  // at 0 can reach 23:58:59 but not 23:59.
  const SaleWindow almost_all_day{.applies = kAlcoholStrong, .from_min = 0, .to_min = 1439};
  struct Case {
    const char* name;
    const SaleWindow* window;
    base::Time t;
    bool want;
  } cases[] = {
      {"overnight at its start", &overnight, At(18, 21, 0), true},
      {"overnight before its start", &overnight, At(18, 20, 59, 59), false},
      {"overnight at midnight", &overnight, At(18, 0, 0), true},
      {"overnight last minute, seconds ignored", &overnight, At(18, 11, 59, 59), true},
      {"overnight at its end", &overnight, At(18, 12, 0), false},
      {"friday night evening part", &friday_night, At(18, 23, 30), true},
      {"friday night after midnight on saturday", &friday_night, At(19, 1, 0), true},
      {"friday night ends on saturday at 08:00", &friday_night, At(19, 8, 0), false},
      {"after midnight on friday belongs to thursday", &friday_night, At(18, 1, 0), false},
      {"saturday evening is not listed", &friday_night, At(19, 23, 30), false},
      {"daytime window on its day", &monday_morning, At(14, 10, 0), true},
      {"daytime window on another day", &monday_morning, At(15, 10, 0), false},
      {"daytime window before it", &monday_morning, At(14, 9, 59), false},
      {"whole day but the last minute: start", &almost_all_day, At(18, 0, 0), true},
      {"whole day but the last minute: 23:58", &almost_all_day, At(18, 23, 58, 59), true},
      {"whole day but the last minute: 23:59", &almost_all_day, At(18, 23, 59), false},
      {"reads the instant's own wall clock, not UTC", &monday_morning, At(14, 10, 0, 0, 5 * 3600), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.window->ProhibitsAt(c.t), c.want) << c.name;
  }
}

// Keeps only the codes, in order, for tests that care about which blocks appear and in what
// sequence but not about their details.
std::vector<std::string> Codes(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  for (const Block& b : blocks) out.push_back(b.code);
  return out;
}

// The instant is converted to the rule set's location before the window is looked up, so a UTC
// evening can fall in the shop's early morning.
TEST(EvalLine, SaleWindowIsReadInTheShopsZone) {
  RuleSet r = ValidRules();
  r.location = base::Zone::Fixed("+05", 5 * 3600);
  // No code is given, so the block is expected to carry the general code "time_window".
  r.windows = {{.applies = kAlcoholLight, .from_min = 0, .to_min = 6 * 60, .citation = "law 1"}};
  // The approval keeps the age block for alcohol-light out of the result, leaving the window block
  // alone. The other window tests set it for the same reason.
  Line beer{.sku = "beer", .restrictions = kAlcoholLight, .age_approved_by = "anna"};
  // 19:30 UTC is 00:30 of the next day five hours ahead.
  std::vector<Block> got = r.EvalLine(At(18, 19, 30), beer);
  // Stops the test before got[0] is read from an empty vector.
  ASSERT_EQ(got.size(), 1u);
  // Members not named here are expected to hold their defaults. The until text is the window's
  // end, minute 360, written as a clock time.
  EXPECT_EQ(got[0], (Block{.code = "time_window",
                           .resolution = Resolution::kRemoveItem,
                           .detail = "beer at 00:30 local: law 1",
                           .category_id = "alcohol-light",
                           .until = "06:00"}));
  // Both instants sit just outside minutes 0 to 360: 18:59 UTC is local minute 1439, and 01:00 UTC
  // is local minute 360, the end that is left out.
  EXPECT_TRUE(r.EvalLine(At(18, 18, 59), beer).empty()) << "23:59 local";
  EXPECT_TRUE(r.EvalLine(At(18, 1, 0), beer).empty()) << "06:00 local";
}

// Two shifts combine here: UTC to local time, then back one day for the part after midnight.
// Friday 20:00 UTC becomes Saturday 01:00 local and counts as Friday's night, so it is blocked;
// Thursday 20:00 UTC becomes Friday 01:00, counts as Thursday's and is not.
TEST(EvalLine, OvernightWindowTakesTheWeekdayInTheShopsZone) {
  RuleSet r = ValidRules();
  r.location = base::Zone::Fixed("+05", 5 * 3600);
  r.windows = {{.applies = kAlcoholLight, .from_min = 23 * 60, .to_min = 8 * 60, .citation = "fri", .days = {5}}};
  Line beer{.sku = "beer", .restrictions = kAlcoholLight, .age_approved_by = "anna"};
  struct Case {
    const char* name;
    base::Time now;  // UTC
    bool blocked;
  } cases[] = {
      {"Friday 18:30 UTC is Friday 23:30 local", At(18, 18, 30), true},
      {"Friday 20:00 UTC is Saturday 01:00 local, Friday's night", At(18, 20, 0), true},
      {"Saturday 02:59 UTC is Saturday 07:59 local", At(19, 2, 59), true},
      {"Saturday 03:00 UTC is Saturday 08:00 local", At(19, 3, 0), false},
      {"Thursday 20:00 UTC is Friday 01:00 local, Thursday's night", At(17, 20, 0), false},
      {"Saturday 18:30 UTC is Saturday 23:30 local", At(19, 18, 30), false},
  };
  for (const Case& c : cases) {
    std::vector<Block> got = r.EvalLine(c.now, beer);
    ASSERT_EQ(got.size(), c.blocked ? 1u : 0u) << c.name;
    if (c.blocked) {
      // The end is the same before and after midnight, because until gives a clock time and no
      // date.
      EXPECT_EQ(got[0].until, "08:00") << c.name;
    }
  }
  std::vector<Block> got = r.EvalLine(At(18, 20, 0), beer);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, "beer at 01:00 local: fri");
}

// The offset must be the one in force at the instant, not one fixed for the zone; the same UTC
// time on two neighbouring days gives different answers.
TEST(EvalLine, WallClockFollowsDaylightSavingChange) {
  auto berlin = base::Zone::Load("Europe/Berlin");
  // Ends the test if the zone cannot be loaded, before berlin is dereferenced below.
  ASSERT_TRUE(berlin.has_value()) << berlin.error().Message();
  RuleSet r = ValidRules();
  r.location = *berlin;
  // Minutes 480 to 540. Local 08:30 is minute 510 and inside; 09:30 is minute 570 and outside.
  r.windows = {{.applies = kAlcoholStrong, .from_min = 8 * 60, .to_min = 9 * 60, .citation = "morning"}};
  Line vodka{.sku = "vodka", .restrictions = kAlcoholStrong, .age_approved_by = "anna"};
  // At is tied to December, so the March instants need their own helper.
  auto utc = [](int day, int hour, int minute) { return base::Time::FromCivil(2026, 3, day, hour, minute, 0, 0, 0); };
  // Summer time begins on 29 March 2026: 07:30 UTC is 08:30 CET the day before, 09:30 CEST after.
  std::vector<Block> before = r.EvalLine(utc(28, 7, 30), vodka);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].detail, "vodka at 08:30 local: morning");
  EXPECT_TRUE(r.EvalLine(utc(29, 7, 30), vodka).empty());
  // With the offset now two hours, 06:30 UTC is 08:30 local: the ban has moved one hour earlier in
  // UTC.
  std::vector<Block> after = r.EvalLine(utc(29, 6, 30), vodka);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].detail, "vodka at 08:30 local: morning");
}

// Windows are tried in rule-set order, and the search ends at the first one that both applies to
// the line and prohibits the instant. At most one window block results, however many overlap.
TEST(EvalLine, OnlyTheFirstProhibitingWindowCounts) {
  RuleSet r = ValidRules();
  // At 22:15, minute 1335, this window of 60 to 120 does not prohibit, so it must be skipped
  // although it applies to the line.
  const SaleWindow allows{
      .applies = kAlcoholStrong, .from_min = 1 * 60, .to_min = 2 * 60, .citation = "first", .code = "first_window"};
  const SaleWindow prohibits{
      .applies = kAlcoholStrong | kAlcoholLight, .from_min = 22 * 60, .to_min = 23 * 60, .citation = "second"};
  const SaleWindow also_prohibits{
      .applies = kAlcoholStrong, .from_min = 21 * 60, .to_min = 6 * 60, .citation = "third", .code = "third_window"};
  // The line names alcohol-light first, yet alcohol-strong is expected below: the order comes from
  // the rule set's categories, not from how the bits are combined.
  Line line{.sku = "gin", .restrictions = kAlcoholLight | kAlcoholStrong, .age_approved_by = "anna"};

  r.windows = {allows, prohibits};
  std::vector<Block> got = r.EvalLine(At(18, 22, 15), line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, "time_window");
  EXPECT_EQ(got[0].detail, "gin at 22:15 local: second");
  EXPECT_EQ(got[0].until, "23:00");
  EXPECT_EQ(got[0].category_id, "alcohol-strong") << "first category in rule-set order";

  // Both windows prohibit 22:15, so position in the list alone decides. Hence until is 06:00 from
  // the first window, not 23:00 from the second.
  r.windows = {also_prohibits, prohibits};
  got = r.EvalLine(At(18, 22, 15), line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, "third_window");
  EXPECT_EQ(got[0].until, "06:00");

  // A window that does not apply to the line is passed over even when it prohibits.
  r.windows = {{.applies = kTobacco, .from_min = 0, .to_min = 1439, .citation = "tobacco"}, prohibits};
  got = r.EvalLine(At(18, 22, 15), line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, "gin at 22:15 local: second");

  // The category is the first one in both the window and the line, not just in the line.
  r.windows = {{.applies = kAlcoholLight, .from_min = 22 * 60, .to_min = 23 * 60, .citation = "light"}};
  got = r.EvalLine(At(18, 22, 15), line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].category_id, "alcohol-light");

  // A window applying to a bit no category owns leaves the category empty.
  r.windows = {{.applies = kCategory8, .from_min = 22 * 60, .to_min = 23 * 60, .citation = "odd"}};
  // The line must carry the unowned bit too, or the window would not apply to it.
  line.restrictions = kCategory8;
  got = r.EvalLine(At(18, 22, 15), line);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].category_id, "");
}

// The age asked for is the highest min_age among the categories the line carries, and the block
// names the first category that has that age. An approval removes the block.
TEST(EvalLine, HighestAgeOverTheLinesCategories) {
  RuleSet r = ValidRules();
  // Without windows, the age block is the only one these lines can get.
  r.windows.clear();
  // Each added category takes an unused bit, 256, 512 and 1024, as Validate demands one unshared
  // bit per category.
  r.categories.push_back({.id = "energy", .bit = kCategory8, .names = {}, .min_age = 18});
  r.categories.push_back({.id = "lighter", .bit = Restriction(512), .names = {}, .min_age = 0});
  r.categories.push_back({.id = "knife", .bit = Restriction(1024), .names = {}, .min_age = 18});
  struct Case {
    const char* name;
    Restriction restrictions;
    std::string approved_by;
    int want_age;  // 0: no block
    std::string want_category;
  } cases[] = {
      {"strong alcohol and an 18 category", kAlcoholStrong | kCategory8, "", 21, "alcohol-strong"},
      {"approved", kAlcoholStrong | kCategory8, "anna", 0, ""},
      {"an age-0 category gives no block whatever the shop's age", Restriction(512), "", 0, ""},
      {"tie goes to the earlier category", kCategory8 | Restriction(1024), "", 18, "energy"},
      {"tie at 21 goes to the earlier category", kAlcoholStrong | kTobacco, "", 21, "alcohol-strong"},
      {"no category", Restriction(), "", 0, ""},
  };
  // Set above the added categories' own ages so that any use of it in the result would show:
  // energy must still give 18 and lighter 0.
  r.min_age = 21;
  for (const Case& c : cases) {
    Line line{.sku = "x", .restrictions = c.restrictions, .age_approved_by = c.approved_by};
    std::vector<Block> got = r.EvalLine(At(18, 12, 0), line);
    // AgeFor sees only the restrictions, not the approval. For the approved row it would still
    // find an age, so its want_age of 0 describes EvalLine alone.
    if (c.approved_by.empty()) {
      EXPECT_EQ(r.AgeFor(c.restrictions), c.want_age) << c.name;
    }
    // An age of 0 means no block at all, not a block asking for 0.
    if (c.want_age == 0) {
      EXPECT_TRUE(got.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], (Block{.code = "age_restricted",
                             .resolution = Resolution::kAttendantApproval,
                             .detail = "x requires age " + std::to_string(c.want_age) + "+ confirmation",
                             .min_age = c.want_age,
                             .category_id = c.want_category}))
        << c.name;
  }
}

// Before request_from a missing code is ignored; from that instant until enforce_from it blocks,
// but the attendant may override it; from enforce_from on the override is gone. Both dates belong
// to the stricter phase they open.
TEST(EvalLine, MarkingRequestGraceAndEnforcement) {
  RuleSet r = ValidRules();
  r.categories.clear();
  const base::Time request = At(1, 0, 0), enforce = At(10, 0, 0);
  r.marking = {{.type = MarkingType::kTobacco, .request_from = request, .enforce_from = enforce}};
  const Line cigarettes{.sku = "cig", .marking = MarkingType::kTobacco};
  Line unmarked = cigarettes;
  // Confirming that the package bears no code lifts the block during the grace period, but has no
  // effect once enforcement starts.
  unmarked.package_unmarked = true;
  const Block grace_block{.code = "marking_required",
                          .resolution = Resolution::kScanMarkingCode,
                          .detail = "cig (tobacco marking) needs its DataMatrix scanned",
                          .attendant_may_override = true};
  Block enforced_block = grace_block;
  // The two phases differ in this flag only; code, resolution and text stay the same.
  enforced_block.attendant_may_override = false;
  struct Case {
    const char* name;
    base::Time now;
    const Line* line;
    std::vector<Block> want;
  } cases[] = {
      {"before the request date", request.Add(-base::seconds(1)), &cigarettes, {}},
      {"at the request date", request, &cigarettes, {grace_block}},
      {"in the grace period, unmarked package confirmed", At(5, 0, 0), &unmarked, {}},
      {"just before enforcement", enforce.Add(-base::nanoseconds(1)), &cigarettes, {grace_block}},
      {"at enforcement", enforce, &cigarettes, {enforced_block}},
      {"enforced despite the unmarked package", At(11, 0, 0), &unmarked, {enforced_block}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.EvalLine(c.now, *c.line), c.want) << c.name;
  }
  // r.marking has a tobacco rule only, so an unscanned beer line passes even after the dates
  // above.
  Line beer{.sku = "beer", .marking = MarkingType::kBeer};
  EXPECT_TRUE(r.EvalLine(At(11, 0, 0), beer).empty()) << "a type without a rule";
}

// Once a code is scanned, marking_required gives way to two separate checks: the GTIN in the code
// against the item's, and the price against the MRP. Both can fail on one line.
TEST(EvalLine, ScannedMarkingCode) {
  RuleSet r = ValidRules();
  r.categories.clear();
  const catalog::GTIN item("04006381333931"), other("04600000000015");
  // A line that passes: the scan has been made and both GTINs agree. Each row copies it and
  // changes only what it tests.
  Line base{.sku = "cig",
            .marking = MarkingType::kTobacco,
            .unit_price = money::Amount(150000),
            .item_gtin = item,
            .marking_scanned = true,
            .marking_gtin = item};
  struct Case {
    const char* name;
    std::function<void(Line&)> change;
    std::vector<std::string> want;
  } cases[] = {
      {"matching code without a price", [](Line&) {}, {}},
      {"other GTIN and MRP below the price, in that order",
       [&](Line& l) {
         // 1400.00 is below the price of 1500.00 and the GTIN differs too, so both blocks appear,
         // the mismatch first.
         l.marking_gtin = other;
         l.marking_has_mrp = true;
         l.marking_mrp = money::Amount(140000);
       },
       {"marking_mismatch", "price_above_mrp"}},
      {"MRP equal to the price passes",
       [](Line& l) {
         // Only a price strictly above the MRP is blocked.
         l.marking_has_mrp = true;
         l.marking_mrp = money::Amount(150000);
       },
       {}},
      {"MRP ignored when the code carries none", [](Line& l) { l.marking_mrp = money::Amount(1); }, {}},
      {"no GTIN in the code: no mismatch", [](Line& l) { l.marking_gtin = catalog::GTIN(); }, {}},
      {"item without a GTIN: no mismatch",
       [&](Line& l) {
         // The comparison needs a GTIN on both sides; with the item's missing, a differing one in
         // the code proves nothing.
         l.item_gtin = catalog::GTIN();
         l.marking_gtin = other;
       },
       {}},
  };
  for (const Case& c : cases) {
    Line line = base;
    c.change(line);
    EXPECT_EQ(Codes(r.EvalLine(At(18, 12, 0), line)), c.want) << c.name;
  }
  // Repeats the row with two faults to check the whole blocks, since the table compares codes
  // only.
  Line line = base;
  line.marking_gtin = other;
  line.marking_has_mrp = true;
  line.marking_mrp = money::Amount(140000);
  std::vector<Block> got = r.EvalLine(At(18, 12, 0), line);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Block{.code = "marking_mismatch",
                           .resolution = Resolution::kScanMarkingCode,
                           .detail = "scanned code is for GTIN 04600000000015 but the item is 04006381333931"}));
  // Amounts count hundredths, so 150000 is printed as 1500.00. The price block is expected to
  // raise an alert, the mismatch block above is not.
  EXPECT_EQ(got[1], (Block{.code = "price_above_mrp",
                           .resolution = Resolution::kRemoveItem,
                           .detail = "cig priced 1500.00 above the MRP 1400.00 in its marking code",
                           .alert = true}));
}

// First the quantity limit on its own, then one line that breaks five rules at once, to fix the
// order of the blocks.
TEST(EvalLine, QuantityLimitStoreDenialAndOrder) {
  RuleSet r = ValidRules();
  r.categories.clear();
  r.windows.clear();
  struct Case {
    const char* name;
    // Quantities are in thousandths: 2000 is 2 units and 2001 is just over. A max_qty of 0 means
    // no limit, so 99000 passes.
    int64_t qty, max_qty;
    bool blocked;
  } cases[] = {
      {"no limit", 99000, 0, false},
      {"at the limit", 2000, 2000, false},
      {"over the limit", 2001, 2000, true},
  };
  for (const Case& c : cases) {
    Line line{.sku = "milk", .qty = money::Qty(c.qty), .max_qty = money::Qty(c.max_qty)};
    std::vector<Block> got = r.EvalLine(At(18, 12, 0), line);
    EXPECT_EQ(got.size(), c.blocked ? 1u : 0u) << c.name;
  }
  Line milk{.sku = "milk", .qty = money::Qty(2500), .max_qty = money::Qty(2000)};
  EXPECT_EQ(r.EvalLine(At(18, 12, 0), milk),
            (std::vector<Block>{{.code = "qty_limit",
                                 .resolution = Resolution::kStaffedLane,
                                 .detail = "milk quantity 2.5 exceeds the self-checkout limit 2"}}));

  // The categories and windows cleared above are needed again for the combined case.
  r = ValidRules();
  // Tobacco is left out on purpose: the detail must name only the bits that are both denied and on
  // the line.
  r.store_denies = kAlcoholStrong | kCategory8;
  // Has neither an approval nor a scan, and 3 units against a limit of 1, so the age, marking and
  // quantity checks all fail as well.
  Line everything{.sku = "all",
                  .restrictions = kAlcoholStrong | kCategory8 | kTobacco,
                  .marking = MarkingType::kTobacco,
                  .qty = money::Qty(3000),
                  .max_qty = money::Qty(1000)};
  std::vector<Block> got = r.EvalLine(At(18, 23, 30), everything);
  // This order is part of the contract. Alcohol-strong and tobacco both ask for 21, yet a single
  // age block appears.
  EXPECT_EQ(Codes(got), (std::vector<std::string>{"store_not_permitted", "alcohol_time_window", "age_restricted",
                                                  "marking_required", "qty_limit"}));
  // The EXPECT above does not stop the test, so this guards the reads of got[0].
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].detail, "alcohol-strong+category-bit-8 may not be sold at this location (all)");
  EXPECT_EQ(got[0].resolution, Resolution::kRemoveItem);
}

// The item count is passed separately from the lines, so the limit is checked against that
// argument: no lines with a count of 26 is still over 25.
TEST(EvalBasket, BasketLimitAndDuplicateMarkingCodes) {
  RuleSet r = ValidRules();
  EXPECT_TRUE(r.EvalBasket(At(18, 12, 0), {}, 25).empty());
  EXPECT_EQ(r.EvalBasket(At(18, 12, 0), {}, 26),
            (std::vector<Block>{{.code = "basket_item_limit",
                                 .resolution = Resolution::kStaffedLane,
                                 .detail = "26 items exceeds the self-checkout limit of 25",
                                 .count = 26,
                                 .limit = 25}}));
  // 0 switches the limit off instead of forbidding every item.
  r.max_basket_items = 0;
  EXPECT_TRUE(r.EvalBasket(At(18, 12, 0), {}, 100000).empty());

  r.max_basket_items = 1;
  // The first line with a key owns it and each later one is a duplicate: k1 belongs to A, k2 to D.
  // The two empty keys are not duplicates of each other.
  std::vector<Line> lines = {
      {.sku = "A", .marking_key = "k1"}, {.sku = "Яблоко", .marking_key = "k1"}, {.sku = "", .marking_key = ""},
      {.sku = "C", .marking_key = ""},   {.sku = "b", .marking_key = "k1"},      {.sku = "D", .marking_key = "k2"},
      {.sku = "E", .marking_key = "k2"},
  };
  std::vector<Block> got = r.EvalBasket(At(18, 12, 0), lines, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, "basket_item_limit");
  // Byte order: upper-case Latin, then lower-case, then Cyrillic.
  EXPECT_EQ(got[1],
            (Block{.code = "marking_duplicate",
                   .resolution = Resolution::kScanMarkingCode,
                   .detail = "duplicate marking codes: [E (already on D) b (already on A) Яблоко (already on A)]"}));
  // The keys k1, empty and k2 all differ, and a count of 1 is exactly at the limit, so neither
  // check blocks.
  EXPECT_TRUE(r.EvalBasket(At(18, 12, 0), {lines[0], lines[3], lines[5]}, 1).empty());
}

// Values without a name must still give readable text, as these strings end up in block details
// and error messages.
TEST(PolicyStrings, TextForms) {
  struct {
    uint32_t bits;
    const char* want;
  } restrictions[] = {
      {0, "none"},
      {1, "alcohol-strong"},
      {2, "alcohol-light"},
      {4, "tobacco"},
      {7, "alcohol-strong+alcohol-light+tobacco"},
      {257, "alcohol-strong+category-bit-8"},
      {8, "category-bit-3"},
      {0x80000000u, "category-bit-31"},
  };
  // Set bits are listed from the lowest up and joined with "+"; an unnamed bit is shown by its
  // position, so 8, which is 1 << 3, gives category-bit-3.
  for (const auto& c : restrictions) EXPECT_EQ(Restriction(c.bits).String(), c.want) << c.bits;

  struct {
    int32_t value;
    const char* want;
  } markings[] = {{0, "none"},    {1, "tobacco"},    {2, "beer"},        {3, "motor-oil"},
                  {4, "textile"}, {5, "marking(5)"}, {-1, "marking(-1)"}};
  // An unknown marking type keeps its number in the text.
  for (const auto& c : markings) EXPECT_EQ(String(static_cast<MarkingType>(c.value)), c.want) << c.value;

  struct {
    int32_t value;
    const char* want;
  } resolutions[] = {{0, "remove-item"},       {1, "attendant-approval"},
                     {2, "scan-marking-code"}, {3, "staffed-lane"},
                     {4, "unknown"},           {-1, "unknown"}};
  // Unlike marking types, an unknown resolution loses its number.
  for (const auto& c : resolutions) EXPECT_EQ(String(static_cast<Resolution>(c.value)), c.want) << c.value;
}

TEST(CategoryAndDecision, NamesAndVerdicts) {
  Category c{.id = "beer", .bit = kAlcoholLight, .names = {{"ru", "Пиво"}, {"kk", ""}, {"en", "Beer"}}};
  EXPECT_EQ(c.Name("en"), "Beer");
  EXPECT_EQ(c.Name("kk"), "Пиво") << "an empty name falls back to Russian";
  EXPECT_EQ(c.Name("de"), "Пиво");
  // With Russian gone as well, the category's id is the last fallback.
  c.names.erase("ru");
  EXPECT_EQ(c.Name("de"), "beer");

  // No blocks means allowed. An attendant is needed as soon as one block either asks for approval
  // or may be overridden.
  Decision d;
  EXPECT_TRUE(d.Allowed());
  EXPECT_FALSE(d.NeedsAttendant());
  // A staffed lane is a different remedy, so this block alone does not call for an attendant.
  d.blocks = {{.code = "qty_limit", .resolution = Resolution::kStaffedLane}};
  EXPECT_FALSE(d.Allowed());
  EXPECT_FALSE(d.NeedsAttendant());
  d.blocks.push_back(
      {.code = "marking_required", .resolution = Resolution::kScanMarkingCode, .attendant_may_override = true});
  EXPECT_TRUE(d.NeedsAttendant());
  // The override flag is not set here; the resolution is enough by itself.
  d.blocks = {{.code = "age_restricted", .resolution = Resolution::kAttendantApproval}};
  EXPECT_TRUE(d.NeedsAttendant());
}

}  // namespace
}  // namespace policy
