// Context carries a deadline, cancellation and request-scoped values across calls, Go-style.
// A Context is a cheap handle; copies share state. Cancelling a context cancels its children;
// a detached context keeps its parent's values but not its cancellation or deadline.
// Once a context is done its error never changes. Deadlines are measured on a TimerSource
// (the machine's steady clock unless a root is given another), so tests move time by hand.
// Safe from any thread.
#pragma once

#include <any>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/base/error.h"

namespace base {

const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

// The monotonic time contexts measure deadlines on, and wake-ups at a given reading of it.
// Implementations are safe from any thread.
class TimerSource {
 public:
  using Steady = std::chrono::steady_clock;
  using TimerId = uint64_t;  // never 0

  virtual ~TimerSource() = default;
  virtual Steady::time_point Now() const = 0;
  // Calls wake once when Now() has reached at, on a thread of the source's choosing, never from
  // inside Start or Stop. wake must be quick: later wakes wait for it.
  virtual TimerId Start(Steady::time_point at, std::function<void()> wake) = 0;
  // True when the timer was removed before its wake started; false when the wake has started
  // (it may still be running: Stop does not wait) or id is unknown.
  virtual bool Stop(TimerId id) = 0;
};

// The machine's steady clock, one shared timer thread for the wakes.
std::shared_ptr<TimerSource> SteadyTimerSource();

// A timer source for tests: its time starts at a given reading and moves only when told, and
// the due wakes run on the thread that moves it, in order of their times.
class SettableTimerSource : public TimerSource {
 public:
  explicit SettableTimerSource(Steady::time_point start = Steady::time_point{});

  Steady::time_point Now() const override;
  TimerId Start(Steady::time_point at, std::function<void()> wake) override;
  bool Stop(TimerId id) override;

  // Moves time to t (a t before Now() leaves it where it is) and runs every wake now due,
  // including those that the wakes themselves start for times already reached.
  void Set(Steady::time_point t);
  void Advance(Steady::duration d);
  // Timers started and neither fired nor stopped.
  size_t Pending() const;
  // Blocks until at least n timers are pending: lets a test know that another thread has armed
  // its timer before it moves time.
  void AwaitPending(size_t n) const;

 private:
  struct Timer {
    TimerId id;
    std::function<void()> wake;
  };
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  Steady::time_point now_;
  TimerId next_id_ = 1;
  std::multimap<Steady::time_point, Timer> timers_;
  std::unordered_map<TimerId, Steady::time_point> at_;
};

class Context {
 public:
  using Steady = TimerSource::Steady;
  using CancelFunc = std::function<void()>;
  // Removes a done callback; see AfterDone.
  using StopFunc = std::function<bool()>;

  // A context that is never cancelled and has no deadline, on the steady timer source.
  static Context Background();
  // The same, but its descendants measure their deadlines on timers (null: the steady source).
  static Context Background(std::shared_ptr<TimerSource> timers);
  // Cancel is idempotent and safe from any thread; cancelling a done context changes nothing.
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // The child's deadline is the earlier of its own and its parent's; a deadline already reached
  // makes the child done at once with ErrDeadlineExceeded().
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Steady::time_point deadline);
  // A deadline of the timer source's Now() plus timeout.
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Steady::duration timeout);
  static Context WithValue(const Context& parent, std::string key, std::any value);

  // The parent's values and timer source without its cancellation and deadline.
  Context Detached() const;

  // Ok while live; ErrCanceled() or ErrDeadlineExceeded() once done, and from then on always the
  // same: a deadline that has passed stays the error even if cancel is called later, and a
  // child of a done context is born done with the parent's error.
  Status Err() const;
  bool Done() const { return !Err().has_value(); }
  // On the clock of Timers().
  std::optional<Steady::time_point> Deadline() const;
  const std::shared_ptr<TimerSource>& Timers() const;
  // Blocks until done; returns Err().
  Status Wait() const;
  // Blocks until done or until timeout has passed on Timers(); true when done.
  bool WaitFor(Steady::duration timeout) const;
  // The value stored under key by this context or an ancestor, or null.
  const std::any* Value(const std::string& key) const;

  // Registers fn to run once when this context ends, after its children are done, on the thread
  // that ends it: the one calling cancel, the timer source's wake for a deadline, or any call
  // (Err, Done, a new child) that first notices a deadline passed; at once on this thread when
  // it is done already. A context that can never end (Background, Detached and their value
  // children) keeps no callback.
  // fn must be quick and must not throw. The returned stop removes fn: true when fn was removed
  // before it started and will never run; false when fn has run, is running, or was removed
  // already. If fn is running on another thread, stop waits for it to return, so once stop has
  // returned fn is not running and never will; called from inside fn it returns false at once.
  // Do not call stop while holding a lock that fn takes.
  [[nodiscard]] StopFunc AfterDone(std::function<void()> fn) const;

  struct Node;
  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::pair<Context, CancelFunc> WithOptionalDeadline(const Context& parent,
                                                             std::optional<Steady::time_point> deadline);
  std::shared_ptr<State> state_;
};

}  // namespace base
