// The schema's fixed texts: the six creation texts that every start runs (each leaves an
// existing table alone), the columns that files of older builds lack, and the triggers, made
// after those columns exist. Internal to the store.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace store::schema {

extern const std::array<std::string, 6> kCreate;

struct Column {
  std::string_view table;
  std::string_view column;
  std::string_view definition;
};

// Added in this order to a table that lacks them; never outside input.
inline constexpr std::array<Column, 12> kAdded = {{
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
    {"sales", "offline", "INTEGER NOT NULL DEFAULT 0"},
    {"sales", "registration_number", "TEXT NOT NULL DEFAULT ''"},
}};

extern const std::string_view kTriggers;

// A large feed import fills a second pair of catalogue tables beside the live ones and then
// switches them in whole, so that readers see the old catalogue or the new one and a crash
// leaves the old one (catalog_image.cpp).
inline constexpr std::string_view kStagedProducts = "products_next";
inline constexpr std::string_view kStagedBarcodes = "barcodes_next";
inline constexpr std::string_view kRetiredProducts = "products_retired";
inline constexpr std::string_view kRetiredBarcodes = "barcodes_retired";
// Makes the staged tables, empty. The barcodes_sku index moves to the staged barcodes (index
// names are the file's own), and the live table goes without it until the switch; the index is
// made again on the live table should the import stop.
std::string CreateStaged();
// In one transaction: the live tables become the retired ones, the staged ones the live ones.
extern const std::string_view kSwitch;
// What a stopped import leaves: dropped before the creation texts run, which make the index
// again.
extern const std::string_view kDropLeftovers;

}  // namespace store::schema
