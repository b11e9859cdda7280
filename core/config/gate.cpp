// The gate every Argon2 computation passes.
#include "core/config/gate.h"

namespace config::internal {

void Gate::Enter() {
  std::unique_lock lock(mu_);
  if (holders_ >= limit_) {
    ++waiting_;
    if (changed_) changed_(holders_, waiting_);
    // The condition is tested again after each wake-up: a spurious one, or a newcomer that took
    // the freed place first, just sends the thread back to waiting.
    free_.wait(lock, [this] { return holders_ < limit_; });
    --waiting_;
  }
  ++holders_;
  if (changed_) changed_(holders_, waiting_);
  // Unlocked before the hook, because entered_ may block for long and Leave needs mu_ to free a
  // place.
  lock.unlock();
  if (entered_) entered_();
}

void Gate::Leave() {
  {
    std::lock_guard lock(mu_);
    --holders_;
    if (changed_) changed_(holders_, waiting_);
  }
  // One place came free, so waking one waiter is enough.
  free_.notify_one();
}

int Gate::Holders() const {
  std::lock_guard lock(mu_);
  return holders_;
}

int Gate::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

void Gate::SetHooks(std::function<void(int, int)> changed, std::function<void()> entered) {
  std::lock_guard lock(mu_);
  changed_ = std::move(changed);
  entered_ = std::move(entered);
}

Gate& HashGate() {
  static Gate gate(2);
  return gate;
}

}  // namespace config::internal
