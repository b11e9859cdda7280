// The status lamp from the lane settings, its watcher, and pointing it at a new port.
#include "apps/lane/cmd/lamp.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "apps/lane/cmd/process.h"

namespace cmd {

using base::Attr;

// The order of the tests sets the priority: a lane that is offline while an attendant is called
// gives "stopped", not "waiting".
lamp::State LampState(const lane::Snapshot& shown) {
  if (shown.closed || !shown.shift_open || !shown.online) return "stopped";
  if (shown.needs_attendant || shown.attendant_called) return "waiting";
  return "ready";
}

lamp::Profile LampProfile(const config::Lamp& section) {
  if (section.commands.empty()) return {};
  lamp::Profile profile(section.commands.begin(), section.commands.end());
  // emplace leaves an existing key alone, so commands from the settings win and the built-in ones
  // only fill in states the settings leave out.
  for (const auto& [state, commands] : lamp::BuiltinProfile()) profile.emplace(state, commands);
  return profile;
}

// An empty port still yields a lamp object, just one without a dial or profile, so Relamp can call
// the result without a null check.
std::shared_ptr<lamp::Lamp> Process::BuildLamp(const config::Lamp& section) const {
  lamp::Options options;
  options.log = log;
  if (!section.port.empty()) {
    options.dial = lamp::SerialDial(section.port, section.LampBaud(), lamp_line);
    options.profile = LampProfile(section);
  }
  return lamp::Lamp::New(std::move(options));
}

// Hands out a shared owner taken under the lock, so a caller can go on using the lamp unlocked
// even if Relamp swaps it meanwhile.
std::shared_ptr<lamp::Lamp> Process::CurrentLamp() const {
  std::shared_lock read(lamp_mu);
  return status_lamp;
}

base::Status Process::TestLamp(const std::string& state) {
  std::shared_ptr<lamp::Lamp> current = CurrentLamp();
  if (!current) return base::Ok();
  return current->Set(state);
}

base::Status Process::ApplyLampState(lamp::Lamp& to) {
  if (!to.Configured() || !svc) return base::Ok();
  const lamp::State state = LampState(svc->Snapshot());
  base::Status set = to.Set(state);
  if (!set)
    log->Log(base::Level::kDebug, "the status lamp did not take a state",
             {Attr("state", state), Attr("err", set.error())});
  return set;
}

void Process::WatchLamp(const base::Context& ctx) {
  const LampTiming timing = lamp_timing;
  lane::Subscription sub = svc->Subscribe();
  std::shared_ptr<lane::WakeQueue> queue = sub.queue;
  // Cancelling ctx closes the queue, which ends a blocked TakeFor with kClosed and so the loop.
  base::Context::StopFunc stop = ctx.AfterDone([queue] { queue->Close(); });
  auto apply = [this] {
    if (std::shared_ptr<lamp::Lamp> current = CurrentLamp()) (void)ApplyLampState(*current);
  };
  // Runs after Subscribe, so a change made while the first state is being shown still wakes the
  // loop.
  apply();
  auto next_tick = std::chrono::steady_clock::now() + timing.tick;
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    // With a tick of 10 s and now 25 s past next_tick, 25 / 10 + 1 = 3 ticks are added, putting
    // the next one 5 s ahead.
    if (now >= next_tick) {
      // Ticks missed while the lamp was busy are dropped.
      next_tick += ((now - next_tick) / timing.tick + 1) * timing.tick;
      apply();
      continue;
    }
    const lane::WakeQueue::Wait got = queue->TakeFor(std::chrono::duration_cast<base::Duration>(next_tick - now));
    if (got == lane::WakeQueue::Wait::kClosed) break;
    if (got == lane::WakeQueue::Wait::kTimeout) continue;
    // A burst of changes is shown once, when it has settled: changes within the wait are
    // absorbed, not waited for again.
    if (ctx.WaitFor(timing.settle)) break;
    (void)queue->TryTake();
    apply();
  }
  (void)stop();
  sub.unsubscribe();
  // Fetched afresh because Relamp may have replaced the lamp since the loop began.
  if (std::shared_ptr<lamp::Lamp> current = CurrentLamp()) (void)current->Close();
}

void Process::Relamp(const config::Config& next) {
  const config::Lamp& section = next.lane.lamp;
  {
    std::unique_lock write(lamp_mu);
    if (section.port == cfg.lane.lamp.port && section.baud == cfg.lane.lamp.baud) {
      cfg.lane.lamp = section;
      return;
    }
  }
  // Built before the lock is taken again, so CurrentLamp callers don't wait on it.
  std::shared_ptr<lamp::Lamp> made = BuildLamp(section);
  std::shared_ptr<lamp::Lamp> old;
  {
    std::unique_lock write(lamp_mu);
    cfg.lane.lamp = section;
    old = std::exchange(status_lamp, made);
  }
  // Closed outside the lock; a thread still holding the old lamp keeps a valid object.
  if (old) (void)old->Close();
  if (!made->Configured()) return;
  log->Info("the status lamp was pointed at a new port", {Attr("port", section.port)});
  if (!svc) return;
  // Shows the current state at once instead of leaving the new lamp to WatchLamp's next change or
  // tick.
  const lamp::State state = LampState(svc->Snapshot());
  if (base::Status set = made->Set(state); !set) {
    log->Warn("the new lamp port did not answer", {Attr("port", section.port), Attr("err", set.error())});
  }
}

}  // namespace cmd
