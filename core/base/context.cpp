/*
 * Ends trees of contexts by cancel or deadline and tells the waiters, children and callbacks of
 * each. A handle points to a state with the values and the timer source, and the state points to a
 * node that holds the end; value children share their parent's node. Nodes hold their parent
 * strongly and their children weakly. An end is set under the node's mutex but passed on with no
 * lock held, and both timer sources run their wakes unlocked too, since such code may call back
 * in. Timers drive deadlines, yet a check can latch a passed one first.
 */
#include "core/base/context.h"

#include <thread>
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

namespace {

using Steady = TimerSource::Steady;

// One thread runs the wakes of every timer in time order.
class SteadyTimers : public TimerSource {
 public:
  Steady::time_point Now() const override { return Steady::now(); }

  TimerId Start(Steady::time_point at, std::function<void()> wake) override {
    std::lock_guard lock(mu_);
    // Started with the first timer. Run blocks on the mutex until this call has stored its timer.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    const TimerId id = next_id_++;
    auto it = timers_.emplace(at, Timer{id, std::move(wake)});
    at_.emplace(id, at);
    // A timer goes in behind others of the same time, so it becomes first only when strictly
    // earlier, and only then must the thread shorten its wait.
    if (it == timers_.begin()) wakeup_.notify_one();
    return id;
  }

  bool Stop(TimerId id) override {
    std::function<void()> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mu_);
    auto found = at_.find(id);
    if (found == at_.end()) return false;
    // Timers may share a time, so the id picks one among the equals: with 3 and 4 both at t,
    // Stop(4) steps over 3.
    auto [first, last] = timers_.equal_range(found->second);
    for (auto it = first; it != last; ++it) {
      if (it->second.id == id) {
        dropped = std::move(it->second.wake);
        timers_.erase(it);
        break;
      }
    }
    at_.erase(found);
    return true;
  }

 private:
  struct Timer {
    TimerId id;
    std::function<void()> wake;
  };

  // Looks up the earliest timer afresh after each wait, so a spurious wakeup, a new earlier timer
  // and a stopped one all need no special handling.
  void Run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (timers_.empty()) {
        wakeup_.wait(lock);
        continue;
      }
      auto first = timers_.begin();
      if (const Steady::time_point at = first->first; at > Steady::now()) {
        wakeup_.wait_until(lock, at);  // by value: the timer may be stopped meanwhile
        continue;
      }
      std::function<void()> wake = std::move(first->second.wake);
      // Removed before the lock is released, so a Stop from here on returns false and the wake
      // runs once.
      at_.erase(first->second.id);
      timers_.erase(first);
      lock.unlock();
      wake();
      wake = nullptr;  // its captures may stop timers
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wakeup_;
  TimerId next_id_ = 1;
  std::multimap<Steady::time_point, Timer> timers_;
  std::unordered_map<TimerId, Steady::time_point> at_;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<TimerSource> SteadyTimerSource() {
  // Never destroyed: contexts and their timer thread may outlive every static destructor.
  static SteadyTimers* const timers = new SteadyTimers;
  // The aliasing constructor with an empty owner gives a non-null pointer that owns nothing, so no
  // copy ever deletes the source.
  return std::shared_ptr<TimerSource>(std::shared_ptr<TimerSource>(), timers);
}

SettableTimerSource::SettableTimerSource(Steady::time_point start) : now_(start) {}

Steady::time_point SettableTimerSource::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

TimerSource::TimerId SettableTimerSource::Start(Steady::time_point at, std::function<void()> wake) {
  std::lock_guard lock(mu_);
  const TimerId id = next_id_++;
  timers_.emplace(at, Timer{id, std::move(wake)});
  at_.emplace(id, at);
  changed_.notify_all();
  return id;
}

bool SettableTimerSource::Stop(TimerId id) {
  // Declared before the guard and so destroyed after it: the captures of a dropped wake may call
  // this source again.
  std::function<void()> dropped;
  std::lock_guard lock(mu_);
  auto found = at_.find(id);
  if (found == at_.end()) return false;
  auto [first, last] = timers_.equal_range(found->second);
  for (auto it = first; it != last; ++it) {
    if (it->second.id == id) {
      dropped = std::move(it->second.wake);
      timers_.erase(it);
      break;
    }
  }
  at_.erase(found);
  changed_.notify_all();
  return true;
}

// Picks the earliest due timer on each turn, so wakes started by wakes fall into order. With
// timers at 5 and 10, if the wake at 5 starts one for 7, Set(10) runs 5, 7, 10.
void SettableTimerSource::Set(Steady::time_point t) {
  std::unique_lock lock(mu_);
  if (t > now_) now_ = t;
  for (;;) {
    auto first = timers_.begin();
    if (first == timers_.end() || first->first > now_) return;
    std::function<void()> wake = std::move(first->second.wake);
    at_.erase(first->second.id);
    timers_.erase(first);
    changed_.notify_all();
    lock.unlock();
    wake();
    wake = nullptr;
    lock.lock();
  }
}

void SettableTimerSource::Advance(Steady::duration d) {
  std::unique_lock lock(mu_);
  const Steady::time_point t = now_ + d;
  // Set takes this mutex itself, and it is not recursive.
  lock.unlock();
  Set(t);
}

size_t SettableTimerSource::Pending() const {
  std::lock_guard lock(mu_);
  return timers_.size();
}

void SettableTimerSource::AwaitPending(size_t n) const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return timers_.size() >= n; });
}

namespace {

// One done callback. Its stage moves pending -> running -> finished, or pending -> removed.
struct Registration {
  enum class Stage { kPending, kRunning, kFinished, kRemoved };
  uint64_t id = 0;
  std::function<void()> fn;
  std::mutex mu;
  std::condition_variable finished;
  Stage stage = Stage::kPending;
  // Lets a stop called from inside fn see that it would be waiting for itself.
  std::thread::id runner;

  void Run() {
    std::function<void()> run;
    {
      std::lock_guard lock(mu);
      // A stop can win even after Cancel has taken this registration out of its node; fn must then
      // not run.
      if (stage != Stage::kPending) return;
      stage = Stage::kRunning;
      runner = std::this_thread::get_id();
      run = std::move(fn);
    }
    run();
    run = nullptr;  // captures go before a waiting stop returns
    {
      std::lock_guard lock(mu);
      stage = Stage::kFinished;
    }
    finished.notify_all();
  }
};

}  // namespace

// The cancellation of one WithCancel or WithDeadline context, shared by its value children.
struct Context::Node {
  struct End {
    Error err;
    Steady::time_point at;  // on the source's clock
  };

  std::shared_ptr<TimerSource> timers;
  // Fixed before the node is shared. A deadline that is only the parent's is left to the
  // parent, so parent and child can never end with different errors because of it.
  std::optional<Steady::time_point> deadline;
  // True when the node's deadline is earlier than the inherited one or none is inherited. Only
  // such a node starts a timer.
  bool own_deadline = false;

  mutable std::mutex mu;
  mutable std::condition_variable done;
  std::optional<End> end;        // set once, never changed
  std::shared_ptr<Node> parent;  // linked while live, so it can unlink itself
  // Weak, so a parent keeps no abandoned child alive. The raw key still lets a child erase itself
  // from its destructor, when its weak pointer has expired.
  std::unordered_map<Node*, std::weak_ptr<Node>> children;
  std::map<uint64_t, std::shared_ptr<Registration>> callbacks;
  uint64_t next_callback = 1;
  TimerSource::TimerId timer = 0;

  // Finds work only if the node never ended, as Cancel takes both the timer and the parent link.
  ~Node() {
    if (timer != 0) timers->Stop(timer);
    if (parent) parent->Unlink(this);
  }

  void Unlink(Node* child) {
    std::lock_guard lock(mu);
    children.erase(child);
  }

  // Ends the node unless it has ended, as of the source's time `at` (now when not given; the
  // parent's end when it passes its end on). Its own deadline reached by then wins over why.
  void Cancel(const Error& why, std::optional<Steady::time_point> at = std::nullopt) {
    // Moved out under the mutex and used after it, because children, timers and callbacks take
    // locks of their own and may come back to this node.
    std::optional<End> ended;
    std::unordered_map<Node*, std::weak_ptr<Node>> kids;
    std::map<uint64_t, std::shared_ptr<Registration>> regs;
    TimerSource::TimerId stop_timer = 0;
    std::shared_ptr<Node> up;
    {
      std::lock_guard lock(mu);
      if (end) return;
      if (!at) at = timers->Now();
      // With an own deadline at 10, a parent that ended at 12 leaves this node the deadline error,
      // while one that ended at 8 passes on its own error.
      end = End{own_deadline && *at >= *deadline ? ErrDeadlineExceeded() : why, *at};
      ended = end;
      kids.swap(children);
      regs.swap(callbacks);
      stop_timer = std::exchange(timer, 0);
      up = std::move(parent);
    }
    done.notify_all();
    if (stop_timer != 0) timers->Stop(stop_timer);
    if (up) up->Unlink(this);
    // Children go before callbacks, so a callback finds them ended. They get the original end
    // time, so a child's deadline that passes during the walk does not change its error.
    for (auto& [_, weak] : kids) {
      if (auto kid = weak.lock()) kid->Cancel(ended->err, ended->at);
    }
    for (auto& [_, reg] : regs) reg->Run();
  }

  // The end once there is one. A deadline reached is latched here when its timer has not yet
  // fired: this node's own, or its parent's, whose end this node then takes over.
  std::optional<End> Check() {
    std::shared_ptr<Node> up;
    {
      std::lock_guard lock(mu);
      if (end) return end;
      if (!deadline || timers->Now() < *deadline) return std::nullopt;
      // Copied because another thread may end this node and drop the link once the mutex is free.
      if (!own_deadline) up = parent;
    }
    // Asked with no lock held, since a parent that ends here may cancel this node in turn; the
    // Cancel below then changes nothing.
    std::optional<End> parent_end = up ? up->Check() : std::nullopt;
    if (parent_end) {
      Cancel(parent_end->err, parent_end->at);
    } else {
      Cancel(ErrDeadlineExceeded());
    }
    // Read back rather than assumed, as another thread may have set the end first.
    std::lock_guard lock(mu);
    return end;
  }
};

struct Context::State {
  std::shared_ptr<State> values_parent;  // where Value looks next
  std::string key;
  std::any value;
  bool has_value = false;
  std::shared_ptr<TimerSource> timers;
  std::shared_ptr<Node> node;  // null: never ends
};

namespace {

// Settles the deadline, links to the parent, then arms the timer. The parent may end the node at
// any moment once it is linked, so the end is checked again after the timer starts.
std::shared_ptr<Context::Node> NewNode(const Context::State& parent, std::optional<Steady::time_point> deadline) {
  auto node = std::make_shared<Context::Node>();
  node->timers = parent.timers;
  const std::shared_ptr<Context::Node>& up = parent.node;
  const std::optional<Steady::time_point> inherited_deadline = up ? up->deadline : std::nullopt;
  // Under a parent at 10, a child asking for 8 owns its deadline; one asking for 10 or 12 takes
  // the parent's 10 and starts no timer.
  node->own_deadline = deadline && (!inherited_deadline || *deadline < *inherited_deadline);
  node->deadline = node->own_deadline ? deadline : inherited_deadline;
  if (up) {
    std::optional<Context::Node::End> parent_end = up->Check();
    if (!parent_end) {
      node->parent = up;
      std::lock_guard lock(up->mu);
      // The parent may have ended since Check and already taken its list of children; a child
      // added now would never be told.
      if (up->end) {
        parent_end = up->end;
      } else {
        up->children.emplace(node.get(), node);
      }
    }
    if (parent_end) {
      node->parent = nullptr;  // never linked
      node->end = parent_end;
      return node;
    }
  }
  if (!node->own_deadline) return node;
  if (node->timers->Now() >= *node->deadline) {
    node->Cancel(ErrDeadlineExceeded());
    return node;
  }
  // Weak, so a far deadline does not keep an abandoned node alive until it fires.
  std::weak_ptr<Context::Node> weak = node;
  const TimerSource::TimerId id = node->timers->Start(*node->deadline, [weak] {
    if (auto n = weak.lock()) n->Cancel(ErrDeadlineExceeded());
  });
  bool ended;
  {
    std::lock_guard lock(node->mu);
    // The wake or the parent may have ended the node before the id was stored, when Cancel had no
    // timer to stop, so it is stopped here.
    ended = node->end.has_value();
    if (!ended) node->timer = id;
  }
  if (ended) node->timers->Stop(id);
  return node;
}

Context::CancelFunc CancelOf(const std::shared_ptr<Context::Node>& node) {
  std::weak_ptr<Context::Node> weak = node;
  return [weak] {
    if (auto n = weak.lock()) {
      // Check comes first so that a passed deadline whose timer has not fired beats the cancel,
      // even an inherited one, which Cancel itself does not test.
      if (!n->Check()) n->Cancel(ErrCanceled());
    }
  };
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<State> background = [] {
    auto s = std::make_shared<State>();
    s->timers = SteadyTimerSource();
    return s;
  }();
  return Context(background);
}

Context Context::Background(std::shared_ptr<TimerSource> timers) {
  auto s = std::make_shared<State>();
  s->timers = timers ? std::move(timers) : SteadyTimerSource();
  return Context(s);
}

std::pair<Context, Context::CancelFunc> Context::WithCancel(const Context& parent) {
  return WithOptionalDeadline(parent, std::nullopt);
}

std::pair<Context, Context::CancelFunc> Context::WithDeadline(const Context& parent, Steady::time_point deadline) {
  return WithOptionalDeadline(parent, deadline);
}

std::pair<Context, Context::CancelFunc> Context::WithOptionalDeadline(const Context& parent,
                                                                      std::optional<Steady::time_point> deadline) {
  auto child = std::make_shared<State>();
  child->values_parent = parent.state_;
  child->timers = parent.state_->timers;
  child->node = NewNode(*parent.state_, deadline);
  CancelFunc cancel = CancelOf(child->node);
  return {Context(std::move(child)), std::move(cancel)};
}

std::pair<Context, Context::CancelFunc> Context::WithTimeout(const Context& parent, Steady::duration timeout) {
  return WithDeadline(parent, parent.state_->timers->Now() + timeout);
}

Context Context::WithValue(const Context& parent, std::string key, std::any value) {
  auto child = std::make_shared<State>();
  child->values_parent = parent.state_;
  child->key = std::move(key);
  child->value = std::move(value);
  child->has_value = true;
  child->timers = parent.state_->timers;
  // Sharing the node makes both contexts end together, with no link or timer of its own.
  child->node = parent.state_->node;
  return Context(std::move(child));
}

Context Context::Detached() const {
  auto detached = std::make_shared<State>();
  // With no node set, nothing ends this context. The link for values keeps the parent's whole
  // state alive, its node included.
  detached->values_parent = state_;
  detached->timers = state_->timers;
  return Context(std::move(detached));
}

Status Context::Err() const {
  if (state_->node) {
    if (auto end = state_->node->Check()) return Fail(end->err);
  }
  return Ok();
}

std::optional<Context::Steady::time_point> Context::Deadline() const {
  if (!state_->node) return std::nullopt;
  // Needs no lock, since the deadline is not written after the node is shared.
  return state_->node->deadline;
}

const std::shared_ptr<TimerSource>& Context::Timers() const { return state_->timers; }

Status Context::Wait() const {
  Node* node = state_->node.get();
  if (!node) {
    std::mutex never;
    std::condition_variable cv;
    std::unique_lock lock(never);
    // Nobody can signal these locals, and the false predicate goes back to sleep after a spurious
    // wakeup, so this never returns.
    cv.wait(lock, [] { return false; });
  }
  if (auto end = node->Check()) return Fail(end->err);
  std::unique_lock lock(node->mu);
  node->done.wait(lock, [&] { return node->end.has_value(); });
  return Fail(node->end->err);
}

bool Context::WaitFor(Steady::duration timeout) const {
  if (Done()) return true;
  // The child ends with this context or at the limit, whichever comes first; the last Done tells
  // which it was.
  auto [limit, cancel] = WithTimeout(*this, timeout);
  (void)limit.Wait();
  cancel();
  return Done();
}

// Goes from the nearest state outwards, so a child's value hides an ancestor's under the same key.
const std::any* Context::Value(const std::string& key) const {
  for (const State* s = state_.get(); s; s = s->values_parent.get()) {
    if (s->has_value && s->key == key) return &s->value;
  }
  return nullptr;
}

Context::StopFunc Context::AfterDone(std::function<void()> fn) const {
  const std::shared_ptr<Node>& node = state_->node;
  if (!node) return [] { return true; };
  auto reg = std::make_shared<Registration>();
  reg->fn = std::move(fn);
  bool ended = node->Check().has_value();
  if (!ended) {
    std::lock_guard lock(node->mu);
    // Tested again under the mutex that Cancel holds while collecting callbacks, so fn is either
    // collected there or run below, and never lost.
    ended = node->end.has_value();
    if (!ended) {
      reg->id = node->next_callback++;
      node->callbacks.emplace(reg->id, reg);
    }
  }
  if (ended) {
    reg->Run();
    return [] { return false; };
  }
  // Weak, so a stop function kept for long does not keep the node alive.
  std::weak_ptr<Node> weak = node;
  return [weak, reg] {
    if (auto n = weak.lock()) {
      // Released before the registration's mutex is taken, so the two are never held together.
      std::lock_guard lock(n->mu);
      n->callbacks.erase(reg->id);
    }
    std::function<void()> dropped;
    std::unique_lock lock(reg->mu);
    switch (reg->stage) {
      case Registration::Stage::kPending:
        reg->stage = Registration::Stage::kRemoved;
        // Taken out so that its captures are destroyed after the unlock.
        dropped = std::move(reg->fn);
        lock.unlock();
        return true;
      case Registration::Stage::kRunning:
        if (reg->runner != std::this_thread::get_id()) {
          reg->finished.wait(lock, [&] { return reg->stage == Registration::Stage::kFinished; });
        }
        return false;
      case Registration::Stage::kFinished:
      case Registration::Stage::kRemoved:
        return false;
    }
    return false;
  };
}

}  // namespace base
