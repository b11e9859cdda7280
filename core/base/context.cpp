#include "core/base/context.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {

const Error& ErrCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}
const Error& ErrDeadlineExceeded() {
  static const Error err = Error::New("context deadline exceeded");
  return err;
}

struct Context::State {
  std::shared_ptr<State> values_parent;  // where Value looks next
  std::string key;
  std::any value;
  bool has_value = false;

  std::optional<Steady::time_point> deadline;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::optional<Error> err;  // set once cancelled
  std::vector<std::weak_ptr<State>> children;
  bool cancellable = false;

  void Cancel(const Error& why) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Cancel(why);
    }
  }

  // The error once done; deadlines are noticed when asked.
  std::optional<Error> Check() const {
    std::lock_guard lock(mu);
    if (err) return err;
    if (deadline && Steady::now() >= *deadline) return ErrDeadlineExceeded();
    return std::nullopt;
  }
};

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         std::optional<Context::Steady::time_point> deadline) {
  auto child = std::make_shared<Context::State>();
  child->values_parent = parent;
  child->cancellable = true;
  child->deadline = parent->deadline;
  if (deadline && (!child->deadline || *deadline < *child->deadline)) child->deadline = deadline;
  std::optional<Error> already;
  {
    std::lock_guard lock(parent->mu);
    if (parent->err) {
      already = parent->err;
    } else if (parent->cancellable) {
      std::erase_if(parent->children, [](const std::weak_ptr<Context::State>& w) { return w.expired(); });
      parent->children.push_back(child);
    }
  }
  if (already) child->Cancel(*already);
  return child;
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<State> background = std::make_shared<State>();
  return Context(background);
}

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
  auto child = NewChild(parent.state_, std::nullopt);
  std::weak_ptr<State> weak = child;
  return {Context(child), [weak] {
            if (auto s = weak.lock()) s->Cancel(ErrCanceled());
          }};
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(const Context& parent, Steady::time_point deadline) {
  auto child = NewChild(parent.state_, deadline);
  std::weak_ptr<State> weak = child;
  return {Context(child), [weak] {
            if (auto s = weak.lock()) s->Cancel(ErrCanceled());
          }};
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(const Context& parent, Steady::duration timeout) {
  return WithDeadline(parent, Steady::now() + timeout);
}

Context Context::WithValue(const Context& parent, std::string key, std::any value) {
  auto child = NewChild(parent.state_, std::nullopt);
  child->key = std::move(key);
  child->value = std::move(value);
  child->has_value = true;
  return Context(child);
}

Context Context::Detached() const {
  auto detached = std::make_shared<State>();
  detached->values_parent = state_;
  return Context(detached);
}

Status Context::Err() const {
  if (auto err = state_->Check()) return Fail(*err);
  return Ok();
}

std::optional<Context::Steady::time_point> Context::Deadline() const { return state_->deadline; }

Status Context::Wait() const {
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    if (state_->deadline) {
      if (state_->cv.wait_until(lock, *state_->deadline) == std::cv_status::timeout &&
          Steady::now() >= *state_->deadline) {
        return Fail(ErrDeadlineExceeded());
      }
    } else {
      state_->cv.wait(lock);
    }
  }
  return Fail(*state_->err);
}

bool Context::WaitFor(Steady::duration timeout) const {
  auto until = Steady::now() + timeout;
  std::unique_lock lock(state_->mu);
  while (!state_->err) {
    auto limit = until;
    if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
    if (Steady::now() >= limit) break;
    state_->cv.wait_until(lock, limit);
  }
  if (state_->err) return true;
  return state_->deadline && Steady::now() >= *state_->deadline;
}

const std::any* Context::Value(const std::string& key) const {
  for (const State* s = state_.get(); s; s = s->values_parent.get()) {
    if (s->has_value && s->key == key) return &s->value;
  }
  return nullptr;
}

}  // namespace base
