// The lane's background tasks: each runs on a thread of its own under the run context, waits
// only in ways that end with that context (Sleep, Ticker), and is joined before the process
// closes what the tasks use, so that no task touches a closed database, journal or log.
// Safe from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/log.h"
#include "core/base/time.h"

namespace cmd {

// Waits d unless ctx ends first (measured on ctx's timer source): true when the whole time
// passed, false when ctx ended.
bool Sleep(const base::Context& ctx, base::Duration d);

// Ticks every interval from its making, on ctx's timer source. Ticks missed while the caller
// was busy are dropped, so a slow round never makes the next ones come at once. One task's.
class Ticker {
 public:
  // interval must be positive.
  Ticker(const base::Context& ctx, base::Duration interval);
  // Waits for the next tick: true then, false once ctx has ended.
  bool Next();

 private:
  base::Context ctx_;
  base::Duration interval_;
  base::TimerSource::Steady::time_point next_;
};

// How long the tasks have, in all, to end once told to.
inline constexpr base::Duration kJoinLimit = base::seconds(5);

class Tasks {
 public:
  // The run context is a child of parent, ended by Cancel (or by parent).
  Tasks(const base::Context& parent, std::shared_ptr<base::Logger> log);
  // Cancel, then Join with kJoinLimit.
  ~Tasks();
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // The run context every task is handed.
  const base::Context& Context() const { return run_.first; }
  // Starts body on a thread of its own with the run context; name is for the log. A task
  // started after Cancel sees its context ended at once.
  void Go(std::string name, std::function<void(const base::Context&)> body);
  // Tells every task to end. Idempotent.
  void Cancel();
  // Cancels, then waits for every task, at most limit in all. A task still running then is
  // left to end on its own (its thread detached; it holds what it uses) and logged at ERROR
  // "a background task did not end in time" with task; their names are returned.
  std::vector<std::string> Join(base::Duration limit = kJoinLimit);

 private:
  struct Running {
    std::string name;
    std::thread thread;
    bool done = false;  // guarded by State::mu
  };
  struct State {
    std::mutex mu;
    std::condition_variable ended;
  };

  std::shared_ptr<base::Logger> log_;
  std::pair<base::Context, base::Context::CancelFunc> run_;  // the run context and its cancel
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::shared_ptr<Running>> tasks_;  // guarded by state_->mu
};

}  // namespace cmd
