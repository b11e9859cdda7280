// The stop signals (an interrupt, Ctrl+C, and a termination request): one thread takes them,
// blocked in every other thread, and tells the lane to stop on the first one. Once released
// (after the HTTP shutdown), or on a second signal while still taken, they have their default
// effect again: the process ends at once.
// Used from the program's main task; the watcher's thread is its own.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "core/base/error.h"

namespace cmd {

// Blocks the stop signals in the calling thread, and so in every thread it starts later. The
// program's first call in main, before any other thread exists.
void BlockStopSignals();
// Unblocks them in the calling thread: a stop signal pending or to come then ends the process.
void UnblockStopSignals();

class StopSignals {
 public:
  // Starts the thread that takes the stop signals (a signal already pending included); on the
  // first it calls on_stop from that thread, and a second one ends the process.
  static base::Result<std::unique_ptr<StopSignals>> Start(std::function<void()> on_stop);
  // Release.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Ends the watching thread and unblocks the stop signals in the calling thread
  // (UnblockStopSignals). Idempotent.
  void Release();

 private:
  StopSignals(int signals, int wake, std::function<void()> on_stop);
  void Watch();

  int signals_ = -1;  // signalfd of the stop signals
  int wake_ = -1;     // eventfd that ends the watch
  std::function<void()> on_stop_;
  std::thread thread_;
};

}  // namespace cmd
