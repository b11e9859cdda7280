/*
 * Checks the link's JSON forms in two ways: random records of four forms must read back as
 * written, and the exact text of a heartbeat and an empty catalogue is pinned. A round trip alone
 * would still pass if a key were renamed, since reader and writer share one form; the pinned text
 * catches that.
 */
#include "core/hub/link.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/json_roundtrip.h"

namespace hub {
namespace {

TEST(Link, RandomRecordsReadBackAsWritten) {
  // All four checks run while the list is built, so one failing form does not hide the others.
  for (base::Status s :
       {base::CheckJSONRoundTrip(kHeartbeatJSON, 150, 91), base::CheckJSONRoundTrip(kShopReplyJSON, 50, 92),
        base::CheckJSONRoundTrip(kCatalogJSON, 100, 93), base::CheckJSONRoundTrip(kAutomaticReportJSON, 100, 94)}) {
    EXPECT_TRUE(s) << s.error().Message();
  }
}

// The keys the shop server reads, in their order, with the empty ones left out.
TEST(Link, HeartbeatKeys) {
  // Unset members keep their defaults: transaction_id, items and responses are empty and their
  // keys vanish, while shiftOpen and canDeny are plain fields and appear as false.
  Heartbeat beat{.lane_id = "L1",
                 .online = true,
                 .approvals = {{.id = "L1:t1:age_check:2",
                                .lane_id = "L1",
                                .kind = "age_check",
                                .line_id = 2,
                                .can_approve = true,
                                .since = base::Time::FromUnix(1, 0)}},
                 .catalog = "server",
                 .lines = {{.name = "Пиво", .qty = "1", .total = "500.00", .restricted = true, .min_age = 21}},
                 .at = base::Time::FromUnix(2, 5)};
  // FromUnix(2, 5) is second 2 plus 5 nanoseconds, hence .000000005Z; the approval's FromUnix(1,
  // 0) has no fraction.
  EXPECT_EQ(kHeartbeatJSON.Text(beat),
            R"({"laneId":"L1","online":true,"shiftOpen":false,"approvals":[{"id":"L1:t1:age_check:2","laneId":"L1",)"
            R"("kind":"age_check","lineId":2,"canApprove":true,"canDeny":false,"since":"1970-01-01T00:00:01Z"}],)"
            R"("catalog":"server","lines":[{"name":"Пиво","qty":"1","total":"500.00","restricted":true,"minAge":21}],)"
            R"("at":"1970-01-01T00:00:02.000000005Z"})");
  // No catalogue key is optional, so empty lists are written as [] rather than left out.
  EXPECT_EQ(kCatalogJSON.Text(Catalog{}), R"({"version":"","products":[],"embeddedBarcodes":[]})");
}

}  // namespace
}  // namespace hub
