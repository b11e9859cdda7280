// Journal writes, outbox traffic, feed imports and reads from several threads share the one
// connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/base/format.h"
#include "core/catalog/gtin.h"
#include "core/store/catalog_image.h"
#include "core/store/catalog_internal.h"
#include "core/store/db.h"
#include "core/store/test_util.h"

namespace store {
namespace {

// Four threads run 15 rounds of journal, outbox and mapping calls on one DB while a fifth imports.
// The totals at the end are exact, so a lost or doubled write shows.
TEST(ConcurrencyTest, CallsFromManyThreadsAreSerialised) {
  testing::TempDir dir;
  auto db = testing::OpenDB(dir.Path("store.db"));
  ASSERT_NE(db, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own journal, so the final log must equal the one its last round
      // wrote, whatever the other threads did between.
      const std::string id = "t-" + std::to_string(t);
      for (int n = 1; n <= kRounds; ++n) {
        EXPECT_TRUE(db->Append(id, testing::Log(id, n)));
        hub::OutboxItem item;
        item.kind = "sale";
        // The reference leaves out the thread number on purpose: all four threads queue the same
        // 15 references and meet on the same entries.
        item.ref = "F-" + std::to_string(n);
        item.payload = id;
        EXPECT_TRUE(db->Enqueue(item));
        EXPECT_TRUE(db->Pending(5));
        EXPECT_TRUE(db->Unfinished());
        // Replaces the clock while other threads may be stamping their writes.
        if (n % 5 == 0) db->UseClock(base::SystemClock());
        if (n % 3 == 0) {
          // The numbers do not overlap between threads: thread 0 uses values up to 15 and thread 1
          // starts above 15. None of these names is the group of the imported articles.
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
      // Until now the group had no mapping. It is decided just before the last import, so that
      // import and the state it leaves must be free of review.
      if (n == kRounds) {
        EXPECT_TRUE(db->SetMapping("Бакалея", {}, "test"));
      }
      auto applied = db->Apply(feed);
      // A failed ASSERT in a lambda leaves that lambda alone; the other threads go on and are
      // still joined.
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
  // Each of the 15 references is queued four times. The first queueing creates the entry and the
  // other three count as tries, so the sum is 15 * 3 = 45.
  int64_t tries = 0;
  for (const auto& item : *pending) tries += item.tries;
  EXPECT_EQ(tries, kRounds * (kThreads - 1)) << "every queueing but the first of a pair counts a try";
}

TEST(ConcurrencyTest, ReadersSeeTheCatalogueBeforeAnImportOrAfterIt) {
  testing::TempDir dir;
  auto db = testing::OpenDB(dir.Path("store.db"));
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->SetMapping("Бакалея", {}, "test"));
  constexpr int kRows = 300;
  // One import gives all its rows the same price, so a read that mixed two imports would show two
  // prices.
  auto feed = [](int price) {
    Feed f{"full", "test", {}};
    for (int i = 0; i < kRows; ++i) {
      Item item;
      item.sku = "sku-" + std::to_string(i);
      item.name = "Молоко";
      item.group = "Бакалея";
      item.price = std::to_string(price);
      // The row number is padded to six digits, making a body of twelve: row 7 gives 487100000007.
      // The check digit completes the code, and the codes differ from row to row.
      std::string body = base::Sprintf("487100%06d", i);
      item.barcodes = {body + *catalog::CheckDigit(body)};
      f.items.push_back(item);
    }
    return f;
  };
  auto first = db->Apply(feed(1));
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->created, kRows);
  ASSERT_EQ(db->Products()->size(), static_cast<size_t>(kRows));
  detail::direct_changes = 0;  // every import goes through the staged tables

  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Moves to a new journal every 50 steps: n = 49 writes 50 events under t-journal-0, and n = 50
    // starts t-journal-1 with one. This keeps each log short however long the imports take.
    for (int n = 1; !done.load(); ++n) {
      const std::string id = "t-journal-" + std::to_string(n / 50);
      EXPECT_TRUE(db->Append(id, testing::Log(id, n % 50 + 1)));
    }
  });
  threads.emplace_back([&] {
    while (!done.load()) {
      auto articles = db->Products();
      ASSERT_TRUE(articles) << articles.error().Message();
      ASSERT_EQ(articles->size(), static_cast<size_t>(kRows));
      // Every read is checked row by row against its own first article, not against an expected
      // price, as the reader cannot know which import it will meet. The barcode count catches
      // articles read without their codes.
      for (const auto& p : *articles) {
        ASSERT_EQ(p.price, articles->front().price) << p.sku;
        ASSERT_EQ(p.barcodes.size(), 1u) << p.sku;
      }
    }
  });
  for (int price = 2; price <= 4; ++price) {
    auto applied = db->Apply(feed(price));
    EXPECT_TRUE(applied) << applied.error().Message();
  }
  // The journal and reader threads loop until this is set, so it has to come before the joins.
  done = true;
  for (auto& thread : threads) thread.join();
  // The setting is shared by the whole process and would carry over into later tests.
  detail::direct_changes = 512;
  auto articles = db->Products();
  ASSERT_TRUE(articles);
  EXPECT_EQ(articles->front().price, "4");
}

// What the test runs while a read of the catalogue is under way; the hook runs it once.
std::function<void()> g_while_reading;

void WhileReading() {
  // The function is taken out of the global before it is called, so it runs once: a further read
  // that reaches the hook finds nothing to do. The empty global also tells the test that the hook
  // was reached.
  if (std::function<void()> act = std::exchange(g_while_reading, nullptr)) act();
}

// The catalogue is read whole after an import (the lane rebuilds its catalogue from it) and by
// the manager console. While such a read is under way, every writer gets its turn: each write
// below runs on another thread and must finish before the read goes on (a read holding the
// database would keep them all out until it ended). The read still gives the catalogue as it
// was when it began, whole, though an import switches in a new one meanwhile.
TEST(ConcurrencyTest, WritesGetInWhileTheCatalogueIsRead) {
  testing::TempDir dir;
  auto db = testing::OpenDB(dir.Path("store.db"));
  ASSERT_NE(db, nullptr);
  ASSERT_TRUE(db->SetMapping("Бакалея", {}, "test"));
  constexpr int kRows = 600;
  auto feed = [](const std::string& price) {
    Feed f{"full", "test", {}};
    for (int i = 0; i < kRows; ++i) {
      Item item;
      item.sku = "sku-" + std::to_string(i);
      item.name = "Молоко";
      item.group = "Бакалея";
      item.price = price;
      std::string body = base::Sprintf("487100%06d", i);
      item.barcodes = {body + *catalog::CheckDigit(body)};
      f.items.push_back(item);
    }
    return f;
  };
  ASSERT_TRUE(db->Apply(feed("100")));
  detail::direct_changes = 0;  // the import below switches in new tables

  // The name appears in the failure message, to tell which of the writes went wrong.
  struct Write {
    const char* name;
    std::function<base::Status(DB&)> run;
  };
  // One write of each kind. They run in this order, with the import last, so the catalogue is
  // switched after the others have gone through.
  const Write writes[] = {{"journal", [](DB& d) { return d.Append("t-during", testing::Log("t-during", 3)); }},
                          {"sale",
                           [](DB& d) {
                             return d.RecordSale(sales::Sale{.fiscal_id = "F-during",
                                                             .lane_id = "lane-1",
                                                             .transaction_id = "t-during",
                                                             .issued_at = testing::At(5),
                                                             .doc_number = 1,
                                                             .total = money::Amount(10000)});
                           }},
                          {"response",
                           [](DB& d) {
                             return d.RecordResponse(hub::Response{.request_id = "t-during:age_check:2",
                                                                   .lane_id = "lane-1",
                                                                   .kind = "age_check",
                                                                   .staff_id = "att-1",
                                                                   .action = "approved",
                                                                   .waited = 1000,
                                                                   .at = testing::At(6)});
                           }},
                          {"outbox",
                           [](DB& d) {
                             hub::OutboxItem item;
                             item.kind = "sale";
                             item.ref = "F-during";
                             item.payload = "{}";
                             return d.Enqueue(item);
                           }},
                          {"import", [&feed](DB& d) -> base::Status {
                             // Apply returns its counts along with success, so the result is
                             // reduced to a plain status to fit the table.
                             auto applied = d.Apply(feed("200"));
                             if (!applied) return base::Fail(applied.error());
                             return base::Ok();
                           }}};

  std::thread writer;
  g_while_reading = [&] {
    // The future is taken before the promise moves into the thread. The thread owns the promise,
    // so if the wait below times out and this function returns, the thread does not touch a local
    // that is gone. Setting the value on the captured promise is why the lambda is mutable.
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    writer = std::thread([&, finished = std::move(finished)]() mutable {
      for (const Write& w : writes) {
        base::Status written = w.run(*db);
        EXPECT_TRUE(written) << w.name << ": " << written.error().Message();
      }
      // Signalled after the whole list has been tried, even if a write failed; the failure has
      // been reported by then.
      finished.set_value();
    });
    // Not a measure of speed: it only keeps a read that holds the writers out from hanging.
    EXPECT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready)
        << "the writes waited for the read of the catalogue";
  };
  // Set just for the one read below and taken away again straight after it, so the later reads in
  // this test run without the hook.
  detail::reading_products = WhileReading;
  auto during = db->Products();
  detail::reading_products = nullptr;
  // If the hook was never reached, no thread was started, and joining an empty thread object would
  // throw.
  if (writer.joinable()) writer.join();
  detail::direct_changes = 512;
  ASSERT_TRUE(during) << during.error().Message();
  EXPECT_EQ(g_while_reading, nullptr) << "the read never reached its first article";

  ASSERT_EQ(during->size(), static_cast<size_t>(kRows));
  for (const auto& p : *during) {
    // The import to "200" was run while this read was open, yet each row must still carry the old
    // price and its barcode.
    EXPECT_EQ(p.price, "100") << p.sku;
    EXPECT_EQ(p.barcodes.size(), 1u) << p.sku;
  }
  auto after = db->Products();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), static_cast<size_t>(kRows));
  // A read begun after the import sees the new price throughout, so the import did take effect and
  // was not merely hidden from the first read.
  for (const auto& p : *after) EXPECT_EQ(p.price, "200") << p.sku;
  auto open = db->Unfinished();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->logs.at("t-during"), testing::Log("t-during", 3));
  auto sale = db->Sale("F-during");
  ASSERT_TRUE(sale);
  EXPECT_TRUE(sale->has_value());
  auto queued = db->Queued();
  ASSERT_TRUE(queued);
  // The entry queued during the read is the one thing in the outbox, so it was neither lost nor
  // doubled.
  EXPECT_EQ(*queued, 1);
}

}  // namespace
}  // namespace store
