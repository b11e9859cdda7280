// The gate of the process's Argon2 computations (config's own; not for other modules): each may
// take the hash's memory, so at most two run at once. Safe from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace config::internal {

// A counting gate: at most limit holders at once, the rest wait in Enter. Tests watch it through
// the hooks: changed(holders, waiting) runs under the gate's lock whenever a count changes (it
// must not call the gate), entered runs in the new holder's thread after it got in, outside the
// lock. Set the hooks while nobody uses the gate.
class Gate {
 public:
  explicit Gate(int limit) : limit_(limit) {}
  void Enter();
  void Leave();
  int Holders() const;
  int Waiting() const;
  void SetHooks(std::function<void(int holders, int waiting)> changed, std::function<void()> entered);

 private:
  const int limit_;
  mutable std::mutex mu_;
  std::condition_variable free_;
  int holders_ = 0;
  int waiting_ = 0;
  std::function<void(int, int)> changed_;
  std::function<void()> entered_;
};
// The gate every Argon2 computation of the process passes (limit 2).
Gate& HashGate();

}  // namespace config::internal
