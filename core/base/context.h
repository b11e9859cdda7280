// Context carries a deadline, cancellation and request-scoped values across calls, Go-style.
// A Context is a cheap handle; copies share state. Cancelling a context cancels its children;
// a detached context keeps its parent's values but not its cancellation or deadline.
// Safe from any thread.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/base/error.h"

namespace base {

const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  using Steady = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;

  // A context that is never cancelled and has no deadline.
  static Context Background();
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  // The child's deadline is the earlier of its own and its parent's.
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Steady::time_point deadline);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Steady::duration timeout);
  static Context WithValue(const Context& parent, std::string key, std::any value);

  // The parent's values without its cancellation and deadline.
  Context Detached() const;

  // Ok while live; ErrCanceled() or ErrDeadlineExceeded() once done.
  Status Err() const;
  bool Done() const { return !Err().has_value(); }
  std::optional<Steady::time_point> Deadline() const;
  // Blocks until done; returns Err().
  Status Wait() const;
  // Blocks until done or until timeout passes; true when done.
  bool WaitFor(Steady::duration timeout) const;
  // The value stored under key by this context or an ancestor, or null.
  const std::any* Value(const std::string& key) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace base
