#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apps/lane/internal/lane/operations_test_util.h"

namespace lane {
namespace {

// A badge directory that, while answering, checks from another thread that the service's mutex
// is free: a look-up made under the mutex would keep it taken until the answer returns.
class LockProbingBadges : public StaffBarcodeDirectory {
 public:
  LockProbingBadges(Service* service, Staff staff) : service_(service), staff_(std::move(staff)) {}
  std::optional<Staff> ByBarcode(std::string_view code) override {
    bool free = false;
    std::thread probe([&] { free = ServicePeer::MutexFreeWithin(*service_, std::chrono::seconds(5)); });
    probe.join();
    if (!free) held_ = true;
    ++asked_;
    if (code == "BADGE-7731") return staff_;
    return std::nullopt;
  }
  bool Held() const { return held_; }
  int Asked() const { return asked_; }

 private:
  Service* service_;
  Staff staff_;
  std::atomic<bool> held_{false};
  std::atomic<int> asked_{0};
};

TEST_F(OperationsTest, TheBadgeLookUpRunsOutsideTheServiceLock) {
  auto badges = std::make_shared<LockProbingBadges>(service_.get(), attendant_);
  service_->UseStaffBarcodes(badges);
  Begin();
  ASSERT_TRUE(ScanCode(kBeer).has_value());
  ASSERT_TRUE(ScanCode(kWhisky).has_value());
  const size_t writes = Writes();
  ASSERT_TRUE(ScanCode("BADGE-7731").has_value());
  EXPECT_EQ(badges->Asked(), 3);
  EXPECT_FALSE(badges->Held()) << "the badge was looked up with the service's mutex held";
  EXPECT_EQ(AuditActions(), (std::vector<std::string>{"age_approved", "age_approved"}));
  EXPECT_EQ(Writes(), writes + 1);
}

}  // namespace
}  // namespace lane
