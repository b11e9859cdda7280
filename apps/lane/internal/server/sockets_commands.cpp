/*
 * Turns a socket message into a command, runs it on the lane service and builds the frames that go
 * back. Decoding fills a plain struct from JSON, and the two dispatchers then pick the service
 * call by comparing the action text. Refusals travel back as a Status, whose message the socket
 * layer puts into the next frame's error. Apart from one constant error object, no state is kept
 * here between calls.
 */
#include "apps/lane/internal/server/sockets_commands.h"

#include "apps/lane/internal/lane/snapshot.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/text.h"

namespace server {

namespace {

// Shared by both decoders; form decides which keys go to which fields. out starts
// value-initialised, so a missing key reads as empty or 0 and cannot be told from one sent that
// way. A reader's error is passed on unchanged.
template <typename T, typename F>
base::Result<T> Decode(std::string_view message, const F& form) {
  T out{};
  auto read = base::DecodeJSONWith(message, [&](const base::json::value& value) {
    return base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, out, form);
  });
  if (!read) return base::Fail(read.error());
  return out;
}

base::Error WeightMustBePositive() { return base::Error::New("lane: weight must be positive"); }

}  // namespace

base::Result<Command> DecodeCommand(std::string_view message) { return Decode<Command>(message, kCommandJSON); }

base::Result<StaffCommand> DecodeStaffCommand(std::string_view message) {
  return Decode<StaffCommand>(message, kStaffCommandJSON);
}

// The static is built on the first call, which C++ guarantees to happen once even with several
// threads, so the reference stays valid afterwards.
const base::Error& ErrRemoteBadge() {
  static const base::Error err = base::Error::New("lane: staff badges are accepted only from the lane's own scanner");
  return err;
}

namespace {

// The trimmed code is used for the badge lookup alone, so spaces around a badge do not hide it;
// the service receives the code as it was sent. Without a badge directory the lookup is skipped.
// An empty symbology counts as "ean13", and a peer without a clock gets the current UTC time.
base::Status Scan(lane::Service& service, const Command& command, const KioskPeer& peer) {
  if (!peer.loopback) {
    // A badge is a credential: from another machine it would approve ages unseen.
    if (auto badges = service.BadgeDirectory(); badges && badges->ByBarcode(base::TrimSpace(command.code))) {
      return base::Fail(ErrRemoteBadge());
    }
  }
  std::string_view symbology = command.symbology.empty() ? std::string_view("ean13") : command.symbology;
  base::Time at = peer.now ? peer.now() : base::Time::NowUTC();
  return service.Scan(command.code, symbology, at, "ui");
}

// A button takes precedence over the method. Without one, exactly "qr" selects QR and everything
// else, such as "QR" or an empty method, pays by card.
base::Status Pay(lane::Service& service, const Command& command, const base::Context& ctx) {
  auto [pay_ctx, cancel] = lane::PayContext(ctx);
  base::Status paid = command.button.empty()
                          ? service.Pay(pay_ctx, command.method == "qr" ? payment::Method::kQR : payment::Method::kCard)
                          : service.PayBy(pay_ctx, command.button);
  cancel();
  return paid;
}

}  // namespace

// Actions are compared with their letter case, unlike the JSON keys, so "SCAN" is unknown. An
// action without a branch falls through to the error at the end.
base::Status Dispatch(lane::Service& service, const Command& command, const base::Context& ctx, const KioskPeer& peer) {
  const std::string& action = command.action;
  if (action == "pay") return Pay(service, command, ctx);
  if (action == "scan") return Scan(service, command, peer);
  if (action == "void") return service.Void(command.reason, "");
  if (action == "start") return service.StartTransaction();
  if (action == "finish") return service.FinishTransaction();
  if (action == "remove") return service.RemoveLine(command.line_id, command.reason, "");
  if (action == "setQty") {
    // A setQty without grams arrives as 0 and is stopped here, as is a negative weight.
    if (command.grams <= 0) return base::Fail(WeightMustBePositive());
    return service.SetCustomerWeight(command.line_id, money::Qty(command.grams));
  }
  if (action == "addPLU") return service.AddByPLU(command.plu);
  if (action == "addSKU") return service.AddBySKU(command.sku);
  if (action == "suspend") return service.Suspend(command.reason, "");
  if (action == "language") return service.SelectLanguage(command.language);
  if (action == "changeQty") {
    if (command.delta == 0) return base::Fail(base::Error::New("lane: quantity change of zero"));
    return service.ChangeQty(command.line_id, command.delta);
  }
  if (action == "declineBag") return service.DeclineBag();
  // Gets the socket's context directly, unlike pay, so a server shutdown during the call marks it
  // done.
  if (action == "retryFiscal") return service.RetryFiscalization(ctx);
  if (action == "callAttendant") return service.CallAttendant(command.reason);
  return base::Fail(base::Errorf("lane: unknown action %q", action));
}

// Does not look at the member's role; the caller must have done so, as AttendantSocket does before
// the upgrade.
base::Status DispatchStaff(lane::Service& service, const StaffCommand& command, const lane::Staff& staff,
                           const base::Context& ctx) {
  const std::string& action = command.action;
  if (action == "void") return service.StaffVoid(staff, command.reason);
  if (action == "suspend") return service.StaffSuspend(staff, command.reason);
  if (action == "refuseAge") return service.RefuseAge(command.line_id, command.reason, staff);
  if (action == "setWeight") {
    if (command.grams <= 0) return base::Fail(WeightMustBePositive());
    return service.SetStaffWeight(command.line_id, money::Qty(command.grams), staff);
  }
  if (action == "answerCall") return service.AnswerCall(staff);
  if (action == "approveAge") return service.ApproveAge(command.line_id, staff);
  if (action == "removeLine") return service.StaffRemoveLine(command.line_id, command.reason, staff);
  if (action == "retryFiscal") return service.RetryFiscalization(ctx);
  if (action == "confirmUnmarked") return service.ConfirmPackageUnmarked(command.line_id, staff);
  return base::Fail(base::Errorf("lane: unknown staff action %q", action));
}

// type also serves as the document's key and is written there without escaping, so it must be
// plain text that needs none. The 48 extra bytes cover the fixed parts: with "attendant" and an
// error they come to 45. Escapes in error may exceed that, and the string then grows.
std::string Frame(std::string_view type, std::string_view document_json, std::string_view error) {
  std::string out;
  out.reserve(document_json.size() + error.size() + 48);
  out += "{\"type\":";
  base::AppendJSONString(out, type);
  out += ",\"";
  out += type;
  out += "\":";
  out += document_json;
  if (!error.empty()) {
    out += ",\"error\":";
    base::AppendJSONString(out, error);
  }
  out += "}\n";
  return out;
}

// Takes a new snapshot on each call, so a refusal frame also carries the current document.
std::string KioskFrame(lane::Service& service, std::string_view error) {
  return Frame("snapshot", lane::EncodeSnapshot(service.Snapshot()), error);
}

std::string StaffFrame(lane::Service& service, std::string_view error) {
  return Frame("attendant", lane::EncodeAttendantView(service.AttendantSnapshot()), error);
}

}  // namespace server
