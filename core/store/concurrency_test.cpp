// Journal writes, outbox traffic, feed imports and reads from several threads share the one
// connection.
#include <gtest/gtest.h>

#include <thread>

#include "core/store/db.h"
#include "core/store/test_util.h"

namespace store {
namespace {

TEST(ConcurrencyTest, CallsFromManyThreadsAreSerialised) {
  testing::TempDir dir;
  auto db = testing::OpenDB(dir.Path("store.db"));
  ASSERT_NE(db, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string id = "t-" + std::to_string(t);
      for (int n = 1; n <= kRounds; ++n) {
        EXPECT_TRUE(db->Append(id, testing::Log(id, n)));
        hub::OutboxItem item;
        item.kind = "sale";
        item.ref = "F-" + std::to_string(n);
        item.payload = id;
        EXPECT_TRUE(db->Enqueue(item));
        EXPECT_TRUE(db->Pending(5));
        EXPECT_TRUE(db->Unfinished());
        if (n % 5 == 0) db->UseClock(base::SystemClock());
        if (n % 3 == 0) {
          EXPECT_TRUE(db->SetMapping("group-" + std::to_string(t * kRounds + n), {}, "test"));
        }
      }
    });
  }
  // Imports check their rows outside the mutex while the mappings they are checked against
  // change; each import writes every row, and the last one leaves them without review.
  threads.emplace_back([&] {
    Feed feed{"partial", "test", {}};
    for (int i = 0; i < 40; ++i) {
      Item item;
      item.sku = "sku-" + std::to_string(i);
      item.name = "Молоко";
      item.group = "Бакалея";
      item.price = "450";
      feed.items.push_back(item);
    }
    for (int n = 1; n <= kRounds; ++n) {
      if (n == kRounds) {
        EXPECT_TRUE(db->SetMapping("Бакалея", {}, "test"));
      }
      auto applied = db->Apply(feed);
      ASSERT_TRUE(applied) << applied.error().Message();
      EXPECT_EQ(applied->created + applied->updated, 40);
      EXPECT_TRUE(db->Preview(feed));
    }
  });
  for (auto& thread : threads) thread.join();
  auto articles = db->Products();
  ASSERT_TRUE(articles);
  ASSERT_EQ(articles->size(), 40u);
  for (const auto& p : *articles) EXPECT_FALSE(p.needs_review) << p.sku;

  auto open = db->Unfinished();
  ASSERT_TRUE(open);
  ASSERT_EQ(open->logs.size(), static_cast<size_t>(kThreads));
  for (const auto& [id, events] : open->logs) EXPECT_EQ(events, testing::Log(id, kRounds)) << id;
  auto pending = db->Pending(500);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), static_cast<size_t>(kRounds));
  int64_t tries = 0;
  for (const auto& item : *pending) tries += item.tries;
  EXPECT_EQ(tries, kRounds * (kThreads - 1)) << "every queueing but the first of a pair counts a try";
}

}  // namespace
}  // namespace store
