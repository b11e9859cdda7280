// The screen's rules and the order in which the three ways are tried.
#include "apps/lane/cmd/kiosk.h"

#include <mutex>
#include <utility>

namespace cmd {

using base::Attr;

// Returns true when the key must not reach the system. Only key presses are judged; releases pass.
// Windows sends the second message type for keys pressed while Alt is held, so both have to be
// accepted for combinations such as Alt+Tab to be seen.
bool SwallowKey(const KeyEvent& event) {
  if (event.message != kKeyDown && event.message != kSysKeyDown) return false;
  // While another window is in front, every key goes through unchanged.
  if (!event.kiosk_in_front) return false;
  const bool alt = (event.flags & kAltDownFlag) != 0;
  switch (event.key) {
    // Caught only together with Alt, as in Alt+Tab and Alt+F4. Tab or F4 alone still reaches the
    // page.
    case kKeyTab:
    case kKeyF4:
      return alt;
    // Alt+Esc and Ctrl+Esc are caught, and Ctrl+Shift+Esc with them, because Shift is not looked
    // at. Esc alone passes.
    case kKeyEscape:
      return alt || event.ctrl_down;
    case kKeyLeftWindows:
    case kKeyRightWindows:
      return true;
    default:
      return false;
  }
}

// Key locking goes with full screen: when full_screen is false the default plan is returned and
// lock_keys is ignored.
WindowPlan PlanWindow(bool full_screen, bool lock_keys, int screen_width, int screen_height) {
  WindowPlan plan;
  if (!full_screen) return plan;
  plan.full_screen = true;
  plan.lock_keys = lock_keys;
  // The size is used only if both sides are at least 1. A screen reported as 1920 by 0 leaves the
  // plan's default width and height in place, not a mixture of the two.
  if (screen_width >= 1 && screen_height >= 1) {
    plan.width = screen_width;
    plan.height = screen_height;
  }
  return plan;
}

std::vector<std::string> KioskArguments(std::string_view profile, std::string_view url, bool as_root) {
  std::vector<std::string> args = {"--kiosk",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-session-crashed-bubble",
                                   "--disable-infobars",
                                   "--disable-features=TranslateUI",
                                   "--disable-pinch",
                                   "--overscroll-history-navigation=0",
                                   "--user-data-dir=" + std::string(profile)};
  // Chromium refuses to start as root while its sandbox is on, so the switch is added for that
  // case alone.
  if (as_root) args.emplace_back("--no-sandbox");
  // The address is the one argument that is not a switch and goes last.
  args.emplace_back(url);
  return args;
}

const std::vector<std::string>& KioskBrowserNames() {
  static const std::vector<std::string> names = {"chromium", "chromium-browser", "google-chrome", "microsoft-edge"};
  return names;
}

// Tries the XDG cache folder, then ".cache" under the home folder, then the lane's data folder.
// The first two count only as absolute paths, so an empty or relative value moves on to the next.
// Trailing slashes are dropped before the name is added: "/var/cache/" gives "/var/cache/"
// followed by kProfileFolderName, with a single slash between them.
std::string ProfileFolderPath(const ProfilePlace& place) {
  std::string cache;
  if (place.xdg_cache_home.starts_with('/')) {
    cache = place.xdg_cache_home;
  } else if (place.home.starts_with('/')) {
    cache = place.home + "/.cache";
  } else {
    cache = place.data_dir;
  }
  while (cache.size() > 1 && cache.back() == '/') cache.pop_back();
  return cache + "/" + kProfileFolderName;
}

// Every call gives the same error object, which ShowScreen looks for with base::Is to choose the
// explanation it logs.
const base::Error& ErrNoNativeWindow() {
  static const base::Error err = base::Error::New("orvel: the WebView2 runtime is not installed");
  return err;
}

namespace {

// The open kiosk window as the stop watcher and the kiosk exit find it.
class OpenWindow {
 public:
  void Record(CloseWindow close) {
    std::lock_guard lock(mu_);
    close_ = std::move(close);
  }
  // Does nothing until Record has stored a function. The function is copied under the lock and
  // called after it is released, because std::mutex is not recursive: a close function that came
  // back to this object would otherwise block itself.
  void Close() {
    CloseWindow close;
    {
      std::lock_guard lock(mu_);
      close = close_;
    }
    if (close) close();
  }

 private:
  std::mutex mu_;
  CloseWindow close_;  // guarded by mu_
};

}  // namespace

// Tries the native window, then a kiosk browser, then the default browser. The result is true only
// if the native window was shown; with either browser it is false.
bool ShowScreen(const base::Context& stop, server::Server& lane_server, const ScreenRequest& request,
                std::shared_ptr<ScreenLauncher> launcher, std::shared_ptr<base::Logger> log) {
  if (request.kiosk) {
    // Shared because the stop watcher and the kiosk exit handler each hold it, and the handler
    // stays with the server after this function has returned.
    auto window = std::make_shared<OpenWindow>();
    base::Context::StopFunc stop_watch = stop.AfterDone([window] { window->Close(); });
    base::Status shown =
        launcher->RunNativeWindow({.url = request.url,
                                   .title = request.title,
                                   .full_screen = request.full_screen,
                                   .lock_keys = request.lock_keys},
                                  [&](CloseWindow close) {
                                    // The close function is recorded before the exit handler is
                                    // installed, so the handler finds it from its first use.
                                    window->Record(std::move(close));
                                    lane_server.UseKioskExit([window, log](const lane::Staff& staff) {
                                      log->Warn("kiosk window closed from the screen", {Attr("staff", staff.id)});
                                      window->Close();
                                    });
                                  });
    (void)stop_watch();
    if (shown) return true;
    log->Warn("no native full-screen window; falling back to a browser",
              {Attr("err", shown.error()),
               Attr("likely", base::Is(shown.error(), ErrNoNativeWindow())
                                  ? "this build of the lane has no native window of its own"
                                  : "the lane's kiosk window could not be opened on this display"),
               Attr("fix", "install Chromium (or Google Chrome) for the kiosk browser, or open the address yourself")});
    // From here the screen's exit has to close the browser, so a new handler is given to the
    // server. It holds the launcher by shared pointer, since it can run after this function has
    // returned.
    if (launcher->LaunchKioskBrowser(request.url)) {
      lane_server.UseKioskExit([launcher, log](const lane::Staff& staff) {
        log->Warn("kiosk browser closed from the screen", {Attr("staff", staff.id)});
        launcher->CloseKioskBrowser();
      });
      return false;
    }
  }
  // Reached when no kiosk was asked for, or when both the native window and the kiosk browser
  // failed.
  launcher->OpenDefaultBrowser(request.url);
  return false;
}

}  // namespace cmd
