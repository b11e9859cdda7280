/*
 * Turns SIGINT and SIGTERM from asynchronous interruptions into data that a thread can read. While
 * blocked they stay pending, and a signalfd hands them to a thread that polls it beside an
 * eventfd. Start blocks them, opens both descriptors and launches that thread; Release wakes it
 * through the eventfd, joins it, and only then closes the descriptors and lifts the block.
 */
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "apps/lane/cmd/signals.h"
#include "core/base/format.h"

namespace cmd {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The signal's default action, in this thread: the process ends by it.
[[noreturn]] void EndBy(int signo) {
  ::signal(signo, SIG_DFL);
  // The calling thread has the signal blocked, so without this step the raised one would merely
  // stay pending.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);  // only should the signal not end it
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSet();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockStopSignals() {
  const sigset_t set = StopSet();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

base::Result<std::unique_ptr<StopSignals>> StopSignals::Start(std::function<void()> on_stop) {
  BlockStopSignals();  // a signalfd sees only blocked signals
  const sigset_t set = StopSet();
  const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signals < 0) return base::Fail(base::Errorf("signalfd: %s", std::strerror(errno)));
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    // close may overwrite errno before the message is built.
    const int saved = errno;
    ::close(signals);
    return base::Fail(base::Errorf("eventfd: %s", std::strerror(saved)));
  }
  std::unique_ptr<StopSignals> watcher(new StopSignals(signals, wake, std::move(on_stop)));
  // The thread holds a bare pointer; it stays valid because the destructor joins the thread before
  // the members go.
  watcher->thread_ = std::thread([w = watcher.get()] { w->Watch(); });
  return watcher;
}

StopSignals::StopSignals(int signals, int wake, std::function<void()> on_stop)
    : signals_(signals), wake_(wake), on_stop_(std::move(on_stop)) {}

StopSignals::~StopSignals() { Release(); }

void StopSignals::Watch() {
  bool stopping = false;
  for (;;) {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the signals, so one that arrives together with the wake stays pending and
    // takes its default effect once unblocked.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    signalfd_siginfo info;
    if (::read(signals_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    if (stopping) EndBy(static_cast<int>(info.ssi_signo));
    stopping = true;
    on_stop_();
  }
}

void StopSignals::Release() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // Waits for a running on_stop_ to return, so on_stop_ must not call Release itself: a thread
    // cannot join itself.
    thread_.join();
  }
  if (signals_ >= 0) ::close(signals_);
  if (wake_ >= 0) ::close(wake_);
  // Makes a second call skip the closes; by then the numbers could belong to other descriptors.
  signals_ = wake_ = -1;
  UnblockStopSignals();
}

}  // namespace cmd
