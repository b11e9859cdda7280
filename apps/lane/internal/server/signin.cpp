/*
 * Turns a code and PIN into a session in one fixed order: lock check, directory, failure count,
 * session start. Look-ups and sign-out go straight to the same store, which also owns the limiter.
 */
#include "apps/lane/internal/server/signin.h"

#include <utility>

namespace server {

std::shared_ptr<SessionStore> NewSessionStore(base::Clock clock) {
  return SessionStore::New(std::move(clock), {base::hours(8), base::minutes(45), "orvel_session"});
}

const base::Error& ErrLockedOut() {
  static const base::Error err = base::Error::New("lane: too many failed attempts, try again later");
  return err;
}

const base::Error& ErrBadCredentials() {
  static const base::Error err = base::Error::New("lane: staff id or PIN not recognised");
  return err;
}

std::unique_ptr<Sessions> Sessions::New(std::shared_ptr<Directory> directory, std::shared_ptr<SessionStore> store) {
  return std::unique_ptr<Sessions>(new Sessions(std::move(directory), std::move(store)));
}

base::Result<Sessions::SignedIn> Sessions::SignIn(std::string_view uid, std::string_view pin, std::string_view key) {
  authgate::Limiter& limiter = store_->Limiter();
  // Checking and counting are separate steps, so attempts running together can all pass here
  // before one of them is counted.
  if (limiter.LockedOut(key)) return base::Fail(ErrLockedOut());
  // Without a directory, each attempt that gets here counts as bad credentials.
  std::optional<lane::Staff> staff = directory_ ? directory_->ByCredentials(uid, pin) : std::nullopt;
  if (!staff) {
    limiter.Failed(key);
    return base::Fail(ErrBadCredentials());
  }
  // Cleared before Start, so the count stays cleared even if no session can be made.
  limiter.Passed(key);
  auto id = store_->Start(*staff);
  if (!id) return base::Fail(id.error());
  return SignedIn{std::move(*id), std::move(*staff)};
}

std::optional<lane::Staff> Sessions::StaffFrom(std::string_view cookie_header) { return store_->From(cookie_header); }

std::optional<lane::Staff> Sessions::Lookup(std::string_view id) { return store_->Lookup(id); }

void Sessions::SignOut(std::string_view id) { store_->End(id); }

}  // namespace server
