// The theme colours a shop may set, and the text forms of the rule set's values that the
// manager console offers. Safe from any thread: constant tables.
#pragma once

#include <string>
#include <vector>

#include "core/base/json.h"

namespace config {

// One theme colour a shop may set.
struct Token {
  std::string key{};
  std::string var{};      // the CSS custom property: "--" and key
  std::string label{};    // the name shown to the manager
  std::string hint{};     // may be empty
  std::string group{};    // the heading it is shown under
  std::string against{};  // the key of the colour it is read against; empty: none
  bool base = false;      // one of the colours the screens' style sheet mixes the others from

  bool operator==(const Token&) const = default;
};

// The twenty tokens in the order the manager screen shows them.
const std::vector<Token>& ThemeTokens();
// A token as the manager screen reads it: keys "Key", "Var", "Label", "Hint", "Group",
// "Against", "Base", all present.
base::json::value ToJSON(const Token& token);

// The marking type names in sorted order: "beer", "motor-oil", "none", "textile", "tobacco".
const std::vector<std::string>& MarkingTypeNames();
// The weekday names from Monday: "mon" to "sun".
const std::vector<std::string>& WeekdayNames();

}  // namespace config
