/*
 * Follows attendant responses through the store: RecordResponse writes them, Responses turns a
 * period into figures, and UnsentResponses with MarkResponsesSent hands them over for reporting.
 * The tests run on a new database file each, with a clock that stands still. Where a test needs
 * the stored text, or many rows quickly, it goes to the file over a second connection. Most
 * records are placed in time with Min, which counts minutes from a fixed moment.
 */
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/store/sales_fixture.h"
#include "core/store/test_util.h"

namespace store {

// Makes a failed comparison print the figures as JSON. It stands outside the unnamed namespace
// because GoogleTest finds it through the namespace of ResponseStats.
void PrintTo(const ResponseStats& stats, std::ostream* os) { *os << base::MustEncodeJSON(ResponseStatsJSON(stats)); }

namespace {

using testing::FillRaw;
using testing::Min;
using testing::OpenDB;
using testing::Raw;
using testing::TempDir;
using testing::Value;

class ResponsesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenDB(path_, clock_.Func());
    ASSERT_NE(db_, nullptr);
  }

  // The defaults describe an age check approved by one member, so a test spells out only what it
  // is about. row_id stays unset, as in a record that did not come from the store.
  hub::Response Response(std::string request_id, int64_t waited, base::Time at, std::string staff_id = "att-1",
                         std::string staff_name = "Айгерим", std::string kind = "age_check") {
    return {.request_id = std::move(request_id),
            .lane_id = "lane-1",
            .kind = std::move(kind),
            .staff_id = std::move(staff_id),
            .staff_name = std::move(staff_name),
            .action = "approved",
            .waited = waited,
            .at = at};
  }

  TempDir dir_;
  std::string path_ = dir_.Path("store.db");
  // 12:30:00.25 at +5 hours is 07:30:00.25 UTC, the text expected at the end of the first test.
  base::SettableClock clock_{base::Time::FromCivil(2026, 12, 18, 12, 30, 0, 250000000, 5 * 3600)};
  std::unique_ptr<DB> db_;
};

TEST_F(ResponsesTest, RecordingKeepsTheFirstOfARequest) {
  ASSERT_TRUE(db_->RecordResponse(Response("t-1:age_check:3", 1000, Min(1))));
  ASSERT_TRUE(db_->RecordResponse(Response("t-1:age_check:3", 9000, Min(2), "att-2")));  // no error, no row
  ASSERT_TRUE(db_->RecordResponse(Response("", 200, Min(3), "att-1", "", "customer_call")));
  ASSERT_TRUE(db_->RecordResponse(Response("", 300, {}, "att-1", "", "customer_call")));  // now from the clock
  EXPECT_EQ(db_->RecordResponse(Response("t-2", 1, Min(4), "a", "b", "")).error().Message(),
            "store: a response needs a kind");

  auto unsent = db_->UnsentResponses(10);
  ASSERT_TRUE(unsent) << unsent.error().Message();
  // Three rows from five calls: the repeated request and the one without a kind leave nothing
  // behind.
  std::vector<hub::Response> want = {
      Response("t-1:age_check:3", 1000, Min(1)),
      Response("", 200, Min(3), "att-1", "", "customer_call"),
      Response("", 300, clock_.Now().UTC(), "att-1", "", "customer_call"),
  };
  ASSERT_EQ(unsent->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Row ids are only required to be positive and growing, not consecutive. They are then copied
    // into want so that the remaining fields can be compared as a whole.
    EXPECT_GT((*unsent)[i].row_id, i == 0 ? 0 : (*unsent)[i - 1].row_id) << "each with its row, in order";
    want[i].row_id = (*unsent)[i].row_id;
  }
  EXPECT_EQ(*unsent, want);
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Value(*raw, "SELECT at FROM responses ORDER BY id DESC LIMIT 1"), "2026-12-18T07:30:00.25Z");
}

TEST_F(ResponsesTest, Statistics) {
  struct Row {
    const char* staff_id;
    const char* name;
    const char* kind;
    int64_t waited;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    ResponseStats want;
  };
  // Builds n waits of step, 2 × step and so on, with no staff. tens(10, 4) gives 10 to 40: 0.5 × 3
  // = 1.5 picks index 1, which is 20, and 0.9 × 3 = 2.7 picks index 2, which is 30.
  auto tens = [](int64_t step, int n) {
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i) rows.push_back({"", "", "customer_call", step * i});
    return rows;
  };
  // In the last case the sorted waits are 50, 70, 100, 300, 5000: index 2 gives the median 100,
  // and 0.9 × 4 = 3.6 gives index 3, which is 300. A member with two waits gets the smaller one as
  // median. The 5000 has no staff id, so it raises the worst wait but is in nobody's list.
  const Case cases[] = {
      {"none", {}, {}},
      {"one",
       {{"att-1", "Айгерим", "age_check", 1200}},
       {.count = 1,
        .median_ms = 1200,
        .p90_ms = 1200,
        .worst_ms = 1200,
        .by_staff = {{.staff_id = "att-1", .name = "Айгерим", .count = 1, .median_ms = 1200}},
        .by_kind = {{"age_check", 1}}}},
      {"ten without staff",
       tens(100, 10),
       {.count = 10, .median_ms = 500, .p90_ms = 900, .worst_ms = 1000, .by_kind = {{"customer_call", 10}}}},
      {"four",
       tens(10, 4),
       {.count = 4, .median_ms = 20, .p90_ms = 30, .worst_ms = 40, .by_kind = {{"customer_call", 4}}}},
      {"per member, slowest first; a name comes later, and the first name stays",
       {{"att-1", "", "age_check", 300},
        {"att-2", "Болат", "customer_call", 50},
        {"att-1", "Айгерим", "age_check", 100},
        {"att-2", "Другой", "age_check", 70},
        {"", "", "customer_call", 5000}},
       {.count = 5,
        .median_ms = 100,
        .p90_ms = 300,
        .worst_ms = 5000,
        .by_staff = {{.staff_id = "att-1", .name = "Айгерим", .count = 2, .median_ms = 100},
                     {.staff_id = "att-2", .name = "Болат", .count = 2, .median_ms = 50}},
        .by_kind = {{"age_check", 3}, {"customer_call", 2}}}},
  };
  int day = 0;
  for (const Case& c : cases) {
    // Each case on a day of its own.
    const base::Time start = Min(24 * 60 * ++day);
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const Row& r = c.rows[i];
      // The empty request id keeps the rows from being dropped as repeats. One second between them
      // fixes their order, on which the choice of name depends.
      ASSERT_TRUE(db_->RecordResponse(
          Response("", r.waited, start.Add(base::seconds(static_cast<int64_t>(i))), r.staff_id, r.name, r.kind)));
    }
    auto got = db_->Responses(start, start.Add(base::hours(24)));
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(ResponsesTest, PeriodsGoByTheInstant) {
  // The four waits are 1, 2, 4 and 8, so the worst wait of a period tells which records were
  // counted.
  const base::Time seven = base::Time::FromCivil(2026, 12, 18, 19, 0, 0, 0, 0);
  ASSERT_TRUE(db_->RecordResponse(Response("at-start", 1, seven)));
  ASSERT_TRUE(db_->RecordResponse(Response("half", 2, seven.Add(base::milliseconds(500)))));
  ASSERT_TRUE(db_->RecordResponse(Response("at-end", 4, seven.Add(base::hours(1)))));
  ASSERT_TRUE(db_->RecordResponse(Response("before", 8, seven.Add(-base::milliseconds(500)))));
  struct Case {
    base::Time start, end;
    int64_t count, worst;
  };
  // As text, 19:00:00.5Z sorts before 19:00:00Z, because a full stop comes before Z. Comparing the
  // stamps alone would lose the half-second record from the first period and put it into the
  // third; the expected figures rule out both.
  const Case cases[] = {
      {seven, seven.Add(base::hours(1)), 2, 2},  // the start in, the end out, 19:00:00.5Z in
      {seven.Add(base::milliseconds(1)), seven.Add(base::hours(1)), 1, 2},
      {seven.Add(-base::hours(1)), seven, 1, 8},
      {seven.Add(base::hours(1)), seven.Add(base::hours(2)), 1, 4},
  };
  for (const Case& c : cases) {
    auto got = db_->Responses(c.start, c.end);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->count, c.count) << c.start.String();
    EXPECT_EQ(got->worst_ms, c.worst) << c.start.String();
  }
}

TEST_F(ResponsesTest, MarkingSentReleasesRowsWithoutARequestID) {
  // More calls answered without a basket than one report carries, then one age check.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(db_->RecordResponse(Response("", i, Min(i), "att-1", "", "customer_call")));
  }
  ASSERT_TRUE(db_->RecordResponse(Response("t-1:age_check:1", 7, Min(61))));
  // 61 rows are waiting and a round takes 50, so the second round carries the other 11. Had rows
  // without a request id stayed unsent, the first 50 would come back again and the list would
  // never empty.
  for (int round = 0; round < 2; ++round) {
    auto unsent = db_->UnsentResponses(50);
    ASSERT_TRUE(unsent) << unsent.error().Message();
    ASSERT_FALSE(unsent->empty());
    ASSERT_TRUE(db_->MarkResponsesSent(*unsent));
  }
  auto rest = db_->UnsentResponses(50);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty()) << "every row reported once";

  // A record that carries only its request id (as the shop server has it) is found by that.
  ASSERT_TRUE(db_->RecordResponse(Response("t-2:customer_call", 9, Min(70))));
  // Neither record has a row id. The first is found by its request id; the second has nothing to
  // be found by and must be skipped without an error. That makes 61 + 1 = 62 rows sent.
  ASSERT_TRUE(db_->MarkResponsesSent({Response("t-2:customer_call", 9, Min(70)), Response("", 0, Min(70))}));
  rest = db_->UnsentResponses(50);
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Value(*raw, "SELECT count(*) FROM responses WHERE sent = 1"), "62");
}

TEST_F(ResponsesTest, UnsentCountRange) {
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  std::vector<int> rows(201);
  for (int i = 0; i < 201; ++i) rows[i] = i;
  // Sets only the request id, kind and time; the rows still count as unsent, because the column is
  // left to its default.
  FillRaw(*raw, "INSERT INTO responses (request_id, kind, at) VALUES (?, 'customer_call', ?)", rows,
          [](sqlite::Statement& s, int i) { s.BindAll("r-" + std::to_string(i), Stamp(Min(i))); });
  struct Case {
    int n;
    size_t want;
  };
  // One row more than the largest allowed count, so that asking for 201 shows the fallback to 50
  // and not a cut to 200.
  for (const Case& c : {Case{1, 1}, Case{0, 50}, Case{-1, 50}, Case{200, 200}, Case{201, 50}}) {
    auto got = db_->UnsentResponses(c.n);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), c.want) << "n = " << c.n;
    EXPECT_EQ(got->front().request_id, "r-0") << "oldest first";
  }
}

}  // namespace
}  // namespace store
