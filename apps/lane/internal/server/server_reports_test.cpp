// The saved reports' list and download over HTTP, on a reports folder in a fresh folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "apps/lane/internal/server/server_shift_testing.h"

namespace server {
namespace {

using shifttest::ShiftLane;

constexpr char kOlder[] = "auto-z-lane-1-20260309T180000Z.txt";
constexpr char kNewer[] = "auto-z-lane-1-20260310T180000Z.txt";
constexpr char kReport[] = "Z-отчёт: смена 7, продажи 1500.00\n";

// A reports folder holding two reports beside what must never be listed or served: a folder
// named like a report, a link to a file outside, a named pipe, an upper-case ending and a queue
// file.
class Reports : public ::testing::Test {
 protected:
  void SetUp() override {
    lane_.OpenShift();
    folder_ = lane_.Dir().File("reports");
    std::filesystem::create_directory(folder_);
    std::ofstream(folder_ + "/" + kOlder) << kReport;
    std::ofstream(folder_ + "/" + kNewer) << kReport;
    std::filesystem::create_directory(folder_ + "/x.txt");
    std::ofstream(lane_.Dir().File("secret.txt")) << "not a report\n";
    std::filesystem::create_symlink("../secret.txt", folder_ + "/link.txt");
    ASSERT_EQ(::mkfifo((folder_ + "/pipe.txt").c_str(), 0600), 0);
    std::ofstream(folder_ + "/OLD.TXT") << kReport;
    std::ofstream(folder_ + "/" + std::string(kNewer) + ".pending.json") << "{}";
    lane_.Serve();
  }

  // One GET with the manager's cookie, the path sent exactly as given.
  std::pair<int, std::string> RawGet(const std::string& path) {
    RawConnection connection(lane_.Served().Port());
    EXPECT_TRUE(connection.Connected());
    connection.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + lane_.manager_cookie +
                    "\r\nConnection: close\r\n\r\n");
    std::string reply = connection.ReadAll();
    if (reply.size() < 12) return {0, reply};
    return {std::stoi(reply.substr(9, 3)), reply.substr(reply.find("\r\n\r\n") + 4)};
  }

  ShiftLane lane_;
  std::string folder_;
};

TEST_F(Reports, ListKeepsRegularReportsNewestFirst) {
  shifttest::Reply reply = lane_.Get("/api/manager/reports");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.type, "application/json; charset=utf-8");
  EXPECT_EQ(reply.body, std::string("[{\"name\":\"") + kNewer + "\",\"url\":\"/api/manager/reports/" + kNewer +
                            "\"},{\"name\":\"" + kOlder + "\",\"url\":\"/api/manager/reports/" + kOlder + "\"}]\n");
  // A folder that is gone lists nothing.
  std::filesystem::remove_all(folder_);
  EXPECT_EQ(lane_.Get("/api/manager/reports").body, "[]\n");
}

TEST_F(Reports, Download) {
  std::string path = std::string("/api/manager/reports/") + kNewer;
  shifttest::Reply reply = lane_.Get(path);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, kReport);
  EXPECT_EQ(reply.type, "text/plain; charset=utf-8");
  EXPECT_EQ(reply.raw.Header("content-disposition"), std::string("attachment; filename=\"") + kNewer + "\"");
  EXPECT_EQ(reply.raw.Header("accept-ranges"), "bytes");
  std::string modified = reply.raw.Header("last-modified");
  EXPECT_FALSE(modified.empty());

  // A range, and a conditional request the file has not changed since.
  shifttest::Reply part = lane_.Do("GET", path, lane_.manager_cookie, {}, {{"Range", "bytes=0-7"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, std::string(kReport).substr(0, 8));
  EXPECT_EQ(part.raw.Header("content-range"), "bytes 0-7/" + std::to_string(std::string(kReport).size()));
  EXPECT_EQ(lane_.Do("GET", path, lane_.manager_cookie, {}, {{"If-Modified-Since", modified}}).status, 304);
}

TEST_F(Reports, NamesThatAreRefusedOrNotServed) {
  struct Case {
    std::string name;  // as sent, escaped
    int status;
  };
  const std::vector<Case> cases = {
      // Not a bare name ending in ".txt".
      {"a%2Fb.txt", 400},
      {"..%2Fsecret.txt", 400},
      {"%2E%2E%2Fsecret.txt", 400},
      {"a%5Cb.txt", 400},
      {"..%5Csecret.txt", 400},
      {"OLD.TXT", 400},
      {"report", 400},
      {"report.txt.pending.json", 400},
      // Names a header could not carry.
      {"a%22b.txt", 400},
      {"a%0D%0ASet-Cookie:%20x.txt", 400},
      // Bare names of what is not a regular file in the folder: the file server's 404.
      {"x.txt", 404},
      {"link.txt", 404},
      {"pipe.txt", 404},
      {"missing.txt", 404},
      // No name, and dot segments, never reach the route.
      {"", 404},
      {"..", 404},
      {"%2E%2E", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [status, body] = RawGet("/api/manager/reports/" + c.name);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(body, c.status == 400 ? "{\"error\":\"bad_name\"}\n" : "404 page not found\n");
  }
}

}  // namespace
}  // namespace server
