// The ledger's reads that grow with the database, each against the bare SQLite C API reading the
// same rows on a connection with the same settings, in the same run:
// - RecentSales(50) over 2,000 sales holding 10,000 refunds, against the two bare queries (the
//   newest sales, then their refunds) stepping through every column, and against reading every
//   refund, which is what attaching refunds from the whole table would cost.
// - UnsentResponses(50) behind 100,000 rows already sent, against the same bare query.
// Each pair runs alternately in one loop (bench::Compare); its ratio is a counter.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "core/base/temp_dir.h"
#include "core/store/db.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSales = 2000;
constexpr int kRefunds = 10000;
constexpr int kSentResponses = 100000;
constexpr int kUnsentResponses = 50;

sqlite3* OpenBare(const std::string& path) {
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(conn, 5000);
  if (sqlite3_exec(conn, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::abort();
  }
  return conn;
}

base::Time At(int64_t second) { return base::Time::FromUnix(1797577200 + second); }

sqlite3_stmt* Prepare(sqlite3* conn, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  return stmt;
}

void Run(sqlite3_stmt* stmt) {
  if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
  sqlite3_reset(stmt);
}

void Text(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// One database with the store's schema, filled once in one bare transaction (a commit per row
// would take minutes) with rows in the store's stored forms.
struct Fixture {
  base::TempDir folder{"ledger-bench"};
  std::string dir = folder.Path();
  std::string path = dir + "/store.db";

  Fixture() {
    { auto db = store::DB::Open(path); }  // the schema, created by the store
    base::json::array lines;
    for (int i = 0; i < 3; ++i) {
      lines.push_back(sales::LineJSON({.index = i,
                                       .sku = "sku-" + std::to_string(i),
                                       .name = "Молоко 2,5% 1 л",
                                       .unit = "796",
                                       .qty = money::Qty(1000),
                                       .unit_price = money::Amount(15000),
                                       .total = money::Amount(15000),
                                       .vat_rate = money::VATRate(1600),
                                       .vat_amount = money::Amount(2069)}));
    }
    const std::string lines_text = base::MustEncodeJSON(lines);
    const std::string payments_text = base::MustEncodeJSON(base::json::array{
        sales::PaymentJSON({.kind = 2, .amount = money::Amount(45000), .rrn = "123456789012", .method = 1})});

    sqlite3* conn = OpenBare(path);
    if (sqlite3_exec(conn, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* sale =
        Prepare(conn,
                "INSERT INTO sales (fiscal_id, lane_id, transaction_id, shift_id, issued_at, "
                "doc_number, total, lines, payments) VALUES (?, 'lane-1', ?, 's1', ?, ?, 45000, ?, ?)");
    for (int i = 0; i < kSales; ++i) {
      Text(sale, 1, "F-" + std::to_string(i));
      Text(sale, 2, "lane-1-" + std::to_string(i));
      Text(sale, 3, store::Stamp(At(i * 60)));
      sqlite3_bind_int64(sale, 4, i + 1);
      Text(sale, 5, lines_text);
      Text(sale, 6, payments_text);
      Run(sale);
    }
    sqlite3_finalize(sale);
    sqlite3_stmt* refund = Prepare(conn,
                                   "INSERT INTO refunds (request_id, fiscal_id, lane_id, by_staff, by_name, state, "
                                   "started_at, finished_at, amount, lines, reason, refund_fiscal_id) VALUES "
                                   "(?, ?, 'lane-1', 'mgr-1', 'Ержан', 'done', ?, ?, 15000, '[0]', 'брак', ?)");
    for (int i = 0; i < kRefunds; ++i) {
      const int s = i % kSales;
      Text(refund, 1, "F-" + std::to_string(s) + "-refund-" + std::to_string(i / kSales + 1));
      Text(refund, 2, "F-" + std::to_string(s));
      Text(refund, 3, store::Stamp(At(s * 60 + 30 + i / kSales)));
      Text(refund, 4, store::Stamp(At(s * 60 + 40 + i / kSales)));
      Text(refund, 5, "R-" + std::to_string(i));
      Run(refund);
    }
    sqlite3_finalize(refund);
    sqlite3_stmt* response = Prepare(conn,
                                     "INSERT INTO responses (request_id, lane_id, kind, staff_id, staff_name, action, "
                                     "waited_ms, at, sent) VALUES (?, 'lane-1', 'customer_call', 'att-1', 'Айгерим', "
                                     "'answered', ?, ?, ?)");
    for (int i = 0; i < kSentResponses + kUnsentResponses; ++i) {
      Text(response, 1, "t-" + std::to_string(i) + ":customer_call");
      sqlite3_bind_int64(response, 2, 1000 + i % 5000);
      Text(response, 3, store::Stamp(At(i)));
      sqlite3_bind_int64(response, 4, i < kSentResponses ? 1 : 0);
      Run(response);
    }
    sqlite3_finalize(response);
    if (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(conn);
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

// Steps a prepared statement to its end, reading every column as the store does.
int64_t Drain(sqlite3_stmt* stmt) {
  int64_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0, n = sqlite3_column_count(stmt); c < n; ++c) {
      if (sqlite3_column_type(stmt, c) == SQLITE_INTEGER) {
        bytes += sqlite3_column_int64(stmt, c) & 1;
      } else {
        bytes += sqlite3_column_bytes(stmt, c);
        benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
      }
    }
  }
  sqlite3_reset(stmt);
  return bytes;
}

// A prepared bare statement and its connection, closed with it.
class Bare {
 public:
  explicit Bare(const std::string& path) : conn_(OpenBare(path)) {}
  ~Bare() {
    for (sqlite3_stmt* stmt : stmts_) sqlite3_finalize(stmt);
    sqlite3_close(conn_);
  }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;
  sqlite3_stmt* Prepare(const char* sql) { return stmts_.emplace_back(::Prepare(conn_, sql)); }

 private:
  sqlite3* conn_;
  std::vector<sqlite3_stmt*> stmts_;
};

const char kRefundColumns[] =
    "SELECT request_id, fiscal_id, lane_id, by_staff, by_name, state, started_at, finished_at, amount, lines, "
    "reason, refund_fiscal_id, rrn, note FROM refunds ";

// RecentSales(50) against the two bare queries (the newest sales, then their refunds), or, with
// every_refund, against reading every refund: what attaching refunds from the whole table would
// cost.
void RecentSalesAgainst(benchmark::State& state, bool every_refund) {
  auto db = store::DB::Open(Shared().path);
  if (!db) std::abort();
  Bare bare(Shared().path);
  sqlite3_stmt* sales = bare.Prepare(
      "SELECT fiscal_id, lane_id, transaction_id, shift_id, issued_at, doc_number, total, "
      "lines, payments FROM sales ORDER BY issued_at DESC, rowid DESC LIMIT ?");
  sqlite3_stmt* refunds =
      bare.Prepare((std::string(kRefundColumns) +
                    "WHERE fiscal_id IN (SELECT fiscal_id FROM sales ORDER BY issued_at DESC, rowid DESC LIMIT ?) "
                    "ORDER BY started_at, rowid")
                       .c_str());
  sqlite3_stmt* all_refunds = bare.Prepare((std::string(kRefundColumns) + "ORDER BY started_at").c_str());
  bench::Compare(
      state, every_refund ? "sqlite_all_refunds" : "sqlite",
      [&] {
        auto recent = (*db)->RecentSales(50);
        if (!recent || recent->size() != 50) std::abort();
        benchmark::DoNotOptimize(recent->front().refunds.size());
      },
      [&] {
        if (every_refund) {
          benchmark::DoNotOptimize(Drain(all_refunds));
          return;
        }
        sqlite3_bind_int64(sales, 1, 50);
        sqlite3_bind_int64(refunds, 1, 50);
        benchmark::DoNotOptimize(Drain(sales) + Drain(refunds));
      });
}
void BM_RecentSales(benchmark::State& state) { RecentSalesAgainst(state, false); }
void BM_RecentSalesAgainstAllRefunds(benchmark::State& state) { RecentSalesAgainst(state, true); }
BENCHMARK(BM_RecentSales)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecentSalesAgainstAllRefunds)->Unit(benchmark::kMicrosecond);

void BM_UnsentResponses(benchmark::State& state) {
  auto db = store::DB::Open(Shared().path);
  if (!db) std::abort();
  Bare bare(Shared().path);
  sqlite3_stmt* unsent = bare.Prepare(
      "SELECT id, request_id, lane_id, kind, staff_id, staff_name, action, waited_ms, at "
      "FROM responses WHERE sent = 0 ORDER BY id LIMIT ?");
  bench::Compare(
      state, "sqlite",
      [&] {
        auto got = (*db)->UnsentResponses(50);
        if (!got || got->size() != kUnsentResponses) std::abort();
        benchmark::DoNotOptimize(got->front().row_id);
      },
      [&] {
        sqlite3_bind_int64(unsent, 1, 50);
        benchmark::DoNotOptimize(Drain(unsent));
      });
}
BENCHMARK(BM_UnsentResponses)->Unit(benchmark::kMicrosecond);

}  // namespace
