/*
 * Checks the outbox through the public calls of DB against a real database file: items go in with
 * Enqueue, come back through Pending, leave with Sent, and are summed up by Queued and
 * OldestQueued. The tests share a fixture that opens a new store with a clock moved by hand, so
 * stored times can be compared exactly. One test also writes to the file over a second connection,
 * to plant a value that Enqueue would not store.
 */
#include <gtest/gtest.h>

#include "core/store/db.h"
#include "core/store/test_util.h"

namespace store {
namespace {

using testing::OpenDB;
using testing::Raw;
using testing::TempDir;

// Leaves at unset, so that Enqueue stamps the item from the fixture's clock.
hub::OutboxItem Item(std::string kind, std::string ref, std::string payload, std::string note = "") {
  hub::OutboxItem item;
  item.kind = std::move(kind);
  item.ref = std::move(ref);
  item.payload = std::move(payload);
  item.note = std::move(note);
  return item;
}

class OutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = OpenDB(path_, clock_.Func());
    ASSERT_NE(db_, nullptr);
  }

  // The order of these members matters: path_ is built from dir_, and db_, declared last, is
  // destroyed first, before the clock it reads.
  TempDir dir_;
  std::string path_ = dir_.Path("store.db");
  // Five hours ahead of UTC and half a second past, so a lost conversion or fraction shows: this
  // is 22:15:16.5 UTC on the day before.
  base::SettableClock clock_{base::Time::FromCivil(2026, 12, 17, 3, 15, 16, 500000000, 5 * 3600)};
  std::unique_ptr<DB> db_;
};

TEST_F(OutboxTest, EmptyQueue) {
  EXPECT_EQ(*db_->Queued(), 0);
  EXPECT_TRUE(db_->OldestQueued()->IsZero());
  EXPECT_TRUE(db_->Pending(100)->empty());
}

TEST_F(OutboxTest, QueueingAgainRefreshesInPlace) {
  const base::Time first = clock_.Now();
  ASSERT_TRUE(db_->Enqueue(Item("sale", "F-1", R"({"v":1})", "timeout")));
  clock_.Advance(base::minutes(1));
  ASSERT_TRUE(db_->Enqueue(Item("sale", "F-2", "{}")));
  clock_.Advance(base::minutes(1));
  hub::OutboxItem again = Item("sale", "F-1", R"({"v":2})", "refused");
  again.id = 99;    // ignored
  again.tries = 7;  // ignored
  // Two minutes after the first queueing. The expected row below still carries the first time.
  again.at = clock_.Now();
  ASSERT_TRUE(db_->Enqueue(again));
  ASSERT_TRUE(db_->Enqueue(Item("refund", "F-1", "{}")));  // the key is the pair

  auto pending = db_->Pending(10);
  ASSERT_TRUE(pending) << pending.error().Message();
  ASSERT_EQ(pending->size(), 3u);
  // The refreshed row keeps id 1 and its first stamp, takes the new payload and note, and counts
  // one try.
  hub::OutboxItem want = Item("sale", "F-1", R"({"v":2})", "refused");
  want.id = 1;
  want.at = first.UTC();
  want.tries = 1;
  EXPECT_EQ((*pending)[0], want);
  EXPECT_EQ((*pending)[1].ref, "F-2");
  EXPECT_EQ((*pending)[1].tries, 0);
  EXPECT_EQ((*pending)[2].kind, "refund");
  EXPECT_EQ(*db_->Queued(), 3);
  EXPECT_EQ(*db_->OldestQueued(), first.UTC()) << "the first queueing's time, even after queueing again";

  // A time given by the caller is kept (to the store's UTC stamp).
  ASSERT_TRUE(db_->Enqueue([&] {
    auto item = Item("sale", "F-old", "{}");
    item.at = base::Time::FromCivil(2026, 1, 2, 3, 4, 5, 0, 5 * 3600);
    return item;
  }()));
  // 03:04:05 at +5 hours is 22:04:05 UTC on the previous day. F-old was queued last, so this also
  // shows that the oldest item is found by time and not by id.
  EXPECT_EQ(*db_->OldestQueued(), base::Time::FromCivil(2026, 1, 1, 22, 4, 5, 0, 0));
}

TEST_F(OutboxTest, RefusesAnItemWithoutKindOrReference) {
  for (const auto& item : {Item("", "F-1", "{}"), Item("sale", "", "{}")}) {
    auto refused = db_->Enqueue(item);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(), "store: an outbox item needs a kind and a reference");
  }
  EXPECT_EQ(*db_->Queued(), 0);
}

TEST_F(OutboxTest, PendingLimits) {
  // With 120 rows the default of 100 can be told apart from a limit of 500, which returns them
  // all.
  for (int i = 1; i <= 120; ++i) ASSERT_TRUE(db_->Enqueue(Item("sale", "F-" + std::to_string(i), "{}")));
  struct Case {
    int limit;
    size_t want;
  };
  for (const Case& c : {Case{0, 100}, Case{-1, 100}, Case{501, 100}, Case{500, 120}, Case{3, 3}, Case{1, 1}}) {
    auto pending = db_->Pending(c.limit);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->size(), c.want) << c.limit;
    for (size_t i = 0; i < pending->size(); ++i) EXPECT_EQ((*pending)[i].ref, "F-" + std::to_string(i + 1));
  }
}

TEST_F(OutboxTest, SentRemovesOnceAndUnreadableTimesReadAsZero) {
  ASSERT_TRUE(db_->Enqueue(Item("sale", "F-1", "{}")));
  ASSERT_TRUE(db_->Enqueue(Item("sale", "F-2", "{}")));
  // Relies on a new table numbering its rows from 1, so F-1 has id 1.
  ASSERT_TRUE(db_->Sent(1));
  ASSERT_TRUE(db_->Sent(1));
  ASSERT_TRUE(db_->Sent(12345));
  EXPECT_EQ(*db_->Queued(), 1);

  ASSERT_TRUE(Raw(path_)->Exec("UPDATE outbox SET at = 'yesterday'"));
  auto pending = db_->Pending(10);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  EXPECT_TRUE((*pending)[0].at.IsZero());
  auto oldest = db_->OldestQueued();
  ASSERT_TRUE(oldest);
  EXPECT_TRUE(oldest->IsZero());
}

}  // namespace
}  // namespace store
