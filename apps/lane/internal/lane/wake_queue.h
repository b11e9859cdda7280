// A subscriber's one-slot wake-up queue. It carries no data: a signal means "read a fresh
// document". Safe from any thread.
#pragma once

#include <condition_variable>

#include "core/base/mutex.h"
#include "core/base/time.h"

namespace lane {

class WakeQueue {
 public:
  enum class Wait { kSignal, kTimeout, kClosed };

  // Puts one signal unless one is already waiting or the queue is closed; never blocks.
  void Put() EXCLUDES(mu_);
  // Takes the waiting signal; false when there was none.
  bool TryTake() EXCLUDES(mu_);
  // Waits up to timeout for a signal and takes it; kClosed once the queue is closed.
  Wait TakeFor(base::Duration timeout) EXCLUDES(mu_);
  // Ends the queue: no more signals are put, and waiters return kClosed.
  void Close() EXCLUDES(mu_);

 private:
  base::Mutex mu_;
  std::condition_variable_any cv_;
  bool signal_ GUARDED_BY(mu_) = false;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace lane
