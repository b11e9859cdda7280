// First run: the set-up state, the set-up itself (a standalone shop, or a lane of a shop
// server) and the restart that makes a set-up take full effect.
#include "apps/lane/internal/server/setup.h"

#include <memory>
#include <mutex>
#include <string>

#include "apps/lane/internal/server/server.h"
#include "core/base/json.h"
#include "core/base/json_form.h"

namespace server {

namespace {

struct SetupRequest {
  std::string mode{};
  std::string store{};
  std::string manager{};
  std::string server{};
  std::string token{};
  std::string lane_id{};
};

inline constexpr auto kSetupRequestJSON = base::JSONRecord<SetupRequest>(
    base::Field("mode", &SetupRequest::mode), base::Field("store", &SetupRequest::store),
    base::Field("manager", &SetupRequest::manager), base::Field("server", &SetupRequest::server),
    base::Field("token", &SetupRequest::token), base::Field("laneId", &SetupRequest::lane_id));

constexpr std::string_view kNotHere = "первичную настройку делают на экране самой кассы";
constexpr std::string_view kSetUpAlready = "касса уже настроена";

}  // namespace

Response Server::SetupState(Request&) {
  base::json::object state;
  state["needed"] = svc_.SetupNeeded();
  return JSON(200, state);
}

Response Server::RunSetup(Request& request) {
  // Whoever sets the lane up names its shop server or becomes its first manager: that is done
  // at the lane itself, never from elsewhere on the network, nor by another site's page in a
  // browser on the lane's machine.
  if (!request.loopback || !SameOrigin(request)) {
    log_->Warn("first-run set-up refused: not from the lane's own screen", {{"addr", request.remote}});
    return Error(403, kNotHere);
  }
  SetupRequest body;
  base::Status decoded = base::Fail(base::Error::New("cut"));
  if (!request.body_cut) {
    decoded = base::DecodeJSONWith(request.body, [&](const base::json::value& value) {
      return base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, body, kSetupRequestJSON);
    });
  }
  if (!decoded) return Error(400, "ожидались название магазина и имя");

  // One set-up at a time: a second one sent meanwhile finds the flag cleared.
  std::lock_guard lock(setup_mu_);
  std::shared_ptr<SetupRunner> runner = svc_.Setup();
  if (!svc_.SetupNeeded() || !runner) return Error(409, kSetUpAlready);

  base::json::object reply;
  if (body.mode == "server") {
    if (base::Status joined = runner->JoinServer(body.server, body.token, body.lane_id); !joined) {
      log_->Info("first-run join refused", {{"err", joined.error()}});
      return Error(422, joined.error().Message());
    }
    reply["mode"] = "server";
    reply["server"] = body.server;
    reply["laneId"] = body.lane_id;
    log_->Warn("this lane was joined to a shop server; it works as one from its next start", {{"lane", body.lane_id}});
  } else {
    auto made = runner->FirstRun(body.store, body.manager);
    if (!made) {
      log_->Info("first-run set-up refused", {{"err", made.error()}});
      return Error(422, made.error().Message());
    }
    // The PIN goes to the screen once and nowhere else.
    reply["mode"] = "standalone";
    reply["store"] = body.store;
    reply["name"] = body.manager;
    reply["uid"] = made->uid;
    reply["pin"] = made->pin;
    log_->Warn("this lane was set up as a standalone shop; its first manager was shown the sign-in code");
  }
  svc_.SetSetupNeeded(false);
  svc_.Wake();
  return JSON(200, reply);
}

// A restart interrupts whatever the lane is doing, so it is carried out only for a signed-in
// manager, or from the lane's own screen in a run that started in first run (whose screen asks
// for it after a shop-server join, before any manager exists).
Response Server::RestartLane(Request& request) {
  std::optional<lane::Staff> staff = StaffFrom(request);
  const bool manager = staff && staff->role == "manager";
  if (!manager) {
    if (!svc_.Setup()) return Error(409, kSetUpAlready);
    if (!request.loopback || !SameOrigin(request)) {
      log_->Warn("restart refused: not from the lane's own screen", {{"addr", request.remote}});
      return Error(403, kNotHere);
    }
  }
  if (!restart_) return Error(503, "перезапустите кассу вручную");
  log_->Warn("restarting the lane, asked from the screen", {{"staff", staff ? staff->id : std::string()}});
  base::json::object reply;
  if (base::Status restarted = restart_(); !restarted) {
    log_->Err("could not restart the lane", {{"err", restarted.error()}});
    reply["ok"] = "false";
    reply["error"] = restarted.error().Message();
    return JSON(200, reply);
  }
  reply["ok"] = "true";
  return JSON(200, reply);
}

}  // namespace server
