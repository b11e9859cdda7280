// The lane's view of whether it may sell: connectivity (Health) and working hours (Hours).
// Plain values, safe to copy between threads; the service keeps its own under its mutex.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/time.h"

namespace lane {

// The lane's connectivity. A new lane starts with every flag false and both times zero, so it
// cannot sell before its first fiscal check.
struct Health {
  bool online = false;           // ofd_online and server_online and the terminal up or never checked
  bool ofd_online = false;       // the fiscal operator answered and reports itself online
  bool server_online = false;    // the shop server answered (set by every fiscal check without one)
  bool terminal_online = false;  // the last probe or check of the payment terminal succeeded
  base::Time since{};            // when online last changed value (also set by the first update)
  std::string detail{};          // why the lane is not online
  base::Time checked{};          // the last update

  // Empty while online or before the first update; else how long the lane has been offline,
  // as WaitedFor gives it.
  std::string OfflineFor(base::Time now) const;

  bool operator==(const Health&) const = default;
};

// The time from since to now as staff read it: "%d с" under a minute, "%d мин" under an hour,
// "%d ч" under a day, else "%d дн", truncated, a negative span as 0; empty for the zero time.
std::string WaitedFor(base::Time since, base::Time now);

// Working hours as minutes of the day on the shop's clock, half-open, possibly across midnight.
struct Hours {
  int from = 0;          // opening minute, 0..1439
  int to = 0;            // closing minute, 0..1439
  bool limited = false;  // false: open around the clock, from and to ignored

  // Whether the minute of the day of t, read in t's own offset, lies within the hours. Equal
  // from and to give a window that is never open.
  bool Open(const base::Time& t) const;
  // The opening time, "%02d:%02d".
  std::string OpensAt() const;

  bool operator==(const Hours&) const = default;
};

}  // namespace lane
