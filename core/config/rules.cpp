/*
 * Turns the text of a configuration into the values the policy code works with, and holds the
 * table of theme colours. Config::RuleSet is the main path: it loads the timezone, maps category
 * ids to bits, then sends window times, weekdays, marking types and dates through the parsers in
 * internal, returning the first error it meets. The parsers trim their input but quote it
 * untrimmed in errors. Theme::CSS and Theme::Validate look keys up in the one table behind
 * ThemeTokens; CSS skips an unknown key, while Validate refuses it.
 */
#include <algorithm>
#include <array>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/config/config_json.h"
#include "core/config/internal.h"
#include "core/config/theme.h"

namespace config {
namespace {

// The position is the value: ParseWeekday returns the index, so sun is 0 and sat is 6. Reordering
// the names would move the days of sale windows.
constexpr std::array<std::string_view, 7> kWeekdays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// The words are lower case because ParseMarkingType lowers its input before comparing. They are
// repeated in its error text and in MarkingTypeNames, so a new type has to be added in those
// places as well.
constexpr std::array<std::pair<std::string_view, policy::MarkingType>, 5> kMarkingTypes = {{
    {"none", policy::MarkingType::kNone},
    {"tobacco", policy::MarkingType::kTobacco},
    {"beer", policy::MarkingType::kBeer},
    {"motor-oil", policy::MarkingType::kMotorOil},
    {"textile", policy::MarkingType::kTextile},
}};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A fixed-width run of ASCII digits.
bool Digits(std::string_view text, int& out) {
  // Without this an empty run would pass the loop and count as a number. ParseDate passes runs of
  // two or four characters, so the sum below stays far inside int.
  if (text.empty()) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

namespace internal {

// Gives minutes after midnight, 0 to 1439. The split is at the first colon and the width of the
// parts is free: "8:5" gives 8 * 60 + 5 = 485, while "12:00:00" leaves "00:00" as the minute and
// is refused.
base::Result<int> ParseHHMM(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  size_t colon = t.find(':');
  if (colon == std::string_view::npos) return base::Fail(base::Errorf("time %q must look like HH:MM", text));
  auto hour = base::Atoi(t.substr(0, colon));
  if (!hour || *hour < 0 || *hour > 23) return base::Fail(base::Errorf("time %q has an hour outside 00–23", text));
  auto minute = base::Atoi(t.substr(colon + 1));
  if (!minute || *minute < 0 || *minute > 59) {
    return base::Fail(base::Errorf("time %q has a minute outside 00–59", text));
  }
  return static_cast<int>(*hour * 60 + *minute);
}

base::Result<int> ParseWeekday(std::string_view text) {
  std::string name = base::ToLower(base::TrimSpace(text));
  for (size_t i = 0; i < kWeekdays.size(); ++i) {
    if (name == kWeekdays[i]) return static_cast<int>(i);
  }
  return base::Fail(base::Errorf("unknown weekday %q (mon, tue, wed, thu, fri, sat, sun)", text));
}

// The result is midnight UTC of the written day, with no regard to the shop's zone.
base::Result<base::Time> ParseDate(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  int y = 0, m = 0, d = 0;
  // The size is tested first so that the indexes and slices after it stay in range, and the month
  // is bounded here because it indexes kDays below.
  if (t.size() != 10 || t[4] != '-' || t[7] != '-' || !Digits(t.substr(0, 4), y) || !Digits(t.substr(5, 2), m) ||
      !Digits(t.substr(8, 2), d) || m < 1 || m > 12 || d < 1) {
    return base::Fail(base::Errorf("date %q must look like YYYY-MM-DD", text));
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gains a day in a leap year: 2024-02-29 passes as 28 + 1, 2023-02-29 does not. An
  // impossible day gets the same message as a misshapen date.
  if (d > kDays[m - 1] + (m == 2 && LeapYear(y) ? 1 : 0)) {
    return base::Fail(base::Errorf("date %q must look like YYYY-MM-DD", text));
  }
  return base::Time::FromCivil(y, m, d, 0, 0, 0, 0, 0);
}

base::Result<policy::MarkingType> ParseMarkingType(std::string_view text) {
  std::string name = base::ToLower(base::TrimSpace(text));
  for (const auto& [word, type] : kMarkingTypes) {
    if (name == word) return type;
  }
  return base::Fail(base::Errorf("unknown marking type %q (none, tobacco, beer, motor-oil, textile)", text));
}

base::Status ValidColour(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  // A blank colour is valid and means the token is not set; Theme::CSS leaves such entries out.
  if (t.empty()) return base::Ok();
  // Sizes 4 and 7 are the hash with three or six hex digits, so "#abc" passes and "#abcd" does
  // not.
  if ((t.size() == 4 || t.size() == 7) && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), IsHex)) {
    return base::Ok();
  }
  return base::Fail(base::Errorf("%q — цвет пишется как #rrggbb", text));
}

}  // namespace internal

const std::vector<std::string>& MarkingTypeNames() {
  static const std::vector<std::string> names = {"beer", "motor-oil", "none", "textile", "tobacco"};
  return names;
}

// Starts with Monday, unlike kWeekdays, so an index into this list is not a weekday number: mon is
// 0 here and 1 from ParseWeekday.
const std::vector<std::string>& WeekdayNames() {
  static const std::vector<std::string> names = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  return names;
}

std::map<std::string, uint32_t> Config::CategoryBits() const {
  std::map<std::string, uint32_t> bits;
  for (const Category& c : rules.categories) bits[c.id] = c.bit;
  return bits;
}

base::Result<policy::RuleSet> Config::RuleSet() const {
  auto zone = base::Zone::Load(store.timezone);
  if (!zone) return base::Fail(base::Errorf("config: unknown timezone %q: %w", store.timezone, zone.error()));
  policy::RuleSet rs;
  rs.version = rules.version;
  rs.location = *zone;
  rs.min_age = rules.default_min_age;
  rs.max_basket_items = lane.max_basket_items;

  std::map<std::string, uint32_t> bits;
  for (const Category& c : rules.categories) {
    // The minimum age is copied as written, zero included; the default age travels separately in
    // rs.min_age.
    rs.categories.push_back(policy::Category{c.id, policy::Restriction(c.bit), c.names, c.min_age});
    bits.emplace(c.id, c.bit);  // the first of two with one id, as validation reports the second
  }
  // Ors together the bits of the named categories and passes over ids it does not know. It reads
  // bits by reference, so it may be called only once the loop above has filled the map. With
  // tobacco at 4 and energy-drinks at 256 the result is 260.
  auto union_of = [&bits](const std::vector<std::string>& ids) {
    policy::Restriction r;
    for (const std::string& id : ids) {
      if (auto it = bits.find(id); it != bits.end()) r |= policy::Restriction(it->second);
    }
    return r;
  };
  rs.store_denies = union_of(store.denies_categories);

  for (const Window& w : rules.windows) {
    policy::SaleWindow sw;
    auto from = internal::ParseHHMM(w.from);
    if (!from) return base::Fail(from.error());
    auto to = internal::ParseHHMM(w.to);
    if (!to) return base::Fail(to.error());
    // The start may be later than the end: 21:00 to 12:00 becomes 1260 and 720, a window running
    // over midnight, so the two must not be sorted or swapped.
    sw.from_min = *from;
    sw.to_min = *to;
    sw.applies = union_of(w.categories);
    for (const std::string& day : w.days) {
      auto d = internal::ParseWeekday(day);
      if (!d) return base::Fail(d.error());
      sw.days.push_back(*d);
    }
    if (!w.note.empty()) {
      // A note written in the configuration takes the place of the generated sentence.
      sw.citation = w.note;
    } else {
      std::string ids;
      // Joins the ids as configured, so one that union_of passed over still appears in the
      // citation.
      for (const std::string& id : w.categories) ids += (ids.empty() ? "" : ", ") + id;
      sw.citation = base::Sprintf("%s: not sold %s–%s", ids, w.from, w.to);
    }
    // A single alcohol bit is enough: tobacco with alcohol-strong is 4 | 1 = 5 and gets the
    // alcohol code, tobacco alone the general one.
    sw.code = sw.applies.Shares(policy::kAlcoholStrong | policy::kAlcoholLight) ? "alcohol_time_window"
                                                                                : policy::kBlockTimeWindow;
    rs.windows.push_back(std::move(sw));
  }

  for (const MarkingRule& m : rules.marking) {
    auto type = internal::ParseMarkingType(m.type);
    if (!type) return base::Fail(type.error());
    auto request = internal::ParseDate(m.request_from);
    if (!request) return base::Fail(request.error());
    auto enforce = internal::ParseDate(m.enforce_from);
    if (!enforce) return base::Fail(enforce.error());
    // In changes the zone the time is shown in, not the instant: 2026-02-01 stays midnight UTC and
    // reads 05:00 in Almaty.
    rs.marking.push_back(policy::MarkingRule{*type, zone->In(*request), zone->In(*enforce)});
  }
  return rs;
}

// Built once, on the first call, and not changed afterwards, so references and pointers into it
// stay valid. The order is that of the rows below.
const std::vector<Token>& ThemeTokens() {
  static const std::vector<Token> tokens = [] {
    struct Row {
      // against is empty or the key of another row, so renaming a key means changing the rows that
      // point at it.
      const char *key, *label, *hint, *group, *against;
      bool base;
    };
    static constexpr Row kRows[] = {
        {"bg", "Фон", "то, из чего экран состоит по большей части", "Поверхности", "", true},
        {"surface", "Карточки и панели", "", "Поверхности", "", true},
        {"surface-2", "Наведение", "строка под курсором, вкладка под пальцем", "Поверхности", "", false},
        {"surface-3", "Выбранное", "", "Поверхности", "", false},
        {"line", "Линии", "", "Поверхности", "", false},
        {"line-2", "Линии заметнее", "", "Поверхности", "", false},
        {"ink", "Основной текст", "", "Текст", "bg", true},
        {"ink-2", "Второстепенный текст", "подписи под полями, пояснения", "Текст", "bg", false},
        {"ink-3", "Приглушённый текст", "то, что читают редко: коды, отметки времени", "Текст", "bg", false},
        {"accent", "Акцент", "единственный цвет, который значит «вот это действие»", "Акцент", "", true},
        {"accent-ink", "Текст на акценте", "", "Акцент", "accent", true},
        {"accent-hi", "Акцент нажатый", "", "Акцент", "", false},
        {"accent-soft", "Акцент фоном", "подложка спокойных уведомлений", "Акцент", "", false},
        {"accent-line", "Акцент линией", "", "Акцент", "", false},
        {"warn", "Нужен сотрудник", "возраст, вес, вызов кассира — не поломка, а ожидание человека", "Состояния",
         "warn-soft", false},
        {"warn-soft", "Фон предупреждения", "", "Состояния", "", false},
        {"warn-line", "Рамка предупреждения", "", "Состояния", "", false},
        {"stop", "Запрещено", "закон или деньги говорят нет; менять цвет можно, значение — нет", "Состояния",
         "stop-soft", false},
        {"stop-soft", "Фон запрета", "", "Состояния", "", false},
        {"stop-line", "Рамка запрета", "", "Состояния", "", false},
    };
    std::vector<Token> out;
    for (const Row& r : kRows) {
      out.push_back(Token{r.key, std::string("--") + r.key, r.label, r.hint, r.group, r.against, r.base});
    }
    return out;
  }();
  return tokens;
}

base::json::value ToJSON(const Token& t) { return kTokenJSON.Tree(t); }

namespace {
// Matches the key exactly, with no trimming or change of case, and returns null for an unknown
// one.
const Token* FindToken(std::string_view key) {
  for (const Token& t : ThemeTokens()) {
    if (t.key == key) return &t;
  }
  return nullptr;
}
}  // namespace

// Maps CSS variables to trimmed colours: accent set to "  #0A84FF " gives --accent with #0A84FF.
// The form of the colour is left to Validate.
std::map<std::string, std::string> Theme::CSS() const {
  std::map<std::string, std::string> css;
  for (const auto& [key, colour] : *this) {
    const Token* token = FindToken(key);
    std::string_view value = base::TrimSpace(colour);
    if (token && !value.empty()) css[token->var] = std::string(value);
  }
  return css;
}

// Stops at the first bad entry. A bad colour is reported under the token's label, an unknown key
// under the key itself, as it has no label.
base::Status Theme::Validate() const {
  for (const auto& [key, colour] : *this) {
    const Token* token = FindToken(key);
    if (!token) return base::Fail(base::Errorf("config: неизвестный цвет %q", key));
    if (auto s = internal::ValidColour(colour); !s) {
      return base::Fail(base::Errorf("config: %s: %w", token->label, s.error()));
    }
  }
  return base::Ok();
}

}  // namespace config
