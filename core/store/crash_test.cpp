// A child process journals baskets in a loop, acknowledging each Append once it returned, and is
// killed with SIGKILL at a point drawn from a seed. Every reopen must find the last acknowledged
// log whole, the file sound and no row torn. Likewise a child importing feeds: every reopen finds
// one whole catalogue, the last imported or the one being imported.
//
// LANE_CRASH_SEED (a number, or "random") and LANE_CRASH_ROUNDS choose the points; the default
// seed is fixed so that CI runs the same kills every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>

#include "core/base/format.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"
#include "core/store/db.h"
#include "core/store/test_util.h"

namespace store {
namespace {

using testing::Log;
using testing::Raw;
using testing::TempDir;

constexpr int kEventsPerBasket = 40;

std::vector<basket::Event> Expected(const std::string& id, int n) {
  return n == kEventsPerBasket ? Log(id, n, basket::kTransactionCompleted) : Log(id, n);
}

// The child: journals baskets of round r until killed, writing "id count\n" after each Append.
[[noreturn]] void Journal(const std::string& path, int round, int ack_fd) {
  auto db = DB::Open(path);
  if (!db) _exit(3);
  for (int basket = 1; basket < 100000; ++basket) {
    std::string id = "r" + std::to_string(round) + "-t" + std::to_string(basket);
    for (int n = 1; n <= kEventsPerBasket; ++n) {
      if (!(*db)->Append(id, Expected(id, n))) _exit(4);
      std::string ack = id + " " + std::to_string(n) + "\n";
      if (write(ack_fd, ack.data(), ack.size()) != static_cast<ssize_t>(ack.size())) _exit(5);
    }
  }
  _exit(0);
}

uint64_t Seed() {
  const char* env = std::getenv("LANE_CRASH_SEED");
  if (env && std::string(env) == "random") return std::random_device{}();
  return env ? std::strtoull(env, nullptr, 10) : 20261218;
}

int Rounds() {
  const char* env = std::getenv("LANE_CRASH_ROUNDS");
  return env ? std::atoi(env) : 6;
}

TEST(CrashTest, KilledMidJournalLosesNothingAcknowledged) {
  TempDir dir;
  const std::string path = dir.Path("data/store.db");
  const uint64_t seed = Seed();
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> acks_before_kill(1, 3 * kEventsPerBasket);
  SCOPED_TRACE("seed " + std::to_string(seed));

  for (int round = 1; round <= Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Journal(path, round, fds[1]);
    }
    close(fds[1]);
    FILE* acks = fdopen(fds[0], "r");
    ASSERT_NE(acks, nullptr);

    const int kill_after = acks_before_kill(rng);
    std::string last_id;
    int last_n = 0;
    char line[128];
    for (int seen = 0; fgets(line, sizeof line, acks);) {
      std::istringstream(line) >> last_id >> last_n;
      if (++seen == kill_after) kill(child, SIGKILL);
    }
    fclose(acks);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;
    ASSERT_FALSE(last_id.empty());

    auto db = DB::Open(path);
    ASSERT_TRUE(db) << db.error().Message();
    auto raw = Raw(path);
    EXPECT_EQ(testing::Value(*raw, "PRAGMA integrity_check"), "ok");

    // Every row is a whole log of some length, the last acknowledged one at least as long as
    // acknowledged (the next Append may have committed before its acknowledgement).
    auto stmt = raw->Prepare("SELECT transaction_id, events, terminal FROM transaction_logs");
    ASSERT_TRUE(stmt);
    bool found_last = false;
    for (auto row = stmt->Step(); row && *row; row = stmt->Step()) {
      std::string id = stmt->Text(0);
      auto events = basket::DecodeLog(stmt->Text(1));
      ASSERT_TRUE(events) << id << ": " << events.error().Message();
      const int n = static_cast<int>(events->size());
      ASSERT_GE(n, 1) << id;
      EXPECT_EQ(*events, Expected(id, n)) << id;
      EXPECT_EQ(stmt->Int(2), n == kEventsPerBasket ? 1 : 0) << id;
      if (id == last_id) {
        found_last = true;
        EXPECT_GE(n, last_n) << id;
        EXPECT_LE(n, last_n + 1) << id;
      }
    }
    EXPECT_TRUE(found_last) << last_id;
    auto open = (*db)->Unfinished();
    ASSERT_TRUE(open) << open.error().Message();
    EXPECT_TRUE(open->bad.empty());
  }
}

// The child: imports full feeds of kArticles articles, all at one price, price after price,
// writing "start P\n" before each import and "done P\n" after it, until killed.
constexpr int kArticles = 2000;

Feed PricedFeed(int64_t price) {
  Feed feed{"full", "crash test", {}};
  for (int i = 0; i < kArticles; ++i) {
    Item item;
    item.sku = "sku-" + std::to_string(i);
    item.name = "Молоко";
    item.price = std::to_string(price);
    std::string body = base::Sprintf("487200%06d", i);
    item.barcodes = {body + *catalog::CheckDigit(body)};
    feed.items.push_back(std::move(item));
  }
  return feed;
}

[[noreturn]] void Import(const std::string& path, int64_t first_price, int ack_fd) {
  auto db = DB::Open(path);
  if (!db) _exit(3);
  for (int64_t price = first_price;; ++price) {
    std::string start = "start " + std::to_string(price) + "\n";
    if (write(ack_fd, start.data(), start.size()) != static_cast<ssize_t>(start.size())) _exit(5);
    if (!(*db)->Apply(PricedFeed(price))) _exit(4);
    std::string done = "done " + std::to_string(price) + "\n";
    if (write(ack_fd, done.data(), done.size()) != static_cast<ssize_t>(done.size())) _exit(5);
  }
}

TEST(CrashTest, KilledMidImportLeavesOneWholeCatalogue) {
  base::TempDir dir("store-crash-test");
  const std::string path = dir.File("data/store.db");
  {
    auto db = DB::Open(path);
    ASSERT_TRUE(db) << db.error().Message();
    auto first = (*db)->Apply(PricedFeed(1));
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_EQ(first->created, kArticles);
  }
  const uint64_t seed = Seed();
  std::mt19937_64 rng(seed);
  // Where the kill lands: anywhere in the first import (a second of it here) or just past it.
  std::uniform_int_distribution<int> delay_ms(0, 1200);
  SCOPED_TRACE("seed " + std::to_string(seed));

  int64_t stored = 1;  // the price every article has
  for (int round = 1; round <= Rounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Import(path, round * 1000, fds[1]);
    }
    close(fds[1]);
    FILE* acks = fdopen(fds[0], "r");
    ASSERT_NE(acks, nullptr);
    char line[64];
    int64_t done = stored;
    bool killed = false;
    while (fgets(line, sizeof line, acks)) {
      std::string what;
      int64_t price = 0;
      std::istringstream(line) >> what >> price;
      if (what == "done") done = price;
      if (!killed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
        kill(child, SIGKILL);
        killed = true;
      }
    }
    fclose(acks);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended on its own: " << status;

    auto db = DB::Open(path);
    ASSERT_TRUE(db) << db.error().Message();
    auto raw = Raw(path);
    EXPECT_EQ(testing::Value(*raw, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(testing::Value(*raw, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
    EXPECT_EQ(testing::Value(*raw,
                             "SELECT group_concat(name) FROM sqlite_schema WHERE name GLOB '*_next' OR "
                             "name GLOB '*_retired' OR (name = 'barcodes_sku' AND tbl_name <> 'barcodes')"),
              "");
    EXPECT_EQ(testing::Value(*raw, "SELECT count(*) FROM sqlite_schema WHERE name = 'barcodes_sku'"), "1");
    // One whole catalogue: the last import that returned, or the one under way when killed.
    EXPECT_EQ(testing::Value(*raw, "SELECT count(*) FROM products"), std::to_string(kArticles));
    EXPECT_EQ(testing::Value(*raw, "SELECT count(*) FROM barcodes"), std::to_string(kArticles));
    EXPECT_EQ(testing::Value(*raw, "SELECT count(DISTINCT price) FROM products"), "1");
    const int64_t now = std::stoll(testing::Value(*raw, "SELECT price FROM products LIMIT 1"));
    EXPECT_TRUE(now == done || now == (done == stored ? round * 1000 : done + 1)) << now << " after " << done;
    stored = now;
  }
}

}  // namespace
}  // namespace store
