// The basket journal's Append of a 20-, 100- and 400-event log against one bare bound upsert of
// the same bytes through the SQLite C API on a connection with the same settings (WAL,
// synchronous FULL, foreign keys, busy timeout). Both write to a real file, so each pays one
// commit to disk. The two run alternately in one loop (bench::Compare), each on its own file;
// the ratio counter is ours over the bare upsert, in wall time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <string>

#include "bench/compare.h"
#include "core/base/temp_dir.h"
#include "core/store/db.h"

namespace {

std::vector<basket::Event> Log(int n) {
  std::vector<basket::Event> events;
  for (int i = 1; i <= n; ++i) {
    basket::Event e;
    e.seq = i;
    e.at = base::Time::FromCivil(2026, 12, 18, 10, 0, i % 60, 0, 5 * 3600);
    if (i == 1) {
      e.type = std::string(basket::kTransactionStarted);
      e.started = basket::StartedPayload{"lane-1-1766034000-1", "lane-1", "rules-1"};
    } else {
      e.type = std::string(basket::kItemAdded);
      basket::ItemPayload item;
      item.line_id = i - 1;
      item.sku = "sku-" + std::to_string(i);
      item.name = "Молоко 2,5% 1 л";
      item.unit = "796";
      item.qty = money::Qty(1000);
      item.unit_price = money::Amount(45000);
      item.list_price = money::Amount(45000);
      item.vat_rate = money::VATRate(1600);
      e.item = item;
    }
    events.push_back(std::move(e));
  }
  return events;
}

// A connection with the store's settings to a file with the store's tables, and the upsert the
// journal runs, without the store's trigger on the table, whose cost is the store's own.
class BareUpsert {
 public:
  explicit BareUpsert(const std::string& dir) {
    { auto db = store::DB::Open(dir + "/store.db"); }  // the same table, created by the store
    if (sqlite3_open_v2((dir + "/store.db").c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(conn_, 5000);
    if (sqlite3_exec(conn_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON; "
                     "DROP TRIGGER transaction_logs_recount;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::abort();
    }
    const char* sql =
        "INSERT INTO transaction_logs (transaction_id, events, terminal, updated_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (transaction_id) DO UPDATE SET events = excluded.events, terminal = excluded.terminal, "
        "updated_at = excluded.updated_at";
    if (sqlite3_prepare_v2(conn_, sql, -1, &stmt_, nullptr) != SQLITE_OK) std::abort();
  }
  ~BareUpsert() {
    sqlite3_finalize(stmt_);
    sqlite3_close(conn_);
  }
  void Run(const std::string& text) {
    static const std::string stamp = "2026-12-18T05:00:00Z";
    sqlite3_bind_text(stmt_, 1, "lane-1-1766034000-1", -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(stmt_, 3, 0);
    sqlite3_bind_text(stmt_, 4, stamp.data(), static_cast<int>(stamp.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt_) != SQLITE_DONE) std::abort();
    sqlite3_reset(stmt_);
  }

 private:
  sqlite3* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// The two alternately in one loop, each on its own file, so that both see the same disk.
void BM_Append(benchmark::State& state) {
  base::TempDir ours_folder("store-bench"), bare_folder("store-bench");
  const std::string ours_dir = ours_folder.Path(), bare_dir = bare_folder.Path();
  const auto events = Log(static_cast<int>(state.range(0)));
  const std::string text = basket::EncodeLog(events);
  {
    auto db = store::DB::Open(ours_dir + "/store.db");
    if (!db) std::abort();
    BareUpsert bare(bare_dir);
    bench::Compare(
        state, "sqlite",
        [&] {
          if (!(*db)->Append("lane-1-1766034000-1", events)) std::abort();
        },
        [&] { bare.Run(text); }, text.size());
  }
}
BENCHMARK(BM_Append)->Arg(20)->Arg(100)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace
