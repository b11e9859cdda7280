// A small trading day shared by the ledger and statistics tests: eight sales over two lanes and
// three shifts (and one sale without a shift), cash, card, mobile and split payments, and
// refunds in each of the four states. Times are UTC, as the store gives them back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sales/sales.h"
#include "core/store/db.h"
#include "core/store/sqlite.h"

namespace store::testing {

// The day's first sale: 2026-12-18 09:00 in the shop, 04:00 UTC.
inline base::Time T0() { return base::Time::FromCivil(2026, 12, 18, 4, 0, 0, 0, 0); }
inline base::Time Min(int m) { return T0().Add(base::minutes(m)); }

inline sales::Line FixtureLine(int index, std::string sku, std::string name, int64_t qty, int64_t total) {
  return {.index = index,
          .sku = std::move(sku),
          .name = std::move(name),
          .unit = "796",
          .qty = money::Qty(qty),
          .unit_price = money::Amount(total * 1000 / qty),
          .total = money::Amount(total),
          .vat_rate = money::VATRate(1600),
          .vat_amount = money::Amount(total * 16 / 116)};
}

inline sales::Payment Pay(int kind, int64_t amount) {
  sales::Payment p{.kind = kind, .amount = money::Amount(amount)};
  if (kind == 2) p.rrn = "rrn-" + std::to_string(amount);
  return p;
}

inline std::vector<sales::Sale> FixtureSales() {
  auto sale = [](std::string fiscal_id, std::string lane, std::string shift, int minute, int64_t total,
                 std::vector<sales::Line> lines, std::vector<sales::Payment> payments) {
    return sales::Sale{.fiscal_id = std::move(fiscal_id),
                       .lane_id = std::move(lane),
                       .transaction_id = "t-" + std::to_string(minute),
                       .shift_id = std::move(shift),
                       .issued_at = Min(minute),
                       .doc_number = minute + 1,
                       .total = money::Amount(total),
                       .lines = std::move(lines),
                       .payments = std::move(payments)};
  };
  return {
      sale("F-101", "lane-1", "s1", 0, 100000,
           {FixtureLine(0, "100", "Молоко 2,5% 1 л", 1000, 45000), FixtureLine(1, "200", "Хлеб", 1000, 55000)},
           {Pay(1, 100000)}),
      sale("F-102", "lane-1", "s1", 10, 60000,
           {FixtureLine(0, "300", "Сыр", 500, 30000), FixtureLine(1, "250", "Кефир", 1000, 30000)}, {Pay(2, 60000)}),
      sale(
          "F-103", "lane-2", "s1", 15, 90000,
          {FixtureLine(0, "100", "Молоко 3,2% 1 л", 1000, 30000), FixtureLine(1, "100", "Молоко 3,2% 1 л", 1000, 30000),
           FixtureLine(2, "100", "Молоко 3,2% 1 л", 1000, 30000)},
          {Pay(1, 40000), Pay(2, 50000)}),
      sale("F-104", "lane-2", "s1", 20, 30001, {FixtureLine(0, "200", "Хлеб", 1000, 30001)}, {Pay(3, 30001)}),
      sale("F-201", "lane-1", "s2", 60, 45000, {FixtureLine(0, "100", "Молоко", 1000, 45000)}, {Pay(2, 45000)}),
      sale("F-202", "lane-1", "s2", 70, 80000, {FixtureLine(0, "400", "Масло", 2000, 80000)}, {Pay(1, 80000)}),
      sale("F-301", "lane-2", "s3", 120, 25000, {FixtureLine(0, "500", "Чай", 1000, 25000)}, {Pay(2, 25000)}),
      sale("F-000", "lane-1", "", 130, 5000, {FixtureLine(0, "600", "Пакет", 1000, 5000)}, {Pay(1, 5000)}),
  };
}

// How each refund of the day ends; each is begun carrying its final state, which the ledger
// ignores, in this order (F-101's second refund is begun before its first).
inline std::vector<sales::Refund> FixtureRefunds() {
  auto refund = [](std::string request_id, std::string fiscal_id, int minute, std::string state, int64_t amount) {
    return sales::Refund{.request_id = std::move(request_id),
                         .fiscal_id = std::move(fiscal_id),
                         .lane_id = "lane-1",
                         .by = "mgr-1",
                         .by_name = "Ержан",
                         .state = std::move(state),
                         .started_at = Min(minute),
                         .finished_at = Min(minute + 1),
                         .amount = money::Amount(amount),
                         .lines = {0},
                         .reason = "брак"};
  };
  return {
      refund("F-101-refund-1", "F-101", 65, sales::kStateDone, 45000),  // during s2, counts in s1
      refund("F-101-refund-2", "F-101", 40, sales::kStateDone, 10000),
      refund("F-102-refund-1", "F-102", 12, sales::kStateFailed, 60000),
      refund("F-103-refund-1", "F-103", 16, sales::kStateNeedsHuman, 30000),
      refund("F-103-refund-2", "F-103", 17, sales::kStatePending, 30000),
      refund("F-201-refund-1", "F-201", 75, sales::kStateDone, 20000),
  };
}

// Records the day: every sale, then every refund begun and, unless it stays pending, finished.
inline void RecordFixture(DB& db) {
  for (const sales::Sale& s : FixtureSales()) ASSERT_TRUE(db.RecordSale(s));
  for (const sales::Refund& r : FixtureRefunds()) {
    ASSERT_TRUE(db.BeginRefund(r));
    if (r.state != sales::kStatePending) {
      ASSERT_TRUE(db.FinishRefund(r));
    }
  }
}

// Runs sql once per row of binds inside one transaction on a plain connection (fast filling).
template <typename Row, typename Bind>
void FillRaw(sqlite::Connection& conn, std::string_view sql, const std::vector<Row>& rows, Bind bind) {
  ASSERT_TRUE(conn.Exec("BEGIN"));
  for (const Row& row : rows) {
    auto stmt = conn.Cached(sql);
    ASSERT_TRUE(stmt) << stmt.error().Message();
    bind(*stmt, row);
    ASSERT_TRUE(stmt->Run());
  }
  ASSERT_TRUE(conn.Exec("COMMIT"));
}

}  // namespace store::testing
