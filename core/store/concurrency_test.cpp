// Journal writes, outbox traffic and reads from several threads share the one connection.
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
      }
    });
  }
  for (auto& thread : threads) thread.join();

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
