// Internal to the store: a mutex that is handed to those waiting for it in the order they came,
// so that a caller holding it for many short turns in a row (the feed import's slices) cannot
// keep another (a journal write) waiting for more than the turns already queued before it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace store::detail {

// For measuring: when set, every lock of a FairMutex tells it, on the locking thread, how long
// it waited for its turn.
inline std::atomic<void (*)(std::chrono::steady_clock::duration)> lock_waited{nullptr};

class FairMutex {
 public:
  void lock() {
    using Clock = std::chrono::steady_clock;
    auto* const observe = lock_waited.load(std::memory_order_relaxed);
    const Clock::time_point asked = observe ? Clock::now() : Clock::time_point{};
    {
      std::unique_lock guard(m_);
      const uint64_t ticket = next_++;
      turn_.wait(guard, [&] { return serving_ == ticket; });
    }
    if (observe) observe(Clock::now() - asked);
  }
  void unlock() {
    {
      std::lock_guard guard(m_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket of the next to come
  uint64_t serving_ = 0;  // the ticket that holds it, or may take it
};

}  // namespace store::detail
