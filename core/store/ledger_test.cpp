/*
 * Checks the ledger of sales and refunds on real database files in temporary directories. A shared
 * set of contract cases runs first, each on its own new database; the remaining tests cover what
 * is particular to this store: the stored text forms, the range of the count, unreadable rows, and
 * the order of stamps within one second. Most of these write through the ledger's methods and use
 * a raw connection to look at the stored values or to put in ones the methods would not write. The
 * last test closes the database and checks that each error names its operation.
 */
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/store/sales_fixture.h"
#include "core/store/test_util.h"
#include "core/testsupport/ledger_contract.h"

namespace store {
namespace {

using testing::FixtureRefunds;
using testing::FixtureSales;
using testing::Min;
using testing::OpenDB;
using testing::Raw;
using testing::RecordFixture;
using testing::TempDir;
using testing::Value;

class DBLedgerContract : public ::testing::TestWithParam<testsupport::LedgerCase> {};

// The directory and database are local to the test, so no case sees rows left by another.
TEST_P(DBLedgerContract, Holds) {
  TempDir dir;
  auto db = OpenDB(dir.Path("store.db"));
  ASSERT_NE(db, nullptr);
  GetParam().run(*db);
}

INSTANTIATE_TEST_SUITE_P(Contract, DBLedgerContract, ::testing::ValuesIn(testsupport::LedgerContract()),
                         testsupport::LedgerCaseName);

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenDB(path_);
    ASSERT_NE(db_, nullptr);
  }

  // A failed read is recorded as a test failure and gives an empty list. The error is only
  // evaluated when the expectation fails, so asking for it after a good read does no harm.
  std::vector<std::string> Recent(int n) {
    std::vector<std::string> ids;
    auto recent = db_->RecentSales(n);
    EXPECT_TRUE(recent) << recent.error().Message();
    if (recent) {
      for (const sales::Sale& s : *recent) ids.push_back(s.fiscal_id);
    }
    return ids;
  }

  // The order matters: path_ is built from dir_, and db_ is destroyed before the directory it
  // lives in.
  TempDir dir_;
  std::string path_ = dir_.Path("store.db");
  std::unique_ptr<DB> db_;
};

TEST_F(LedgerTest, FixtureReadsBackNewestFirstWithRefundsInStartOrder) {
  RecordFixture(*db_);
  struct Case {
    int n;
    std::vector<std::string> want;
  };
  // F-000 has the lowest id but comes first, so this order can only come from the issue times.
  const std::vector<std::string> all = {"F-000", "F-301", "F-202", "F-201", "F-104", "F-103", "F-102", "F-101"};
  const Case cases[] = {
      {1, {"F-000"}}, {3, {"F-000", "F-301", "F-202"}}, {8, all}, {0, all},  // the default of 50
  };
  for (const Case& c : cases) EXPECT_EQ(Recent(c.n), c.want) << "n = " << c.n;

  auto recent = db_->RecentSales(8);
  ASSERT_TRUE(recent);
  // Lists each sale's refunds in the order returned. F-101 has refund-2 ahead of refund-1, which
  // tells start order from id order.
  std::map<std::string, std::vector<std::string>> refunds;
  for (const sales::Sale& s : *recent) {
    for (const sales::Refund& r : s.refunds) refunds[s.fiscal_id].push_back(r.request_id + " " + r.state);
  }
  EXPECT_EQ(refunds, (std::map<std::string, std::vector<std::string>>{
                         {"F-101", {"F-101-refund-2 done", "F-101-refund-1 done"}},
                         {"F-102", {"F-102-refund-1 failed"}},
                         {"F-103", {"F-103-refund-1 needs_human", "F-103-refund-2 pending"}},
                         {"F-201", {"F-201-refund-1 done"}},
                     }));
  // Every sale as recorded, with what it had on the way in.
  std::map<std::string, sales::Sale> recorded;
  for (const sales::Sale& s : FixtureSales()) recorded[s.fiscal_id] = s;
  // Taken by copy so that the refunds can be cleared: they are attached on reading and are not
  // part of what RecordSale was given.
  for (sales::Sale s : *recent) {
    s.refunds.clear();
    EXPECT_EQ(s, recorded[s.fiscal_id]);
  }

  auto open = db_->UnfinishedRefunds();
  ASSERT_TRUE(open) << open.error().Message();
  ASSERT_EQ(open->size(), 1u);
  // The only pending refund of the fixture. The one marked needs_human has to stay out of the
  // result.
  sales::Refund want = FixtureRefunds()[4];
  want.finished_at = {};  // never finished
  EXPECT_EQ(open->front(), want);
}

TEST_F(LedgerTest, RecentSalesCountRange) {
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  // One row more than the largest count accepted, so that a limit of 500 can be told from no limit
  // at all.
  std::vector<int> rows(501);
  for (int i = 0; i < 501; ++i) rows[i] = i;
  // The lists are given as 'null' because a sale whose lists do not decode would fail the read.
  // Row i is stamped i minutes on, which makes F-500 the newest.
  testing::FillRaw(*raw, "INSERT INTO sales (fiscal_id, issued_at, lines, payments) VALUES (?, ?, 'null', 'null')",
                   rows, [](sqlite::Statement& s, int i) { s.BindAll("F-" + std::to_string(i), Stamp(Min(i))); });
  struct Case {
    int n;
    size_t want;
  };
  // Both ends of the range and the values just outside it. 501 falls back to 50 and is not cut to
  // 500.
  for (const Case& c : {Case{1, 1}, Case{0, 50}, Case{-3, 50}, Case{500, 500}, Case{501, 50}}) {
    auto got = Recent(c.n);
    ASSERT_EQ(got.size(), c.want) << "n = " << c.n;
    EXPECT_EQ(got.front(), "F-500");
  }
}

TEST_F(LedgerTest, Refusals) {
  sales::Sale nameless = FixtureSales()[0];
  nameless.fiscal_id = "";
  EXPECT_EQ(db_->RecordSale(nameless).error().Message(), "store: a sale needs a fiscal id");
  EXPECT_TRUE(Recent(10).empty()) << "nothing was written";

  // One of the two ids is missing in each pair, and either gap is enough for the refusal.
  for (auto [request_id, fiscal_id] : {std::pair{"", "F-1"}, {"F-1-refund-1", ""}}) {
    EXPECT_EQ(db_->BeginRefund({.request_id = request_id, .fiscal_id = fiscal_id}).error().Message(),
              "store: a refund needs a request id and a sale");
  }
  EXPECT_EQ(db_->FinishRefund({.request_id = "F-9-refund-1", .state = "done"}).error().Message(),
            "store: no refund F-9-refund-1 to close");

  sales::Refund first = FixtureRefunds()[0];
  ASSERT_TRUE(db_->BeginRefund(first));
  sales::Refund second = first;
  // A different amount, so that a second insert which overwrote the first row would be seen below.
  second.amount = money::Amount(1);
  auto twice = db_->BeginRefund(second);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(),
            "store: opening refund F-101-refund-1: UNIQUE constraint failed: refunds.request_id (1555)");
  auto open = db_->UnfinishedRefunds();
  ASSERT_TRUE(open && open->size() == 1u);
  EXPECT_EQ(open->front().amount, first.amount) << "the first row is untouched";
}

TEST_F(LedgerTest, StoredForms) {
  sales::Sale sale = FixtureSales()[0];
  // 16:15:20 at five hours east of UTC, which has to be stored as 11:15:20Z.
  sale.issued_at = base::Time::FromCivil(2026, 9, 8, 16, 15, 20, 0, 5 * 3600);
  sale.lines.clear();
  ASSERT_TRUE(db_->RecordSale(sale));
  sales::Refund refund = FixtureRefunds()[0];
  ASSERT_TRUE(db_->BeginRefund(refund));
  // Closing with the zero time must store empty text and not a formatted zero date.
  refund.finished_at = {};
  ASSERT_TRUE(db_->FinishRefund(refund));

  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Value(*raw, "SELECT issued_at FROM sales"), "2026-09-08T11:15:20Z");
  EXPECT_EQ(Value(*raw, "SELECT lines FROM sales"), "null");
  EXPECT_EQ(Value(*raw, "SELECT finished_at FROM refunds"), "");
  EXPECT_EQ(Value(*raw, "SELECT lines FROM refunds"), "[0]");

  auto got = db_->Sale("F-101");
  ASSERT_TRUE(got && got->has_value());
  // The stamp is stored in UTC, so the time read back is compared with the UTC form of the one
  // recorded.
  EXPECT_EQ((*got)->issued_at, sale.issued_at.UTC());
  EXPECT_TRUE((*got)->lines.empty());
  ASSERT_EQ((*got)->refunds.size(), 1u);
  EXPECT_TRUE((*got)->refunds[0].finished_at.IsZero());
}

TEST_F(LedgerTest, UnreadableStoredTexts) {
  RecordFixture(*db_);
  auto raw = Raw(path_);
  ASSERT_NE(raw, nullptr);
  // A refund's lines that are not JSON read back absent; the refund is still listed.
  ASSERT_TRUE(raw->Exec("UPDATE refunds SET lines = 'oops' WHERE request_id = 'F-103-refund-2'"));
  auto open = db_->UnfinishedRefunds();
  ASSERT_TRUE(open) << open.error().Message();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_TRUE(open->front().lines.empty());

  // A sale's that are not JSON fail every read of it, never giving part of a list.
  struct Case {
    const char* spoil;
    const char* want;
  };
  const Case cases[] = {
      {"UPDATE sales SET lines = 'oops' WHERE fiscal_id = 'F-202'",
       "store: the lines of F-202 are unreadable: json: syntax error at offset 0"},
      {"UPDATE sales SET payments = 'oops' WHERE fiscal_id = 'F-202'",
       "store: the payments of F-202 are unreadable: json: syntax error at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoil);
    ASSERT_TRUE(raw->Exec(c.spoil));
    auto one = db_->Sale("F-202");
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().Message(), c.want);
    // Ten is more than the eight sales of the fixture, so the spoiled one is certain to be among
    // those read.
    auto recent = db_->RecentSales(10);
    ASSERT_FALSE(recent);
    EXPECT_EQ(recent.error().Message(), c.want);
    EXPECT_TRUE(db_->Sale("F-201").has_value()) << "other sales still read";
    // Both lists are made readable again before the next case. Lines are decoded before payments,
    // so spoiled lines left over from the first case would hide the error the second one expects.
    ASSERT_TRUE(raw->Exec("UPDATE sales SET lines = 'null', payments = 'null' WHERE fiscal_id = 'F-202'"));
  }
  // An unparsable stamp reads as the zero time.
  ASSERT_TRUE(raw->Exec("UPDATE sales SET issued_at = 'yesterday' WHERE fiscal_id = 'F-202'"));
  auto odd = db_->Sale("F-202");
  ASSERT_TRUE(odd && odd->has_value());
  EXPECT_TRUE((*odd)->issued_at.IsZero());
}

TEST_F(LedgerTest, FractionsOfOneSecondOrderByInstant) {
  // As text "...00.5Z" sorts before "...00Z"; the ledger orders by the instants.
  const base::Time whole = base::Time::FromCivil(2026, 12, 18, 19, 0, 0, 0, 0);
  const base::Time half = whole.Add(base::milliseconds(500));
  // The query's descending text order puts F-whole first here, so F-half can only lead through the
  // sort by instant.
  ASSERT_TRUE(db_->RecordSale({.fiscal_id = "F-half", .issued_at = half}));
  ASSERT_TRUE(db_->RecordSale({.fiscal_id = "F-whole", .issued_at = whole}));
  EXPECT_EQ(Recent(10), (std::vector<std::string>{"F-half", "F-whole"}));

  // Opened with the later start first, so neither the order of insertion nor that of the text
  // gives the expected result.
  ASSERT_TRUE(db_->BeginRefund({.request_id = "r-half", .fiscal_id = "F-half", .started_at = half}));
  ASSERT_TRUE(db_->BeginRefund({.request_id = "r-whole", .fiscal_id = "F-half", .started_at = whole}));
  auto sale = db_->Sale("F-half");
  ASSERT_TRUE(sale && sale->has_value());
  ASSERT_EQ((*sale)->refunds.size(), 2u);
  EXPECT_EQ((*sale)->refunds[0].request_id, "r-whole");
  // The same order is checked through the other refunds query, which picks by state and not by
  // sale.
  auto open = db_->UnfinishedRefunds();
  ASSERT_TRUE(open && open->size() == 2u);
  EXPECT_EQ((*open)[0].request_id, "r-whole");
}

TEST_F(LedgerTest, ClosedDatabaseErrorsNameTheOperation) {
  ASSERT_TRUE(db_->Close());
  struct Case {
    const char* op;
    base::Status got;
    const char* prefix;
  };
  // Turns results of different value types into a plain status, so that all the operations fit one
  // table.
  auto status = [](auto result) -> base::Status {
    if (result) return base::Ok();
    return base::Fail(result.error());
  };
  // The calls run while the table is being built, so all of them have been made before the first
  // check. FinishRefund must report the failed statement here, not a missing refund.
  const Case cases[] = {
      {"RecordSale", db_->RecordSale({.fiscal_id = "F-1"}), "store: recording sale F-1: "},
      {"RecentSales", status(db_->RecentSales(5)), "store: reading recent sales: "},
      {"BeginRefund", db_->BeginRefund({.request_id = "r", .fiscal_id = "F-1"}), "store: opening refund r: "},
      {"FinishRefund", db_->FinishRefund({.request_id = "r"}), "store: closing refund r: "},
      {"UnfinishedRefunds", status(db_->UnfinishedRefunds()), "store: reading unfinished refunds: "},
      {"ShiftTotals", status(db_->ShiftTotals("s1")), "store: adding up sales: "},
      {"Shifts", status(db_->Shifts(5)), "store: reading shifts: "},
      {"TopArticles", status(db_->TopArticles(Min(0), Min(60), 5)), "store: reading what sold: "},
      {"RecordResponse", db_->RecordResponse({.kind = "customer_call"}), "store: recording a response: "},
      {"Responses", status(db_->Responses(Min(0), Min(60))), "store: reading responses: "},
      {"UnsentResponses", status(db_->UnsentResponses(5)), "store: reading unsent responses: "},
      {"MarkResponsesSent", db_->MarkResponsesSent({{.row_id = 1}}), "store: marking a response sent: "},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.got) << c.op;
    // Only the prefix is compared, since the rest of the message comes from the layer below.
    EXPECT_TRUE(c.got.error().Message().starts_with(c.prefix)) << c.op << ": " << c.got.error().Message();
  }
}

}  // namespace
}  // namespace store
