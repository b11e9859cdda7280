// Staff sign-in: a sign-in code (or a badge turned into one) and a PIN checked by the staff
// directory, behind the session store's failed sign-in limiter, starting a session in that
// store. Sessions are what the sign-in routes, the staff socket and the manager gate read.
//
// Safe from any thread. The directory's PIN check (Argon2id, slow on purpose) runs outside the
// limiter's and the store's locks, so sign-ins and session look-ups proceed while it runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/lane/internal/lane/lane.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/staffsession/staffsession.h"

namespace server {

// The staff directory that sign-in asks; the manager console store fills it.
class Directory {
 public:
  virtual ~Directory() = default;
  // The active member whose sign-in code is uid and whose PIN is pin; none for an unknown code,
  // a wrong PIN or an inactive member, which it does not tell apart. May take long (the PIN
  // hash); called from any thread, with no lock of the sign-in held.
  virtual std::optional<lane::Staff> ByCredentials(std::string_view uid, std::string_view pin) = 0;
};

using SessionStore = staffsession::Store<lane::Staff>;

// The store the lane runs with: on clock, sessions of at most 8 h and 45 min between uses, the
// cookie "orvel_session".
std::shared_ptr<SessionStore> NewSessionStore(base::Clock clock);

// "lane: too many failed attempts, try again later"
const base::Error& ErrLockedOut();
// "lane: staff id or PIN not recognised"
const base::Error& ErrBadCredentials();

class Sessions {
 public:
  static std::unique_ptr<Sessions> New(std::shared_ptr<Directory> directory, std::shared_ptr<SessionStore> store);

  struct SignedIn {
    std::string id;  // the session id: travels in the cookie only, never in a log line
    lane::Staff staff;
  };

  // Signs in from key (the client's host): ErrLockedOut while the key is locked out (nothing
  // is checked or counted); ErrBadCredentials when the directory knows no such member, which
  // counts one failure of key. A member found clears key's failures and starts a session; a
  // failure of the random source then is returned unchanged and no session exists.
  base::Result<SignedIn> SignIn(std::string_view uid, std::string_view pin, std::string_view key);
  // The member of the session named in a Cookie header's text; a use of that session.
  std::optional<lane::Staff> StaffFrom(std::string_view cookie_header);
  // The member of the live session id; a use of that session.
  std::optional<lane::Staff> Lookup(std::string_view id);
  // Ends the session; an unknown id is ignored.
  void SignOut(std::string_view id);

  SessionStore& Store() { return *store_; }

 private:
  Sessions(std::shared_ptr<Directory> directory, std::shared_ptr<SessionStore> store)
      : directory_(std::move(directory)), store_(std::move(store)) {}

  const std::shared_ptr<Directory> directory_;
  const std::shared_ptr<SessionStore> store_;
};

}  // namespace server
