// The screen's system layer: looking executables up on the search path, the profile folder,
// and the browsers as child processes. The kiosk window is the WebKitGTK one when the build has
// it (LANE_KIOSK_WINDOW, kiosk_window_gtk_posix.cpp); there is no keyboard lock.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include "apps/lane/cmd/kiosk.h"
#include "apps/lane/cmd/kiosk_window.h"
#include "core/base/file.h"
#include "core/base/format.h"

extern char** environ;

namespace cmd {

using base::Attr;
using base::Errorf;
using base::Fail;

namespace {

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Starts executable with args (after its own name) without a shell and without waiting: input
// and output on /dev/null, no descriptor of the lane's beyond those, no signal blocked or ignored.
base::Result<pid_t> Spawn(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text{executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The lane blocks its stop signals for its own handling; the browser must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(Errorf("start %s: %s", executable, strerror(rc)));
  return pid;
}

// Reaps a child that nobody else waits for.
void ReapLater(pid_t pid) {
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The started kiosk browser. A process is killed only while it is known not to be reaped (the
// reaper reaps it under the same lock), so a kill never reaches a process id the system has
// given to another program since.
struct BrowserRecord {
  std::mutex mu;
  pid_t pid = -1;  // guarded by mu; -1: none running as far as the lane knows
};

void WatchBrowser(std::shared_ptr<BrowserRecord> record, pid_t pid) {
  std::thread([record = std::move(record), pid] {
    siginfo_t info{};
    // Wait for the end without reaping, then reap under the lock.
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(record->mu);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (record->pid == pid) record->pid = -1;
  }).detach();
}

// Refuses an address the browser could take for one of its own options.
bool BrowsableAddress(std::string_view url) { return url.starts_with("http://"); }

class PosixScreenLauncher : public ScreenLauncher {
 public:
  explicit PosixScreenLauncher(LauncherSetup setup)
      : setup_(std::move(setup)), log_(*setup_.log), browser_(std::make_shared<BrowserRecord>()) {}

  base::Status RunNativeWindow(const WindowRequest& request, const std::function<void(CloseWindow)>& ready) override {
#ifdef LANE_KIOSK_WINDOW
    return RunKioskWindow(request, ready, log_);
#else
    (void)request;
    (void)ready;
    return Fail(ErrNoNativeWindow());
#endif
  }

  bool LaunchKioskBrowser(const std::string& url) override {
    if (!BrowsableAddress(url)) {
      log_.Info("could not start the kiosk browser", {Attr("url", url), Attr("err", "not an http:// address")});
      return false;
    }
    std::optional<std::string> browser;
    for (const std::string& name : KioskBrowserNames()) {
      if ((browser = FindExecutable(name, setup_.search_path))) break;
    }
    if (!browser) {
      log_.Info("no Chrome or Edge found; open the address in a browser yourself", {Attr("url", url)});
      return false;
    }
    const std::string profile = ProfileFolderPath(setup_.profile);
    if (base::Status ready = PrepareProfileFolder(profile); !ready) {
      log_.Warn("the kiosk browser's profile folder cannot be used; no kiosk browser is started",
                {Attr("path", profile), Attr("err", ready.error())});
      return false;
    }
    std::lock_guard lock(browser_->mu);
    if (browser_->pid > 0) return true;  // one kiosk browser per run
    auto pid = Spawn(*browser, KioskArguments(profile, url, geteuid() == 0));
    if (!pid) {
      log_.Info("could not start the kiosk browser", {Attr("browser", *browser), Attr("err", pid.error())});
      return false;
    }
    browser_->pid = *pid;
    WatchBrowser(browser_, *pid);
    log_.Info("kiosk screen open", {Attr("browser", BaseName(*browser))});
    return true;
  }

  bool CloseKioskBrowser() override {
    std::lock_guard lock(browser_->mu);
    const pid_t pid = std::exchange(browser_->pid, -1);
    if (pid <= 0) return false;
    kill(pid, SIGKILL);
    return true;
  }

  void OpenDefaultBrowser(const std::string& url) override {
    auto opened = [&]() -> base::Status {
      if (!BrowsableAddress(url)) return Fail(base::Error::New("not an http:// address"));
      std::optional<std::string> opener = FindExecutable("xdg-open", setup_.search_path);
      if (!opener) return Fail(base::Error::New("xdg-open is not on the search path"));
      auto pid = Spawn(*opener, {url});
      if (!pid) return Fail(pid.error());
      ReapLater(*pid);
      return base::Ok();
    }();
    if (!opened) {
      log_.Info("could not open a browser; open the address yourself", {Attr("url", url), Attr("err", opened.error())});
    }
  }

 private:
  const LauncherSetup setup_;
  base::Logger& log_;
  const std::shared_ptr<BrowserRecord> browser_;
};

}  // namespace

std::optional<std::string> FindExecutable(std::string_view name, std::string_view search_path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (size_t at = 0; at <= search_path.size();) {
    size_t end = search_path.find(':', at);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(at, end - at);
    at = end + 1;
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + std::string(name);
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

base::Status PrepareProfileFolder(const std::string& path) {
  if (base::Status parent = base::file::MakeDirs(base::file::DirOf(path), 0700); !parent) {
    return Fail(Errorf("could not create the folder of %s: %w", path, parent.error()));
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(Errorf("could not create %s: %s", path, strerror(errno)));
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Fail(Errorf("could not read %s: %s", path, strerror(errno)));
  if (S_ISLNK(st.st_mode)) return Fail(Errorf("%s is a symbolic link", path));
  if (!S_ISDIR(st.st_mode)) return Fail(Errorf("%s is not a folder", path));
  // Opened without following a link, so that what is checked is what is kept.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Fail(Errorf("could not open %s: %s", path, strerror(errno)));
  base::Status kept = [&]() -> base::Status {
    if (fstat(fd, &st) != 0) return Fail(Errorf("could not read %s: %s", path, strerror(errno)));
    if (st.st_uid != geteuid()) return Fail(Errorf("%s belongs to another user", path));
    if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
      return Fail(Errorf("could not make %s private: %s", path, strerror(errno)));
    }
    return base::Ok();
  }();
  close(fd);
  return kept;
}

std::shared_ptr<ScreenLauncher> NewScreenLauncher(LauncherSetup setup) {
  return std::make_shared<PosixScreenLauncher>(std::move(setup));
}

LauncherSetup SetupFromEnvironment(std::string data_dir, std::shared_ptr<base::Logger> log) {
  auto env = [](const char* name) {
    const char* value = ::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
  };
  const char* path = ::getenv("PATH");
  return {.search_path = path != nullptr ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin"),
          .profile = {.xdg_cache_home = env("XDG_CACHE_HOME"), .home = env("HOME"), .data_dir = std::move(data_dir)},
          .log = std::move(log)};
}

UnlockKeyboard LockKeyboard(base::Logger& log) {
  log.Info("could not lock the keyboard; Alt+Tab will still work",
           {Attr("err", "this system has no keyboard lock for the lane")});
  return [] {};
}

}  // namespace cmd
