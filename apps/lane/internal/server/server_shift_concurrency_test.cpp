// A refund outlives the request that asked for it: the console's connection dropped in the
// middle and the server's shutdown running out of time neither cancel the terminal's refund.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "apps/lane/internal/server/server_shift_testing.h"

namespace server {
namespace {

TEST(RefundInFlight, EndsDoneAndAuditedWhenTheConsoleGoes) {
  shifttest::ShiftLane lane;
  lane.OpenShift();
  std::string sale = lane.Sell({"101", "102"});
  lane.Serve();
  lane.terminal->Hold();

  auto asked = std::chrono::steady_clock::now();
  {
    RawConnection console(lane.Served().Port());
    ASSERT_TRUE(console.Connected());
    std::string body = R"({"fiscalId":")" + sale + R"(","lines":[0],"reason":"брак"})";
    ASSERT_TRUE(console.Send("POST /api/manager/refund HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + lane.manager_cookie +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body));
    ASSERT_TRUE(lane.terminal->WaitEntered());
  }  // the tab is closed while the terminal works
  // The server stops and its grace runs out: the requests' own contexts end.
  EXPECT_FALSE(lane.Served().Stop(base::milliseconds(50)).has_value());
  lane.terminal->Release();
  lane.Unserve();

  ASSERT_EQ(lane.terminal->EndedContexts(), std::vector<bool>{false});
  std::optional<base::Context::Steady::time_point> deadline = lane.terminal->Deadlines().at(0);
  ASSERT_TRUE(deadline.has_value());
  EXPECT_GE(*deadline, asked + std::chrono::seconds(299));
  EXPECT_LE(*deadline, std::chrono::steady_clock::now() + std::chrono::seconds(300));

  auto stored = lane.db->Sale(sale);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  ASSERT_EQ((*stored)->refunds.size(), 1u);
  EXPECT_EQ((*stored)->refunds[0].state, sales::kStateDone);
  EXPECT_FALSE((*stored)->refunds[0].refund_fiscal_id.empty());
  ASSERT_EQ(lane.audit->Entries().size(), 1u);
  EXPECT_EQ(lane.audit->Entries()[0].action, "refund");
  EXPECT_EQ(lane.audit->Entries()[0].amount, money::Amount(50000));
  EXPECT_EQ(lane.Lines("level=WARN msg=refund receipt=" + sale).size(), 1u);
}

}  // namespace
}  // namespace server
