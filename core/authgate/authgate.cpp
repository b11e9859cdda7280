/*
 * Keeps one record per key, holding its failure count and the end of its lock, and locks the key
 * when the count reaches the maximum.
 */
#include "core/authgate/authgate.h"

#include <utility>

namespace authgate {

std::unique_ptr<Limiter> Limiter::New(base::Clock clock, int max, base::Duration lockout) {
  if (max <= 0) max = kDefaultMax;
  if (lockout <= base::Duration::zero()) lockout = kDefaultLockout;
  return std::unique_ptr<Limiter>(new Limiter(std::move(clock), max, lockout));
}

// An empty clock function is replaced by the system clock.
Limiter::Limiter(base::Clock clock, int max, base::Duration lockout)
    : clock_(clock ? std::move(clock) : base::SystemClock()), max_(max), lockout_(lockout) {}

bool Limiter::LockedOut(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = failed_.find(key);
  if (it == failed_.end()) return false;
  if (it->second.until.IsZero()) return false;
  // Locked at second 100 for 300 s, a key is still locked just before 400 and free at 400.
  if (it->second.until.After(clock_())) return true;
  failed_.erase(it);
  return false;
}

bool Limiter::Failed(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = failed_.find(key);
  if (it == failed_.end()) it = failed_.emplace(std::string(key), Record{}).first;
  Record& record = it->second;
  base::Time now = clock_();
  if (!record.until.IsZero() && record.until.After(now)) return false;
  // With max_ 5, the first four failures return false and the fifth locks.
  if (++record.count < max_) return false;
  record.until = now.Add(lockout_);
  record.count = 0;
  return true;
}

void Limiter::Passed(std::string_view key) {
  std::lock_guard lock(mu_);
  auto it = failed_.find(key);
  if (it != failed_.end()) failed_.erase(it);
}

}  // namespace authgate
