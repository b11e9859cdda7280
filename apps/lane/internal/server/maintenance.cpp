// The maintenance routes: version and updates, payment terminals, the status lamp.
#include "apps/lane/internal/server/maintenance.h"

#include <optional>
#include <utility>

#include "apps/lane/internal/server/server.h"

namespace server {

namespace {

// Answers the manager console's maintenance requests, each taking the same path: the manager gate,
// then whether maintenance_ is set, then the body where one is needed, then the call on
// Maintenance whose result becomes JSON. A check, terminal or lamp operation that fails is still
// answered 200 with ok false, through Outcome or TerminalReply, while a failed install or forget
// becomes an HTTP error. The order matters: nothing about the lane is told, and no operation runs,
// before the gate has passed.
constexpr std::string_view kNotSetUp = "не настроено";
constexpr std::string_view kUpdatesNotSetUp = "обновления не настроены";
constexpr std::string_view kBusy = "касса занята покупателем; попробуйте, когда корзина пуста";

// The text member key of a JSON object body ({"name": "..."}); none for a body cut at its
// limit, one that is not JSON, not an object or null, or whose member is not a text. A null
// body and a missing member give "".
std::optional<std::string> ReadText(const Request& request, std::string_view key) {
  // What is left of a cut body is not what the client sent, so it is refused without decoding.
  if (request.body_cut) return std::nullopt;
  std::string text;
  base::Status read = base::DecodeJSONWith(request.body, [&](const base::json::value& value) -> base::Status {
    // Leaves text as "" and succeeds, so the caller sees an empty value, not a missing one.
    if (value.is_null()) return base::Ok();
    if (!value.is_object()) return base::Fail(base::Error::New("not an object"));
    base::ObjectReader reader(value, base::DecodeMode::kLenient);
    // A member of the wrong type, as in {"name":7}, is not noticed here but comes out of Finish as
    // a failure.
    reader.Read(key, text);
    return reader.Finish();
  });
  if (!read) return std::nullopt;
  return text;
}

// {"ok": true} or {"ok": false, "error": text}, status 200.
Response Outcome(const base::Status& status) {
  if (status) return OK();
  base::json::object reply;
  reply["ok"] = false;
  reply["error"] = status.error().Message();
  return JSON(200, reply);
}

// The view goes out on failure too, so the console can show what the check found next to the
// error.
Response TerminalReply(const TerminalOutcome& outcome) {
  base::json::object reply;
  reply["ok"] = outcome.status.has_value();
  if (!outcome.status) reply["error"] = outcome.status.error().Message();
  reply["terminal"] = kTerminalViewJSON.Tree(outcome.view);
  return JSON(200, reply);
}

}  // namespace

// Shares ownership with the caller. The handlers read the pointer without a lock, so it has to be
// set before requests are served.
void Server::UseMaintenance(std::shared_ptr<Maintenance> maintenance) { maintenance_ = std::move(maintenance); }

Response Server::MaintenanceStatus(Request& request) {
  auto manager = RequireManager(request);
  // The gate's error is itself a finished Response, so it is returned as it stands; on success
  // *manager is the staff member handed to the operations.
  if (!manager) return std::move(manager.error());
  if (!maintenance_) {
    base::json::object reply;
    reply["available"] = false;
    return JSON(200, reply);
  }
  return JSON(200, maintenance_->Status());
}

Response Server::CheckUpdate(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (!maintenance_) return Error(503, kUpdatesNotSetUp);
  return Outcome(maintenance_->CheckForUpdate(*manager));
}

Response Server::InstallUpdate(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (!maintenance_) return Error(503, "обновления не настроены на этой кассе");
  // Looked at before the installation starts, so a busy lane gets its 409 without the operation
  // being called.
  if (svc_.Busy()) return Error(409, kBusy);
  base::Status installed = maintenance_->InstallUpdate(*manager);
  if (!installed) {
    // A customer who started meanwhile is never cut off: the installation looks again.
    if (base::Is(installed.error(), lane::ErrBusy())) return Error(409, kBusy);
    return Error(500, installed.error().Message());
  }
  base::json::object reply;
  reply["ok"] = true;
  reply["message"] = "новая версия установлена, касса перезапускается";
  return JSON(200, reply);
}

Response Server::ForgetUpdate(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (!maintenance_) return Error(503, kUpdatesNotSetUp);
  // Unlike CheckUpdate, a failure here is a 500 with the operation's text, not a 200 with ok
  // false.
  if (base::Status forgot = maintenance_->ForgetUpdate(*manager); !forgot) return Error(500, forgot.error().Message());
  return OK();
}

Response Server::TerminalList(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  // Starts as an empty array, so a lane without maintenance sends [] and the member is never
  // missing.
  base::json::array list;
  if (maintenance_) {
    for (const TerminalView& view : maintenance_->Terminals()) list.push_back(kTerminalViewJSON.Tree(view));
  }
  base::json::object reply;
  reply["terminals"] = std::move(list);
  return JSON(200, reply);
}

// Checking and registering read the same body and give the same kind of outcome, so registering
// picks just the call. An empty name passes: {"name":""} reaches the operation as "", while
// {"name":7} is a 400.
Response Server::TerminalAction(Request& request, bool registering) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (!maintenance_) return Error(503, kNotSetUp);
  std::optional<std::string> name = ReadText(request, "name");
  if (!name) return Error(400, "ожидалось имя терминала");
  return TerminalReply(registering ? maintenance_->RegisterTerminal(*name, *manager)
                                   : maintenance_->CheckTerminal(*name, *manager));
}

Response Server::CheckTerminal(Request& request) { return TerminalAction(request, false); }
Response Server::RegisterTerminal(Request& request) { return TerminalAction(request, true); }

Response Server::LampPorts(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  base::json::array list;
  if (maintenance_) {
    for (const LampPort& port : maintenance_->LampPorts()) list.push_back(kLampPortJSON.Tree(port));
  }
  base::json::object reply;
  reply["ports"] = std::move(list);
  return JSON(200, reply);
}

Response Server::LampCandidates(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  base::json::array list;
  if (maintenance_) {
    for (const std::string& candidate : maintenance_->LampCandidates()) list.emplace_back(candidate);
  }
  base::json::object reply;
  reply["candidates"] = std::move(list);
  return JSON(200, reply);
}

Response Server::SendLamp(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (!maintenance_) return Error(503, kNotSetUp);
  std::optional<std::string> command = ReadText(request, "command");
  // ReadText gives "" for {} as well as for {"command":""}, so both are refused here and the lamp
  // is never sent an empty command.
  if (!command || command->empty()) return Error(400, "ожидалась команда");
  base::Result<std::string> reply = maintenance_->SendToLamp(*command, *manager);
  // The result's error is rewrapped as a Status so that Outcome gives it the same form as the
  // other lamp failures.
  if (!reply) return Outcome(base::Fail(reply.error()));
  base::json::object answer;
  answer["ok"] = true;
  answer["reply"] = *reply;
  return JSON(200, answer);
}

Response Server::ResetLamp(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (!maintenance_) return Error(503, kNotSetUp);
  return Outcome(maintenance_->ResetLamp(*manager));
}

Response Server::TestLamp(Request& request) {
  auto manager = RequireManager(request);
  if (!manager) return std::move(manager.error());
  if (!maintenance_) return Error(503, kNotSetUp);
  std::optional<std::string> state = ReadText(request, "state");
  // Just an unreadable body is refused; {"state":""} goes on to TestLamp as "", unlike an empty
  // command in SendLamp.
  if (!state) return Error(400, R"(ожидалось {"state":"..."})");
  return Outcome(maintenance_->TestLamp(*state, *manager));
}

}  // namespace server
