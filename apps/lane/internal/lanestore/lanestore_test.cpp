/*
 * Runs the journal, response and audit adapters against a real database and audit file in a fresh
 * folder, so both the translation and what reaches storage are checked. Log builds event lists of
 * a chosen length, which the journal tests append and read back through Unfinished. Where the
 * adapter offers no way in or out, the tests go to the storage itself: a raw connection damages a
 * row, and the database lists the stored responses.
 */
#include "apps/lane/internal/lanestore/lanestore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/temp_dir.h"
#include "core/store/sqlite.h"

namespace lanestore {
namespace {

namespace fs = std::filesystem;

// A fresh folder of the test's own (base::TempDir), with this file's name for its paths.
class TempDir : public base::TempDir {
 public:
  TempDir() : base::TempDir("lanestore-test") {}
  std::string Path(std::string_view name) const { return File(std::string(name)); }
};

base::Time At(int s) { return base::Time::FromCivil(2026, 12, 18, 10, 0, s, 0, 5 * 3600); }

// A log of n events: a start, then articles; end (when not empty) is the last event's type.
std::vector<basket::Event> Log(const std::string& id, int n, std::string_view end = "") {
  std::vector<basket::Event> events;
  for (int i = 1; i <= n; ++i) {
    basket::Event e;
    // Numbering starts at 1, and At(i) gives each event its own second, so order and time agree.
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
      item.name = "Молоко 1 л";
      item.unit = "796";
      item.qty = money::Qty(1000);
      item.unit_price = money::Amount(45000);
      item.list_price = money::Amount(45000);
      e.item = item;
    }
    events.push_back(std::move(e));
  }
  // The last event is converted, not added: n = 2 with an end gives a start and that end. Its
  // payloads are cleared because they belong to the type it had before. With n = 0 there is
  // nothing to convert.
  if (!end.empty() && !events.empty()) {
    events.back().type = std::string(end);
    events.back().item.reset();
    events.back().started.reset();
  }
  return events;
}

class LaneStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::DB::Open(dir_.Path("data/store.db"));
    ASSERT_TRUE(db) << db.error().Message();
    db_ = std::move(*db);
  }

  // Declared before db_, so it is destroyed after it and the folder outlives the fixture's hold on
  // the database.
  TempDir dir_;
  std::shared_ptr<store::DB> db_;
};

TEST_F(LaneStoreTest, JournalKeepsWholeLogsAndLeavesEndedOnesOut) {
  auto journal = Journal::New(db_);
  ASSERT_TRUE(journal->Append("t-1", Log("t-1", 3)));
  // Append takes the whole log again, so the stored one grows from 3 events to 4 rather than to 7.
  ASSERT_TRUE(journal->Append("t-1", Log("t-1", 4)));
  // The second of its two events is the completed one, so t-2 must be absent below.
  ASSERT_TRUE(journal->Append("t-2", Log("t-2", 2, basket::kTransactionCompleted)));

  auto open = journal->Unfinished();
  ASSERT_TRUE(open) << open.error().Message();
  ASSERT_EQ(open->logs.size(), 1u);
  EXPECT_EQ(open->logs.at("t-1"), Log("t-1", 4));
  EXPECT_TRUE(open->unreadable.empty());
}

TEST_F(LaneStoreTest, AShorterLogIsRefusedWithBothSentinelsAndChangesNothing) {
  auto journal = Journal::New(db_);
  ASSERT_TRUE(journal->Append("t-1", Log("t-1", 4)));

  base::Status shrunk = journal->Append("t-1", Log("t-1", 2));
  ASSERT_FALSE(shrunk);
  EXPECT_TRUE(base::Is(shrunk.error(), lane::ErrJournalShrinks()));
  EXPECT_TRUE(base::Is(shrunk.error(), store::ErrShrank()));
  // The text is the database's alone; adding the second sentinel must not alter it.
  EXPECT_EQ(shrunk.error().Message(), "store: transaction t-1 shrank from 4 events to 2");
  auto open = journal->Unfinished();
  ASSERT_TRUE(open);
  // The refused list of 2 must leave no trace: the 4 events stored first are still there.
  EXPECT_EQ(open->logs.at("t-1"), Log("t-1", 4));

  // Other refusals pass through without the journal's sentinel.
  base::Status nameless = journal->Append("", Log("x", 1));
  ASSERT_FALSE(nameless);
  EXPECT_FALSE(base::Is(nameless.error(), lane::ErrJournalShrinks()));
}

TEST_F(LaneStoreTest, AnUndecodableRowIsReportedApartFromTheReadableOnes) {
  auto journal = Journal::New(db_);
  ASSERT_TRUE(journal->Append("t-good", Log("t-good", 2)));
  ASSERT_TRUE(journal->Append("t-bad", Log("t-bad", 2)));
  // A second connection writes to the table directly, since Append takes events and offers no way
  // to store broken text.
  auto raw = store::sqlite::Connection::Open(dir_.Path("data/store.db"));
  ASSERT_TRUE(raw) << raw.error().Message();
  // The JSON stops after a key, so decoding must fail while the row itself still exists.
  ASSERT_TRUE((*raw)->Exec("UPDATE transaction_logs SET events = '[{\"seq\":' WHERE transaction_id = 't-bad'"));

  auto open = journal->Unfinished();
  ASSERT_TRUE(open) << open.error().Message();
  ASSERT_EQ(open->logs.size(), 1u);
  EXPECT_TRUE(open->logs.contains("t-good"));
  ASSERT_EQ(open->unreadable.size(), 1u);
  EXPECT_EQ(open->unreadable[0].transaction_id, "t-bad");
  // Just the start is compared; the rest is the decoding error's own wording.
  EXPECT_TRUE(open->unreadable[0].reason.starts_with("store: decoding transaction t-bad: "))
      << open->unreadable[0].reason;
}

TEST_F(LaneStoreTest, ResponsesReachTheDatabase) {
  auto responses = Responses::New(db_);
  hub::Response response{.request_id = "t-1:customer_call",
                         .lane_id = "lane-1",
                         .kind = "customer_call",
                         .staff_id = "att-1",
                         .action = "answered",
                         .waited = 4200,
                         .at = At(5)};
  ASSERT_TRUE(responses->RecordResponse(response));
  EXPECT_FALSE(responses->RecordResponse(hub::Response{}));  // the database's refusal passes through

  auto unsent = db_->UnsentResponses(10);
  ASSERT_TRUE(unsent) << unsent.error().Message();
  ASSERT_EQ(unsent->size(), 1u);
  hub::Response stored = (*unsent)[0];
  EXPECT_TRUE(stored.at.Equal(response.at));  // kept as an instant; read back in UTC
  // Time zone and row number may differ after storage, so both are set back to the sent values and
  // one comparison covers the remaining fields.
  stored.at = response.at;
  stored.row_id = 0;
  EXPECT_EQ(stored, response);
}

TEST_F(LaneStoreTest, AuditEntriesAreWrittenInTheJournalsForm) {
  const std::string path = dir_.Path("data/audit.jsonl");
  {
    // The scope ends the sink and its log before the file is opened again, so the entries below
    // come from disk.
    auto log = audit::Log::Open(path);
    ASSERT_TRUE(log) << log.error().Message();
    auto sink = Audit::New(std::shared_ptr<audit::Log>(std::move(*log)));
    sink->Record(lane::AuditEntry{.at = At(1),
                                  .lane_id = "lane-1",
                                  .transaction_id = "t-1",
                                  .staff_id = "mgr-1",
                                  .staff_name = "Айгуль",
                                  .action = "refund",
                                  .line_id = 2,
                                  .item = "чек f-1-1 → r-2",
                                  .min_age = 21,
                                  .amount = money::Amount(1250),
                                  .reason = "брак"});
    sink->Record(lane::AuditEntry{.at = At(2), .lane_id = "lane-1", .action = "basket_voided"});
  }
  // Read back from the file by a fresh journal.
  auto reopened = audit::Log::Open(path);
  ASSERT_TRUE(reopened) << reopened.error().Message();
  // Both entries come back with 0, newest first: the voided basket is at index 0 and the refund at
  // 1.
  std::vector<audit::AuditEntry> entries = (*reopened)->Recent(0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], (audit::AuditEntry{.at = At(1),
                                           .lane_id = "lane-1",
                                           .transaction_id = "t-1",
                                           .staff_id = "mgr-1",
                                           .staff_name = "Айгуль",
                                           .action = "refund",
                                           .line_id = 2,
                                           .item = "чек f-1-1 → r-2",
                                           .min_age = 21,
                                           .amount = "12.50",
                                           .reason = "брак"}));
  EXPECT_EQ(entries[0].amount, "");
  EXPECT_EQ(entries[0].action, "basket_voided");
  // Only an exact zero is omitted; a small negative amount keeps its sign and two decimals.
  EXPECT_EQ(ToAudit(lane::AuditEntry{.amount = money::Amount(-5)}).amount, "-0.05");
}

}  // namespace
}  // namespace lanestore
