#include "apps/lane/internal/server/auth.h"

#include <thread>
#include <utility>

#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/text.h"

namespace server {

namespace {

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
std::optional<Credentials> ReadCredentials(const Auth& auth, const Request& request) {
  if (request.body_cut) return std::nullopt;
  Credentials credentials;
  auto read = base::DecodeJSONWith(request.body, [&](const base::json::value& value) {
    return base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, credentials, kCredentialsJSON);
  });
  if (!read) return std::nullopt;
  if (credentials.uid.empty() && !credentials.badge.empty() && auth.service) {
    if (auto member = StaffByBadge(*auth.service, credentials.badge)) credentials.uid = member->uid;
  }
  return credentials;
}

base::Logger& LogOf(const Auth& auth) { return auth.log ? *auth.log : *base::DiscardLogger(); }

Response StaffView(const Auth& auth, const lane::Staff& staff) {
  base::json::object view;
  view["id"] = staff.id;
  view["uid"] = staff.uid;
  view["name"] = staff.name;
  view["role"] = staff.role;
  view["kiosk"] = static_cast<bool>(auth.kiosk_exit && auth.kiosk_exit->Get());
  return JSON(200, view);
}

// The answer to a sign-in that failed for another reason than a lock-out.
Response Refused(const Auth& auth, const base::Error& err, const std::string& addr, std::string_view line) {
  if (base::Is(err, ErrBadCredentials())) {
    LogOf(auth).Info(line, {{"addr", addr}});
  } else {
    LogOf(auth).Err("could not start a staff session", {{"err", err}, {"addr", addr}});
  }
  return Error(401, "bad_pin");
}

}  // namespace

void KioskExitSlot::Set(KioskExit hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

KioskExit KioskExitSlot::Get() const {
  std::lock_guard lock(mu_);
  return hook_;
}

std::string ClientAddr(const Request& request) { return request.remote; }

std::optional<lane::Staff> StaffFrom(const Auth& auth, const Request& request) {
  if (!auth.sessions) return std::nullopt;
  return auth.sessions->StaffFrom(request.headers.Get("Cookie"));
}

std::optional<lane::Staff> StaffByBadge(lane::Service& service, std::string_view badge) {
  std::shared_ptr<lane::StaffBarcodeDirectory> directory = service.BadgeDirectory();
  if (!directory) return std::nullopt;
  return directory->ByBarcode(base::TrimSpace(badge));
}

Response Login(const Auth& auth, const Request& request) {
  if (!auth.sessions) return Text(501, "staff sign-in is not configured");
  std::optional<Credentials> credentials = ReadCredentials(auth, request);
  if (!credentials) return Text(400, kExpectedCredentials);
  std::string addr = ClientAddr(request);
  auto signed_in = auth.sessions->SignIn(credentials->uid, credentials->pin, addr);
  if (!signed_in) {
    if (base::Is(signed_in.error(), ErrLockedOut())) {
      LogOf(auth).Warn("console locked out after repeated bad PINs", {{"addr", addr}});
      return Error(429, "locked_out");
    }
    return Refused(auth, signed_in.error(), addr, "console sign-in refused");
  }
  const lane::Staff& staff = signed_in->staff;
  LogOf(auth).Info("console sign-in", {{"staff", staff.id}, {"role", staff.role}, {"addr", addr}});
  Response response = StaffView(auth, staff);
  response.headers.Add("Set-Cookie", auth.sessions->Store().SetCookie(signed_in->id));
  return response;
}

Response Logout(const Auth& auth, const Request& request) {
  std::string name = auth.sessions ? auth.sessions->Store().Opts().cookie : std::string(staffsession::kDefaultCookie);
  if (auth.sessions) {
    std::string cookie = request.headers.Get("Cookie");
    if (auto id = staffsession::CookieValue(cookie, name)) auth.sessions->SignOut(*id);
  }
  Response response = OK();
  response.headers.Add("Set-Cookie", staffsession::ClearCookieText({.cookie = name}));
  return response;
}

Response Session(const Auth& auth, const Request& request) {
  std::optional<lane::Staff> staff = StaffFrom(auth, request);
  if (!staff) return Error(401, "not_signed_in");
  return StaffView(auth, *staff);
}

Response ExitKiosk(const Auth& auth, const Request& request) {
  KioskExit hook = auth.kiosk_exit ? auth.kiosk_exit->Get() : KioskExit();
  if (!hook) return Error(501, "not_kiosk");
  if (!auth.sessions) return Error(501, "no_staff");
  std::optional<Credentials> credentials = ReadCredentials(auth, request);
  if (!credentials) return Text(400, kExpectedCredentials);
  std::string addr = ClientAddr(request);
  auto signed_in = auth.sessions->SignIn(credentials->uid, credentials->pin, addr);
  if (!signed_in) {
    if (base::Is(signed_in.error(), ErrLockedOut())) return Error(429, "locked_out");
    return Refused(auth, signed_in.error(), addr, "kiosk exit refused");
  }
  auth.sessions->SignOut(signed_in->id);
  lane::Staff staff = std::move(signed_in->staff);
  if (staff.role != "manager") {
    LogOf(auth).Info("kiosk exit refused: not a manager", {{"staff", staff.id}});
    return Error(403, "manager_only");
  }
  LogOf(auth).Warn("leaving kiosk mode", {{"staff", staff.id}});
  std::thread([hook = std::move(hook), staff = std::move(staff)] { hook(staff); }).detach();
  return OK();
}

void HandleSignIn(Router& router, std::shared_ptr<const Auth> auth) {
  router.Handle(
      "POST /api/kiosk/exit", [auth](Request& r) { return ExitKiosk(*auth, r); }, kSignInBodyLimit);
  router.Handle(
      "POST /api/login", [auth](Request& r) { return Login(*auth, r); }, kSignInBodyLimit);
  router.Handle("POST /api/logout", [auth](Request& r) { return Logout(*auth, r); });
  router.Handle("GET /api/session", [auth](Request& r) { return Session(*auth, r); });
}

}  // namespace server
