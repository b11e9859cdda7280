/*
 * Carries the parts of the session store that do not depend on who signed in: filling in options,
 * judging expiry, and reading and writing cookie text. Store::New passes its options through
 * WithDefaults once, so the other functions then see a positive ttl and a cookie name that is not
 * empty. Nothing is kept between calls.
 */
#include "core/staffsession/staffsession.h"

#include <chrono>

#include "core/base/format.h"

namespace staffsession {

Options WithDefaults(Options options) {
  if (options.ttl <= base::Duration::zero()) options.ttl = kDefaultTTL;
  if (options.idle_ttl < base::Duration::zero()) options.idle_ttl = base::Duration::zero();
  if (options.cookie.empty()) options.cookie = std::string(kDefaultCookie);
  return options;
}

bool Expired(const Options& options, const base::Time& created, const base::Time& last_seen, const base::Time& now) {
  // Measured from created, which a use never moves, so steady use cannot carry a session past its
  // ttl.
  if (now.Sub(created) > options.ttl) return true;
  return options.idle_ttl > base::Duration::zero() && now.Sub(last_seen) > options.idle_ttl;
}

namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The result is a view into header and lives no longer than that text.
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
  if (name.empty()) return std::nullopt;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = TrimBlanks(header.substr(0, end));
    // The last pair has to empty header by hand: npos + 1 wraps to 0, and substr(0) would give the
    // same text again without end.
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || TrimBlanks(pair.substr(0, eq)) != name) continue;
    std::string_view value = TrimBlanks(pair.substr(eq + 1));
    // The size check leaves a lone quote as it is; for it, size() - 2 would wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::nullopt;
}

std::string SetCookieText(const Options& options, std::string_view id) {
  auto max_age = std::chrono::duration_cast<base::seconds>(options.ttl).count();
  return base::Sprintf("%s=%s; Path=/; Max-Age=%d; HttpOnly; SameSite=Strict", options.cookie, id, max_age);
}

std::string ClearCookieText(const Options& options) { return base::Sprintf("%s=; Path=/; Max-Age=0", options.cookie); }

}  // namespace staffsession
