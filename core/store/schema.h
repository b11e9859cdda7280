// The schema's fixed texts: the six creation texts that every start runs (each leaves an
// existing table alone), the columns that files of older builds lack, and the triggers, made
// after those columns exist. Internal to the store.
#pragma once

#include <array>
#include <string_view>

namespace store::schema {

extern const std::array<std::string_view, 6> kCreate;

struct Column {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// Added in this order to a table that lacks them; never outside input.
inline constexpr std::array<Column, 10> kAdded = {{
    {"staff", "uid", "TEXT NOT NULL DEFAULT ''"},
    {"lanes", "backlog", "INTEGER NOT NULL DEFAULT 0"},
    {"products", "promo_price", "TEXT NOT NULL DEFAULT ''"},
    {"products", "promo_from", "TEXT NOT NULL DEFAULT ''"},
    {"products", "promo_to", "TEXT NOT NULL DEFAULT ''"},
    {"lane_commands", "reason", "TEXT NOT NULL DEFAULT ''"},
    {"lane_commands", "lines", "TEXT NOT NULL DEFAULT '[]'"},
    {"products", "pos_id", "TEXT NOT NULL DEFAULT ''"},
    {"lanes", "health", "TEXT NOT NULL DEFAULT ''"},
    {"transaction_logs", "event_count", "INTEGER"},
}};

extern const std::string_view kTriggers;

}  // namespace store::schema
