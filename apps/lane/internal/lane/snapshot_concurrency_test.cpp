#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "apps/lane/internal/lane/test_util.h"

namespace lane {
namespace {

// While another thread calls and answers the attendant over and over, every snapshot and
// request list taken together agree on whether a call is pending.
TEST_F(ServiceTest, SnapshotAndRequestsDescribeOneStateWhileTheLaneChanges) {
  Open();
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    const Staff attendant{.id = "att-1", .name = "Айгерим", .role = "attendant"};
    while (!stop.load()) {
      EXPECT_TRUE(service_->CallAttendant("help").has_value());
      EXPECT_TRUE(service_->AnswerCall(attendant).has_value());
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto [snapshot, requests] = service_->SnapshotAndRequests();
    const bool listed =
        std::any_of(requests.begin(), requests.end(), [](const Request& r) { return r.kind == kRequestCustomerCall; });
    ASSERT_EQ(snapshot.attendant_called, listed) << "iteration " << i;
    ASSERT_EQ(snapshot.notice.has_value(), listed) << "iteration " << i;
  }
  stop.store(true);
  toggler.join();
}

}  // namespace
}  // namespace lane
