/*
 * Checks the choice of route and the splitting of paths, each with a table. In the first test
 * every route answers with its own pattern and the parameters it received, and its body bound is
 * the length of that pattern. One expected string therefore checks Serve and BodyLimit for the
 * same request. The second test calls PathSegments directly, including paths it must refuse.
 */
#include "apps/lane/internal/server/router.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(Router, MostSpecificPatternWins) {
  Router router;
  for (std::string pattern : {"GET /health", "/ws", "POST /api/scan", "GET /api/manager/reports/{name}",
                              "GET /api/manager/reports/today", "GET /api/{part}/reports/{name}", "GET /photos/",
                              "GET /photos/big/", "/", "DELETE /api/manager/photo", "PUT /api/manager/photo"}) {
    router.Handle(
        pattern,
        [pattern](Request& r) {
          std::string params;
          // The expected text has name before part although the path brings part first, so the
          // parameters have to come out in key order.
          for (const auto& [k, v] : r.params) params += " " + k + "=" + v;
          return Text(200, pattern + params);
        },
        pattern.size());
  }
  struct Case {
    std::string method;
    std::string path;
    std::string served;  // the pattern and the {name} values; "404" for none
  } cases[] = {
      {"GET", "/health", "GET /health"},
      {"HEAD", "/health", "GET /health"},
      {"POST", "/health", "/"},
      {"GET", "/ws", "/ws"},
      {"POST", "/ws", "/ws"},
      {"GET", "/api/scan", "/"},
      {"POST", "/api/scan", "POST /api/scan"},
      {"POST", "/api/%73can", "POST /api/scan"},
      {"POST", "/api/scan/", "/"},
      {"GET", "/api/manager/reports/a%2Fb", "GET /api/manager/reports/{name} name=a/b"},
      {"GET", "/api/manager/reports/z-report.txt", "GET /api/manager/reports/{name} name=z-report.txt"},
      {"GET", "/api/manager/reports/today", "GET /api/manager/reports/today"},
      {"GET", "/api/kiosk/reports/x", "GET /api/{part}/reports/{name} name=x part=kiosk"},
      {"GET", "/api/manager/reports/", "/"},
      {"GET", "/api/manager/reports/a/b", "/"},
      {"GET", "/photos/1.jpg", "GET /photos/"},
      {"GET", "/photos/", "GET /photos/"},
      {"GET", "/photos", "/"},
      {"GET", "/photos/big/1.jpg", "GET /photos/big/"},
      {"DELETE", "/api/manager/photo", "DELETE /api/manager/photo"},
      {"PUT", "/api/manager/photo", "PUT /api/manager/photo"},
      {"GET", "/api/manager/photo", "/"},
      {"GET", "/", "/"},
      {"GET", "/photos/../x", "404"},
      {"GET", "/photos/%2e%2E/x", "404"},
      {"GET", "/a/./b", "404"},
      {"GET", "/a%zz", "404"},
      {"GET", "*", "404"},
  };
  // Each case gets a new Request, because Serve writes the parameters into it and old ones would
  // show up in the next reply.
  for (const Case& c : cases) {
    Request request;
    request.method = c.method;
    request.path = c.path;
    Response response = router.Serve(request);
    std::string what = c.method + " " + c.path;
    if (c.served == "404") {
      EXPECT_EQ(response.status, 404) << what;
      // The router passes the text without a line end; the newline expected here and below is
      // added by Text.
      EXPECT_EQ(response.body, "404 page not found\n") << what;
      // No pattern was served, so there is no length to compare a body bound with.
      continue;
    }
    EXPECT_EQ(response.body, c.served + "\n") << what;
    Request head;
    head.method = c.method;
    head.path = c.path;
    // Cuts the parameters off to get the bare pattern back. "GET /api/{part}/reports/{name} name=x
    // part=kiosk" ends before " name=", leaving 30 characters, the expected bound. The blank and
    // the equals sign keep "{name}" itself from matching, and a string without parameters stays
    // whole.
    std::string pattern = c.served.substr(0, c.served.find(" name="));
    pattern = pattern.substr(0, pattern.find(" part="));
    EXPECT_EQ(router.BodyLimit(head), pattern.size()) << what;
  }
}

// Covers the empty segment after a final slash, escapes decoded only after the split, and a plus
// sign that stays a plus sign.
TEST(PathSegments, Table) {
  struct Case {
    std::string path;
    std::optional<std::vector<std::string>> segments;
  } cases[] = {
      {"/", std::vector<std::string>{""}},
      {"/a/b", std::vector<std::string>{"a", "b"}},
      {"/a/", std::vector<std::string>{"a", ""}},
      {"/a%2Fb/%41", std::vector<std::string>{"a/b", "A"}},
      {"/a+b", std::vector<std::string>{"a+b"}},
      {"a", std::nullopt},
      {"/..", std::nullopt},
      {"/%2e", std::nullopt},
      {"/a/%", std::nullopt},
      {"/a/%4", std::nullopt},
  };
  // std::nullopt equals only std::nullopt, so a refused path cannot pass for one with an empty
  // list of segments.
  for (const Case& c : cases) EXPECT_EQ(PathSegments(c.path), c.segments) << c.path;
}

}  // namespace
}  // namespace server
