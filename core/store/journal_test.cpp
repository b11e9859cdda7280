/*
 * Checks the journal against a database in a temporary directory, under a clock the tests can set.
 * Logs go in through Append, and the outcome is looked at from two sides: the stored columns, read
 * over a separate raw connection, and what Unfinished gives back. The raw connection also puts
 * rows into states that Append would not write, to see how the shrink check and the decoding take
 * them. Stamps and the order of unreadable rows follow the clock, so tests that depend on them
 * move it between writes.
 */
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/store/test_util.h"

namespace store {
namespace {

using testing::Log;
using testing::OpenDB;
using testing::Raw;
using testing::TempDir;
using testing::Value;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenDB(path_, clock_.Func());
    ASSERT_NE(db_, nullptr);
  }
  std::string Row(const std::string& id, const char* column) {
    auto raw = Raw(path_);
    auto stmt = raw->Prepare(std::string("SELECT ") + column + " FROM transaction_logs WHERE transaction_id = ?");
    EXPECT_TRUE(stmt);
    stmt->Bind(1, id);
    auto row = stmt->Step();
    return row && *row ? stmt->Text(0) : "<none>";
  }

  // Declared before path_, whose initialiser uses it, and before db_, so the database object is
  // destroyed ahead of the directory.
  TempDir dir_;
  std::string path_ = dir_.Path("store.db");
  // 03:15:16.5 at five hours east of UTC is 22:15:16.5 of the day before in UTC, so a stamp that
  // skipped the conversion would show a wrong date too.
  base::SettableClock clock_{base::Time::FromCivil(2026, 12, 17, 3, 15, 16, 500000000, 5 * 3600)};
  std::unique_ptr<DB> db_;
};

TEST_F(JournalTest, FirstAppendCreatesAnOpenRowStampedByTheClock) {
  ASSERT_TRUE(db_->Append("t-1", Log("t-1", 1)));
  EXPECT_EQ(Row("t-1", "terminal"), "0");
  EXPECT_EQ(Row("t-1", "updated_at"), "2026-12-16T22:15:16.5Z");
  EXPECT_EQ(Row("t-1", "events"), basket::EncodeLog(Log("t-1", 1)));

  base::SettableClock later(base::Time::FromCivil(2026, 12, 18, 0, 0, 0, 0, 0));
  db_->UseClock(later.Func());
  db_->UseClock({});  // an empty clock leaves the one given before
  ASSERT_TRUE(db_->Append("t-1", Log("t-1", 2)));
  EXPECT_EQ(Row("t-1", "updated_at"), "2026-12-18T00:00:00Z");
}

TEST_F(JournalTest, ALogNeverShrinks) {
  ASSERT_TRUE(db_->Append("t-1", Log("t-1", 3)));
  const std::string stored = Row("t-1", "events");
  const std::string stamped = Row("t-1", "updated_at");
  // Without this step a refused write that still touched the row would leave the same stamp and go
  // unnoticed.
  clock_.Advance(base::seconds(5));

  auto refused = db_->Append("t-1", Log("t-1", 2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "store: transaction t-1 shrank from 3 events to 2");
  EXPECT_TRUE(base::Is(refused.error(), ErrShrank()));
  EXPECT_EQ(Row("t-1", "events"), stored);
  EXPECT_EQ(Row("t-1", "updated_at"), stamped);

  // As many events as stored are written again.
  auto same_length = Log("t-1", 3);
  // Only a count below the stored one is refused, and 3 < 3 is false, so an event already stored
  // can still be changed.
  same_length[2].item->name = "rewritten";
  ASSERT_TRUE(db_->Append("t-1", same_length));
  EXPECT_EQ(Row("t-1", "events"), basket::EncodeLog(same_length));

  auto no_id = db_->Append("", Log("", 1));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().Message(), "store: a transaction log needs an id");
}

// Append keeps the last log it encoded and extends that text when the new log starts with it, so
// the steps are ordered to move in and out of that shortcut. Going from 1 to 3 to 4 events can
// extend the text; the renamed second event forces a full encoding. The refused log of 2 events is
// encoded before the count is checked, so it replaces the kept log all the same. After the empty
// log a full encoding is needed again, since extending "[]" would give "[,{...}]".
TEST_F(JournalTest, StoredTextIsTheLogsOwnWhateverCameBefore) {
  // Each step appends a log and the row must hold exactly its text: logs that grow, that
  // rewrite an earlier event, that belong to another transaction, or that are refused.
  auto rewritten = Log("t-1", 4);
  rewritten[1].item->name = "rewritten";
  auto rewritten_longer = rewritten;
  rewritten_longer.push_back(Log("t-1", 5)[4]);
  rewritten_longer[3].item->qty = money::Qty(2000);
  struct Step {
    std::string id;
    std::vector<basket::Event> events;
    bool ok;
  };
  const Step steps[] = {
      {"t-1", Log("t-1", 1), true},  {"t-1", Log("t-1", 3), true}, {"t-1", Log("t-1", 4), true},
      {"t-1", rewritten, true},      {"t-2", Log("t-2", 2), true}, {"t-1", rewritten_longer, true},
      {"t-1", Log("t-1", 2), false}, {"t-1", Log("t-1", 6), true}, {"t-3", {}, true},
      {"t-3", Log("t-3", 1), true},
  };
  std::map<std::string, std::vector<basket::Event>> stored;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(bool(db_->Append(s.id, s.events)), s.ok);
    // A refused step leaves the expectation at the last accepted log, which the row must still
    // hold.
    if (s.ok) stored[s.id] = s.events;
    // Every row written so far is compared after each step, so text carried over from one
    // transaction to another would show.
    for (const auto& [id, events] : stored) EXPECT_EQ(Row(id, "events"), basket::EncodeLog(events)) << id;
    // A rewrite of the same length leaves the count unknown, to be read from the text.
    EXPECT_EQ(Row(s.id, "coalesce(event_count, json_array_length(events))"), std::to_string(stored[s.id].size()));
  }
}

TEST_F(JournalTest, ALogChangedWithoutItsCountIsCountedFromItsText) {
  // As a build without the count column, or a repair by hand, would write the row.
  ASSERT_TRUE(db_->Append("t-1", Log("t-1", 2)));
  // Left alone by the raw update below, so it shows that an ordinary write does store its count.
  ASSERT_TRUE(db_->Append("t-2", Log("t-2", 2)));
  auto raw = Raw(path_);
  auto five = raw->Prepare("UPDATE transaction_logs SET events = ? WHERE transaction_id = 't-1'");
  ASSERT_TRUE(five);
  five->Bind(1, basket::EncodeLog(Log("t-1", 5)));
  ASSERT_TRUE(five->Run());
  ASSERT_TRUE(
      raw->Exec("INSERT INTO transaction_logs (transaction_id, events, updated_at) VALUES "
                "('t-old', '[{\"seq\":1},{\"seq\":2},{\"seq\":3}]', 't')"));
  // The count is null here, which makes the query in Append fall back to the length of the JSON
  // array.
  EXPECT_EQ(Row("t-1", "coalesce(event_count, 'unknown')"), "unknown");
  EXPECT_EQ(Row("t-2", "event_count"), "2") << "a write that sets the count keeps it";

  // Four events are more than the 2 first counted but fewer than the 5 now in the text, so a stale
  // count would have let this write through.
  auto refused = db_->Append("t-1", Log("t-1", 4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "store: transaction t-1 shrank from 5 events to 4");
  auto old = db_->Append("t-old", Log("t-old", 2));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().Message(), "store: transaction t-old shrank from 3 events to 2");
  // Six is not below five, so the write is accepted and the row gets a known count again.
  ASSERT_TRUE(db_->Append("t-1", Log("t-1", 6)));
  EXPECT_EQ(Row("t-1", "event_count"), "6");
}

TEST_F(JournalTest, EndingEventsMarkTheRowEnded) {
  struct Case {
    std::string id;
    std::vector<basket::Event> events;
    const char* want_terminal;
  };
  // The ending event is fourth of five here. The whole log is searched for one, so a later event
  // does not reopen the transaction.
  auto ended_then_more = Log("t-late", 4, basket::kTransactionCompleted);
  ended_then_more.push_back(Log("t-late", 5)[4]);
  const Case cases[] = {
      {"t-completed", Log("t-completed", 3, basket::kTransactionCompleted), "1"},
      {"t-suspended", Log("t-suspended", 3, basket::kTransactionSuspended), "1"},
      {"t-voided", Log("t-voided", 3, basket::kTransactionVoided), "1"},
      {"t-late", ended_then_more, "1"},
      {"t-printed", Log("t-printed", 3, basket::kReceiptPrinted), "0"},
      {"t-empty", {}, "0"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(db_->Append(c.id, c.events)) << c.id;
    EXPECT_EQ(Row(c.id, "terminal"), c.want_terminal) << c.id;
  }
  auto open = db_->Unfinished();
  ASSERT_TRUE(open);
  // The logs are keyed by id, so "t-empty" comes first although "t-printed" was written before it.
  std::vector<std::string> ids;
  for (const auto& [id, events] : open->logs) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"t-empty", "t-printed"}));
  EXPECT_TRUE(open->bad.empty());
}

TEST_F(JournalTest, UnfinishedLogsSurviveAReopenWhole) {
  auto empty = db_->Unfinished();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->logs.empty());

  ASSERT_TRUE(db_->Append("t-1", Log("t-1", 5)));
  ASSERT_TRUE(db_->Append("t-2", Log("t-2", 2)));
  ASSERT_TRUE(db_->Append("t-3", Log("t-3", 4, basket::kTransactionVoided)));
  // Closed before the file is opened again, so what follows is read from disk and not from the
  // first object.
  ASSERT_TRUE(db_->Close());
  db_ = OpenDB(path_);
  ASSERT_NE(db_, nullptr);

  auto open = db_->Unfinished();
  ASSERT_TRUE(open) << open.error().Message();
  EXPECT_EQ(open->logs,
            (std::map<std::string, std::vector<basket::Event>>{{"t-1", Log("t-1", 5)}, {"t-2", Log("t-2", 2)}}));
}

TEST_F(JournalTest, ABadRowIsReportedAndTheOthersReturned) {
  ASSERT_TRUE(db_->Append("t-good", Log("t-good", 3)));
  ASSERT_TRUE(db_->Append("t-text", Log("t-text", 1)));
  // A second between the writes gives the three rows to be spoiled different stamps, which fixes
  // the order in which they are reported.
  clock_.Advance(base::seconds(1));
  ASSERT_TRUE(db_->Append("t-object", Log("t-object", 1)));
  clock_.Advance(base::seconds(1));
  ASSERT_TRUE(db_->Append("t-seq", Log("t-seq", 1)));
  auto raw = Raw(path_);
  // Three different failures: text that is not JSON, JSON that is not an array, and an array whose
  // event has a field of the wrong type.
  ASSERT_TRUE(
      raw->Exec("UPDATE transaction_logs SET events = 'not json' WHERE transaction_id = 't-text';"
                "UPDATE transaction_logs SET events = '{\"seq\":1}' WHERE transaction_id = 't-object';"
                "UPDATE transaction_logs SET events = '[{\"seq\":\"one\"}]' WHERE transaction_id = 't-seq';"));

  auto open = db_->Unfinished();
  ASSERT_TRUE(open) << open.error().Message();
  ASSERT_EQ(open->logs.size(), 1u);
  EXPECT_EQ(open->logs.at("t-good"), Log("t-good", 3));
  ASSERT_EQ(open->bad.size(), 3u);
  const char* want_ids[] = {"t-text", "t-object", "t-seq"};  // oldest change first
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(open->bad[i].transaction_id, want_ids[i]);
    EXPECT_TRUE(open->bad[i].reason.Message().starts_with(std::string("store: decoding transaction ") + want_ids[i] +
                                                          ": json: "))
        << open->bad[i].reason.Message();
  }
  // A row that is not JSON cannot be counted, so a later write of it is refused, not lost silently.
  auto rewrite = db_->Append("t-text", Log("t-text", 2));
  ASSERT_FALSE(rewrite);
  // The prefix says "reading", not "saving": counting the stored events failed, and Append
  // returned before its insert.
  EXPECT_TRUE(rewrite.error().Message().starts_with("store: reading transaction t-text: "))
      << rewrite.error().Message();
}

}  // namespace
}  // namespace store
