// The manager gate in front of every manager route of the shift screen, on loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/lane/internal/server/server_shift_testing.h"

namespace server {
namespace {

using shifttest::ShiftLane;

struct Route {
  std::string method;
  std::string path;
  std::string body;
};

// Every route behind the gate, each asking for something that would change the lane or read
// the ledger.
std::vector<Route> GuardedRoutes(const std::string& sale) {
  // The sale's id goes into both the query and the refund's body, so that a refund let through by
  // mistake would name a sale that exists.
  return {{"GET", "/api/manager/shift", ""},
          {"GET", "/api/manager/sale?id=" + sale, ""},
          {"POST", "/api/manager/refund", R"({"fiscalId":")" + sale + R"(","lines":[0],"reason":"брак"})"},
          {"POST", "/api/manager/shift/x", ""},
          {"POST", "/api/manager/shift/close", ""},
          {"POST", "/api/manager/shift/open", ""},
          {"GET", "/api/manager/reports", ""},
          {"GET", "/api/manager/reports/auto-z-lane-1-20260310T070000Z.txt", ""}};
}

TEST(ManagerGate, RefusesBeforeTheRouteDoesAnything) {
  struct Case {
    std::string name;
    bool admin;
    bool attendant;  // else no cookie at all
    std::string cookie_override;
    int status;
    std::string body;
    std::string type;
  };
  // Each refusal comes from a later step of the gate than the one before: the store, then the
  // session, then the role. The unknown session shows that a cookie alone is not enough.
  const std::vector<Case> cases = {
      {"no manager console store", false, false, "", 501, "manager screens are not configured\n",
       "text/plain; charset=utf-8"},
      {"no cookie", true, false, "", 401, "{\"error\":\"not_signed_in\"}\n", "application/json; charset=utf-8"},
      {"an unknown session", true, false, "orvel_session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 401,
       "{\"error\":\"not_signed_in\"}\n", "application/json; charset=utf-8"},
      {"an attendant", true, true, "", 403, "{\"error\":\"manager_only\"}\n", "application/json; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShiftLane lane({.admin = c.admin});
    // The open shift and the sale give the routes something to change; on an empty lane a leak
    // could go unnoticed.
    lane.OpenShift();
    std::string sale = lane.Sell({"101"});
    lane.Serve();
    // Taken after the sale and before the first request, so that one comparison after the loop
    // covers what all the routes did together.
    const lane::ShiftState before = lane.service->Shift();
    std::string cookie = c.attendant ? lane.attendant_cookie : c.cookie_override;
    for (const Route& route : GuardedRoutes(sale)) {
      SCOPED_TRACE(route.method + " " + route.path);
      shifttest::Reply reply = lane.Do(route.method, route.path, cookie, route.body);
      EXPECT_EQ(reply.status, c.status);
      EXPECT_EQ(reply.body, c.body);
      EXPECT_EQ(reply.type, c.type);
    }
    // Nothing was refunded, reported, closed or opened.
    EXPECT_EQ(lane.terminal->Refunds(), 0);
    EXPECT_EQ(lane.service->Shift(), before);
    EXPECT_TRUE(lane.audit->Entries().empty());
    auto stored = lane.db->Sale(sale);
    // The outer value says that the read succeeded, the inner that the sale was found; both must
    // hold before the refunds are read through them.
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_TRUE((*stored)->refunds.empty());
  }
}

TEST(ManagerGate, LetsTheManagerThrough) {
  ShiftLane lane;
  lane.OpenShift();
  lane.Serve();
  shifttest::Reply reply = lane.Get("/api/manager/reports");
  EXPECT_EQ(reply.status, 200);
  // The empty list is the route's own answer, which shows that the gate let the request go on.
  EXPECT_EQ(reply.body, "[]\n");
}

}  // namespace
}  // namespace server
