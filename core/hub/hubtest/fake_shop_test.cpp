// The fake shop answers by its route table as its header says: an exact route first, else the
// longest "*" route it begins, else 404 with an error document; its log groups requests by route.
#include "core/hub/hubtest/fake_shop.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/context.h"
#include "core/httpclient/httpclient.h"

namespace hubtest {
namespace {

TEST(FakeShop, RoutesByExactThenLongestPrefix) {
  FakeShop shop;
  shop.Route("GET /api/v1/health", httptest::Answer(200, "exact"));
  shop.Route("GET /api/*", httptest::Answer(200, "short"));
  shop.Route("GET /api/v1/*", httptest::Answer(200, "long"));
  auto http = httpclient::Client::New();
  struct Case {
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"/api/v1/health", 200, "exact"},
      {"/api/v1/sales?x=1", 200, "long"},
      {"/api/other", 200, "short"},
      {"/elsewhere", 404, R"({"error":"not found"})"},
  };
  for (const Case& c : cases) {
    auto got = http->Get(base::Context::Background(), shop.URL() + c.path);
    ASSERT_TRUE(got) << c.path << ": " << got.error().Message();
    EXPECT_EQ(got->status, c.status) << c.path;
    EXPECT_EQ(got->body, c.body) << c.path;
  }
  EXPECT_EQ(shop.Requests("GET /api/v1/health").size(), 1u);
  EXPECT_EQ(shop.Requests("GET /api/v1/sales").size(), 1u);
  EXPECT_EQ(shop.Requests().size(), 4u);
}

}  // namespace
}  // namespace hubtest
