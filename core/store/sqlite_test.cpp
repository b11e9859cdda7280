/*
 * Checks the SQLite layer against a real database file that each test gets afresh, with a plain
 * table a and a table b whose values must be unique. The tests cover binding, error codes, the
 * statement cache, rollback, snapshots and use after Close. Several of them rely on when a handle
 * ends, so the scopes and lambdas are part of what is tested.
 */
#include "core/store/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/store/test_util.h"

namespace store::sqlite {
namespace {

using store::testing::Raw;
using store::testing::TempDir;
using store::testing::Value;

class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = Raw(dir_.Path("t.db"));
    ASSERT_NE(conn_, nullptr);
    ASSERT_TRUE(conn_->Exec("CREATE TABLE a (v TEXT NOT NULL); CREATE TABLE b (v TEXT NOT NULL UNIQUE);"));
  }
  // Any name other than "a" counts b, which keeps both SQL texts constant.
  int64_t Rows(std::string_view table) {
    return std::stoll(Value(*conn_, table == "a" ? "SELECT count(*) FROM a" : "SELECT count(*) FROM b"));
  }

  // Declared before conn_ so that it is destroyed after it: the connection closes while the
  // directory object still exists.
  TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(SQLiteTest, BoundTextStaysData) {
  const std::string hostile = "x'); DROP TABLE a; --";
  // The third value needs its explicit length; built from the literal alone it would end at the
  // zero byte and be just "a".
  for (const std::string& value : {hostile, std::string(), std::string("a\0b", 3)}) {
    auto insert = conn_->Prepare("INSERT INTO a (v) VALUES (?)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->Bind(1, value).Run()) << value;
    // last_insert_rowid() belongs to the connection, so the read has to use the one that made the
    // insert.
    auto read = conn_->Prepare("SELECT v FROM a WHERE rowid = last_insert_rowid()");
    ASSERT_TRUE(read);
    ASSERT_TRUE(*read->Step());
    EXPECT_FALSE(read->IsNull(0)) << "an empty text binds as '', never as NULL";
    EXPECT_EQ(read->Text(0), value);
  }
  EXPECT_EQ(Rows("a"), 3);
}

TEST_F(SQLiteTest, ErrorsCarrySQLiteCodeAndStick) {
  ASSERT_TRUE(conn_->Prepare("INSERT INTO b (v) VALUES ('same')")->Run());
  auto again = conn_->Prepare("INSERT INTO b (v) VALUES (?)");
  ASSERT_TRUE(again);
  auto failed = again->Bind(1, "same").Run();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(IsCode(failed.error(), SQLITE_CONSTRAINT));
  // 2067 is the extended code, 8 * 256 + 19, while IsCode above compares the primary 19.
  EXPECT_EQ(failed.error().Message(), "UNIQUE constraint failed: b.v (2067)");
  // A bind out of range sticks and is reported by the step, which then does nothing.
  auto bad = conn_->Prepare("INSERT INTO a (v) VALUES (?)");
  ASSERT_TRUE(bad);
  // The statement has one parameter, so Bind(2) fails with SQLITE_RANGE. The valid Bind(1) after
  // it is skipped, and Run returns the stored error without stepping, so the table stays empty.
  auto out_of_range = bad->Bind(2, "x").Bind(1, "y").Run();
  ASSERT_FALSE(out_of_range);
  EXPECT_TRUE(IsCode(out_of_range.error(), SQLITE_RANGE));
  EXPECT_EQ(Rows("a"), 0);

  auto syntax = conn_->Prepare("SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().Message(), "near \"SELEC\": syntax error (1)");
}

TEST_F(SQLiteTest, CachedStatementComesBackReset) {
  // The three rounds share one prepared statement. Each handle ends with its round and resets it;
  // without that, the bind of the second round would be refused as misuse.
  for (int i = 0; i < 3; ++i) {
    auto stmt = conn_->Cached("INSERT INTO a (v) VALUES (?)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->Bind(1, std::to_string(i)).Run());
  }
  auto stmt = conn_->Cached("SELECT v FROM a ORDER BY rowid");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->Step());
  EXPECT_EQ(stmt->Text(0), "0");
  // The assignment releases the half-read SELECT that stmt held, which goes back to the cache
  // reset.
  stmt = std::move(*conn_->Cached("SELECT count(*) FROM a"));
  ASSERT_TRUE(*stmt->Step());
  EXPECT_EQ(stmt->Int(0), 3);
  // A half-read cached query left behind does not hold a read transaction open.
  auto again = conn_->Cached("SELECT v FROM a ORDER BY rowid");
  // The same text as the first query, so the same prepared statement. It must begin at row "0"
  // again; had it kept its place, the next row would be "1".
  ASSERT_TRUE(again);
  ASSERT_TRUE(*again->Step());
  EXPECT_EQ(again->Text(0), "0");
}

TEST_F(SQLiteTest, TransactionRollsBackWholeOnInjectedFault) {
  // RAISE(ABORT) undoes the failing INSERT but leaves the transaction open, so the earlier rows
  // disappear only if the Transaction handle rolls back.
  ASSERT_TRUE(conn_->Exec(
      "CREATE TRIGGER fault BEFORE INSERT ON b WHEN NEW.v = 'fault' BEGIN SELECT RAISE(ABORT, 'injected'); END;"));
  // Written before the transactions begin, this row must survive each case, which is why a is
  // expected to hold exactly one row below.
  ASSERT_TRUE(conn_->Prepare("INSERT INTO a (v) VALUES ('kept')")->Run());

  struct Case {
    std::string name;
    std::vector<std::string> b_values;
    bool commit;
  };
  const Case cases[] = {
      {"fault on the last statement", {"one", "two", "fault"}, true},
      {"fault in the middle", {"one", "fault", "three"}, true},
      {"no commit at all", {"one", "two"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The work sits in a lambda so that tx is destroyed on return, and the rollback is over before
    // the checks below look at the tables.
    auto run = [&]() -> base::Status {
      auto tx = Transaction::Begin(*conn_);
      if (!tx) return base::Fail(tx.error());
      if (auto s = conn_->Prepare("INSERT INTO a (v) VALUES ('inside')")->Run(); !s) return s;
      for (const std::string& v : c.b_values) {
        auto stmt = conn_->Cached("INSERT INTO b (v) VALUES (?)");
        if (!stmt) return base::Fail(stmt.error());
        if (auto s = stmt->Bind(1, v).Run(); !s) return s;
      }
      if (!c.commit) return base::Ok();
      return tx->Commit();
    };
    auto status = run();
    // Success is expected only in the case without a commit: its inserts go through and are then
    // rolled back. Both cases that would commit meet the fault first.
    EXPECT_EQ(status.has_value(), !c.commit && c.b_values.back() != "fault");
    if (!status) {
      // 1811 is SQLITE_CONSTRAINT_TRIGGER, 7 * 256 + 19.
      EXPECT_EQ(status.error().Message(), "injected (1811)");
    }
    EXPECT_EQ(Rows("a"), 1);
    EXPECT_EQ(Rows("b"), 0);
    EXPECT_EQ(sqlite3_get_autocommit(conn_->Handle()), 1) << "the connection is left outside any transaction";
  }

  auto tx = Transaction::Begin(*conn_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(conn_->Prepare("INSERT INTO b (v) VALUES ('committed')")->Run());
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(Rows("b"), 1);
}

// A snapshot on a second connection keeps reading the file as of its first read while the first
// connection writes and commits, keeping that writer waiting for nothing; the next read after
// it ends sees the commit.
TEST_F(SQLiteTest, SnapshotReadsOneMomentWhileAnotherConnectionWrites) {
  ASSERT_TRUE(conn_->Exec("INSERT INTO a (v) VALUES ('before')"));
  auto reader = Connection::Open(dir_.Path("t.db"));
  ASSERT_TRUE(reader);
  auto count = [&] { return std::stoll(Value(**reader, "SELECT count(*) FROM a")); };
  {
    auto snapshot = Snapshot::Begin(**reader);
    ASSERT_TRUE(snapshot);
    // This read fixes the moment the snapshot shows. BEGIN DEFERRED reads nothing yet, so without
    // it the first count would come after a commit and see 2 rows.
    EXPECT_EQ(count(), 1);
    // Each round commits one row, taking a from 1 to 3 as the writer sees it, while the reader
    // still counts 1.
    for (int i = 0; i < 2; ++i) {
      auto tx = Transaction::Begin(*conn_);
      ASSERT_TRUE(tx) << "a writer waited for the snapshot: " << tx.error().Message();
      ASSERT_TRUE(conn_->Exec("INSERT INTO a (v) VALUES ('during')"));
      ASSERT_TRUE(tx->Commit());
      EXPECT_EQ(count(), 1);
    }
    EXPECT_EQ(Rows("a"), 3);
  }
  EXPECT_EQ(count(), 3);
}

TEST_F(SQLiteTest, ClosedConnectionRefuses) {
  ASSERT_TRUE(conn_->Close());
  // The second Close finds no handle and reports success.
  ASSERT_TRUE(conn_->Close());
  auto stmt = conn_->Prepare("SELECT 1");
  ASSERT_FALSE(stmt);
  // 21 is SQLITE_MISUSE, which LastError gives without asking SQLite, as there is no handle left
  // to ask.
  EXPECT_EQ(stmt.error().Message(), "the database is closed (21)");
  EXPECT_FALSE(conn_->Exec("SELECT 1"));
}

}  // namespace
}  // namespace store::sqlite
