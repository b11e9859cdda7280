// The mirrored ledger's Drain of 100 queued receipts to a loopback shop server that takes them
// at once, against its raw baseline in the same run: 100 deletes from a bare SQLite table, one
// commit each, on a connection with the store's settings (what clearing the queue alone costs).
// The queue is filled before each timed part.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/compare.h"
#include "core/base/temp_dir.h"
#include "core/hub/client.h"
#include "core/hub/hubtest/fake_shop.h"
#include "core/hub/ledger.h"
#include "core/store/db.h"

namespace {

// Both timed parts handle this many items per call, so ours_us and sqlite_us are times for 100
// items; divide by 100 for the cost of one.
constexpr int kItems = 100;

// The INTEGER PRIMARY KEY column is SQLite's rowid itself, which lets the baseline work out its
// row ids from sqlite3_last_insert_rowid. The caller owns the connection and closes it.
sqlite3* OpenBare(const std::string& path) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::abort();
  }
  if (sqlite3_exec(conn,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS queue (id INTEGER "
                   "PRIMARY KEY, payload TEXT NOT NULL);",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::abort();
  }
  return conn;
}

void BM_DrainVersusBareDeletes(benchmark::State& state) {
  base::TempDir dir("hub-bench");
  auto opened = store::DB::Open(dir.Path() + "/lane.db");
  if (!opened) std::abort();
  std::shared_ptr<store::DB> db(std::move(*opened));
  hubtest::FakeShop shop;
  shop.Route("POST /api/v1/sales", httptest::JSON(R"({"ok":true})", 201));
  std::shared_ptr<hub::Client> client = *hub::Client::New(shop.URL(), "t", "lane-1");
  hub::Ledger ledger(db, db, client, base::DiscardLogger());
  sales::Sale sale;
  sale.lane_id = "lane-1";
  sale.total = money::Amount(15000);
  sqlite3* bare = OpenBare(dir.Path() + "/bare.db");
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* remove = nullptr;
  if (sqlite3_prepare_v2(bare, "INSERT INTO queue (payload) VALUES (?)", -1, &insert, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(bare, "DELETE FROM queue WHERE id = ?", -1, &remove, nullptr) != SQLITE_OK) {
    std::abort();
  }
  // Runs on across iterations, so each queued sale has its own fiscal_id: F-0 to F-99 in the first
  // call, F-100 to F-199 in the second.
  int64_t next = 0;
  using Clock = std::chrono::steady_clock;
  bench::CompareMeasured(
      state, "sqlite",
      [&] {
        for (int i = 0; i < kItems; ++i) {
          sale.fiscal_id = "F-" + std::to_string(next++);
          hub::OutboxItem item;
          item.kind = "sale";
          item.ref = sale.fiscal_id;
          item.payload = base::EncodeJSON(sales::SaleJSON(sale)).value();
          if (!db->Enqueue(item)) std::abort();
        }
        auto t0 = Clock::now();
        ledger.Drain();
        auto took = Clock::now() - t0;
        // Checked after the clock has stopped. A Drain that left items behind would look fast, so
        // it ends the run instead of giving a figure.
        if (db->Queued().value() != 0) std::abort();
        return took;
      },
      [&] {
        // The sale still holds the last fiscal_id set by the part above, so the bare rows carry a
        // payload of the same form as the queued ones.
        const std::string payload = base::EncodeJSON(sales::SaleJSON(sale)).value();
        // One transaction around the inserts keeps the untimed filling short. The deletes below
        // run outside it, so each of them commits by itself.
        sqlite3_exec(bare, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 0; i < kItems; ++i) {
          sqlite3_bind_text(insert, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_TRANSIENT);
          if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
          sqlite3_reset(insert);
        }
        sqlite3_exec(bare, "COMMIT", nullptr, nullptr, nullptr);
        const int64_t last = sqlite3_last_insert_rowid(bare);
        auto t0 = Clock::now();
        // The ids are consecutive because one connection inserts them in a row. Each call empties
        // the table, and SQLite then numbers from 1 again: last is 100 and the loop deletes 1 to
        // 100.
        for (int64_t id = last - kItems + 1; id <= last; ++id) {
          sqlite3_bind_int64(remove, 1, id);
          if (sqlite3_step(remove) != SQLITE_DONE) std::abort();
          sqlite3_reset(remove);
        }
        return Clock::now() - t0;
      });
  // Statements go before the connection: sqlite3_close refuses to close while any are still open.
  sqlite3_finalize(insert);
  sqlite3_finalize(remove);
  sqlite3_close(bare);
}
BENCHMARK(BM_DrainVersusBareDeletes)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
