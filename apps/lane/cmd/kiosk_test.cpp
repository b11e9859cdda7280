/*
 * Tests the customer screen from its plain rules up to the whole chain of fallbacks. The rules for
 * keys, window shape, profile folder and search path are checked with tables of cases. The real
 * launcher then starts fake browsers from a temporary folder, and their recorded arguments, the
 * launcher's log and the state of the processes are compared with what is expected. Finally
 * ShowScreen runs against a lane server on loopback, with either a scripted launcher or the real
 * one, and is closed through the stop or through the server's kiosk exit.
 */
#include "apps/lane/cmd/kiosk.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/test_fakes.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/signin.h"
#include "core/base/file.h"
#include "core/base/temp_dir.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace cmd {
namespace {

using testing::AwaitGone;
using testing::AwaitStarted;
using testing::WriteFake;

// Each event lists message, key, flags, whether the kiosk window is in front, and whether Ctrl is
// down. The refusals come in near pairs: Tab with Alt is swallowed, but Tab alone, Tab with Ctrl,
// the release of Alt+Tab and Alt+Tab over another window all pass.
TEST(Keys, SwallowKey) {
  struct Case {
    std::string name;
    KeyEvent event;
    bool swallowed;
  };
  const uint32_t alt = kAltDownFlag;
  const std::vector<Case> cases = {
      {"Alt+Tab", {kSysKeyDown, kKeyTab, alt, true, false}, true},
      {"Alt+F4", {kSysKeyDown, kKeyF4, alt, true, false}, true},
      {"Alt+Esc", {kSysKeyDown, kKeyEscape, alt, true, false}, true},
      {"Ctrl+Esc", {kKeyDown, kKeyEscape, 0, true, true}, true},
      {"left Windows key", {kKeyDown, kKeyLeftWindows, 0, true, false}, true},
      {"right Windows key", {kKeyDown, kKeyRightWindows, 0, true, false}, true},
      {"Esc alone", {kKeyDown, kKeyEscape, 0, true, false}, false},
      {"Tab alone", {kKeyDown, kKeyTab, 0, true, false}, false},
      {"F4 alone", {kKeyDown, kKeyF4, 0, true, false}, false},
      {"Ctrl+Tab", {kKeyDown, kKeyTab, 0, true, true}, false},
      {"Delete with Alt (Ctrl+Alt+Del is the system's)", {kSysKeyDown, 0x2E, alt, true, true}, false},
      {"a letter", {kKeyDown, 'A', 0, true, false}, false},
      {"Alt+Tab released", {0x105, kKeyTab, alt, true, false}, false},
      {"Windows key released", {0x101, kKeyLeftWindows, 0, true, false}, false},
      {"Alt+Tab with another window in front", {kSysKeyDown, kKeyTab, alt, false, false}, false},
      {"Windows key with another window in front", {kKeyDown, kKeyLeftWindows, 0, false, false}, false},
      {"Ctrl+Esc with another window in front", {kKeyDown, kKeyEscape, 0, false, true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SwallowKey(c.event), c.swallowed) << c.name;
  }
}

// The expected plan lists width, height, full_screen and lock_keys, and the defaulted operator==
// compares all four. One bad reading replaces both sides: a screen of 0 by 1080 gives 1080 by
// 1920, not 1080 by 1080. Asking for the lock in a window gives lock_keys false.
TEST(Window, PlanWindow) {
  struct Case {
    std::string name;
    bool full_screen, lock_keys;
    int screen_width, screen_height;
    WindowPlan want;
  };
  const std::vector<Case> cases = {
      {"full screen takes the screen", true, true, 1920, 1080, {1920, 1080, true, true}},
      {"full screen without the lock", true, false, 1080, 1920, {1080, 1920, true, false}},
      {"a screen reading 0 wide", true, true, 0, 1080, {1080, 1920, true, true}},
      {"a screen reading 0 high", true, false, 1920, 0, {1080, 1920, true, false}},
      {"a screen reading negative", true, true, -1, -1, {1080, 1920, true, true}},
      {"windowed is portrait, never locked", false, true, 1920, 1080, {1080, 1920, false, false}},
      {"windowed without the lock", false, false, 0, 0, {1080, 1920, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlanWindow(c.full_screen, c.lock_keys, c.screen_width, c.screen_height), c.want) << c.name;
  }
}

// The place lists the XDG folder, the home and the data folder, tried in that order. A relative
// value counts as missing: "cache" with the home /home/k gives /home/k/.cache, and a relative home
// falls through to the data folder. The folder "/c/" must not lead to a double slash in the
// result.
TEST(Profile, FolderPath) {
  struct Case {
    std::string name;
    ProfilePlace place;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the XDG cache folder",
       {"/home/k/.xdg-cache", "/home/k", "/srv/lane/data"},
       "/home/k/.xdg-cache/orvel-kiosk-profile"},
      {"a trailing slash", {"/c/", "/home/k", "/d"}, "/c/orvel-kiosk-profile"},
      {"the home's cache folder", {"", "/home/k", "/d"}, "/home/k/.cache/orvel-kiosk-profile"},
      {"a relative XDG folder is not taken", {"cache", "/home/k", "/d"}, "/home/k/.cache/orvel-kiosk-profile"},
      {"no home: the data folder", {"", "", "/srv/lane/data"}, "/srv/lane/data/orvel-kiosk-profile"},
      {"a relative home: the data folder", {"", "home", "/srv/lane/data"}, "/srv/lane/data/orvel-kiosk-profile"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProfileFolderPath(c.place), c.want) << c.name;
  }
}

TEST(Profile, PrepareKeepsItPrivateAndRefusesWhatOthersControl) {
  struct Case {
    std::string name;
    // Runs before PrepareProfileFolder and sets up what it will find at path; dir is the case's
    // temporary folder, where link targets go.
    std::function<void(const std::string& path, const std::string& dir)> plant;
    std::string refusal;  // empty: taken, as a folder of mode 0700
  };
  const std::vector<Case> cases = {
      {"made fresh, parents too", [](const std::string&, const std::string&) {}, ""},
      {"an existing open folder is made private",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directories(path);
         // A separate chmod, because the process's umask can take bits away from the mode a folder
         // is created with.
         chmod(path.c_str(), 0777);
       },
       ""},
      {"a symbolic link",
       [](const std::string& path, const std::string& dir) {
         // The target is a real folder that the test itself owns, so the link is the only ground
         // for refusing it. The check must use lstat; stat would follow the link and see an
         // ordinary folder.
         std::filesystem::create_directories(dir + "/elsewhere");
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         std::filesystem::create_directory_symlink(dir + "/elsewhere", path);
       },
       " is a symbolic link"},
      {"a dangling symbolic link",
       [](const std::string& path, const std::string& dir) {
         // Here mkdir fails with EEXIST although the target does not exist, since the link itself
         // occupies the name. PrepareProfileFolder lets that error pass and leaves the refusal to
         // lstat.
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         std::filesystem::create_directory_symlink(dir + "/nowhere", path);
       },
       " is a symbolic link"},
      {"a file",
       [](const std::string& path, const std::string&) {
         std::filesystem::create_directories(std::filesystem::path(path).parent_path());
         // A failed ASSERT in a lambda leaves only the lambda, so the case would go on to the
         // checks below.
         ASSERT_TRUE(base::file::WriteAtomic(path, "x", 0600));
       },
       " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::TempDir dir("lane-kiosk-profile");
    // Two folders above the profile are missing in the fresh case, so it also covers the creation
    // of parents.
    const std::string path = dir.File("cache/deep/orvel-kiosk-profile");
    c.plant(path, dir.Path());
    base::Status prepared = PrepareProfileFolder(path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(prepared) << prepared.error().Message();
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The mask 07777 takes in the set-user, set-group and sticky bits, so the mode must be
      // exactly 0700 with none of them left.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      ASSERT_FALSE(prepared);
      // The message is the path followed by the case's refusal, compared whole, so the wording is
      // part of what is tested.
      EXPECT_EQ(prepared.error().Message(), path + c.refusal);
    }
  }
}

TEST(Profile, AFolderOfAnotherUserIsRefused) {
  // Changing a folder's owner needs root. Root can also open a folder whoever owns it, so
  // PrepareProfileFolder gets past its open and reaches the owner check, which is the one under
  // test.
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  base::TempDir dir("lane-kiosk-profile");
  const std::string path = dir.File("orvel-kiosk-profile");
  std::filesystem::create_directories(path);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  base::Status prepared = PrepareProfileFolder(path);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().Message(), path + " belongs to another user");
}

TEST(Executables, FindExecutable) {
  base::TempDir dir("lane-kiosk-path");
  for (const char* folder : {"a", "b", "c"}) std::filesystem::create_directories(dir.File(folder));
  // The name "plain" exists in both a and b, but only b's copy has an execute bit. A search that
  // stopped at the first file of that name would return the wrong one.
  ASSERT_TRUE(base::file::WriteAtomic(dir.File("a/plain"), "x", 0644));
  ASSERT_TRUE(base::file::WriteAtomic(dir.File("b/plain"), "#!/bin/sh\n", 0755));
  ASSERT_TRUE(base::file::WriteAtomic(dir.File("b/both"), "#!/bin/sh\n", 0755));
  ASSERT_TRUE(base::file::WriteAtomic(dir.File("c/both"), "#!/bin/sh\n", 0755));
  // A folder normally has execute bits too, so access alone would accept it; the regular-file
  // check is what turns it away.
  std::filesystem::create_directories(dir.File("a/folder"));
  const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
  struct Case {
    std::string name;
    std::string look_for;
    std::string search_path;
    std::optional<std::string> want;
  };
  // For "::" + c + ":" the search skips two empty elements and then finds c/both. In the slash
  // case dir.Path() + "/b/both" is a real executable, so only the rule about slashes in names can
  // give none. An empty search path is a single empty element, which is skipped as well.
  const std::vector<Case> cases = {
      {"the first folder holding it wins", "both", a + ":" + b + ":" + c, b + "/both"},
      {"a file that is not executable is passed over", "plain", a + ":" + b, b + "/plain"},
      {"a folder is not an executable", "folder", a, std::nullopt},
      {"empty elements are skipped", "both", "::" + c + ":", c + "/both"},
      {"nowhere", "missing", a + ":" + b, std::nullopt},
      {"an empty search path", "both", "", std::nullopt},
      {"a name with a slash is not looked up", "b/both", dir.Path(), std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(FindExecutable(k.look_for, k.search_path), k.want) << k.name;
  }
}

TEST(Keyboard, TheLockSaysItCannotLock) {
  auto sink = std::make_shared<base::MemorySink>();
  base::Logger log({sink});
  UnlockKeyboard unlock = LockKeyboard(log);
  // Called before the lines are counted, so the single line expected below also shows that the
  // returned function logs nothing.
  unlock();
  ASSERT_EQ(sink->Lines().size(), 1u);
  EXPECT_NE(sink->Lines()[0].find("level=INFO msg=\"could not lock the keyboard; Alt+Tab will still work\" err="),
            std::string::npos)
      << sink->Lines()[0];
}

// A folder of fake browsers and a launcher whose search path is that folder alone.
struct Browsers {
  // The logger is built from sink, so sink has to stay declared before log: members are
  // initialised in the order of their declaration, not in the order of this list.
  Browsers()
      : sink(std::make_shared<base::MemorySink>()),
        log(std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink})) {
    std::filesystem::create_directories(bin());
  }
  ~Browsers() {
    for (const auto& entry : std::filesystem::directory_iterator(bin())) {
      // The ".argv" files beside the fakes are their records of a start, not programs, so they are
      // passed over.
      if (!entry.path().string().ends_with(".argv")) testing::StopFake(entry.path().string());
    }
  }
  std::string bin() const { return dir.File("bin"); }
  // The path ProfileFolderPath works out from the cache folder given in Launcher. The two must
  // change together.
  std::string profile() const { return dir.File("cache/orvel-kiosk-profile"); }
  // Each call makes a launcher with a browser record of its own, so a browser started by one
  // cannot be closed through another. With bin() as the whole search path, a browser installed on
  // the machine is never found.
  std::shared_ptr<ScreenLauncher> Launcher() {
    return NewScreenLauncher({.search_path = bin(),
                              .profile = {.xdg_cache_home = dir.File("cache"), .home = {}, .data_dir = {}},
                              .log = log});
  }
  std::vector<std::string> Holding(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& line : sink->Lines()) {
      if (line.find(text) == std::string::npos) continue;
      // Drops what stands before the level, so that whole lines can be compared. A matching line
      // must contain "level=", since substr throws when given npos.
      std::string from_level = line.substr(line.find("level="));
      if (from_level.ends_with('\n')) from_level.pop_back();
      out.push_back(std::move(from_level));
    }
    return out;
  }

  base::TempDir dir{"lane-kiosk"};
  std::shared_ptr<base::MemorySink> sink;
  std::shared_ptr<base::Logger> log;
};

// Spelled out here instead of taken from KioskArguments, so that a changed, missing or reordered
// flag there fails the tests.
std::vector<std::string> DocumentedArgv(const std::string& profile, const std::string& url) {
  std::vector<std::string> argv = {"--kiosk",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-session-crashed-bubble",
                                   "--disable-infobars",
                                   "--disable-features=TranslateUI",
                                   "--disable-pinch",
                                   "--overscroll-history-navigation=0",
                                   "--user-data-dir=" + profile};
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back(url);
  return argv;
}

TEST(KioskBrowser, TheFirstCandidateStartsWithTheDocumentedArgumentsAndClosesOnce) {
  struct Case {
    std::vector<std::string> installed;
    std::string started;
  };
  // Together the cases fix the order of preference: chromium, chromium-browser, google-chrome,
  // microsoft-edge. In the second and third, the less preferred name is installed first, which
  // must make no difference.
  const std::vector<Case> cases = {
      {{"chromium", "chromium-browser", "google-chrome", "microsoft-edge"}, "chromium"},
      {{"google-chrome", "chromium-browser"}, "chromium-browser"},
      {{"microsoft-edge", "google-chrome"}, "google-chrome"},
      {{"microsoft-edge"}, "microsoft-edge"},
  };
  // A blank and a quote in the address stay inside its one argument.
  const std::string url = "http://127.0.0.1:8080/?shop=a b\"c";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.started);
    Browsers browsers;
    for (const std::string& name : c.installed) WriteFake(browsers.bin(), name);
    auto launcher = browsers.Launcher();
    ASSERT_TRUE(launcher->LaunchKioskBrowser(url));
    auto started = AwaitStarted(browsers.bin() + "/" + c.started);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->argv, DocumentedArgv(browsers.profile(), url));
    for (const std::string& name : c.installed) {
      if (name != c.started) {
        EXPECT_FALSE(testing::WasStarted(browsers.bin() + "/" + name)) << name;
      }
    }
    // The log names only the last part of the path, so the temporary folder does not appear in the
    // expected line.
    EXPECT_EQ(browsers.Holding("kiosk screen open"),
              std::vector<std::string>{"level=INFO msg=\"kiosk screen open\" browser=" + c.started});
    struct stat st {};
    ASSERT_EQ(lstat(browsers.profile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    EXPECT_TRUE(launcher->CloseKioskBrowser());
    EXPECT_TRUE(AwaitGone(started->pid)) << "killed and reaped";
    // The first close swapped the recorded process id for -1, so a second one finds nothing to end
    // and returns false.
    EXPECT_FALSE(launcher->CloseKioskBrowser());
  }
}

TEST(KioskBrowser, TheProfileFolderIsKeptForTheNextStart) {
  Browsers browsers;
  const std::string fake = WriteFake(browsers.bin(), "chromium");
  for (int start = 0; start < 2; ++start) {
    // A new launcher each time, as in a new run of the lane: nothing but the folder on disk is
    // carried over from the first start.
    auto launcher = browsers.Launcher();
    ASSERT_TRUE(launcher->LaunchKioskBrowser("http://127.0.0.1:8080"));
    auto started = AwaitStarted(fake);
    ASSERT_TRUE(started);
    ASSERT_TRUE(base::file::WriteAtomic(browsers.profile() + "/Preferences", "kept", 0600)) << start;
    EXPECT_TRUE(launcher->CloseKioskBrowser());
    EXPECT_TRUE(AwaitGone(started->pid));
    // Without this the second round could take the first start's record for its own. The process
    // is gone by now, so it cannot write the record again.
    std::filesystem::remove(fake + ".argv");
  }
  EXPECT_EQ(*base::file::ReadWhole(browsers.profile() + "/Preferences"), "kept");
}

TEST(KioskBrowser, NothingIsStartedWithoutABrowserAProfileOrAnAddress) {
  struct Case {
    std::string name;
    bool install;
    bool plant_link;
    std::string url;
    std::string line;  // the one log line
  };
  // LaunchKioskBrowser checks the address, then the browser, then the profile folder, and stops at
  // the first failure. Each case fails exactly one of these, and so leaves exactly one log line.
  const std::vector<Case> cases = {
      {"no candidate on the search path", false, false, "http://127.0.0.1:8080",
       "level=INFO msg=\"no Chrome or Edge found; open the address in a browser yourself\" url=http://127.0.0.1:8080"},
      {"a link planted at the profile path", true, true, "http://127.0.0.1:8080",
       "level=WARN msg=\"the kiosk browser's profile folder cannot be used; no kiosk browser is started\" path="},
      {"an address that is not http", true, false, "--renderer-cmd-prefix=/bin/evil",
       "level=INFO msg=\"could not start the kiosk browser\" url=\"--renderer-cmd-prefix=/bin/evil\" err=\"not an "
       "http:// address\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Browsers browsers;
    const std::string fake = browsers.bin() + "/chromium";
    if (c.install) WriteFake(browsers.bin(), "chromium");
    if (c.plant_link) {
      std::filesystem::create_directories(browsers.dir.File("cache"));
      std::filesystem::create_directories(browsers.dir.File("theirs"));
      // The link leads to an existing folder of the test's own user, so the launch is refused for
      // the link alone.
      std::filesystem::create_directory_symlink(browsers.dir.File("theirs"), browsers.profile());
    }
    auto launcher = browsers.Launcher();
    EXPECT_FALSE(launcher->LaunchKioskBrowser(c.url));
    ASSERT_EQ(browsers.sink->Lines().size(), 1u);
    EXPECT_NE(browsers.sink->Lines()[0].find(c.line), std::string::npos) << browsers.sink->Lines()[0];
    EXPECT_FALSE(launcher->CloseKioskBrowser()) << "closing one that never started does nothing";
    // The path is checked even where no fake was installed; then it simply must have no record of
    // a start.
    EXPECT_FALSE(testing::WasStarted(fake));
  }
}

TEST(DefaultBrowser, XdgOpenGetsTheAddressAlone) {
  Browsers browsers;
  const std::string opener = WriteFake(browsers.bin(), "xdg-open");
  const std::string url = "http://[fe80::1]:8080/?a b";
  // The launcher is a temporary that is gone after this statement. The child is still reaped,
  // because the thread made by ReapLater holds only the process id.
  browsers.Launcher()->OpenDefaultBrowser(url);
  auto started = AwaitStarted(opener);
  ASSERT_TRUE(started);
  // The brackets, the query and the blank arrive in one argument, since no shell splits or expands
  // the address.
  EXPECT_EQ(started->argv, std::vector<std::string>{url});
  EXPECT_EQ(browsers.sink->Lines(), std::vector<std::string>{});
  kill(started->pid, SIGKILL);
  EXPECT_TRUE(AwaitGone(started->pid)) << "reaped by the lane";
}

TEST(DefaultBrowser, AMissingOpenerIsOnlyLogged) {
  Browsers browsers;
  // The bin folder is empty, so the lookup of xdg-open fails. The call returns nothing, and the
  // log line is the only sign of the failure.
  browsers.Launcher()->OpenDefaultBrowser("http://127.0.0.1:8080");
  EXPECT_EQ(browsers.Holding("could not open"),
            std::vector<std::string>{"level=INFO msg=\"could not open a browser; open the address yourself\" "
                                     "url=http://127.0.0.1:8080 err=\"xdg-open is not on the search path\""});
}

// Kills once and never crashes, however many ask at the same moment.
TEST(KioskBrowser, CloseFromEightThreadsAtOnce) {
  Browsers browsers;
  const std::string fake = WriteFake(browsers.bin(), "chromium");
  auto launcher = browsers.Launcher();
  ASSERT_TRUE(launcher->LaunchKioskBrowser("http://127.0.0.1:8080"));
  auto started = AwaitStarted(fake);
  ASSERT_TRUE(started);
  // These three form a starting gate that holds the threads back until all eight have been
  // created, so that their calls overlap as much as possible.
  std::mutex mu;
  std::condition_variable go;
  bool ready = false;
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      {
        std::unique_lock lock(mu);
        // The predicate covers a thread that arrives after notify_all: it sees ready already true
        // and does not wait for a signal that has passed.
        go.wait(lock, [&] { return ready; });
      }
      if (launcher->CloseKioskBrowser()) ++ended;
    });
  }
  {
    std::lock_guard lock(mu);
    ready = true;
  }
  go.notify_all();
  for (std::thread& t : threads) t.join();
  // The process id is taken and replaced by -1 under the record's lock, so one caller gets the
  // real id and the other seven get -1 and return false.
  EXPECT_EQ(ended.load(), 1);
  EXPECT_TRUE(AwaitGone(started->pid));
}

// The staff that sign-in knows here.
class Members : public server::Directory {
 public:
  // The role decides the outcome of a kiosk exit in the tests below: 200 for the manager, 403 for
  // the attendant. The manager's id is also the staff value expected in the log.
  std::optional<lane::Staff> ByCredentials(std::string_view uid, std::string_view pin) override {
    if (uid == "MGRABC" && pin == "739164") {
      return lane::Staff{.id = "m-1", .uid = "MGRABC", .name = "Айгуль", .role = "manager"};
    }
    if (uid == "ATTXYZ" && pin == "582039") {
      return lane::Staff{.id = "a-1", .uid = "ATTXYZ", .name = "Ерлан", .role = "attendant"};
    }
    return std::nullopt;
  }
};

constexpr char kManager[] = R"({"uid":"MGRABC","pin":"739164"})";
constexpr char kAttendant[] = R"({"uid":"ATTXYZ","pin":"582039"})";

struct Reply {
  // Stays 0 when the answer is too short to hold a status line, so a test can tell an answer from
  // none.
  int status = 0;
  std::string body;
};

// The lane server with staff sign-in over a lane service of fakes, served on loopback.
struct ServedLane {
  ServedLane()
      : sink(std::make_shared<base::MemorySink>()),
        log(std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{sink})) {
    policy::RuleSet rules{.version = "rules-1", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
    service = lane::Service::New("lane-1", rules, std::make_shared<lanetest::FakeCatalog>(),
                                 std::make_shared<testsupport::FakeTerminal>(base::SystemClock()),
                                 std::make_shared<testsupport::FakeFiscal>(base::SystemClock()),
                                 std::make_shared<lanetest::FakeStore>(), base::SystemClock());
    server = server::Server::New(*service, nullptr, log);
    // Sign-in is set up before the handler is handed to the engine and serving begins, so no
    // request meets a server without sessions.
    server->UseSessions(
        server::Sessions::New(std::make_shared<Members>(), server::NewSessionStore(base::SystemClock())));
    // Port 0 lets the system choose a free port, so several lanes can run side by side. The port
    // is read from the address before the listener is moved into the serving thread.
    auto listener = server::Listen("127.0.0.1:0");
    EXPECT_TRUE(listener);
    const std::string& address = listener->Address();
    port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    engine = server::Engine::New(server->Handler(), {.log = log});
    serving = std::thread([this, l = std::move(*listener)]() mutable { (void)engine->Serve(std::move(l)); });
  }
  ~ServedLane() {
    (void)engine->Shutdown(base::seconds(10));
    // Must follow Shutdown, which makes Serve return; joining first would wait without end.
    // Leaving the join out would end the program, since destroying a thread that is still joinable
    // calls std::terminate.
    serving.join();
  }

  // One request on a connection of its own.
  Reply Call(std::string_view method, std::string_view path, std::string_view body = {}) const {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request = std::string(method) + " " + std::string(path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                                "application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    EXPECT_EQ(write(s, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection, as the request's "Connection: close" asks it
    // to.
    for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(s);
    Reply reply;
    // In "HTTP/1.1 403 Forbidden" the first nine characters are the version and a blank, so the
    // three digits from position 9 are the status.
    if (answer.size() > 12) reply.status = std::stoi(answer.substr(9, 3));
    if (size_t head = answer.find("\r\n\r\n"); head != std::string::npos) reply.body = answer.substr(head + 4);
    return reply;
  }
  std::vector<std::string> Holding(const std::string& text) const {
    std::vector<std::string> out;
    for (const std::string& line : sink->Lines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<base::MemorySink> sink;
  std::shared_ptr<base::Logger> log;
  // Members are destroyed in the reverse order of their declaration: the engine goes first, then
  // the server, then the service it was built on. Keep this order when adding one.
  std::unique_ptr<lane::Service> service;
  std::unique_ptr<server::Server> server;
  std::unique_ptr<server::Engine> engine;
  uint16_t port = 0;
  std::thread serving;
};

// A launcher that records what it was asked, with a kiosk window that stays open until closed.
class ScriptedLauncher : public ScreenLauncher {
 public:
  // window decides whether RunNativeWindow succeeds, browser what LaunchKioskBrowser answers.
  // Every request is noted before the answer is given, so refused ways appear in Calls too.
  ScriptedLauncher(bool window, bool browser) : window_(window), browser_(browser) {}

  base::Status RunNativeWindow(const WindowRequest& request, const std::function<void(CloseWindow)>& ready) override {
    Note("window " + request.url + " " + request.title + (request.full_screen ? " full" : " windowed") +
         (request.lock_keys ? " locked" : ""));
    if (!window_) return base::Fail(ErrNoNativeWindow());
    // Called without holding mu_, because the close function locks it and may run at once, even
    // inside ready. A close that comes before the wait below is not lost: closes_ is already 1 and
    // the wait ends immediately.
    ready([this] {
      std::lock_guard lock(mu_);
      ++closes_;
      changed_.notify_all();
    });
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return closes_ > 0; });
    // Written directly, not through Note: mu_ is already held here, and locking a std::mutex twice
    // from one thread is undefined.
    calls_.push_back("window closed");
    return base::Ok();
  }
  bool LaunchKioskBrowser(const std::string& url) override {
    Note("kiosk browser " + url);
    return browser_;
  }
  bool CloseKioskBrowser() override {
    Note("close kiosk browser");
    // Unlike the real launcher it answers true at each call, whether or not a browser was started.
    return true;
  }
  void OpenDefaultBrowser(const std::string& url) override { Note("default browser " + url); }

  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int Closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  void Note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  const bool window_, browser_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  // Counted, not just flagged, so that a test can see a window being closed twice. Guarded by mu_,
  // as calls_ is.
  int closes_ = 0;
};

TEST(Screen, TheWaysAreTriedInOrder) {
  const std::string url = "http://127.0.0.1:8080";
  struct Case {
    std::string name;
    ScreenRequest request;
    bool window, browser;
    std::vector<std::string> calls;
    bool kiosk_exit;  // the lane server was given a kiosk exit
  };
  const ScreenRequest kiosk{.url = url, .title = "Магазин", .kiosk = true, .full_screen = true, .lock_keys = true};
  // The expected call still says "locked" for this request, because ShowScreen passes lock_keys on
  // as asked. Dropping the lock outside full screen is PlanWindow's rule.
  ScreenRequest windowed = kiosk;
  windowed.full_screen = false;
  ScreenRequest plain = kiosk;
  plain.kiosk = false;
  // In the last case both the window and the kiosk browser would succeed if asked, so the single
  // expected call shows that they were not tried.
  const std::vector<Case> cases = {
      {"no window: the kiosk browser",
       kiosk,
       false,
       true,
       {"window " + url + " Магазин full locked", "kiosk browser " + url},
       true},
      {"no window, no kiosk browser: the default browser",
       windowed,
       false,
       false,
       {"window " + url + " Магазин windowed locked", "kiosk browser " + url, "default browser " + url},
       false},
      {"kiosk off: the default browser alone", plain, true, true, {"default browser " + url}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServedLane served;
    auto launcher = std::make_shared<ScriptedLauncher>(c.window, c.browser);
    auto [stop, end_stop] = base::Context::WithCancel(base::Context::Background());
    EXPECT_FALSE(ShowScreen(stop, *served.server, c.request, launcher, served.log));
    EXPECT_EQ(launcher->Calls(), c.calls);
    auto view = served.Call("POST", "/api/login", kManager);
    // The sign-in answer tells whether the server holds a kiosk exit. It does once a kiosk browser
    // was started, but not for the default browser, which the lane cannot close.
    EXPECT_NE(view.body.find(c.kiosk_exit ? "\"kiosk\":true" : "\"kiosk\":false"), std::string::npos) << view.body;
    const bool warned = !served
                             .Holding(
                                 "level=WARN msg=\"no native full-screen window; falling back to a browser\" "
                                 "err=\"orvel: the WebView2 runtime is not installed\" likely=")
                             .empty();
    // Every case with the kiosk on has no window here, so the warning must appear in exactly those
    // cases.
    EXPECT_EQ(warned, c.request.kiosk);
    end_stop();
  }
}

TEST(Screen, TheKioskWindowClosesOnTheStopOrFromTheStaffDoor) {
  for (bool by_manager : {false, true}) {
    SCOPED_TRACE(by_manager ? "a manager's kiosk exit" : "the stop");
    ServedLane served;
    auto launcher = std::make_shared<ScriptedLauncher>(true, true);
    auto [stop, end_stop] = base::Context::WithCancel(base::Context::Background());
    // ShowScreen does not return while the window is open, so the closing has to come from a
    // second thread. That thread copies end_stop, and the test can still call its own below.
    std::thread closer([&, end_stop = end_stop] {
      // Once the window is up (its kiosk exit given), close it one way or the other.
      while (true) {
        auto view = served.Call("POST", "/api/login", kManager);
        // The flag turns true only when ShowScreen has given the server its kiosk exit, so asking
        // again and again avoids closing a window that is not up yet.
        if (view.body.find("\"kiosk\":true") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (by_manager) {
        // The attendant tries first. If the refusal closed the window all the same, the count of
        // closes would not stay at 1 after the manager's turn.
        auto refused = served.Call("POST", "/api/kiosk/exit", kAttendant);
        EXPECT_EQ(refused.status, 403);
        auto exit = served.Call("POST", "/api/kiosk/exit", kManager);
        EXPECT_EQ(exit.status, 200);
      } else {
        end_stop();
      }
    });
    EXPECT_TRUE(ShowScreen(stop, *served.server, {.url = "http://127.0.0.1:1", .kiosk = true}, launcher, served.log));
    closer.join();
    EXPECT_EQ(launcher->Closes(), 1);
    // Only the manager's exit writes this line; a window closed by the stop leaves no such trace.
    EXPECT_EQ(served.Holding("kiosk window closed from the screen").size(), by_manager ? 1u : 0u);
    end_stop();
    EXPECT_EQ(launcher->Closes(), 1) << "the stop after the window closed changes nothing";
  }
}

// The staff door's kiosk exit ends the real kiosk browser for a manager and for nobody else,
// and the lane goes on serving.
TEST(Screen, AManagersKioskExitEndsTheKioskBrowser) {
  Browsers browsers;
  const std::string fake = WriteFake(browsers.bin(), "chromium");
  ServedLane served;
  auto [stop, end_stop] = base::Context::WithCancel(base::Context::Background());
  const std::string url = "http://127.0.0.1:" + std::to_string(served.port);
  // False because no native window was shown. The call returns once the kiosk browser has been
  // started, without waiting for it to end, so the requests below can follow on the same thread.
  EXPECT_FALSE(ShowScreen(stop, *served.server, {.url = url, .kiosk = true}, browsers.Launcher(), served.log));
  auto started = AwaitStarted(fake);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->argv.back(), url);

  auto refused = served.Call("POST", "/api/kiosk/exit", kAttendant);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "{\"error\":\"manager_only\"}\n");
  EXPECT_TRUE(testing::Running(started->pid));

  auto exit = served.Call("POST", "/api/kiosk/exit", kManager);
  EXPECT_EQ(exit.status, 200);
  EXPECT_TRUE(AwaitGone(started->pid));
  // Any status will do here: Call leaves 0 only when no usable answer came back.
  EXPECT_NE(served.Call("GET", "/healthz").status, 0) << "the lane still answers";
  EXPECT_EQ(served.Holding("kiosk browser closed from the screen").size(), 1u);
  // The log entry carries the id that Members gives the manager, so it records who closed the
  // screen.
  EXPECT_FALSE(served.Holding("level=WARN msg=\"kiosk browser closed from the screen\" staff=m-1").empty());
  end_stop();
}

}  // namespace
}  // namespace cmd
