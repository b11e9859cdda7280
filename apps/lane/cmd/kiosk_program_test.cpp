// The lane program showing its customer screen, run as a child process with fake browsers first
// on its search path.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "apps/lane/cmd/test_child.h"
#include "apps/lane/cmd/test_fakes.h"
#include "core/base/file.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/config/config.h"

namespace cmd {
namespace {

using testing::AwaitGone;
using testing::AwaitStarted;
using testing::Child;
using testing::WasStarted;
using testing::WriteFake;

// Lets the kernel choose the port: sin_port stays 0 at the bind, and getsockname reads back the
// number given. The socket is closed before the address is returned, because the lane has to bind
// the same port itself.
std::string FreeAddress() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
  close(s);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// A base directory with fake browsers and the configuration the lane starts from.
struct Kiosk {
  // Both fakes are planted whatever the case, so a test can also show that one of them was not
  // started. The bin and lane folders come first because the fakes and the configuration are
  // written into them.
  explicit Kiosk(bool kiosk = true, bool open_browser = true) {
    std::filesystem::create_directories(dir.File("bin"));
    std::filesystem::create_directories(dir.File("lane"));
    chromium = WriteFake(dir.File("bin"), "chromium");
    opener = WriteFake(dir.File("bin"), "xdg-open");
    config::Config cfg = config::Default();
    cfg.lane.kiosk = kiosk;
    cfg.lane.open_browser = open_browser;
    // The lane reads this file through the -dir option that Args passes. It starts from
    // config::Default, so only the two screen settings differ from a default lane.
    EXPECT_TRUE(
        base::file::WriteAtomic(dir.File("lane/config.json"), base::MustEncodeJSON(config::WireJSON(cfg)), 0600));
  }
  // Runs when an ASSERT leaves the test early too. The members are still alive in a destructor's
  // body, so the temporary folder exists while the fakes are stopped.
  ~Kiosk() {
    testing::StopFake(chromium);
    testing::StopFake(opener);
  }
  // The test's environment with the fakes first on the search path and a cache folder of its own.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view var(*e);
      // The old values are dropped, not just followed by new ones: with two entries of one name,
      // getenv could go on returning the first. The "=" in each prefix keeps variables whose names
      // merely begin the same way.
      if (!var.starts_with("PATH=") && !var.starts_with("XDG_CACHE_HOME=") && !var.starts_with("HOME=")) {
        env.emplace_back(var);
      }
    }
    // FindExecutable takes the first folder that holds a name, so a real chromium in /usr/bin
    // loses to the fake one.
    env.push_back("PATH=" + dir.File("bin") + ":/usr/bin:/bin");
    env.push_back("XDG_CACHE_HOME=" + dir.File("cache"));
    env.push_back("HOME=" + dir.File("home"));
    return env;
  }
  // The address is the one chosen when the Kiosk was made, so the tests can build the expected URL
  // from the same addr.
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"-dir", dir.File("lane"), "-no-setup", "-addr", addr};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  base::TempDir dir{"lane-kiosk-program"};
  std::string addr = FreeAddress();
  std::string chromium, opener;
};

// The log lines of text holding what, each from its level on.
std::vector<std::string> Lines(const std::string& text, std::string_view what) {
  std::vector<std::string> found;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // A line without " level=" is kept whole: find gives npos, and npos + 1 wraps round to 0.
    if (line.find(what) != std::string::npos) found.push_back(line.substr(line.find(" level=") + 1));
    at = end + 1;
  }
  return found;
}

TEST(KioskProgram, WithoutANativeWindowTheKioskBrowserStarts) {
  Kiosk kiosk;
  Child lane(kiosk.Args(), kiosk.Environment());
  auto started = AwaitStarted(kiosk.chromium);
  ASSERT_TRUE(started) << lane.Err();
  const std::string url = "http://" + kiosk.addr;
  // The arguments after the program's own name, in the order KioskArguments promises. The profile
  // path follows from the XDG_CACHE_HOME set in Environment.
  std::vector<std::string> want = {"--kiosk",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-session-crashed-bubble",
                                   "--disable-infobars",
                                   "--disable-features=TranslateUI",
                                   "--disable-pinch",
                                   "--overscroll-history-navigation=0",
                                   "--user-data-dir=" + kiosk.dir.File("cache/orvel-kiosk-profile")};
  // The same test that LaunchKioskBrowser makes for the child, which runs as the same user. The
  // flag stands between the profile folder and the address.
  if (geteuid() == 0) want.push_back("--no-sandbox");
  want.push_back(url);
  EXPECT_EQ(started->argv, want);

  // The browser is spawned before the launcher logs this line, so a started fake does not yet mean
  // that the line can be read.
  ASSERT_TRUE(lane.WaitFor("kiosk screen open")) << lane.Err();
  const std::string err = lane.Err();
  const std::vector<std::string> warned = Lines(err, "no native full-screen window");
  ASSERT_EQ(warned.size(), 1u) << err;
  EXPECT_TRUE(
      warned[0].starts_with("level=WARN msg=\"no native full-screen window; falling back to a browser\" "
                            "err=\"orvel: the WebView2 runtime is not installed\" likely="))
      << warned[0];
  EXPECT_NE(warned[0].find(" fix="), std::string::npos) << warned[0];
  EXPECT_EQ(Lines(err, "kiosk screen open"),
            std::vector<std::string>{"level=INFO msg=\"kiosk screen open\" browser=chromium"});
  EXPECT_LT(err.find("no native full-screen window"), err.find("kiosk screen open"));

  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
  // ShowScreen stops at the first way that works, so the default browser is not reached once the
  // kiosk browser has started.
  EXPECT_FALSE(WasStarted(kiosk.opener));
  // The lane's stop leaves the kiosk browser alone.
  EXPECT_TRUE(testing::Running(started->pid));
  // The lane that would have reaped this process has already exited, so the test ends it itself.
  kill(started->pid, SIGKILL);
}

// One POST with a JSON body to the lane at addr: the whole answer.
std::string Post(const std::string& addr, const std::string& path, const std::string& body) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // "Connection: close" has the server end the connection after its answer. The read loop below
  // relies on that, since it stops only at the end of the stream or on an error.
  const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + addr +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  EXPECT_EQ(write(s, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  close(s);
  return answer;
}

// The staff door's kiosk exit: an attendant is refused, a manager ends the kiosk browser, and the
// lane goes on serving.
TEST(KioskProgram, AManagersKioskExitEndsTheKioskBrowser) {
  Kiosk kiosk;
  Child lane(kiosk.Args(), kiosk.Environment());
  auto started = AwaitStarted(kiosk.chromium);
  ASSERT_TRUE(started) << lane.Err();
  ASSERT_TRUE(lane.WaitFor("kiosk screen open")) << lane.Err();

  // The badge and pin macros are string literals, so the compiler joins them with the raw strings
  // around them into one JSON body.
  const std::string attendant =
      Post(kiosk.addr, "/api/kiosk/exit",
           R"({"badge":")" LANE_TEST_ATTENDANT_BADGE R"(","pin":")" LANE_TEST_ATTENDANT_PIN R"("})");
  EXPECT_TRUE(attendant.starts_with("HTTP/1.1 403 ")) << attendant;
  EXPECT_TRUE(testing::Running(started->pid));

  const std::string manager =
      Post(kiosk.addr, "/api/kiosk/exit",
           R"({"badge":")" LANE_TEST_MANAGER_BADGE R"(","pin":")" LANE_TEST_MANAGER_PIN R"("})");
  EXPECT_TRUE(manager.starts_with("HTTP/1.1 200 ")) << manager;
  // A killed child stays in the process table until its parent waits for it. Its disappearance
  // therefore shows that WatchBrowser's thread reaped it, not only that the signal was sent.
  EXPECT_TRUE(AwaitGone(started->pid)) << "killed and reaped by the lane";
  ASSERT_TRUE(lane.WaitFor("kiosk browser closed from the screen")) << lane.Err();
  EXPECT_EQ(Lines(lane.Err(), "kiosk browser closed from the screen").size(), 1u);

  const std::string login = Post(kiosk.addr, "/api/login",
                                 R"({"badge":")" LANE_TEST_MANAGER_BADGE R"(","pin":")" LANE_TEST_MANAGER_PIN R"("})");
  EXPECT_TRUE(login.starts_with("HTTP/1.1 200 ")) << "the lane still serves: " << login;
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
}

TEST(KioskProgram, KioskOffOpensTheDefaultBrowserOnce) {
  Kiosk kiosk(/*kiosk=*/false);
  Child lane(kiosk.Args(), kiosk.Environment());
  auto started = AwaitStarted(kiosk.opener);
  ASSERT_TRUE(started) << lane.Err();
  // The opener gets the address as its single argument, with none of the kiosk flags.
  EXPECT_EQ(started->argv, std::vector<std::string>{"http://" + kiosk.addr});
  ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
  lane.Signal(SIGTERM);
  EXPECT_EQ(lane.Wait().status, 0);
  EXPECT_FALSE(WasStarted(kiosk.chromium));
  // With the kiosk off, no fallback happens and a successful start of the default browser logs
  // nothing, so the word must not occur at all.
  EXPECT_EQ(Lines(lane.Err(), "browser").size(), 0u) << lane.Err();
  kill(started->pid, SIGKILL);
  AwaitGone(started->pid);
}

TEST(KioskProgram, NoScreenWithoutOpenBrowserOrWithNoBrowser) {
  struct Case {
    std::string name;
    bool open_browser;
    std::vector<std::string> args;
  };
  // One case turns the screen off in the configuration; the other leaves it on there and turns it
  // off on the command line. The kiosk setting is on in both and must not bring a screen back.
  const std::vector<Case> cases = {
      {"openBrowser off", false, {}},
      {"the no-browser option", true, {"-no-browser"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kiosk kiosk(/*kiosk=*/true, c.open_browser);
    Child lane(kiosk.Args(c.args), kiosk.Environment());
    ASSERT_TRUE(lane.WaitFor("msg=\"lane ready\"")) << lane.Err();
    // Served until stopped, whatever the screen.
    lane.Signal(SIGTERM);
    EXPECT_EQ(lane.Wait().status, 0);
    const std::string err = lane.Err();
    for (const char* line : {"native full-screen window", "kiosk screen open", "browser"}) {
      EXPECT_EQ(Lines(err, line).size(), 0u) << err;
    }
    // Checked after Wait, when the lane has exited and can start nothing more.
    EXPECT_FALSE(WasStarted(kiosk.chromium));
    EXPECT_FALSE(WasStarted(kiosk.opener));
  }
}

}  // namespace
}  // namespace cmd
