// The lane program serving, run as a child process on fresh base directories: its banner and
// log, its health answer, the stop signals, a busy listen address and its descriptors.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/test_child.h"
#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/config/config.h"
#include "core/hub/hubtest/fake_shop.h"
#include "core/release/release.h"
#include "core/store/db.h"

namespace cmd {
namespace {

using testing::Child;

// A loopback listening socket on a port of the system's choice.
int ListenLoopback(int& port) {
  // Close-on-exec matters here: a lane started while this socket is open would otherwise inherit a
  // copy, and closing it in the test would not free the port the lane is waiting for.
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  // sin_port stays 0, which asks the kernel to pick a free port; getsockname then reads back the
  // one chosen. The socket has to listen, not just be bound, to hold the port as a running server
  // would. The caller closes it.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(s, 8), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
  port = ntohs(a.sin_port);
  return s;
}

std::string FreeAddress() {
  int port = 0;
  // The socket is closed at once so that the lane can bind the port itself. No connection was ever
  // made on it, so none lingers to keep the port occupied.
  close(ListenLoopback(port));
  return "127.0.0.1:" + std::to_string(port);
}

// Only the port is taken from addr, from the last colon on; the host is taken to be loopback, as
// it is for the addresses built in these tests. The caller closes the socket.
int Connect(const std::string& addr) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

// The text must go out in a single write. A failed ASSERT here returns from Send and marks the
// test failed, but the calling test carries on.
void Send(int s, std::string_view text) { ASSERT_EQ(write(s, text.data(), text.size()), ssize_t(text.size())); }

// One GET on a connection of its own, closed by the answer: the whole answer.
std::string Get(const std::string& addr, const std::string& path) {
  const int s = Connect(addr);
  // Connection: close is what ends the read loop below: the server closes after answering and read
  // returns 0. On a connection kept open the loop would block waiting for more.
  Send(s, "GET " + path + " HTTP/1.1\r\nHost: " + addr + "\r\nConnection: close\r\n\r\n");
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(s);
  return answer;
}

// The log lines of text holding what, each from its level on.
std::vector<std::string> Lines(const std::string& text, std::string_view what) {
  std::vector<std::string> found;
  for (size_t at = 0; at < text.size();) {
    // A last line still being written has no line break yet; it is taken up to the end of the
    // text, and at then moves past the end and stops the loop.
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(what) != std::string::npos) found.push_back(line.substr(line.find(" level=") + 1));
    at = end + 1;
  }
  return found;
}

// Setup and the browser are switched off so that the lane comes up unattended; each test brings
// its own directory and address.
std::vector<std::string> Start(const std::string& dir, const std::string& addr) {
  return {"-dir", dir, "-no-setup", "-no-browser", "-addr", addr};
}

TEST(Serving, BannerReadyHealthAndAnOrderlyStop) {
  base::TempDir dir("lane-serving");
  const std::string addr = FreeAddress();
  Child lane(Start(dir.Path(), addr));
  // The ready line is the signal that requests may be sent, so nothing connects before it appears.
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  const release::Build& build = release::ThisBuild();
  const std::vector<std::string> ready = Lines(lane.Err(), "lane ready");
  ASSERT_EQ(ready.size(), 1u);
  // The line is pinned at its start and its end, and the fields between are left unchecked. The
  // build date is read from ThisBuild because it varies, while the version text is spelled out.
  EXPECT_TRUE(ready[0].starts_with("level=INFO msg=\"lane ready\" lane=lane-01 addr=" + addr + " rules=kz-2026-08 "))
      << ready[0];
  EXPECT_TRUE(ready[0].ends_with(" version=\"2.7.2 (c242522)\" built=" + build.date)) << ready[0];

  const std::string url = "http://" + addr;
  const std::string out = lane.Out();
  // Each expected piece starts with a line break and ends with one, so it matches whole lines; a
  // longer line that merely contains the text would not pass.
  for (const std::string& line :
       {std::string("\n  Магазин — касса самообслуживания\n\n"), "\n  Экран покупателя   " + url + "\n",
        "\n  Консоль сотрудника " + url + "/attendant\n", "\n  Экран менеджера    " + url + "/manager\n",
        "\n  Только эта машина. Для планшета: адрес 0.0.0.0:" + addr.substr(addr.rfind(':') + 1) + "\n",
        std::string("\n  Состояние: готова к работе\n"),
        std::string("\n  Версия 2.7.2 (c242522)\n\n  Ctrl+C — остановить\n\n")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
  }
  // The text stops before the time of day, which comes from the running clock and cannot be known
  // in advance.
  EXPECT_NE(out.find("\n  Товаров: 14   Фото: 0   Время кассы: "), std::string::npos) << out;

  const std::string health = Get(addr, "/healthz");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200 ")) << health;
  EXPECT_NE(health.find("\"ok\":true"), std::string::npos) << health;

  lane.Signal(SIGTERM);
  const Child::Ended ended = lane.Wait();
  EXPECT_TRUE(ended.exited) << "ended by signal " << ended.status;
  EXPECT_EQ(ended.status, 0);
  const std::string err = lane.Err();
  ASSERT_EQ(Lines(err, "shutting down").size(), 1u) << err;
  EXPECT_LT(err.find("lane ready"), err.find("shutting down"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("data/store.db")));
  // SQLite removes the -wal file when the last connection closes in order. One left behind would
  // mean the process ended with the database still open.
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/store.db-wal"))) << "the database was closed whole";
  // The log file holds the same lines.
  EXPECT_EQ(*base::file::ReadWhole(dir.File("data/orvel.log")), err);
}

// One POST with a JSON body on a connection of its own, closed by the answer: the whole answer.
std::string Post(const std::string& addr, const std::string& path, const std::string& body) {
  const int s = Connect(addr);
  // Content-Length comes from size(), which counts bytes rather than characters, so a body with
  // Cyrillic text would be announced correctly too.
  Send(s, "POST " + path + " HTTP/1.1\r\nHost: " + addr + "\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(s);
  return answer;
}

// Staff sign in on the running lane: the manager console store is the sessions' directory.
TEST(Serving, StaffSignInOnTheRunningLane) {
  base::TempDir dir("lane-serving");
  const std::string addr = FreeAddress();
  Child lane(Start(dir.Path(), addr));
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  struct Case {
    std::string body;
    std::string status;
  } cases[] = {
      {R"({"badge":")" LANE_TEST_MANAGER_BADGE R"(","pin":")" LANE_TEST_MANAGER_PIN R"("})", "HTTP/1.1 200 "},
      {R"({"badge":")" LANE_TEST_MANAGER_BADGE R"(","pin":"00000000"})", "HTTP/1.1 401 "},
  };
  for (const Case& k : cases) {
    const std::string answer = Post(addr, "/api/login", k.body);
    EXPECT_TRUE(answer.starts_with(k.status)) << answer;
  }
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
}

// What a program the lane starts would inherit: every descriptor beyond the three standard ones
// is close-on-exec, a client's connection among them.
TEST(Serving, AChildStartedByTheLaneInheritsNoDescriptor) {
  base::TempDir dir("lane-serving");
  const std::string addr = FreeAddress();
  Child lane(Start(dir.Path(), addr));
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  const int client = Connect(addr);
  // No Connection: close this time, so the lane keeps the connection. Waiting for the answer
  // proves that it has been accepted and that its descriptor exists before the scan starts.
  Send(client, "GET /healthz HTTP/1.1\r\nHost: " + addr + "\r\n\r\n");
  char buffer[4096];
  ASSERT_GT(read(client, buffer, sizeof buffer), 0);  // answered; the connection stays open

  const std::string fdinfo = "/proc/" + std::to_string(lane.Pid()) + "/fdinfo";
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fdinfo)) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd <= 2) continue;
    auto info = base::file::ReadWhole(entry.path().string());
    if (!info) continue;  // closed meanwhile
    const size_t at = info->find("flags:");
    ASSERT_NE(at, std::string::npos);
    // Linux prints the flags in octal, hence base 8; at + 6 steps over the word flags: and stoul
    // skips the blank after it. The close-on-exec bit is part of this number.
    const unsigned long flags = std::stoul(info->substr(at + 6), nullptr, 8);
    std::error_code ec;
    // Read for the failure message only. The overload with an error code does not throw if the
    // descriptor has gone in the meantime; target is then empty.
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(lane.Pid()) + "/fd/" + entry.path().filename().string(), ec);
    EXPECT_NE(flags & O_CLOEXEC, 0u) << "descriptor " << fd << " (" << target.string() << ")";
    ++seen;
  }
  // Guards against an empty pass: if the directory listed next to nothing, the check inside the
  // loop would hold without having tested anything.
  EXPECT_GT(seen, 3) << "the log, the database, the listener and the connection at least";
  close(client);
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
}

TEST(Serving, ABusyAddressIsWaitedFor) {
  base::TempDir dir("lane-serving");
  int port = 0;
  int holder = ListenLoopback(port);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  Child lane(Start(dir.Path(), addr));
  ASSERT_TRUE(lane.WaitFor("the address is busy")) << lane.Err();
  // Three seconds hold about twelve steps of 250 ms, so the lane fails many times before the
  // holder lets go. The busy line must still appear exactly once.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  close(holder);
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  const std::string err = lane.Err();
  EXPECT_EQ(Lines(err, "the address is busy"),
            std::vector<std::string>{
                "level=INFO msg=\"the address is busy; waiting for the previous lane to let go\" addr=" + addr});
  const std::vector<std::string> freed = Lines(err, "is now free");
  ASSERT_EQ(freed.size(), 1u) << err;
  const std::string prefix = "level=INFO msg=\"the address was busy and is now free\" addr=" + addr + " waited=";
  ASSERT_TRUE(freed[0].starts_with(prefix)) << freed[0];
  // The waiting time is a whole number of 250 ms steps: "3s", "3.25s", "3.5s", "3.75s".
  const std::string waited = freed[0].substr(prefix.size());
  ASSERT_TRUE(waited.ends_with("s")) << waited;
  // The closing s is cut off before parsing, so 3.25s gives 3.25.
  const double seconds = std::stod(waited.substr(0, waited.size() - 1));
  // The figure counts failed tries times 250 ms, not elapsed time. The tries themselves take time
  // as well, so slightly fewer than twelve may fit into the three seconds; the bound allows for
  // one less.
  EXPECT_GE(seconds, 2.75) << waited;
  // 3.25 becomes 3250, and 3250 % 250 is 0. Quarters of a second are exact in binary, so the cast
  // loses nothing.
  EXPECT_EQ(static_cast<int>(seconds * 1000) % 250, 0) << waited;
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
}

TEST(Serving, AnAddressBusyPastTheDeadlineEndsTheRun) {
  base::TempDir dir("lane-serving");
  int port = 0;
  const int holder = ListenLoopback(port);
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  Child lane(Start(dir.Path(), addr));
  // The holder keeps the port until the lane has ended, so this call lasts the whole default limit
  // of 20 seconds. Closing it earlier would let the lane start.
  const Child::Ended ended = lane.Wait();
  close(holder);
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 1);
  const std::string err = lane.Err();
  const std::string why =
      "could not listen on " + addr + " after 20s: server: listen tcp " + addr + ": Address already in use";
  // The same reason is given twice, once as plain text for the person at the console and once as a
  // log line. The prompt to press Enter does not keep this run from ending with status 1.
  EXPECT_NE(err.find("\norvel: " + why + "\n\nНажмите Enter, чтобы закрыть окно…"), std::string::npos) << err;
  EXPECT_EQ(Lines(err, "could not listen;").size(), 1u) << err;
  EXPECT_EQ(Lines(err, "lane ready").size(), 0u);
  // The failed start must close the database in order too, just as a normal stop does.
  EXPECT_FALSE(std::filesystem::exists(dir.File("data/store.db-wal")));
}

// A second stop signal during the shutdown (here held up by a request still arriving) ends the
// process at once, by that signal.
TEST(Serving, ASecondSignalEndsTheProcessAtOnce) {
  base::TempDir dir("lane-serving");
  const std::string addr = FreeAddress();
  Child lane(Start(dir.Path(), addr));
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  const int client = Connect(addr);
  // The header promises 100 bytes and 8 are sent, so the lane is left waiting for the other 92 and
  // its shutdown cannot finish.
  Send(client, "POST /api/scan HTTP/1.1\r\nHost: " + addr + "\r\nContent-Length: 100\r\n\r\n{\"code\":");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is under way
  lane.Signal(SIGTERM);
  // The log line proves that the first signal was taken. Two sent back to back could merge into
  // one, since a standard signal that is already pending is not queued again.
  ASSERT_TRUE(lane.WaitFor("shutting down")) << lane.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lane.Signal(SIGTERM);
  const Child::Ended ended = lane.Wait();
  close(client);
  EXPECT_FALSE(ended.exited) << "exited with " << ended.status;
  // When exited is false, status holds the number of the signal that ended the process instead of
  // an exit code.
  EXPECT_EQ(ended.status, SIGTERM);
}

TEST(Serving, StopsAtRandomMomentsLeaveNothingBroken) {
  // One directory serves all twenty rounds, so each start works on what the previous stop left
  // behind; damage from one round would show as an error in a later one.
  base::TempDir dir("lane-serving");
  // Seeded differently on each run, so the moments vary; the trace below names the delay of a
  // round that fails.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(0, 1500);
  for (int round = 0; round < 20; ++round) {
    const int wait_ms = moment(random);
    SCOPED_TRACE("stopped after " + std::to_string(wait_ms) + " ms");
    Child lane(Start(dir.Path(), FreeAddress()));
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    lane.Signal(SIGTERM);
    const Child::Ended ended = lane.Wait();
    // Before the program blocks the signal its default action ends it; after, it stops in order.
    EXPECT_TRUE((ended.exited && ended.status == 0) || (!ended.exited && ended.status == SIGTERM))
        << ended.exited << " " << ended.status << "\n"
        << lane.Err();
    const std::string err = lane.Err();
    // The first two texts are what the compilers' sanitizers print, so in a build that has them a
    // memory or undefined-behaviour report fails the round even if the exit status looks right.
    for (const char* report : {"Sanitizer", "runtime error", "level=ERROR"}) {
      EXPECT_EQ(err.find(report), std::string::npos) << err;
    }
  }
}

// A linked lane's legacy configuration naming shop.
std::string LinkedDir(base::TempDir& dir, const hubtest::FakeShop& shop) {
  config::Config legacy = config::Default();
  // The slash is added on purpose: the linked test expects the log to show the address without it.
  legacy.server.url = shop.URL() + "/";
  legacy.server.token = config::Secret("lane-key");
  EXPECT_TRUE(base::file::WriteAtomic(dir.File("config.json"), base::MustEncodeJSON(config::WireJSON(legacy)), 0644));
  return dir.Path();
}

// A receipt of this lane issued an hour ago, in the database the lane will open.
void RecordedSale(base::TempDir& dir) {
  // The database goes into data, so that folder has to exist before Open. All of this happens
  // before the lane is started.
  ASSERT_TRUE(base::file::MakeDirs(dir.File("data"), 0700).has_value());
  auto db = store::DB::Open(dir.File("data/store.db"));
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  // The sums agree: a quantity of 1000 is one piece, at 25000, paid with 25000. The lane id is the
  // one the lane reports in its ready line.
  sales::Sale sale{.fiscal_id = "F-1",
                   .lane_id = "lane-01",
                   .transaction_id = "t-1",
                   .shift_id = "s-1",
                   .issued_at = base::Time::NowUTC().Add(-std::chrono::hours(1)),
                   .total = money::Amount(25000),
                   .lines = {{.index = 0,
                              .sku = "bread-500",
                              .name = "Хлеб",
                              .unit = "piece",
                              .qty = money::Qty(1000),
                              .unit_price = money::Amount(25000),
                              .total = money::Amount(25000)}},
                   .payments = {{.kind = 2, .amount = money::Amount(25000), .rrn = "R1"}}};
  ASSERT_TRUE((*db)->RecordSale(sale).has_value());
  // Closed here so that the test no longer holds the file when the lane opens it.
  ASSERT_TRUE((*db)->Close().has_value());
}

// The requests' methods and targets, in order.
std::vector<std::string> Targets(const hubtest::FakeShop& shop) {
  std::vector<std::string> out;
  for (const httptest::Request& r : shop.Requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// A lane that names a shop server: linked at start, its catalogue asked of the shop server, the
// shop link's first check, the receipts reconciled after it, then a heartbeat every second.
TEST(Serving, ALinkedLaneStartsAgainstItsShopServer) {
  // Declared first and so destroyed last: the shop server is still there while the lane that talks
  // to it is being torn down.
  hubtest::FakeShop shop;
  shop.Route("GET /api/v1/catalog/picker", httptest::JSON(R"([{"name":"Fruit","entries":[{"sku":"apple"}]}])"));
  shop.Route("GET /api/v1/health", httptest::JSON(R"({"ok":true,"store":"Центр","articles":5})"));
  shop.Route("GET /api/v1/config", httptest::Answer(204, ""));
  shop.Route("POST /api/v1/lanes", httptest::JSON(R"({"ok":true})"));
  shop.Route("GET /api/v1/decisions", httptest::JSON(R"({"decisions":[]})"));
  shop.Route("GET /api/v1/commands", httptest::JSON(R"({"commands":[]})"));
  shop.Route("GET /api/v1/sales", httptest::JSON(R"({"sales":[]})"));
  shop.Route("POST /api/v1/sales", httptest::JSON("{}"));
  base::TempDir dir("lane-serving");
  RecordedSale(dir);
  const std::string addr = FreeAddress();
  std::vector<std::string> args = Start(LinkedDir(dir, shop), addr);
  args.insert(args.end(), {"-at", "12:00"});  // within the hours: no automatic Z report meanwhile
  Child lane(args);
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  const std::vector<std::string> linked = Lines(lane.Err(), "this lane belongs to a shop server");
  ASSERT_EQ(linked.size(), 1u) << lane.Err();
  // The configured address ends in a slash and this one does not, so the lane has to have trimmed
  // it.
  EXPECT_EQ(linked[0], "level=INFO msg=\"this lane belongs to a shop server\" server=" + shop.URL());
  // This request is what makes the lane ask the shop server for its picker. The answer itself is
  // kept just for the failure message further down.
  const std::string picker = Get(addr, "/api/picker?lang=ru");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Three posts cover the first check and two later heartbeats. If they do not come within 30
  // seconds the loop gives up, and the count checked after the stop reports it.
  while (shop.Requests("POST /api/v1/lanes").size() < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
  EXPECT_EQ(lane.Err().find("lane-key"), std::string::npos) << "the token is never logged";
  EXPECT_FALSE(shop.Requests("GET /api/v1/catalog/picker").empty()) << picker;
  EXPECT_GE(shop.Requests("POST /api/v1/lanes").size(), 3u);
  // The first check and its heartbeat, then the receipts the shop server lacks sent to it.
  std::vector<std::string> sent = Targets(shop);
  // Catalogue requests depend on when the picker was asked for and may fall anywhere among the
  // others, so they are taken out before the order is compared.
  std::erase_if(sent, [](const std::string& t) { return t.find("/catalog/") != std::string::npos; });
  // Must come before the comparison, which builds a range of six elements from begin().
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 6),
            (std::vector<std::string>{"GET /api/v1/health", "GET /api/v1/config", "POST /api/v1/lanes",
                                      "GET /api/v1/decisions", "GET /api/v1/commands", "GET /api/v1/sales/F-1"}))
      << ::testing::PrintToString(sent);
  // Exactly one: heartbeats go on repeating, but the receipt is sent a single time.
  EXPECT_EQ(shop.Requests("POST /api/v1/sales").size(), 1u) << ::testing::PrintToString(sent);
  EXPECT_TRUE(Lines(lane.Err(), "could not reconcile").empty()) << lane.Err();
  EXPECT_TRUE(Lines(lane.Err(), "the shop server did not answer").empty()) << lane.Err();
  EXPECT_EQ(Lines(lane.Err(), "the shop server is answering").size(), 1u) << lane.Err();
}

// A shop server that does not answer at start: the lane says so, reconciles nothing, does not
// sell, and goes on asking.
TEST(Serving, ALinkedLaneWhoseShopServerIsSilent) {
  // No routes are set, so the health check gets no good answer and the lane treats the shop server
  // as silent.
  hubtest::FakeShop shop;
  base::TempDir dir("lane-serving");
  RecordedSale(dir);
  const std::string addr = FreeAddress();
  Child lane(Start(LinkedDir(dir, shop), addr));
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
  EXPECT_EQ(Lines(lane.Err(), "the shop server did not answer"),
            std::vector<std::string>{
                "level=ERROR msg=\"the shop server did not answer; the lane will not sell until it does\" server=" +
                shop.URL()})
      << lane.Err();
  // The receipt recorded above gives the lane something to reconcile, so the absence of such a
  // request means something.
  EXPECT_TRUE(shop.Requests("GET /api/v1/sales").empty()) << "nothing is reconciled without a good check";
  // Being ready and being allowed to sell are separate: the lane starts and prints its banner,
  // with selling shown as stopped.
  EXPECT_NE(lane.Out().find("\n  Состояние: НЕТ СВЯЗИ — продажа остановлена\n"), std::string::npos) << lane.Out();
}

// A lane started after its closing time with its shift open: the shift schedule takes the Z
// report, kept in the reports folder and listed for the manager.
TEST(Serving, AfterClosingTimeTheShiftIsClosedWithAReport) {
  base::TempDir dir("lane-serving");
  const std::string addr = FreeAddress();
  std::vector<std::string> args = Start(dir.Path(), addr);
  args.insert(args.end(), {"-at", "23:00"});
  Child lane(args);
  // The automatic report is awaited before signing in, so the list asked for below can already
  // contain it.
  ASSERT_TRUE(lane.WaitFor("msg=\"automatic Z-report saved on this lane\"")) << lane.Err();
  const std::string answer =
      Post(addr, "/api/login", R"({"badge":")" LANE_TEST_MANAGER_BADGE R"(","pin":")" LANE_TEST_MANAGER_PIN R"("})");
  const size_t cookie_at = answer.find("orvel_session=");
  ASSERT_NE(cookie_at, std::string::npos) << answer;
  // Cuts from the cookie's name up to the first semicolon, leaving name=value without its
  // attributes, which is the form a Cookie header takes.
  const std::string cookie = answer.substr(cookie_at, answer.find(';', cookie_at) - cookie_at);
  // Written out by hand because Get has no way to send a cookie.
  const int s = Connect(addr);
  Send(s, "GET /api/manager/reports HTTP/1.1\r\nHost: " + addr + "\r\nCookie: " + cookie +
              "\r\nConnection: close\r\n\r\n");
  std::string listed;
  char buffer[4096];
  for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) listed.append(buffer, static_cast<size_t>(n));
  close(s);
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
  std::vector<std::string> reports;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("data/reports"))) {
    reports.push_back(entry.path().filename().string());
  }
  // One closed shift gives one report, however often the schedule looks at the clock while the
  // lane runs.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("auto-z-lane-01-")) << reports[0];
  EXPECT_TRUE(reports[0].ends_with("Z.txt")) << reports[0];
  EXPECT_NE(listed.find("\"name\":\"" + reports[0] + "\""), std::string::npos) << listed;
  const std::string text = *base::file::ReadWhole(dir.File("data/reports/" + reports[0]));
  EXPECT_TRUE(text.starts_with("Смена №")) << text;
  EXPECT_TRUE(text.ends_with("Смена закрыта\n")) << text;
}

// The configuration's own check refuses such an address before the shop client is asked.
TEST(Serving, AShopServerAddressWithoutASchemeEndsTheStart) {
  base::TempDir dir("lane-serving");
  config::Config legacy = config::Default();
  legacy.server.url = "shop.example:8080";
  ASSERT_TRUE(base::file::WriteAtomic(dir.File("config.json"), base::MustEncodeJSON(config::WireJSON(legacy)), 0644));
  Child lane(Start(dir.Path(), FreeAddress()));
  // No signal is sent: the lane has to end by itself, with status 1 and the reason on its error
  // output.
  const Child::Ended ended = lane.Wait();
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(lane.Err().find("server.url must start with http:// or https://"), std::string::npos) << lane.Err();
}

}  // namespace
}  // namespace cmd
