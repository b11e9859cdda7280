#include "core/hub/response.h"

#include <gtest/gtest.h>

namespace hub {
namespace {

base::Time At() {
  // 2026-03-10 12:00:01.5 in Almaty (+05:00).
  return base::Zone::Load("Asia/Almaty")->In(base::Time::FromUnix(1773126001).Add(base::milliseconds(500)));
}

TEST(ResponseTest, EncodesKeysInOrderAndOmitsEmptyOnes) {
  struct Case {
    const char* name;
    Response response;
    const char* want;
  } cases[] = {
      {"every field",
       {.request_id = "lane-1-1-1:age_check:2",
        .lane_id = "lane-1",
        .kind = "age_check",
        .staff_id = "a1",
        .staff_name = "Айгуль",
        .action = "approved",
        .waited = 90000,
        .at = At()},
       R"({"requestId":"lane-1-1-1:age_check:2","laneId":"lane-1","kind":"age_check","staffId":"a1",)"
       R"("staffName":"Айгуль","action":"approved","waitedMs":90000,"at":"2026-03-10T12:00:01.5+05:00"})"},
      {"no basket and no name",
       {.lane_id = "lane-1", .kind = "customer_call", .staff_id = "a1", .action = "answered", .waited = 0, .at = At()},
       R"({"laneId":"lane-1","kind":"customer_call","staffId":"a1","action":"answered","waitedMs":0,)"
       R"("at":"2026-03-10T12:00:01.5+05:00"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = base::MustEncodeJSON(ResponseJSON(c.response));
    EXPECT_EQ(text, c.want);
    Response back;
    ASSERT_TRUE(ReadJSON(*base::ParseJSON(text), "", base::DecodeMode::kStrict, back).has_value());
    EXPECT_EQ(back, c.response);
    EXPECT_EQ(back.at.FormatRFC3339Nano(), c.response.at.FormatRFC3339Nano());
  }
}

TEST(ResponseTest, AFailedReadLeavesTheRecordUnchanged) {
  Response kept{.lane_id = "lane-1", .waited = 5};
  Response r = kept;
  base::Status read =
      ReadJSON(*base::ParseJSON(R"({"laneId":"lane-2","waitedMs":"slow"})"), "", base::DecodeMode::kLenient, r);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Message(), "json: cannot unmarshal string into field waitedMs of type int64");
  EXPECT_EQ(r, kept);
}

}  // namespace
}  // namespace hub
