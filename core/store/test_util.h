// Shared by the store's tests: a temporary folder, event logs to journal, and a second plain
// connection for looking at the file the way a tool would.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/temp_dir.h"
#include "core/basket/event.h"
#include "core/store/db.h"
#include "core/store/sqlite.h"

namespace store::testing {

namespace fs = std::filesystem;

// A fresh folder of the test's own (base::TempDir), with the store tests' names for its paths.
class TempDir : public base::TempDir {
 public:
  TempDir() : base::TempDir("store-test") {}
  // The path of name inside the folder.
  std::string Path(std::string_view name) const { return File(std::string(name)); }
  fs::path Dir() const { return fs::path(base::TempDir::Path()); }
};

// Second s of a morning at the shop's +05:00 offset.
inline base::Time At(int s) { return base::Time::FromCivil(2026, 12, 18, 10, 0, s, 0, 5 * 3600); }

// A log of n events: a start, then articles; end (when not empty) replaces the last event's type.
inline std::vector<basket::Event> Log(const std::string& id, int n, std::string_view end = "") {
  std::vector<basket::Event> events;
  for (int i = 1; i <= n; ++i) {
    basket::Event e;
    e.seq = i;
    e.at = At(i);
    if (i == 1) {
      e.type = std::string(basket::kTransactionStarted);
      e.started = basket::StartedPayload{id, "lane-1", "rules-1"};
    } else {
      e.type = std::string(basket::kItemAdded);
      basket::ItemPayload item;
      item.line_id = i - 1;
      item.sku = "sku-" + std::to_string(i);
      item.name = "Молоко 2,5% 1 л №" + std::to_string(i);
      item.unit = "796";
      item.qty = money::Qty(1000);
      item.unit_price = money::Amount(45000);
      item.list_price = money::Amount(45000);
      item.vat_rate = money::VATRate(1600);
      e.item = item;
    }
    events.push_back(std::move(e));
  }
  if (!end.empty() && !events.empty()) {
    events.back().type = std::string(end);
    events.back().item.reset();
    events.back().started.reset();
  }
  return events;
}

// Opens the database file with the store's own settings, beside (or after) a DB.
inline std::unique_ptr<sqlite::Connection> Raw(const std::string& path) {
  auto conn = sqlite::Connection::Open(path);
  EXPECT_TRUE(conn.has_value()) << conn.error().Message();
  return conn ? std::move(*conn) : nullptr;
}

// The first column of the first row of sql, as text; "" when there is no row.
inline std::string Value(sqlite::Connection& conn, std::string_view sql) {
  auto stmt = conn.Prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().Message();
    return "";
  }
  auto row = stmt->Step();
  if (!row) {
    ADD_FAILURE() << row.error().Message();
    return "";
  }
  return *row ? stmt->Text(0) : "";
}

// Every row of a one-column query.
inline std::vector<std::string> Column(sqlite::Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto stmt = conn.Prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().Message();
    return out;
  }
  for (auto row = stmt->Step(); row && *row; row = stmt->Step()) out.push_back(stmt->Text(0));
  return out;
}

inline std::unique_ptr<DB> OpenDB(const std::string& path, base::Clock clock = {}) {
  auto db = DB::Open(path, std::move(clock));
  EXPECT_TRUE(db.has_value()) << db.error().Message();
  return db ? std::move(*db) : nullptr;
}

}  // namespace store::testing
