#include "core/payment/kaspi/kaspitest/kaspitest.h"

#include <gtest/gtest.h>

namespace kaspitest {
namespace {

// Queued answers come first, in order, then the standing one; an operation without a script is
// 404; every request is recorded under its operation.
TEST(FakeKaspi, AnswersAsScriptedAndRecords) {
  auto fake = FakeKaspi::Start();
  fake->Answer("status", Envelope(0, base::json::object{{"n", "standing"}}));
  fake->Queue("status", Envelope(0, base::json::object{{"n", "first"}}));
  fake->Queue("status", Envelope(-1, nullptr, "busy"));
  auto client = httpclient::Client::New();
  auto get = [&](const std::string& path) {
    auto got = client->Get(base::Context::Background(), "http://" + fake->Addr() + path);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : httpclient::Response{};
  };
  EXPECT_EQ(get("/v2/status?processId=p1").body, R"({"statusCode":0,"data":{"n":"first"}})");
  EXPECT_EQ(get("/v2/status?processId=p1").body, R"({"statusCode":-1,"errorText":"busy"})");
  EXPECT_EQ(get("/v2/status?processId=p2").body, R"({"statusCode":0,"data":{"n":"standing"}})");
  EXPECT_EQ(get("/v2/refund").status, 404);

  auto status = fake->Requests("status");
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status[2].query, "processId=p2");
  EXPECT_EQ(fake->Requests().size(), 4u);
}

}  // namespace
}  // namespace kaspitest
