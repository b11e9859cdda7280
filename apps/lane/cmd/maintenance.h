// The maintenance operations of the running lane, as the manager's maintenance screen and the
// shop link ask for them: the version and the update state; checking for, installing and
// discarding a new version; the terminal list, a live check of one terminal and the pairing of
// the lane with a Kaspi terminal; the status lamp's ports, tests and commands.
// Safe from any thread: the process's terminal entries and keepers are read under term_mu, the
// lamp under lamp_mu, and no lock is held while a terminal or the lamp is waited on; the lane
// service, the manager console store, the update checker, the keepers and the lamp guard
// themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/internal/server/maintenance.h"
#include "core/base/error.h"
#include "core/base/time.h"
#include "core/payment/kaspi/kaspi.h"
#include "core/serial/serial.h"

namespace cmd {

// The commands the lamp screen offers to try, in order: letters, digits, words, colours, and
// the bytes 0 to 4 as escapes ("\x00" .. "\x04").
const std::vector<std::string>& LampCandidates();

// The view shown when the lane has no terminal entries: the simulator.
server::TerminalView SimulatorView();

// The advice for a terminal's error, addressed by the terminal's configured address: access
// refused (registration needed), a time-out, a refused connection, no route, something that is
// not a terminal, payments switched off (code 106), busy (code 107), else the error's text.
std::string Diagnose(const base::Error& err, std::string_view addr);

// Lamp bytes for a person: "" for none; else the bytes as text in double quotes (each byte
// outside 32..126 as ".", a quote or backslash escaped), a blank and every byte as two upper-case
// hex digits in square brackets: "OK\r" reads "\"OK.\" [4F 4B 0D]".
std::string ReadableBytes(std::string_view bytes);

// What follows a lamp failure: the ports this machine sees, or that it sees none.
std::string PortHint(const std::vector<server::LampPort>& ports);

// The installation's swap of the program (update::Replace, or a test's own).
using ReplaceFunc = std::function<base::Status(const std::string& file, const std::string& sha256)>;

// replace, unless a customer is at the lane by then: then lane::ErrBusy() and nothing replaced,
// so that a customer who started while the manager was asking is never cut off.
ReplaceFunc GuardedReplace(std::weak_ptr<lane::Service> service, ReplaceFunc replace);

class Maintenance final : public server::Maintenance {
 public:
  struct Options {
    base::Duration check = base::seconds(20);         // one terminal check, all its steps
    base::Duration registration = base::seconds(90);  // a Kaspi registration
    base::Duration update_check = base::seconds(90);  // a check for a new version
    // The machine's serial ports; null: serial::List.
    std::function<base::Result<std::vector<serial::Port>>()> ports{};
  };

  explicit Maintenance(Process& p) : Maintenance(p, Options{}) {}
  Maintenance(Process& p, Options options) : p_(p), o_(std::move(options)) {}

  base::Status CheckForUpdate(const lane::Staff& staff) override;
  server::TerminalOutcome CheckTerminal(const std::string& id, const lane::Staff& staff) override;
  base::Status ForgetUpdate(const lane::Staff& staff) override;
  base::Status InstallUpdate(const lane::Staff& staff) override;
  std::vector<std::string> LampCandidates() override;
  std::vector<server::LampPort> LampPorts() override;
  server::TerminalOutcome RegisterTerminal(const std::string& id, const lane::Staff& staff) override;
  base::Status ResetLamp(const lane::Staff& staff) override;
  base::Result<std::string> SendToLamp(const std::string& command, const lane::Staff& staff) override;
  base::json::value Status() override;
  std::vector<server::TerminalView> Terminals() override;
  base::Status TestLamp(const std::string& state, const lane::Staff& staff) override;

 private:
  struct Found {
    config::Terminal entry;
    std::shared_ptr<kaspi::Client> kaspi;
  };
  // The first entry whose id is name, in use, with a Kaspi client for its address, terminal id
  // and recorded certificate, taking its tokens from the keeper built last for it (none: no
  // token).
  base::Result<Found> FindTerminal(const std::string& name) const;
  // The keeper built last for the entry id; null when none.
  std::shared_ptr<kaspi::Tokens> KeeperOf(const std::string& id) const;
  // The view of an entry, with what a successful Kaspi check learnt.
  server::TerminalView ViewOf(const config::Terminal& entry, const kaspi::DeviceInfo* device = nullptr) const;
  // The time of day on the lane's clock, 15:04:05.
  std::string TimeOfDay() const;
  // A lamp operation: the current lamp when it has a port, else the refusal; a failure worded
  // with the port and the hint.
  base::Result<std::shared_ptr<lamp::Lamp>> ConfiguredLamp() const;
  base::Error LampFailure(const base::Error& err);

  Process& p_;
  const Options o_;
};

}  // namespace cmd
