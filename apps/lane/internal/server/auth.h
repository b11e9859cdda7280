// Helpers of the staff sign-in routes (POST /api/login, POST /api/logout, GET /api/session,
// POST /api/kiosk/exit), which are Server members defined in auth.cpp. No PIN, badge or
// session id ever reaches a log line or a reply body; the session id travels only in the
// cookie. Safe from any thread: no state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/server/http.h"

namespace server {

// The most bytes of a sign-in or kiosk exit body (decoded; a longer one is refused).
inline constexpr size_t kSignInBodyLimit = 1024;

// clientAddr: the key of the failed sign-in limiter, the request's remote host, so every
// sign-in from one machine (the kiosk's own among them) shares one key.
std::string ClientAddr(const Request& request);

// staffByBadge: the member whose badge is badge with its surrounding white space removed; none
// without a badge directory.
std::optional<lane::Staff> StaffByBadge(lane::Service& service, std::string_view badge);

}  // namespace server
