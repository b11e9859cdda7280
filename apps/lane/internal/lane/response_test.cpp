/*
 * Checks the records the service hands to the response sink when staff answer a call or approve an
 * age check: the wait, the request id, and the cases with no wait or no start time. The tests
 * drive the service, move the clock by hand so that waits come out exact, then read the records
 * back from the fake sink.
 */
#include <gtest/gtest.h>

#include "apps/lane/internal/lane/operations_test_util.h"

namespace lane {
namespace {

class ResponseTimingTest : public OperationsTest {};

TEST_F(ResponseTimingTest, TheWaitAndTheRequestId) {
  Begin();
  ASSERT_TRUE(ScanCode(kBeer).has_value());
  const int64_t beer = LineOf("beer");
  // 90 s and 999 µs are 90000.999 ms; the cast to milliseconds cuts the fraction off, so the
  // record must read 90000.
  clock_.Advance(base::seconds(90) + base::microseconds(999));
  ASSERT_TRUE(service_->ApproveAge(beer, attendant_).has_value());
  ASSERT_EQ(responses_->Kept().size(), 1u);
  hub::Response got = responses_->Kept()[0];
  EXPECT_EQ(got, (hub::Response{.request_id = ServicePeer::Current(*service_)->transaction_id + ":age_check:1",
                                .lane_id = "lane-1",
                                .kind = "age_check",
                                .staff_id = "a7",
                                .staff_name = "Айгуль",
                                .action = "approved",
                                .waited = 90000,
                                .at = clock_.Now()}));
}

TEST_F(ResponseTimingTest, CallsWithAndWithoutABasket) {
  Open();
  ASSERT_TRUE(service_->CallAttendant("").has_value());
  ASSERT_TRUE(service_->AnswerCall(attendant_).has_value());
  ASSERT_TRUE(service_->StartTransaction().has_value());
  // A call has no line id, so both ids are just transaction and kind: two records of one basket
  // may share an id.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(service_->CallAttendant("").has_value());
    ASSERT_TRUE(service_->AnswerCall(attendant_).has_value());
  }
  std::vector<hub::Response> kept = responses_->Kept();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].request_id, "");
  const std::string id = ServicePeer::Current(*service_)->transaction_id + ":customer_call";
  EXPECT_EQ(kept[1].request_id, id);
  EXPECT_EQ(kept[2].request_id, id);
}

TEST_F(ResponseTimingTest, WhatIsNotRecorded) {
  Begin();
  // A clock set back: the wait is 0.
  ASSERT_TRUE(service_->CallAttendant("").has_value());
  // The difference is -300000 ms, which is raised to 0, and the record is still made.
  clock_.Advance(-base::minutes(5));
  ASSERT_TRUE(service_->AnswerCall(attendant_).has_value());
  ASSERT_EQ(responses_->Kept().size(), 1u);
  EXPECT_EQ(responses_->Kept()[0].waited, 0);

  // A line whose addition carries no time: nothing to measure from.
  basket::ItemToAdd beer = *catalog_->BySKU("beer");
  // Goes straight to the basket, because a scan would stamp the line with the clock's time.
  base::Result<int64_t> line = ServicePeer::Current(*service_)->AddItem(base::Time{}, beer);
  ASSERT_TRUE(line.has_value());
  ASSERT_TRUE(service_->ApproveAge(*line, attendant_).has_value());
  EXPECT_EQ(responses_->Kept().size(), 1u);

  // A failing sink changes nothing for the operation.
  responses_->SetFailing(true);
  ASSERT_TRUE(ScanCode(kWhisky).has_value());
  // Counted after the scan, so the one extra entry is the approval's.
  const size_t audited = audit_->Entries().size();
  ASSERT_TRUE(service_->ApproveAge(LineOf("whisky"), attendant_).has_value());
  EXPECT_EQ(audit_->Entries().size(), audited + 1);
  EXPECT_EQ(LineOf("whisky") > 0 && Lines().back().age_approved_by == "a7", true);
}

}  // namespace
}  // namespace lane
