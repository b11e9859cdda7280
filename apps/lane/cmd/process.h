// The record of one run of the lane: the command line and every long-lived object of the run,
// with the close actions that end them. Run makes it once the options that only print are
// answered and owns it until it returns; the start-up steps fill it in their order, each
// relying on what the earlier ones filled, and everything the lane does later works on it.
// Used from the program's main task only; what background tasks need they are handed.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "apps/lane/cmd/console.h"
#include "apps/lane/cmd/options.h"

namespace cmd {

class Process {
 public:
  Process(Options options, Console& console) : opt(std::move(options)), console(console) {}
  // Runs the close actions still registered (Close), then the fields go in reverse order.
  ~Process() { Close(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Appends a close action. Register it as soon as what it ends is open, so that a later
  // failure ends it too. An action must not throw.
  void OnClose(std::function<void()> action);
  // Runs the close actions from the last registered to the first, each exactly once: an action
  // is taken off the list before it runs, so a later Close (or the destructor) finds only
  // actions registered since.
  void Close();

  const Options opt;  // the command line
  Console& console;   // where the run prints

 private:
  std::vector<std::function<void()>> closers_;
};

}  // namespace cmd
