// The maintenance routes: the manager's version, update, terminal and status-lamp screens. The
// server reaches the lane's update checker, terminals and lamp through Maintenance, which the
// process implements (apps/lane/cmd/maintenance.h) and hands over (Server::UseMaintenance).
// Every route passes the manager gate first (manager_gate.h); without maintenance the read
// routes answer empty lists or {"available": false} and the action routes 503.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "apps/lane/internal/lane/lane.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/json_form.h"

namespace server {

// One payment terminal as the manager console shows it.
struct TerminalView {
  std::string name{};  // its id: the name in the configuration, the kind when unnamed
  std::string kind{};
  std::string addr{};
  bool online = false;          // it answered the check that produced this view
  std::string checked{};        // when that check ran, 15:04:05 on the lane's clock
  std::string detail{};         // what the check found, for the manager
  std::string serial{};         // the device's serial number as it reported it
  std::string terminal_id{};    // the terminal's own id
  bool is_protected = false;    // an access token is stored for it
  std::string expires{};        // when that token expires, as stored
  bool simulated = false;       // the built-in simulator stands in for a terminal
  bool needs_access = false;    // it refused for want of access: registration is needed
  std::string acquirer{};       // from the terminal's capabilities
  std::string methods{};        // the payment methods it takes, as text for the manager
  bool customer_picks = false;  // the customer chooses card or QR on the terminal
  bool refunds = false;
  bool reversals = false;

  bool operator==(const TerminalView&) const = default;
};

inline constexpr auto kTerminalViewJSON = base::JSONRecord<TerminalView>(
    base::Field("name", &TerminalView::name), base::Field("kind", &TerminalView::kind),
    base::Field("addr", &TerminalView::addr), base::Field("online", &TerminalView::online),
    base::OmitEmpty("checked", &TerminalView::checked), base::OmitEmpty("detail", &TerminalView::detail),
    base::OmitEmpty("serial", &TerminalView::serial), base::OmitEmpty("terminalId", &TerminalView::terminal_id),
    base::Field("protected", &TerminalView::is_protected), base::OmitEmpty("expires", &TerminalView::expires),
    base::OmitEmpty("simulated", &TerminalView::simulated), base::OmitEmpty("needsAccess", &TerminalView::needs_access),
    base::OmitEmpty("acquirer", &TerminalView::acquirer), base::OmitEmpty("methods", &TerminalView::methods),
    base::OmitEmpty("customerPicks", &TerminalView::customer_picks), base::OmitEmpty("refunds", &TerminalView::refunds),
    base::OmitEmpty("reversals", &TerminalView::reversals));

// One serial port offered for the lamp.
struct LampPort {
  std::string name{};
  std::string detail{};  // what is known of the device on it

  bool operator==(const LampPort&) const = default;
};

inline constexpr auto kLampPortJSON =
    base::JSONRecord<LampPort>(base::Field("name", &LampPort::name), base::OmitEmpty("detail", &LampPort::detail));

// What a terminal check or registration gives: the view as far as it was filled, and the
// operation's error (a failed check is a normal answer, not a fault).
struct TerminalOutcome {
  TerminalView view{};
  base::Status status = base::Ok();
};

// The maintenance operations of the running lane. The staff member is the signed-in manager,
// for the process's log and audit. Errors carry the texts the screen shows as they are.
// Operations may run at the same time as each other and may take as long as a device or the
// update source takes to answer; the implementation serialises what needs it.
class Maintenance {
 public:
  virtual ~Maintenance() = default;

  virtual base::Status CheckForUpdate(const lane::Staff& staff) = 0;
  virtual TerminalOutcome CheckTerminal(const std::string& id, const lane::Staff& staff) = 0;
  virtual base::Status ForgetUpdate(const lane::Staff& staff) = 0;
  // Replaces the program and restarts the lane; an error wrapping lane::ErrBusy() when a
  // customer started at the lane before the program was replaced.
  virtual base::Status InstallUpdate(const lane::Staff& staff) = 0;
  virtual std::vector<std::string> LampCandidates() = 0;
  virtual std::vector<LampPort> LampPorts() = 0;
  virtual TerminalOutcome RegisterTerminal(const std::string& id, const lane::Staff& staff) = 0;
  virtual base::Status ResetLamp(const lane::Staff& staff) = 0;
  // The lamp's answer in readable form ("" for none).
  virtual base::Result<std::string> SendToLamp(const std::string& command, const lane::Staff& staff) = 0;
  // The status document: build, update state and whether a customer is at the lane.
  virtual base::json::value Status() = 0;
  virtual std::vector<TerminalView> Terminals() = 0;
  virtual base::Status TestLamp(const std::string& state, const lane::Staff& staff) = 0;
};

}  // namespace server
