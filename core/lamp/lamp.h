// The status lamp: a light tower or LED board on a serial port, driven by short text commands.
// Boards of different makes understand different commands, so each state is a list of commands
// written in turn, a gap apart; the board acts on the one it understands.
// Safe from any thread: one mutex serialises Set, Send, Reset and Close, and the gaps, the
// dial and the reply window are all spent holding it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/serial/serial.h"

namespace lamp {

// A lamp state name: "ready", "waiting", "stopped", and "dark" for a closed lamp.
using State = std::string;
// The commands of each state, in the order they are written.
using Profile = std::map<State, std::vector<std::string>>;

// The profile of a lamp that has none of its own.
const Profile& BuiltinProfile();

// What the lamp writes its commands to. Used by one lamp, under its lock.
class Port {
 public:
  virtual ~Port() = default;
  virtual base::Status Write(std::string_view bytes) = 0;
  virtual base::Status Close() = 0;
};

// A port that can also read the board's answer (a serial port can).
class Reader {
 public:
  virtual ~Reader() = default;
  // What arrived within span, possibly nothing.
  virtual std::string Read(base::Duration span) = 0;
};

// Opens the lamp's port; a success always carries a port.
using Dial = std::function<base::Result<std::unique_ptr<Port>>()>;

struct Options {
  Dial dial;                          // absent: the lamp is not configured
  Profile profile;                    // empty: the built-in profile
  base::Duration gap{};               // pause between commands; 0 or less: 40 ms
  std::shared_ptr<base::Logger> log;  // absent: a logger on standard error
  // Waits a while (the gaps); null: really sleeps.
  std::function<void(base::Duration)> sleep;
};

class Lamp {
 public:
  static std::shared_ptr<Lamp> New(Options options);

  // True when the lamp has a dial.
  bool Configured() const { return static_cast<bool>(dial_); }

  // Shows state: writes its commands a gap apart, opening the port when needed; the command
  // "\R" closes and reopens the port and waits one gap. The state already shown on the open
  // port is not written again. Fails with "lamp: nothing is configured for %q", the dial's
  // error, or "lamp: writing %q: %w" (which closes the port). Unconfigured: does nothing.
  base::Status Set(const State& state);
  // Writes one command and returns what the board answers within 400 ms (nothing from a port
  // that cannot read). The next Set writes its state in full. Fails with "lamp: no port is
  // configured", the dial's error, or "lamp: writing %q: %w".
  base::Result<std::string> Send(std::string_view command);
  // Closes and reopens the port, then waits one gap. Fails with "lamp: no port is configured"
  // or the dial's error.
  base::Status Reset();
  // Shows "dark" (every command followed by a gap, write failures ignored, no reset) and closes
  // the port; the close error. A lamp whose port is not open does nothing.
  base::Status Close();

  explicit Lamp(Options options);
  Lamp(const Lamp&) = delete;
  Lamp& operator=(const Lamp&) = delete;

 private:
  const Profile& ProfileInUse() const;
  base::Status OpenLocked();
  void DropLocked();
  base::Status WriteLocked(const std::string& command);
  void Pause() const;

  const Dial dial_;
  const Profile profile_;
  const base::Duration gap_;
  const std::shared_ptr<base::Logger> log_;
  const std::function<void(base::Duration)> sleep_;

  std::mutex mu_;
  std::unique_ptr<Port> port_;
  std::optional<State> last_;  // the state last written in full on the open port
  bool failed_ = false;        // the port cannot be opened, and that has been logged
};

// The bytes of a command text: \0 \\ \n \r \t and \xHH (two hex digits) are replaced; any other
// backslash, and "\x" without two hex digits, stays as written.
std::string Unescape(std::string_view text);

// A dial that opens the serial port name at baud. name must be a bare device name (letters,
// digits, "_", "-") in /dev or an absolute path that lies inside /dev once its links are
// resolved (a link elsewhere to a port in /dev will do), and must open as a terminal; anything
// else, a relative path among them, is refused with "lamp: %q is not a serial port". A path
// whose links cannot be followed gives the system's error.
Dial SerialDial(std::string name, int baud, serial::Options options = {});

}  // namespace lamp
