// The staff sign-in routes: POST /api/login, POST /api/logout, GET /api/session and POST
// /api/kiosk/exit, and the look-ups other handlers use: the staff member of a request's session
// and the member of a badge. No PIN, badge or session id ever reaches a log line or a reply
// body; the session id travels only in the cookie.
//
// Safe from any thread: the routes keep nothing between requests; the kiosk exit hook may be
// set while they run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/server/http.h"
#include "apps/lane/internal/server/router.h"
#include "apps/lane/internal/server/signin.h"
#include "core/base/log.h"

namespace server {

// The most bytes of a sign-in or kiosk exit body.
inline constexpr size_t kSignInBodyLimit = 1024;

// Leaves the full-screen kiosk window, for a manager; run on a thread of its own.
using KioskExit = std::function<void(const lane::Staff&)>;

// The kiosk exit hook, given once the kiosk window is open, read by requests meanwhile.
class KioskExitSlot {
 public:
  void Set(KioskExit hook);
  // The hook; empty when the lane is not in a kiosk window.
  KioskExit Get() const;

 private:
  mutable std::mutex mu_;
  KioskExit hook_;
};

// What the sign-in routes work with.
struct Auth {
  std::shared_ptr<lane::Service> service;  // its badge directory turns badges into sign-in codes
  std::shared_ptr<Sessions> sessions;      // null: sign-in is not configured, nobody is signed in
  std::shared_ptr<base::Logger> log;       // null: lines are dropped
  std::shared_ptr<KioskExitSlot> kiosk_exit = std::make_shared<KioskExitSlot>();
};

// clientAddr: the key of the failed sign-in limiter, the request's remote host.
std::string ClientAddr(const Request& request);
// staffFrom: the member of the request's live session (a use of it); none without sessions.
std::optional<lane::Staff> StaffFrom(const Auth& auth, const Request& request);
// staffByBadge: the member whose badge is badge with its surrounding white space removed; none
// without a badge directory.
std::optional<lane::Staff> StaffByBadge(lane::Service& service, std::string_view badge);

// POST /api/login: 200 {id, uid, name, role, kiosk} with the session cookie set; 501 plain
// "staff sign-in is not configured", 400 plain `expected {"uid":"...","pin":"..."}` (also for a
// body over 1024 bytes), 429 {"error":"locked_out"}, 401 {"error":"bad_pin"} (also when no
// session could be started).
Response Login(const Auth& auth, const Request& request);
// POST /api/logout: ends the request's session when it has one; always 200 {"ok":true} with the
// cookie cleared.
Response Logout(const Auth& auth, const Request& request);
// GET /api/session: 200 {id, uid, name, role, kiosk} (a use of the session), or 401
// {"error":"not_signed_in"}.
Response Session(const Auth& auth, const Request& request);
// POST /api/kiosk/exit: the credentials checked again (a session held is not enough), the
// session it starts ended at once; for a manager 200 {"ok":true} and then the hook on a thread
// of its own. Refusals: 501 {"error":"not_kiosk"}, 501 {"error":"no_staff"}, 400 plain as for
// login, 429 {"error":"locked_out"}, 401 {"error":"bad_pin"}, 403 {"error":"manager_only"}.
Response ExitKiosk(const Auth& auth, const Request& request);

// Registers the four routes with their body limits.
void HandleSignIn(Router& router, std::shared_ptr<const Auth> auth);

}  // namespace server
