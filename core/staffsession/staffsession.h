// The staff session store: who signed in, under which session id, kept in memory only (a
// restart signs everyone out). Generic over the record of who signed in. A session lives from
// Start until End, until it expires or until the process ends; an expired session is removed
// when a Lookup finds it or a later Start sweeps it, so the store needs no task of its own and
// holds at most the sessions started within one lifetime. The store also owns the limiter of
// failed sign-ins that sign-in over it uses, on the same clock.
//
// Safe from any thread: one lock guards the sessions, held only inside one operation and never
// together with the limiter's; the random source is called without it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/authgate/authgate.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/config/staff.h"

namespace staffsession {

inline constexpr base::Duration kDefaultTTL = base::hours(8);
inline constexpr std::string_view kDefaultCookie = "orvel_session";

struct Options {
  base::Duration ttl{};       // a session's whole life from Start; 0 or less: 8 h
  base::Duration idle_ttl{};  // the longest gap between two uses; 0 or less: no idle limit
  std::string cookie{};       // the session cookie's name; empty: "orvel_session"
};

// The options with their defaults filled in.
Options WithDefaults(Options options);

// Whether a session started at created and last used at last_seen has expired at now: more
// than ttl after created, or with an idle limit more than idle_ttl after last_seen. Both are
// strict: a session used exactly idle_ttl after its last use is alive.
bool Expired(const Options& options, const base::Time& created, const base::Time& last_seen, const base::Time& now);

// The value of the first cookie called name in a Cookie header's text ("a=1; b=2"), one pair
// of surrounding double quotes removed; none when no cookie has that name or name is empty.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name);

// The Set-Cookie text that hands id to the browser: the cookie's name and id, Path=/,
// Max-Age of the session's lifetime in whole seconds, HttpOnly and SameSite=Strict; no Domain
// and no Secure flag (the lane is served over plain HTTP).
std::string SetCookieText(const Options& options, std::string_view id);
// The Set-Cookie text that clears the cookie: an empty value, Path=/ and Max-Age=0.
std::string ClearCookieText(const Options& options);

template <typename W>
class Store {
 public:
  // A store on clock (the machine's when none is given) with options after their defaults,
  // drawing session ids from random (the system's secure source when null).
  static std::unique_ptr<Store> New(base::Clock clock, Options options = {},
                                    std::shared_ptr<config::Random> random = nullptr) {
    if (!clock) clock = base::SystemClock();
    return std::unique_ptr<Store>(new Store(std::move(clock), WithDefaults(std::move(options)), std::move(random)));
  }

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const Options& Opts() const { return options_; }

  // Starts a session for who: a new id of 24 random bytes in unpadded URL-safe base64 (32
  // characters). A failure of the random source is returned unchanged and nothing is stored.
  // Every session expired at this moment is removed.
  base::Result<std::string> Start(W who) {
    auto id = random_ ? config::NewToken(*random_) : config::NewToken();
    if (!id) return base::Fail(id.error());
    std::lock_guard lock(mu_);
    base::Time now = clock_();
    live_.insert_or_assign(*id, Session{std::move(who), now, now});
    SweepLocked(now);
    return *id;
  }

  // Who the live session id belongs to; counts as a use. Unknown, empty or expired ids are not
  // found, and an expired one is removed.
  std::optional<W> Lookup(std::string_view id) {
    if (id.empty()) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = live_.find(id);
    if (it == live_.end()) return std::nullopt;
    base::Time now = clock_();
    if (Expired(options_, it->second.created, it->second.last_seen, now)) {
      live_.erase(it);
      return std::nullopt;
    }
    it->second.last_seen = now;
    return it->second.who;
  }

  // Lookup of the session cookie found in a request's Cookie header text; not found without
  // one.
  std::optional<W> From(std::string_view cookie_header) {
    auto id = CookieValue(cookie_header, options_.cookie);
    if (!id) return std::nullopt;
    return Lookup(*id);
  }

  // Ends the session; an unknown id is ignored.
  void End(std::string_view id) {
    std::lock_guard lock(mu_);
    auto it = live_.find(id);
    if (it != live_.end()) live_.erase(it);
  }

  // The number of sessions kept, expired ones not yet removed included.
  size_t Size() const {
    std::lock_guard lock(mu_);
    return live_.size();
  }

  // The store's own failed sign-in limiter: 5 failures, 300 s, on the store's clock.
  authgate::Limiter& Limiter() { return *limiter_; }

  std::string SetCookie(std::string_view id) const { return SetCookieText(options_, id); }
  std::string ClearCookie() const { return ClearCookieText(options_); }

 private:
  struct Session {
    W who;
    base::Time created;
    base::Time last_seen;
  };

  Store(base::Clock clock, Options options, std::shared_ptr<config::Random> random)
      : clock_(std::move(clock)),
        options_(std::move(options)),
        random_(std::move(random)),
        limiter_(authgate::Limiter::New(clock_)) {}

  void SweepLocked(const base::Time& now) {
    for (auto it = live_.begin(); it != live_.end();) {
      if (Expired(options_, it->second.created, it->second.last_seen, now)) {
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const base::Clock clock_;
  const Options options_;
  const std::shared_ptr<config::Random> random_;
  const std::unique_ptr<authgate::Limiter> limiter_;
  mutable std::mutex mu_;
  std::map<std::string, Session, std::less<>> live_;
};

}  // namespace staffsession
