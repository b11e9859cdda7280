/*
 * Checks the response's JSON form in both directions: exact text for two records and back again, a
 * failed read that must change nothing, and random records read back as written.
 */
#include "core/hub/response.h"

#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"
#include "core/hub/records_json.h"

namespace hub {
namespace {

TEST(Response, JSONFormAndBack) {
  // The offset is 5 * 3600 = 18000 seconds, so this is written 10:15:20.5+05:00, and its UTC()
  // form in the second case 05:15:20.5Z. The half second prints as .5 without trailing zeros.
  const base::Time at = base::Time::FromCivil(2026, 12, 18, 10, 15, 20, 500000000, 5 * 3600);
  struct Case {
    const char* name;
    Response response;
    const char* want;
  };
  const Case cases[] = {
      {"age check",
       {.request_id = "lane-1-1766034000-1:age_check:3",
        .lane_id = "lane-1",
        .kind = "age_check",
        .staff_id = "att-1",
        .staff_name = "Айгерим",
        .action = "approved",
        .waited = 90000,
        .at = at},
       R"({"requestId":"lane-1-1766034000-1:age_check:3","laneId":"lane-1","kind":"age_check",)"
       R"("staffId":"att-1","staffName":"Айгерим","action":"approved","waitedMs":90000,)"
       R"("at":"2026-12-18T10:15:20.5+05:00"})"},
      {"no basket, no name: both left out; staffId stays",
       {.lane_id = "lane-1", .kind = "customer_call", .action = "answered", .at = at.UTC()},
       R"({"laneId":"lane-1","kind":"customer_call","staffId":"","action":"answered","waitedMs":0,)"
       R"("at":"2026-12-18T05:15:20.5Z"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy gets a row number while c.response keeps 0, so the final comparison also proves
    // that row_id was not carried through the text.
    Response with_row = c.response;
    with_row.row_id = 42;  // internal: never written
    const std::string text = base::MustEncodeJSON(ResponseJSON(with_row));
    EXPECT_EQ(text, c.want);

    auto parsed = base::ParseJSON(text);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    Response back;
    ASSERT_TRUE(ReadJSON(*parsed, {}, base::DecodeMode::kStrict, back));
    EXPECT_EQ(back, c.response);
  }
}

TEST(Response, FailedReadLeavesTheRecord) {
  // The valid laneId stands before the bad waitedMs on purpose: a reader that stored members as it
  // went would already have put "lane-2" into the record when it failed.
  auto parsed = base::ParseJSON(R"({"laneId":"lane-2","waitedMs":"slow"})");
  ASSERT_TRUE(parsed);
  Response r{.lane_id = "lane-1", .waited = 5};
  // Lenient mode does not turn text into a number either, and the error names the JSON key,
  // waitedMs, not the member waited.
  auto read = ReadJSON(*parsed, {}, base::DecodeMode::kLenient, r);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Message(), "json: cannot unmarshal string into field waitedMs of type int64");
  EXPECT_EQ(r, (Response{.lane_id = "lane-1", .waited = 5}));
}

TEST(Response, RandomRecordsReadBackAsWritten) {
  // Reading starts from the form rather than ReadJSON, so row_id, which the form does not know,
  // plays no part.
  base::Status s = base::CheckJSONRoundTrip(kResponseJSON, 200, 83);
  EXPECT_TRUE(s) << s.error().Message();
}

}  // namespace
}  // namespace hub
