// Records, reads and a close from several threads: every line written whole, none interleaved.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/lane/internal/audit/audit.h"
#include "core/base/temp_dir.h"

namespace audit {
namespace {

namespace fs = std::filesystem;

TEST(AuditConcurrencyTest, LinesStayWholeAcrossThreads) {
  base::TempDir dir("audit-test");
  const std::string path = dir.File("audit.jsonl");
  auto log = Log::Open(path);
  ASSERT_TRUE(log);
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, because the loop goes on changing it while the threads run; the log itself
    // is shared.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        AuditEntry e;
        e.at = base::Time::FromUnix(1766034000 + i);
        e.lane_id = "lane-1";
        e.staff_id = "staff-" + std::to_string(t);
        e.action = "line_removed";
        // Each thread fills its reason with its own letter, thread 2 with 300 times 'c', so bytes
        // mixed in from another thread would show as a wrong letter or as a line that does not
        // decode.
        e.reason = std::string(300, static_cast<char>('a' + t));
        (*log)->Record(e);
        (void)(*log)->Recent(10);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE((*log)->Close());

  std::ifstream in(path);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    auto entry = DecodeEntry(line);
    ASSERT_TRUE(entry) << line;
    EXPECT_EQ(entry->reason, std::string(300, static_cast<char>('a' + (entry->staff_id.back() - '0'))));
  }
  EXPECT_EQ(lines, kThreads * kEach);
  // Recent(0) must give all 4 * 25 = 100 entries, even after Close.
  EXPECT_EQ((*log)->Recent(0).size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace audit
