// What the two live screens send on their sockets, how it is read and what each action does,
// and the frames the sockets send back. The socket layer adds no rule of its own beyond
// refusing a zero weight or quantity change before the service sees it and refusing a staff
// badge scanned from another machine; everything else is the lane service's.
//
// Safe from any thread: no state of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "apps/lane/internal/lane/service.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json_form.h"
#include "core/base/time.h"

namespace server {

// A kiosk command; unknown keys are ignored, missing ones stay empty or 0.
struct Command {
  std::string action{};
  std::string code{};       // scan
  std::string symbology{};  // scan
  int64_t line_id = 0;      // remove, setQty, changeQty
  std::string language{};   // language
  std::string method{};     // pay
  std::string button{};     // pay
  std::string reason{};     // void, remove, suspend, callAttendant
  std::string sku{};        // addSKU
  std::string plu{};        // addPLU
  int64_t grams = 0;        // setQty
  int64_t delta = 0;        // changeQty

  bool operator==(const Command&) const = default;
};

// A staff console's command; unknown keys are ignored.
struct StaffCommand {
  std::string action{};
  int64_t line_id = 0;   // refuseAge, setWeight, approveAge, removeLine, confirmUnmarked
  std::string reason{};  // void, suspend, refuseAge, removeLine
  int64_t grams = 0;     // setWeight

  bool operator==(const StaffCommand&) const = default;
};

inline constexpr auto kCommandJSON = base::JSONRecord<Command>(
    base::OmitEmpty("action", &Command::action), base::OmitEmpty("code", &Command::code),
    base::OmitEmpty("symbology", &Command::symbology), base::OmitEmpty("lineId", &Command::line_id),
    base::OmitEmpty("language", &Command::language), base::OmitEmpty("method", &Command::method),
    base::OmitEmpty("button", &Command::button), base::OmitEmpty("reason", &Command::reason),
    base::OmitEmpty("sku", &Command::sku), base::OmitEmpty("plu", &Command::plu),
    base::OmitEmpty("grams", &Command::grams), base::OmitEmpty("delta", &Command::delta));

inline constexpr auto kStaffCommandJSON = base::JSONRecord<StaffCommand>(
    base::OmitEmpty("action", &StaffCommand::action), base::OmitEmpty("lineId", &StaffCommand::line_id),
    base::OmitEmpty("reason", &StaffCommand::reason), base::OmitEmpty("grams", &StaffCommand::grams));

// One message's text as a command: strict JSON holding one object (or null, an empty command),
// keys matched without regard to letter case, unknown keys ignored. Refuses with the JSON
// reader's error ("json: ...").
base::Result<Command> DecodeCommand(std::string_view message);
base::Result<StaffCommand> DecodeStaffCommand(std::string_view message);

// Where a kiosk command comes from.
struct KioskPeer {
  bool loopback = false;  // the socket's peer is this machine
  base::Clock now;        // the lane's clock, the time of a scan
};

// "lane: staff badges are accepted only from the lane's own scanner"
const base::Error& ErrRemoteBadge();

// Runs a kiosk command on the service. "pay" runs under lane::PayContext of ctx (the screen
// closing does not end it; 240 s at most) and occupies the caller until it returns. Refusals:
// the service's, "lane: weight must be positive" for setQty without positive grams, "lane:
// quantity change of zero", ErrRemoteBadge() for a scanned staff badge from another machine
// (nothing approved), "lane: unknown action %q".
base::Status Dispatch(lane::Service& service, const Command& command, const base::Context& ctx, const KioskPeer& peer);

// Runs a staff command on the service in staff's name. Refusals: the service's, "lane: weight
// must be positive", "lane: unknown staff action %q".
base::Status DispatchStaff(lane::Service& service, const StaffCommand& command, const lane::Staff& staff,
                           const base::Context& ctx);

// A frame: {"type":type,"snapshot"|"attendant":document,"error":error} and a line feed; the
// document is JSON text put in as it is, the error left out when empty.
std::string Frame(std::string_view type, std::string_view document_json, std::string_view error);
// The kiosk's frame of the current customer document, and the staff frame of the attendant one.
std::string KioskFrame(lane::Service& service, std::string_view error);
std::string StaffFrame(lane::Service& service, std::string_view error);

}  // namespace server
