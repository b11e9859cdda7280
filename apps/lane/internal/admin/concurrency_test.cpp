// Scans, sign-ins, edits and photograph saves at once, for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/test_util.h"
#include "core/photos/phototest/phototest.h"

namespace admin {
namespace {

using testing::kCheapPIN;
using testing::Lane;

// Badge scans and sign-ins read the snapshot: they finish while an edit holds the write lock.
TEST(Concurrency, DirectoryNeverWaitsForTheWriteLock) {
  Lane lane;
  StorePeer::WithWriteLock(*lane.admin, [&] {
    std::optional<lane::Staff> badge, signed_in;
    std::thread reader([&] {
      badge = lane.admin->ByBarcode("BADGE-A");
      signed_in = lane.admin->ByCredentials("GHJKLM", "0000");  // a wrong PIN: no upgrade is tried
    });
    reader.join();  // would never return if either waited for the lock held here
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->id, "attendant-1");
    EXPECT_FALSE(signed_in);
  });
}

TEST(Concurrency, ScansSignInsEditsAndPhotos) {
  Lane lane;
  lane.admin->UsePhotos(lane.gallery);
  const std::string png = phototest::PNG(phototest::Pixels::Filled(32, 32, {10, 20, 30}));
  const lane::Staff manager{.id = "manager-1", .name = "Айгуль", .role = "manager"};
  std::vector<products::Product> all = lane.cat->All();
  std::vector<products::Product> fewer(all.begin(), all.begin() + 5);
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // badge scans through the lane service and directly
    for (int i = 0; i < 300; ++i) {
      (void)lane.svc->Scan("BADGE-M", "ean13", lane.clock.Now(), "test");
      if (!lane.admin->ByBarcode("BADGE-A")) failures++;
    }
  });
  threads.emplace_back([&] {  // sign-ins; the first one upgrades the cheap hash under the write lock
    for (int i = 0; i < 3; ++i) {
      if (!lane.admin->ByCredentials("ABCDEF", kCheapPIN)) failures++;
    }
  });
  threads.emplace_back([&] {  // catalogue edits holding the write lock
    for (int i = 0; i < 20; ++i) {
      if (!StorePeer::Install(*lane.admin, i % 2 ? all : fewer)) failures++;
    }
  });
  threads.emplace_back([&] {  // photographs, and the documents
    for (int i = 0; i < 10; ++i) {
      if (!lane.admin->SavePhoto(i % 2 ? "store-logo" : "milk-1l", png, manager)) failures++;
      (void)lane.admin->Overview(std::vector<std::string>{});
      (void)lane.admin->Dashboard();
      (void)lane.svc->Settings();
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(lane.admin->Catalog()->Count(), lane.cat->Count());
  EXPECT_EQ(lane.admin->Audit(0).size(), 10u);
}

}  // namespace
}  // namespace admin
