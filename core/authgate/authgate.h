// The failed sign-in limiter: counts failed sign-ins per key (a client host) and locks a key
// out for a while after too many. Failures do not age: a key's count grows with every failure,
// however far apart, until a pass clears it or the last allowed failure locks it. A lock that
// has passed is forgotten at the next LockedOut, and the key is clean again.
//
// Safe from any thread: one lock guards the table, held only inside one operation and never
// while calling out (the clock excepted).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/time.h"

namespace authgate {

inline constexpr int kDefaultMax = 5;
inline constexpr base::Duration kDefaultLockout = base::seconds(300);

class Limiter {
 public:
  // A limiter on clock that locks a key at its max-th failure for lockout; max 0 or less is 5,
  // lockout 0 or less is 300 s.
  static std::unique_ptr<Limiter> New(base::Clock clock, int max = 0, base::Duration lockout = {});

  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // True while the key's lock lasts: from the locking failure until lockout later, that last
  // instant excluded. A lock found over is forgotten here.
  bool LockedOut(std::string_view key);
  // Counts one failure and returns true when this failure locked the key. A failure that lands
  // while the key is already locked (one checked before the lock began) counts nothing and
  // returns false: nothing counts during a lock.
  bool Failed(std::string_view key);
  // Forgets the key: its count and any lock.
  void Passed(std::string_view key);

 private:
  Limiter(base::Clock clock, int max, base::Duration lockout);

  struct Record {
    int count = 0;       // failures since the last lock or pass
    base::Time until{};  // the end of the lock; the zero time when never locked
  };

  const base::Clock clock_;
  const int max_;
  const base::Duration lockout_;
  std::mutex mu_;
  std::map<std::string, Record, std::less<>> failed_;
};

}  // namespace authgate
