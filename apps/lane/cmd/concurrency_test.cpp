// The clock of the -at option read from many tasks at once, as every component of the lane does.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "apps/lane/cmd/startup.h"

namespace cmd {
namespace {

TEST(BuildClock, ReadFromEightThreads) {
  const policy::RuleSet rules = *config::Default().RuleSet();
  base::Logger log({});
  auto clock = BuildClock("21:30", log, rules);
  ASSERT_TRUE(clock);
  const base::Time start = (*clock)();
  std::vector<std::thread> readers;
  std::vector<int> backwards(8, 0);
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      base::Time last = start;
      for (int i = 0; i < 20000; ++i) {
        base::Time now = (*clock)();
        if (now.Before(last)) ++backwards[static_cast<size_t>(t)];
        last = now;
      }
    });
  }
  for (auto& r : readers) r.join();
  for (int count : backwards) EXPECT_EQ(count, 0);
  EXPECT_EQ(rules.location->In((*clock)()).ToCivil().hour, 21);
}

}  // namespace
}  // namespace cmd
