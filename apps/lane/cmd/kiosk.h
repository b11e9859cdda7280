// How the lane shows its customer screen on the kiosk's own display, tried in this order: the
// kiosk window (a native full-screen window of the lane's own), the kiosk browser (Chromium,
// Chrome or Edge in kiosk mode) and the default browser. Each failure is logged and leads to
// the next way, never to a failed start.
//
// The rules (SwallowKey, PlanWindow, KioskArguments) are plain functions, safe from any thread.
// A ScreenLauncher is used by the main task; its CloseKioskBrowser and the close function a
// native window hands its ready function may be called from any thread, more than once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/internal/server/server.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"

namespace cmd {

// --- The keyboard lock's rule. ---

inline constexpr uint32_t kKeyDown = 0x100;     // a key pressed
inline constexpr uint32_t kSysKeyDown = 0x104;  // a key pressed with Alt, or F10
inline constexpr uint32_t kAltDownFlag = 0x20;  // the event's flag: Alt is held
inline constexpr uint32_t kKeyTab = 0x09;
inline constexpr uint32_t kKeyEscape = 0x1B;
inline constexpr uint32_t kKeyF4 = 0x73;
inline constexpr uint32_t kKeyLeftWindows = 0x5B;
inline constexpr uint32_t kKeyRightWindows = 0x5C;

// What the lock sees of one keyboard event.
struct KeyEvent {
  uint32_t message = 0;         // kKeyDown, kSysKeyDown, or a release
  uint32_t key = 0;             // the virtual key
  uint32_t flags = 0;           // kAltDownFlag when Alt is held
  bool kiosk_in_front = false;  // the kiosk window is the foreground window
  bool ctrl_down = false;       // the Ctrl key is down at this moment
};

// Whether the locked kiosk window drops the key press: only presses while the kiosk window is in
// front; Alt+Tab, Alt+F4, Alt+Esc, Ctrl+Esc and either Windows key. Everything else passes.
bool SwallowKey(const KeyEvent& event);

// --- The kiosk window's shape. ---

inline constexpr int kPortraitWidth = 1080;
inline constexpr int kPortraitHeight = 1920;

struct WindowPlan {
  int width = kPortraitWidth;
  int height = kPortraitHeight;
  bool full_screen = false;  // frameless at 0,0 over the whole screen; else framed and centred
  bool lock_keys = false;    // the keyboard lock is installed

  bool operator==(const WindowPlan&) const = default;
};

// The window for a screen of screen_width × screen_height: in full screen the screen's size
// (1080 × 1920 when either reads below 1), otherwise 1080 × 1920 centred. The keyboard is locked
// only in full screen, and then only when asked.
WindowPlan PlanWindow(bool full_screen, bool lock_keys, int screen_width, int screen_height);

// --- The kiosk browser's command line. ---

// The kiosk browser's profile folder's name, kept between runs.
inline constexpr char kProfileFolderName[] = "orvel-kiosk-profile";

// The browser's arguments in their order: the kiosk flags, "--user-data-dir=" and the profile
// folder, "--no-sandbox" when as_root (the browser refuses to start as root without it), and the
// address, always one argument.
std::vector<std::string> KioskArguments(std::string_view profile, std::string_view url, bool as_root);

// The executable names tried, in this order, on the search path.
const std::vector<std::string>& KioskBrowserNames();

// The first executable regular file named name in the folders of search_path (a PATH value:
// colon-separated, an empty element meaning none); none when no folder holds one. A name holding
// a slash is never looked up.
std::optional<std::string> FindExecutable(std::string_view name, std::string_view search_path);

// Where the kiosk browser's profile lives: the per-user cache folder (XDG_CACHE_HOME when it is
// an absolute path, else $HOME/.cache), else the lane's data folder; never the shared temporary
// folder.
struct ProfilePlace {
  std::string xdg_cache_home{};  // XDG_CACHE_HOME
  std::string home{};            // HOME
  std::string data_dir{};        // the lane's data folder
};
std::string ProfileFolderPath(const ProfilePlace& place);

// Creates the profile folder (its parents 0700 when missing) or takes the existing one, and
// makes it 0700. Refuses a symbolic link, anything but a folder, and a folder of another owner:
// the browser would keep the customer's session in a place someone else controls.
base::Status PrepareProfileFolder(const std::string& path);

// --- The three ways. ---

// What the kiosk window is asked for.
struct WindowRequest {
  std::string url{};
  std::string title{};  // the store's name
  bool full_screen = true;
  bool lock_keys = false;
};

// Asks the open kiosk window to close; from any thread, more than once.
using CloseWindow = std::function<void()>;

class ScreenLauncher {
 public:
  virtual ~ScreenLauncher() = default;
  // Shows the kiosk window and runs it until it closes, then returns none. ready is called once
  // the window is up, with the function that closes it. An error when no window could be made:
  // nothing was shown and ready was not called.
  virtual base::Status RunNativeWindow(const WindowRequest& request, const std::function<void(CloseWindow)>& ready) = 0;
  // Starts the kiosk browser on url without waiting for it; whether one was started. Every
  // failure is logged.
  virtual bool LaunchKioskBrowser(const std::string& url) = 0;
  // Ends the started kiosk browser; true when this call ended it. Nothing after the first call,
  // nor when none was started. From any thread.
  virtual bool CloseKioskBrowser() = 0;
  // Opens url in the default browser without waiting; failures are logged only.
  virtual void OpenDefaultBrowser(const std::string& url) = 0;
};

// What the system layer needs to know.
struct LauncherSetup {
  std::string search_path{};  // PATH
  ProfilePlace profile{};
  std::shared_ptr<base::Logger> log{};
};

// The launcher of this system (kiosk_posix.cpp): the WebKitGTK kiosk window when built with it,
// the kiosk browser and the default browser (xdg-open) as children started with posix_spawn and
// an argument vector, never through a shell, each reaped by a task of its own.
std::shared_ptr<ScreenLauncher> NewScreenLauncher(LauncherSetup setup);

// The setup from the process's environment and the lane's data folder.
LauncherSetup SetupFromEnvironment(std::string data_dir, std::shared_ptr<base::Logger> log);

// "orvel: the WebView2 runtime is not installed"
const base::Error& ErrNoNativeWindow();

// Removes the keyboard lock.
using UnlockKeyboard = std::function<void()>;
// Locks Alt+Tab and the other keys of SwallowKey for the kiosk window. This system has no such
// lock: INFO "could not lock the keyboard; Alt+Tab will still work" (err), and a function that
// does nothing.
UnlockKeyboard LockKeyboard(base::Logger& log);

// What the customer screen is shown with.
struct ScreenRequest {
  std::string url{};    // the lane's address
  std::string title{};  // the store's name
  bool kiosk = false;   // the lane section's kiosk
  bool full_screen = true;
  bool lock_keys = false;
};

// Shows the customer screen: with kiosk on, the kiosk window (closed when stop ends, or by a
// manager through the lane server's kiosk exit; its closing ends the lane), else the kiosk
// browser (a manager's kiosk exit ends it; the lane goes on), else the default browser. True
// when the kiosk window was shown and has closed.
bool ShowScreen(const base::Context& stop, server::Server& lane_server, const ScreenRequest& request,
                std::shared_ptr<ScreenLauncher> launcher, std::shared_ptr<base::Logger> log);

}  // namespace cmd
