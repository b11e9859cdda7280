/*
 * Checks the shift totals, the shift list and the article ranking against a database file in a
 * temporary folder, and the JSON forms against literal text. A StatsTest case opens its own store,
 * fills it through RecordFixture, RecordSale or plain SQL, then compares what db_ answers with
 * figures worked out by hand. Where a row must hold text that the store would not write itself, a
 * second connection from Raw changes the same file while db_ stays open. Figures for shifts s1 to
 * s3 depend on the rows of RecordFixture, so changing that fixture means reworking them here.
 */
#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"
#include "core/store/db.h"
#include "core/store/records_json.h"
#include "core/store/sales_fixture.h"
#include "core/store/test_util.h"

namespace store {
namespace {

using testing::FillRaw;
using testing::FixtureLine;
using testing::Min;
using testing::OpenDB;
using testing::Raw;
using testing::RecordFixture;
using testing::TempDir;

using ByKind = std::map<int, money::Amount>;
money::Amount A(int64_t tiyn) { return money::Amount(tiyn); }

class StatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenDB(path_);
    // A fatal failure here makes gtest skip the test body, so the cases can use db_ without
    // checking it.
    ASSERT_NE(db_, nullptr);
  }

  // The order of these members matters: path_ is built from dir_, and on destruction db_ goes
  // before the folder object it lives in.
  TempDir dir_;
  std::string path_ = dir_.Path("store.db");
  std::unique_ptr<DB> db_;
};

// The lanes of s1 have to add up to the whole shift: 160000 + 120001 = 280001 in sales, and 100000
// + 40000 = 140000 for kind 1. A lane without sales in s2 and the shift s9 give zeros with the
// shift id filled in, not an error.
TEST_F(StatsTest, ShiftTotals) {
  RecordFixture(*db_);
  struct Case {
    std::string shift, lane;  // lane empty: every lane
    sales::Totals want;
  };
  const Case cases[] = {
      // F-101's refunds were made during s2 and count in s1; the failed, needs_human and
      // pending refunds of F-102 and F-103 count nowhere.
      {"s1",
       "",
       {.shift_id = "s1",
        .sales = 4,
        .sales_total = A(280001),
        .refunds = 2,
        .refunds_total = A(55000),
        .by_kind = {{1, A(140000)}, {2, A(110000)}, {3, A(30001)}}}},
      {"s1",
       "lane-1",
       {.shift_id = "s1",
        .sales = 2,
        .sales_total = A(160000),
        .refunds = 2,
        .refunds_total = A(55000),
        .by_kind = {{1, A(100000)}, {2, A(60000)}}}},
      {"s1",
       "lane-2",
       {.shift_id = "s1",
        .sales = 2,
        .sales_total = A(120001),
        .by_kind = {{1, A(40000)}, {2, A(50000)}, {3, A(30001)}}}},
      {"s2",
       "",
       {.shift_id = "s2",
        .sales = 2,
        .sales_total = A(125000),
        .refunds = 1,
        .refunds_total = A(20000),
        .by_kind = {{1, A(80000)}, {2, A(45000)}}}},
      {"s2", "lane-2", {.shift_id = "s2"}},
      {"s9", "", {.shift_id = "s9"}},
  };
  for (const Case& c : cases) {
    auto got = c.lane.empty() ? db_->ShiftTotals(c.shift) : db_->ShiftTotalsForLane(c.shift, c.lane);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.shift << " " << c.lane;
  }
}

// Shift s1 appears twice, once for each lane, and lane-2 comes first because its last sale is at
// minute 20 against minute 10. The average ignores refunds: for s2 it is 125000 / 2 = 62500, while
// the net total is 125000 - 20000 = 105000.
TEST_F(StatsTest, ShiftsPerShiftAndLane) {
  RecordFixture(*db_);
  auto got = db_->Shifts(90);
  ASSERT_TRUE(got) << got.error().Message();
  // Newest last sale first; the sale without a shift is in none.
  const std::vector<sales::ShiftSummary> want = {
      {.shift_id = "s3",
       .lane_id = "lane-2",
       .started_at = Min(120),
       .last_sale_at = Min(120),
       .sales = 1,
       .sales_total = A(25000),
       .net_total = A(25000),
       .average_check = A(25000),
       .by_kind = {{2, A(25000)}}},
      {.shift_id = "s2",
       .lane_id = "lane-1",
       .started_at = Min(60),
       .last_sale_at = Min(70),
       .sales = 2,
       .sales_total = A(125000),
       .refunds = 1,
       .refunds_total = A(20000),
       .net_total = A(105000),
       .average_check = A(62500),
       .by_kind = {{1, A(80000)}, {2, A(45000)}}},
      {.shift_id = "s1",
       .lane_id = "lane-2",
       .started_at = Min(15),
       .last_sale_at = Min(20),
       .sales = 2,
       .sales_total = A(120001),
       .net_total = A(120001),
       .average_check = A(60000),  // 120001 / 2, truncated
       .by_kind = {{1, A(40000)}, {2, A(50000)}, {3, A(30001)}}},
      {.shift_id = "s1",
       .lane_id = "lane-1",
       .started_at = Min(0),
       .last_sale_at = Min(10),
       .sales = 2,
       .sales_total = A(160000),
       .refunds = 2,
       .refunds_total = A(55000),
       .net_total = A(105000),
       .average_check = A(80000),
       .by_kind = {{1, A(100000)}, {2, A(60000)}}},
  };
  EXPECT_EQ(*got, want);
}

// The three sales add up to 334 + 333 + 333 = 1000, and 1000 / 3 is cut to 333. They carry no
// payments, which must read back as an empty by_kind and not as a decoding error.
TEST_F(StatsTest, AverageCheckTruncates) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(db_->RecordSale({.fiscal_id = "F-" + std::to_string(i),
                                 .shift_id = "s1",
                                 .issued_at = Min(i),
                                 .total = A(i == 0 ? 334 : 333)}));
  }
  auto got = db_->Shifts(1);
  ASSERT_TRUE(got && got->size() == 1u);
  EXPECT_EQ(got->front().average_check, A(333));
  EXPECT_TRUE(got->front().by_kind.empty());
}

// Moving the start by one second drops F-101, which takes one milk line of 45000 and one bread
// line of 55000 with it: 135000 becomes 90000 and 85001 becomes 30001. The count 0 stands for the
// default of 20, so all four articles come back. Milk has a shorter name in the period from minute
// 60, which shows that the name comes from receipts inside the period asked for.
TEST_F(StatsTest, TopArticles) {
  RecordFixture(*db_);
  struct Case {
    const char* name;
    base::Time start, end;
    int n;
    std::vector<store::ArticleSales> want;
  };
  const ArticleSales milk{
      .sku = "100", .name = "Молоко 3,2% 1 л", .count = 4, .qty = money::Qty(4000), .total = A(135000)};
  const ArticleSales bread{.sku = "200", .name = "Хлеб", .count = 2, .qty = money::Qty(2000), .total = A(85001)};
  const ArticleSales kefir{.sku = "250", .name = "Кефир", .count = 1, .qty = money::Qty(1000), .total = A(30000)};
  const ArticleSales cheese{.sku = "300", .name = "Сыр", .count = 1, .qty = money::Qty(500), .total = A(30000)};
  const Case cases[] = {
      // F-101 at the start is in, F-201 at the end is out; kefir and cheese tie, SKU order.
      {"first hour", Min(0), Min(60), 0, {milk, bread, kefir, cheese}},
      {"first hour, two", Min(0), Min(60), 2, {milk, bread}},
      {"after the start",
       Min(0).Add(base::seconds(1)),
       Min(60),
       10,
       {{.sku = "100", .name = "Молоко 3,2% 1 л", .count = 3, .qty = money::Qty(3000), .total = A(90000)},
        {.sku = "200", .name = "Хлеб", .count = 1, .qty = money::Qty(1000), .total = A(30001)},
        kefir,
        cheese}},
      {"the end included by the next period",
       Min(60),
       Min(61),
       10,
       {{.sku = "100", .name = "Молоко", .count = 1, .qty = money::Qty(1000), .total = A(45000)}}},
      {"nothing sold", Min(200), Min(300), 10, {}},
  };
  for (const Case& c : cases) {
    auto got = db_->TopArticles(c.start, c.end, c.n);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // A receipt whose lines are not JSON is left out, without an error.
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  // Without F-103 milk falls below bread's unchanged 85001, so asking for a single article now
  // gives bread.
  ASSERT_TRUE(raw->Exec("UPDATE sales SET lines = 'oops' WHERE fiscal_id = 'F-103'"));
  auto got = db_->TopArticles(Min(0), Min(60), 1);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<ArticleSales>{
                      {.sku = "200", .name = "Хлеб", .count = 2, .qty = money::Qty(2000), .total = A(85001)}}));
}

TEST_F(StatsTest, PeriodsGoByTheInstantNotTheText) {
  const base::Time seven = base::Time::FromCivil(2026, 12, 18, 19, 0, 0, 0, 0);
  // Each sale uses its id as SKU and name too, so the SKUs returned tell which sales fell into the
  // period. A failed ASSERT leaves only this lambda, not the test.
  auto sold = [&](const char* id, base::Time at) {
    ASSERT_TRUE(db_->RecordSale({.fiscal_id = id, .issued_at = at, .lines = {FixtureLine(0, id, id, 1000, 100)}}));
  };
  sold("early", seven.Add(-base::milliseconds(500)));  // 18:59:59.5Z
  sold("half", seven.Add(base::milliseconds(500)));    // 19:00:00.5Z, sorts before "19:00:00Z" as text
  sold("next", seven.Add(base::hours(1)).Add(base::milliseconds(500)));
  struct Case {
    base::Time start, end;
    std::vector<std::string> want;
  };
  // The third case puts both bounds exactly on a sale: "half" at the start is in, "next" at the
  // end is out. The fourth starts one millisecond later, which is enough to lose "half".
  const Case cases[] = {
      {seven, seven.Add(base::hours(1)), {"half"}},
      {seven.Add(-base::hours(1)), seven, {"early"}},
      {seven.Add(base::milliseconds(500)), seven.Add(base::hours(1)).Add(base::milliseconds(500)), {"half"}},
      {seven.Add(base::milliseconds(501)), seven.Add(base::hours(2)), {"next"}},
  };
  for (const Case& c : cases) {
    auto got = db_->TopArticles(c.start, c.end, 10);
    ASSERT_TRUE(got) << got.error().Message();
    std::vector<std::string> skus;
    for (const ArticleSales& a : *got) skus.push_back(a.sku);
    EXPECT_EQ(skus, c.want) << c.start.String() << " to " << c.end.String();
  }
}

// The data goes one past each upper limit, 366 shifts against 365 and 501 articles against 500, so
// a missing limit would show up in the sizes.
TEST_F(StatsTest, CountRanges) {
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  // 366 shifts of one sale each, and one receipt of 501 articles.
  std::vector<int> rows(366);
  for (int i = 0; i < 366; ++i) rows[i] = i;
  // The JSON text null must decode to an empty list here; if it did not, Shifts would fail on the
  // payments of these rows.
  FillRaw(*raw, "INSERT INTO sales (fiscal_id, shift_id, issued_at, lines, payments) VALUES (?, ?, ?, 'null', 'null')",
          rows, [](sqlite::Statement& s, int i) {
            s.BindAll("F-" + std::to_string(i), "s" + std::to_string(i), Stamp(Min(i)));
          });
  // This sale has no shift id, so it adds nothing to the 366 shifts. Its time, minute 1000, keeps
  // it apart from the others, which end at minute 365.
  sales::Sale big{.fiscal_id = "F-big", .issued_at = Min(1000)};
  for (int i = 0; i < 501; ++i)
    big.lines.push_back(FixtureLine(i, "sku-" + std::to_string(1000 + i), "x", 1000, 100 + i));
  ASSERT_TRUE(db_->RecordSale(big));

  struct Case {
    int n;
    size_t shifts, top;
  };
  // The two methods have different limits, so 366 falls back to 60 shifts but is taken as given
  // for articles. 501 gives 20 articles, not 500.
  for (const Case& c : {Case{1, 1, 1}, Case{0, 60, 20}, Case{-1, 60, 20}, Case{365, 365, 365}, Case{366, 60, 366},
                        Case{500, 60, 500}, Case{501, 60, 20}}) {
    auto shifts = db_->Shifts(c.n);
    ASSERT_TRUE(shifts) << shifts.error().Message();
    EXPECT_EQ(shifts->size(), c.shifts) << "Shifts(" << c.n << ")";
    auto top = db_->TopArticles(Min(1000), Min(1001), c.n);
    ASSERT_TRUE(top) << top.error().Message();
    // An ASSERT, because front() on an empty list would be undefined. The last figure given to
    // FixtureLine grows with the index, so the final article, sku-1500, has to lead.
    ASSERT_EQ(top->size(), c.top) << "TopArticles(" << c.n << ")";
    EXPECT_EQ(top->front().sku, "sku-1500");
  }
}

// F-202 belongs to s2, so its broken payments fail that shift and, through it, the whole list from
// Shifts. Both calls give the same message, since the decoding error does not depend on the wrap
// setting. ShiftTotals for s1 never reads that row and still succeeds.
TEST_F(StatsTest, UnreadablePaymentsFailTheTotals) {
  RecordFixture(*db_);
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  ASSERT_TRUE(raw->Exec("UPDATE sales SET payments = '{' WHERE fiscal_id = 'F-202'"));
  const std::string want = "store: decoding payments while adding up sales: json: incomplete JSON at offset 1";
  auto totals = db_->ShiftTotals("s2");
  ASSERT_FALSE(totals);
  EXPECT_EQ(totals.error().Message(), want);
  auto shifts = db_->Shifts(10);
  ASSERT_FALSE(shifts);
  EXPECT_EQ(shifts.error().Message(), want);
  EXPECT_TRUE(db_->ShiftTotals("s1")) << "other shifts still add up";
}

// The comparison is by exact text, so key order and missing keys count. Empty by_staff and by_kind
// leave no key behind, and by_kind is written in map order: age_check comes first although
// customer_call is listed first here.
TEST(StatsJSON, Forms) {
  EXPECT_EQ(base::MustEncodeJSON(ArticleSalesJSON(
                {.sku = "100", .name = "Молоко", .count = 4, .qty = money::Qty(4500), .total = money::Amount(135000)})),
            R"({"sku":"100","name":"Молоко","count":4,"qty":4500,"total":135000})");
  EXPECT_EQ(base::MustEncodeJSON(ResponseStatsJSON({})), R"({"count":0,"medianMs":0,"p90Ms":0,"worstMs":0})");
  EXPECT_EQ(base::MustEncodeJSON(
                ResponseStatsJSON({.count = 2,
                                   .median_ms = 100,
                                   .p90_ms = 100,
                                   .worst_ms = 300,
                                   .by_staff = {{.staff_id = "att-1", .name = "Айгерим", .count = 2, .median_ms = 100}},
                                   .by_kind = {{"customer_call", 1}, {"age_check", 1}}})),
            R"({"count":2,"medianMs":100,"p90Ms":100,"worstMs":300,)"
            R"("byStaff":[{"staffId":"att-1","name":"Айгерим","count":2,"medianMs":100}],)"
            R"("byKind":{"age_check":1,"customer_call":1}})");
}

// Both checks have already run when the loop starts, so a failure in the first does not hide the
// result of the second.
TEST(StatsJSON, RandomFiguresReadBackAsWritten) {
  for (auto check :
       {base::CheckJSONRoundTrip(kArticleSalesJSON, 100, 71), base::CheckJSONRoundTrip(kResponseStatsJSON, 100, 72)}) {
    EXPECT_TRUE(check) << check.error().Message();
  }
}

}  // namespace
}  // namespace store
