/*
 * Merges a burst of wake-ups into one flag under a mutex; waiters sleep on a condition variable
 * and recheck the flags.
 */
#include "apps/lane/internal/lane/wake_queue.h"

#include <chrono>

namespace lane {

void WakeQueue::Put() {
  {
    base::MutexLock lock(mu_);
    if (closed_ || signal_) return;
    signal_ = true;
  }
  cv_.notify_all();
}

bool WakeQueue::TryTake() {
  base::MutexLock lock(mu_);
  bool had = signal_;
  signal_ = false;
  return had;
}

WakeQueue::Wait WakeQueue::TakeFor(base::Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  base::MutexLock lock(mu_);
  while (!signal_ && !closed_) {
    if (cv_.wait_until(mu_, deadline) == std::cv_status::timeout) break;
  }
  // The signal is checked before closure, so one put before Close is still taken and the next call
  // gives kClosed.
  if (signal_) {
    signal_ = false;
    return Wait::kSignal;
  }
  return closed_ ? Wait::kClosed : Wait::kTimeout;
}

void WakeQueue::Close() {
  {
    base::MutexLock lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace lane
