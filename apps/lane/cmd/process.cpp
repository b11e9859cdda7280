/*
 * Close actions form a stack; one registered by a running action is run next, before the older
 * ones.
 */
#include "apps/lane/cmd/process.h"

#include <utility>

namespace cmd {

void Process::OnClose(std::function<void()> action) { closers_.push_back(std::move(action)); }

void Process::Close() {
  while (!closers_.empty()) {
    std::function<void()> action = std::move(closers_.back());
    closers_.pop_back();
    action();
  }
}

void Process::Abandon() { closers_.clear(); }

}  // namespace cmd
