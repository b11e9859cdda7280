// The first-run routes (GET and POST /api/setup, POST /api/setup/restart), Server members
// defined in setup.cpp. They serve the customer screen of a lane that has never been set up, so
// no session exists yet: a set-up is taken only from the lane's own screen (loopback), and a
// restart only where it cannot interrupt a working lane (see RestartLane in setup.cpp).
#pragma once

#include <cstddef>

namespace server {

// The most bytes of a set-up body (decoded; a longer one is refused).
inline constexpr size_t kSetupBodyLimit = 4096;

}  // namespace server
