/*
 * Pins down what the configuration readers accept, the rule set derived from the defaults, and the
 * theme table. Most tests walk a table of cases and compare whole error messages through ErrorOf,
 * so the wording is part of what is checked. The RuleSet tests start from Default() and change the
 * part under test, so their expected numbers follow the default categories, windows and marking
 * dates and have to move with them.
 */
#include <gtest/gtest.h>

#include "core/base/format.h"
#include "core/base/json_roundtrip.h"
#include "core/config/config.h"
#include "core/config/config_json.h"
#include "core/config/internal.h"
#include "core/config/theme.h"

namespace config {
namespace {

// Gives an empty string for success, so a single comparison covers both outcomes: a row with an
// empty error demands success. It serves both Result and Status, as it needs just the test for
// truth and error().
template <typename T>
std::string ErrorOf(const T& r) {
  return r ? "" : r.error().Message();
}

TEST(Readers, HHMM) {
  struct Case {
    const char* text;
    int minutes;
    const char* error;
  } cases[] = {
      {"8:5", 485, ""},
      {" 08:05 ", 485, ""},
      {"00:00", 0, ""},
      {"23:59", 1439, ""},
      {"24:00", 0, "time \"24:00\" has an hour outside 00–23"},
      {"12:60", 0, "time \"12:60\" has a minute outside 00–59"},
      {"1200", 0, "time \"1200\" must look like HH:MM"},
      {"12:00:00", 0, "time \"12:00:00\" has a minute outside 00–59"},
      {"ab:00", 0, "time \"ab:00\" has an hour outside 00–23"},
      {":30", 0, "time \":30\" has an hour outside 00–23"},
      {"-1:30", 0, "time \"-1:30\" has an hour outside 00–23"},
  };
  for (const Case& c : cases) {
    auto m = internal::ParseHHMM(c.text);
    EXPECT_EQ(ErrorOf(m), c.error) << c.text;
    // A refused time has no value to read, so the minutes column of those rows is a filler.
    if (m) {
      EXPECT_EQ(*m, c.minutes) << c.text;
    }
  }
}

TEST(Readers, WeekdayMarkingTypeDate) {
  EXPECT_EQ(*internal::ParseWeekday(" Sat "), 6);
  EXPECT_EQ(*internal::ParseWeekday("sun"), 0);
  // Only the three-letter names are known; a full name is not cut down to its first letters.
  EXPECT_EQ(ErrorOf(internal::ParseWeekday("saturday")),
            "unknown weekday \"saturday\" (mon, tue, wed, thu, fri, sat, sun)");
  EXPECT_EQ(*internal::ParseMarkingType(" Motor-Oil"), policy::MarkingType::kMotorOil);
  EXPECT_EQ(*internal::ParseMarkingType("none"), policy::MarkingType::kNone);
  EXPECT_EQ(ErrorOf(internal::ParseMarkingType("milk")),
            "unknown marking type \"milk\" (none, tobacco, beer, motor-oil, textile)");

  struct Case {
    const char* text;
    const char* utc;  // empty: refused
  } dates[] = {
      {"2026-02-01", "2026-02-01T00:00:00Z"},
      {" 2024-02-29 ", "2024-02-29T00:00:00Z"},
      {"2023-02-29", ""},
      {"2026-2-01", ""},
      {"26-02-01", ""},
      {"2026-13-01", ""},
      {"2026-04-31", ""},
      {"2026-02-01T00:00", ""},
      {"2026/02/01", ""},
      {"", ""},
  };
  for (const Case& c : dates) {
    auto t = internal::ParseDate(c.text);
    if (*c.utc) {
      ASSERT_TRUE(t) << c.text;
      EXPECT_EQ(t->FormatRFC3339(), c.utc) << c.text;
    } else {
      // Built with the same %q from the untrimmed text, as the parser does. Wrong shape and
      // impossible day share this message, so 2026/02/01 and 2026-04-31 are expected to read
      // alike.
      EXPECT_EQ(ErrorOf(t), base::Sprintf("date %q must look like YYYY-MM-DD", c.text)) << c.text;
    }
  }
}

TEST(RuleSet, DerivedFromTheDefaults) {
  Config c = Default();
  auto rs = c.RuleSet();
  ASSERT_TRUE(rs) << rs.error().Message();
  EXPECT_EQ(rs->version, "kz-2026-08");
  EXPECT_EQ(rs->location->Name(), "Asia/Almaty");
  EXPECT_EQ(rs->min_age, 21);
  EXPECT_EQ(rs->max_basket_items, 25);
  ASSERT_EQ(rs->categories.size(), 4u);
  // Categories keep the order of the configuration, which is why the tests can address them by
  // index.
  EXPECT_EQ(rs->categories[3].id, "energy-drinks");
  EXPECT_EQ(rs->categories[3].bit, policy::Restriction(256));
  EXPECT_EQ(rs->categories[3].Name("en"), "Energy drinks");
  ASSERT_EQ(rs->windows.size(), 2u);
  EXPECT_EQ(rs->windows[0].applies, policy::kAlcoholStrong);
  // Starts at 1260 and ends at 720: the window crosses midnight, and the derived set still has to
  // pass Validate below.
  EXPECT_EQ(rs->windows[0].from_min, 21 * 60);
  EXPECT_EQ(rs->windows[0].to_min, 12 * 60);
  // This is the note from the configuration; the generated form is covered by
  // WindowCitationsAndCodes.
  EXPECT_EQ(rs->windows[0].citation, "Крепкий алкоголь свыше 30%: продажа запрещена с 21:00 до 12:00");
  EXPECT_EQ(rs->windows[0].code, "alcohol_time_window");
  EXPECT_TRUE(rs->windows[0].days.empty());
  EXPECT_TRUE(rs->Validate()) << rs->Validate().error().Message();

  // The marking dates are midnight UTC, shown in the shop's zone without being moved (Almaty was
  // six hours ahead of UTC until 2024, five since).
  struct Marking {
    policy::MarkingType type;
    const char* request;
    const char* enforce;
  } marking[] = {
      {policy::MarkingType::kTobacco, "2021-10-01T06:00:00+06:00", "2022-04-01T06:00:00+06:00"},
      {policy::MarkingType::kBeer, "2026-02-01T05:00:00+05:00", "2027-02-01T05:00:00+05:00"},
      {policy::MarkingType::kMotorOil, "2026-02-01T05:00:00+05:00", "2027-02-01T05:00:00+05:00"},
      {policy::MarkingType::kTextile, "2026-12-01T05:00:00+05:00", "2027-12-01T05:00:00+05:00"},
  };
  // Has to stop the test on a mismatch, since the loop below indexes four entries.
  ASSERT_EQ(rs->marking.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rs->marking[i].type, marking[i].type) << i;
    EXPECT_EQ(rs->marking[i].request_from.FormatRFC3339(), marking[i].request) << i;
    EXPECT_EQ(rs->marking[i].enforce_from.FormatRFC3339(), marking[i].enforce) << i;
    // Seconds since the epoch divide evenly by 86400 at midnight UTC. Had the conversion kept the
    // clock and moved the instant, midnight at +05:00 would be 19:00 UTC and leave 68400.
    EXPECT_EQ(rs->marking[i].request_from.Unix() % 86400, 0) << i;
  }
}

TEST(RuleSet, WindowCitationsAndCodes) {
  struct Case {
    std::vector<std::string> categories;
    std::vector<std::string> days;
    const char* citation;
    const char* code;
    uint32_t applies;
  } cases[] = {
      {{"alcohol-light"}, {}, "alcohol-light: not sold 23:00–08:00", "alcohol_time_window", 2},
      {{"energy-drinks"}, {" Sat", "mon"}, "energy-drinks: not sold 23:00–08:00", "time_window", 256},
      {{"tobacco", "alcohol-strong"}, {}, "tobacco, alcohol-strong: not sold 23:00–08:00", "alcohol_time_window", 5},
      {{"tobacco", "no-such"}, {}, "tobacco, no-such: not sold 23:00–08:00", "time_window", 4},
  };
  for (const Case& c : cases) {
    Config cfg = Default();
    // One window replaces the default ones. Its last field, the note, is empty, so the citation
    // has to be generated from the ids and the times as written.
    cfg.rules.windows = {{c.categories, "23:00", "08:00", c.days, ""}};
    auto rs = cfg.RuleSet();
    ASSERT_TRUE(rs) << rs.error().Message();
    EXPECT_EQ(rs->windows[0].citation, c.citation);
    EXPECT_EQ(rs->windows[0].code, c.code) << c.citation;
    // The bits add up by category: alcohol-strong 1, alcohol-light 2, tobacco 4, energy-drinks
    // 256. The unknown id adds nothing, so that row stays at 4 although its citation names it.
    EXPECT_EQ(rs->windows[0].applies.Bits(), c.applies) << c.citation;
    if (!c.days.empty()) {
      // The days keep the order they were written in: " Sat" is trimmed and lowered to 6, then mon
      // gives 1.
      EXPECT_EQ(rs->windows[0].days, (std::vector<int>{6, 1}));
    }
  }
}

TEST(RuleSet, AgesDenialsAndFailures) {
  Config cfg = Default();
  cfg.rules.categories[2].min_age = 0;
  // Set apart from the zero age above, so that filling in the default would show as 18.
  cfg.rules.default_min_age = 18;
  cfg.store.denies_categories = {"tobacco", "energy-drinks", "unknown"};
  auto rs = cfg.RuleSet();
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->categories[2].min_age, 0);  // taken as written, whatever the default age
  // The unknown id is passed over without an error, which leaves 4 | 256 = 260.
  EXPECT_EQ(rs->store_denies.Bits(), 4u | 256u);

  struct Case {
    const char* what;
    // A lambda without captures converts to a plain function pointer, so a row can carry its own
    // edit.
    void (*change)(Config&);
    const char* error;
  } cases[] = {
      {"zone", [](Config& c) { c.store.timezone = "Mars/Olympus"; },
       "config: unknown timezone \"Mars/Olympus\": time: unknown time zone Mars/Olympus"},
      {"from", [](Config& c) { c.rules.windows[1].from = "25:00"; }, "time \"25:00\" has an hour outside 00–23"},
      {"to", [](Config& c) { c.rules.windows[0].to = "noon"; }, "time \"noon\" must look like HH:MM"},
      {"day",
       [](Config& c) {
         // The first day is valid, so the error has to come from the second and shows that the
         // loop goes past the first.
         c.rules.windows[0].days = {"mon", "funday"};
       },
       "unknown weekday \"funday\" (mon, tue, wed, thu, fri, sat, sun)"},
      {"type", [](Config& c) { c.rules.marking[2].type = "oil"; },
       "unknown marking type \"oil\" (none, tobacco, beer, motor-oil, textile)"},
      {"request", [](Config& c) { c.rules.marking[0].request_from = "2021-10-1"; },
       "date \"2021-10-1\" must look like YYYY-MM-DD"},
      {"enforce", [](Config& c) { c.rules.marking[3].enforce_from = "2027-02-30"; },
       "date \"2027-02-30\" must look like YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each row, because RuleSet returns the first error and an earlier
    // break would hide the later ones.
    Config broken = Default();
    c.change(broken);
    EXPECT_EQ(ErrorOf(broken.RuleSet()), c.error) << c.what;
  }
}

TEST(Theme, CSSAndValidate) {
  // One good colour, one unknown key and two blank values. CSS keeps just the first, trimmed.
  // Validate lets the blanks pass, so the unknown key is what it reports.
  Theme theme{{"accent", "  #0A84FF "}, {"no-such-token", "#fff"}, {"bg", ""}, {"ink", "   "}};
  EXPECT_EQ(theme.CSS(), (std::map<std::string, std::string>{{"--accent", "#0A84FF"}}));
  EXPECT_EQ(ErrorOf(theme.Validate()), "config: неизвестный цвет \"no-such-token\"");
  EXPECT_TRUE(Theme{}.CSS().empty());
  EXPECT_TRUE(Theme{}.Validate());

  struct Case {
    const char* colour;
    bool ok;
  } colours[] = {
      {"#abc", true}, {"#A1B2C3", true}, {" #a1b2c3 ", true}, {"", true},       {"#abcd", false},
      {"abc", false}, {"#abg", false},   {"#12345", false},   {"##abc", false}, {"#abcdef0", false},
  };
  for (const Case& c : colours) {
    Theme t{{"stop", c.colour}};
    // The message names the token by its label and quotes the colour inside it, the inner error
    // being wrapped by Validate.
    std::string want = c.ok ? "" : base::Sprintf("config: Запрещено: %q — цвет пишется как #rrggbb", c.colour);
    EXPECT_EQ(ErrorOf(t.Validate()), want) << c.colour;
  }
}

TEST(Theme, Tokens) {
  const std::vector<Token>& tokens = ThemeTokens();
  ASSERT_EQ(tokens.size(), 20u);
  // The order is checked along with the keys, so moving a row in the table fails here and also
  // shifts the indexes used below.
  const char* keys[] = {"bg",    "surface",   "surface-2", "surface-3",  "line",      "line-2",      "ink",
                        "ink-2", "ink-3",     "accent",    "accent-ink", "accent-hi", "accent-soft", "accent-line",
                        "warn",  "warn-soft", "warn-line", "stop",       "stop-soft", "stop-line"};
  int bases = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].key, keys[i]);
    EXPECT_EQ(tokens[i].var, std::string("--") + keys[i]);
    // A bool adds as 0 or 1, so this counts the base tokens: bg, surface, ink, accent and
    // accent-ink.
    bases += tokens[i].base;
  }
  EXPECT_EQ(bases, 5);
  // Compares a whole token, so a value placed in the wrong column of the table would show.
  EXPECT_EQ(tokens[14],
            (Token{"warn", "--warn", "Нужен сотрудник", "возраст, вес, вызов кассира — не поломка, а ожидание человека",
                   "Состояния", "warn-soft", false}));
  // Fixes the member names, their order and that an empty hint is written out instead of being
  // dropped.
  EXPECT_EQ(base::MustEncodeJSON(ToJSON(tokens[10])),
            R"({"Key":"accent-ink","Var":"--accent-ink","Label":"Текст на акценте","Hint":"","Group":"Акцент",)"
            R"("Against":"accent","Base":true})");
  EXPECT_EQ(tokens[8].against, "bg");
  EXPECT_EQ(tokens[9].hint, "единственный цвет, который значит «вот это действие»");
}

TEST(Names, MarkingTypesAndWeekdays) {
  for (const std::string& name : MarkingTypeNames()) EXPECT_TRUE(internal::ParseMarkingType(name)) << name;
  EXPECT_EQ(MarkingTypeNames().front(), "beer");
  for (size_t i = 0; i < WeekdayNames().size(); ++i) {
    // The list starts with Monday while the numbers start with Sunday at 0, hence the shift: mon
    // at index 0 gives 1, and sun at index 6 gives 7 % 7 = 0.
    EXPECT_EQ(*internal::ParseWeekday(WeekdayNames()[i]), static_cast<int>((i + 1) % 7));
  }
}

TEST(Theme, RandomTokensReadBackAsWritten) {
  // Works on kTokenJSON, the same description ToJSON writes tokens with, so the check covers the
  // form that ToJSON produces.
  base::Status s = base::CheckJSONRoundTrip(kTokenJSON, 100, 94);
  EXPECT_TRUE(s) << s.error().Message();
}

}  // namespace
}  // namespace config
