/*
 * Serves staff sign-in, sign-out, the session query and the kiosk exit. Login and ExitKiosk share
 * one path: ReadCredentials decodes the body, SignIn checks it under the client's address, and
 * errors become 429 or 401. They part after that, as Login hands the session id to the browser in
 * a cookie while ExitKiosk ends the session at once. Until UseSessions has supplied the sessions,
 * the two sign-in routes answer 501, nobody counts as signed in, and signing out still succeeds.
 */
#include "apps/lane/internal/server/auth.h"

#include <memory>
#include <thread>
#include <utility>

#include "apps/lane/internal/server/server.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/text.h"

namespace server {

namespace {

// A key absent from the body leaves its field empty, and ReadCredentials reads an empty uid as "no
// code given".
struct Credentials {
  std::string uid{};
  std::string pin{};
  std::string badge{};
};

inline constexpr auto kCredentialsJSON =
    base::JSONRecord<Credentials>(base::Field("uid", &Credentials::uid), base::Field("pin", &Credentials::pin),
                                  base::Field("badge", &Credentials::badge));

constexpr std::string_view kExpectedCredentials = R"(expected {"uid":"...","pin":"..."})";

// The body as credentials, the badge turned into its member's sign-in code when no code was
// given; none for a body that does not decode or was longer than the limit.
std::optional<Credentials> ReadCredentials(lane::Service& service, const Request& request) {
  // Checked before decoding, so that the part of a body which did fit is not taken for the whole.
  if (request.body_cut) return std::nullopt;
  Credentials credentials;
  auto read = base::DecodeJSONWith(request.body, [&](const base::json::value& value) {
    return base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, credentials, kCredentialsJSON);
  });
  if (!read) return std::nullopt;
  // A given code wins and the badge is then ignored. A badge that matches nobody leaves uid empty
  // and goes on to SignIn, so it is refused there like other bad credentials. The badge stands in
  // for the code only; the PIN is still passed on and checked.
  if (credentials.uid.empty() && !credentials.badge.empty()) {
    if (auto member = StaffByBadge(service, credentials.badge)) credentials.uid = member->uid;
  }
  return credentials;
}

}  // namespace

std::string ClientAddr(const Request& request) { return request.remote; }

std::optional<lane::Staff> StaffByBadge(lane::Service& service, std::string_view badge) {
  std::shared_ptr<lane::StaffBarcodeDirectory> directory = service.BadgeDirectory();
  if (!directory) return std::nullopt;
  return directory->ByBarcode(base::TrimSpace(badge));
}

void Server::UseSessions(std::shared_ptr<Sessions> sessions) { sessions_ = std::move(sessions); }

std::optional<lane::Staff> Server::StaffFrom(const Request& request) {
  if (!sessions_) return std::nullopt;
  return sessions_->StaffFrom(request.headers.Get("Cookie"));
}

Response Server::StaffView(const lane::Staff& staff) const {
  base::json::object view;
  view["id"] = staff.id;
  view["uid"] = staff.uid;
  view["name"] = staff.name;
  view["role"] = staff.role;
  // True while a kiosk exit hook is set, the same condition ExitKiosk tests first.
  view["kiosk"] = static_cast<bool>(CurrentKioskExit());
  return JSON(200, view);
}

// The reply is the same 401 for wrong credentials and for a session that could not be started;
// only the log tells them apart, the first at info level and the second as an error with its
// cause.
Response Server::RefuseSignIn(const base::Error& err, const std::string& addr, std::string_view line) {
  if (base::Is(err, ErrBadCredentials())) {
    log_->Info(line, {{"addr", addr}});
  } else {
    log_->Err("could not start a staff session", {{"err", err}, {"addr", addr}});
  }
  return Error(401, "bad_pin");
}

Response Server::Login(Request& request) {
  if (!sessions_) return Text(501, "staff sign-in is not configured");
  std::optional<Credentials> credentials = ReadCredentials(svc_, request);
  if (!credentials) return Text(400, kExpectedCredentials);
  std::string addr = ClientAddr(request);
  auto signed_in = sessions_->SignIn(credentials->uid, credentials->pin, addr);
  if (!signed_in) {
    // The lock-out has to be picked out before RefuseSignIn, which would answer it with 401 and
    // log it as a failure to start a session.
    if (base::Is(signed_in.error(), ErrLockedOut())) {
      log_->Warn("console locked out after repeated bad PINs", {{"addr", addr}});
      return Error(429, "locked_out");
    }
    return RefuseSignIn(signed_in.error(), addr, "console sign-in refused");
  }
  const lane::Staff& staff = signed_in->staff;
  log_->Info("console sign-in", {{"staff", staff.id}, {"role", staff.role}, {"addr", addr}});
  Response response = StaffView(staff);
  response.headers.Add("Set-Cookie", sessions_->Store().SetCookie(signed_in->id));
  return response;
}

Response Server::Logout(Request& request) {
  // The cookie to read and to clear must be named as the store named it; without sessions the
  // defaults serve. The reply is OK and clears the cookie even when there was no session to end.
  staffsession::Options options =
      sessions_ ? sessions_->Store().Opts() : staffsession::WithDefaults({.ttl = {}, .idle_ttl = {}, .cookie = {}});
  if (sessions_) {
    std::string cookie = request.headers.Get("Cookie");
    if (auto id = staffsession::CookieValue(cookie, options.cookie)) sessions_->SignOut(*id);
  }
  Response response = OK();
  response.headers.Add("Set-Cookie", staffsession::ClearCookieText(options));
  return response;
}

Response Server::SessionInfo(Request& request) {
  std::optional<lane::Staff> staff = StaffFrom(request);
  if (!staff) return Error(401, "not_signed_in");
  return StaffView(*staff);
}

Response Server::ExitKiosk(Request& request) {
  // Taken once and kept, so the hook that passes this check is the very one run at the end.
  KioskExit hook = CurrentKioskExit();
  if (!hook) return Error(501, "not_kiosk");
  if (!sessions_) return Error(501, "no_staff");
  std::optional<Credentials> credentials = ReadCredentials(svc_, request);
  if (!credentials) return Text(400, kExpectedCredentials);
  std::string addr = ClientAddr(request);
  auto signed_in = sessions_->SignIn(credentials->uid, credentials->pin, addr);
  if (!signed_in) {
    if (base::Is(signed_in.error(), ErrLockedOut())) return Error(429, "locked_out");
    return RefuseSignIn(signed_in.error(), addr, "kiosk exit refused");
  }
  // The credentials were all that was wanted: no session survives a kiosk exit.
  sessions_->SignOut(signed_in->id);
  // Moved out only after SignOut has used the result's id. Since the sign-out comes before the
  // role check, a member who is refused for not being a manager leaves no session behind either.
  lane::Staff staff = std::move(signed_in->staff);
  if (staff.role != "manager") {
    log_->Info("kiosk exit refused: not a manager", {{"staff", staff.id}});
    return Error(403, "manager_only");
  }
  log_->Warn("leaving kiosk mode", {{"staff", staff.id}});
  // The hook runs on its own thread, so the reply does not wait for it. The lambda owns the hook
  // and the member because this call's locals are gone once it returns.
  std::thread([hook = std::move(hook), staff = std::move(staff)] { hook(staff); }).detach();
  return OK();
}

}  // namespace server
