/*
 * Runs bodies on threads that share one cancellable context and collects them within a deadline.
 * Each thread marks its record done under a shared mutex and signals, which wakes Join; Join
 * cancels first, then joins the finished threads and detaches the rest. State and records are
 * reference-counted, so a detached thread can still report after Tasks is gone.
 */
#include "apps/lane/cmd/tasks.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace cmd {

bool Sleep(const base::Context& ctx, base::Duration d) { return !ctx.WaitFor(d); }

Ticker::Ticker(const base::Context& ctx, base::Duration interval)
    : ctx_(ctx), interval_(interval), next_(ctx.Timers()->Now() + interval) {}

bool Ticker::Next() {
  const auto now = ctx_.Timers()->Now();
  if (now >= next_) {
    // Missed ticks are dropped: the next one is the first still ahead.
    const auto behind = (now - next_) / interval_ + 1;
    // With a 1 s interval, next_ at 1 s and now at 10 s, behind is 10 and next_ becomes 11 s. A
    // tick due exactly now is dropped too.
    next_ += behind * interval_;
  }
  if (ctx_.WaitFor(next_ - now)) return false;
  next_ += interval_;
  return true;
}

Tasks::Tasks(const base::Context& parent, std::shared_ptr<base::Logger> log)
    : log_(std::move(log)), run_(base::Context::WithCancel(parent)) {}

Tasks::~Tasks() { Join(); }

void Tasks::Go(std::string name, std::function<void(const base::Context&)> body) {
  auto task = std::make_shared<Running>();
  task->name = std::move(name);
  std::lock_guard lock(state_->mu);
  task->thread = std::thread([task, state = state_, ctx = run_.first, body = std::move(body)] {
    body(ctx);
    std::lock_guard done(state->mu);
    task->done = true;
    state->ended.notify_all();
  });
  tasks_.push_back(std::move(task));
}

void Tasks::Cancel() { run_.second(); }

std::vector<std::string> Tasks::Join(base::Duration limit) {
  Cancel();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::shared_ptr<Running>> tasks;
  {
    std::unique_lock lock(state_->mu);
    state_->ended.wait_until(lock, deadline, [&] {
      return std::all_of(tasks_.begin(), tasks_.end(), [](const auto& t) { return t->done; });
    });
    // Emptying the list under the lock lets a second Join, such as the destructor's, find no
    // thread to join or detach twice.
    tasks = std::move(tasks_);
    tasks_.clear();
  }
  std::vector<std::string> late;
  for (const std::shared_ptr<Running>& task : tasks) {
    bool done = false;
    {
      std::lock_guard lock(state_->mu);
      done = task->done;
    }
    if (done) {
      task->thread.join();
      continue;
    }
    late.push_back(task->name);
    task->thread.detach();
    if (log_) log_->Err("a background task did not end in time", {base::Attr("task", task->name)});
  }
  return late;
}

}  // namespace cmd
