// The lane server: the lane's only face on the network. Handler() gives the one HTTP handler:
// the route table (server.cpp, read top to bottom), wrapped in the caching layer; the engine
// (engine.h) serves it. The server keeps no state of its own: every request is answered from
// the lane service, the screen file tree and what the process handed it.
//
// Building and serving (the assembly, apps/lane/cmd):
//   auto lane_server = server::Server::New(service, laneui::FS(), log);
//   lane_server->ServePhotos(data_dir + "/photos");     // the setters, before Handler()
//   lane_server->ServeReports(data_dir + "/reports");
//   lane_server->UseAdmin(admin_store);                 // the manager routes (manager_gate.h)
//   lane_server->UseStats(server::StatsOn(db));         // the shift screen's statistics
//   lane_server->UseMaintenance(maintenance);           // updates, terminals, lamp (maintenance.h)
//   lane_server->OnEmailReceipt(send);                  // absent: the lane has no shop server
//   auto engine = server::Engine::New(lane_server->Handler(), {.log = log});
//   ... engine->Serve(std::move(listener)) ... engine->Shutdown(base::seconds(10));
//
// Adding the routes of another part of the server: a handler is a member function of Server,
// declared below in that part's section and defined in that part's own file (signin.cpp,
// sockets.cpp, ...), and registered by one line of the table in Server::Routes at the row's
// place, with its body limit:
//   router.Handle("POST /api/login", [this](Request& r) { return Login(r); }, 1024);
// Guards wrap the member in the table line. A WebSocket route answers with Response::upgrade
// set (upgrade.h) after its checks (SameOrigin); the engine then hands it the connection, and
// ends the connection's shutdown context when the lane stops.
//
// Safe from any thread once Handler() has been called; the setters are for the assembly,
// before Handler(), except UseKioskExit, which may come while serving.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "apps/lane/internal/lane/lane.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/server/http.h"
#include "apps/lane/internal/server/router.h"
#include "apps/lane/internal/server/signin.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/hub/receipt_email.h"
#include "core/ui/fs.h"

namespace nct {
class Client;
}  // namespace nct

namespace server {

class Admin;             // manager_gate.h
class Maintenance;       // maintenance.h
struct ManagerDocument;  // manager_gate.h
class Maintenance;       // maintenance.h
class Stats;             // server_shift.h

// Sends a receipt e-mail through the shop server; its error when the shop server did not take
// it (wrapping the context's deadline error when time ran out).
using EmailSender = std::function<base::Status(const base::Context& ctx, const hub::ReceiptEmail& email)>;
// Leaves the full-screen kiosk window, asked by that staff member.
using KioskExit = std::function<void(const lane::Staff& staff)>;
// Restarts the lane.
using RestartFunc = std::function<base::Status()>;
// First-run set-up, which the manager console store carries out. The lane service keeps it for
// a lane started in first run (lane::Service::UseSetup), so it is declared with the service.
using SetupRunner = lane::SetupRunner;

class Server {
 public:
  // A server over the service (which must outlive it), the screen file tree and the log (null:
  // lines are dropped).
  static std::unique_ptr<Server> New(lane::Service& service, std::shared_ptr<const ui::FS> ui,
                                     std::shared_ptr<base::Logger> log);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // --- What the process gives; each absent on a lane without it. ---

  // Serves the files of folder under /photos/ (the prefix stripped first). Without it the
  // route is not registered.
  void ServePhotos(std::string folder);
  // The folder of the saved automatic Z reports.
  void ServeReports(std::string folder);
  // The manager console store; absent: every manager route answers 501.
  void UseAdmin(std::shared_ptr<Admin> admin);
  // Today's statistics on the shift screen (the database); absent: the screen has none.
  void UseStats(std::shared_ptr<Stats> stats);
  // The maintenance operations (maintenance.h); absent: their routes answer as not set up.
  void UseMaintenance(std::shared_ptr<Maintenance> maintenance);
  void OnEmailReceipt(EmailSender send);
  void UseRestart(RestartFunc restart);
  // The back-office feed token; empty: the feed endpoint is not configured.
  void UseImportToken(std::string token);
  // Given once the kiosk window or kiosk browser is open; safe while serving.
  void UseKioskExit(KioskExit exit);
  // The staff sessions; absent: sign-in answers 501 and nobody is ever signed in.
  void UseSessions(std::shared_ptr<Sessions> sessions);
  // The national catalogue client of the barcode look-up; absent (as the process leaves it):
  // the public search service of the build's catalogue host. Tests point it at a fake.
  void UseNCTClient(std::shared_ptr<const nct::Client> client);

  // The one HTTP handler of the lane: the route table behind the caching layer. Call once,
  // after the setters.
  std::shared_ptr<server::Handler> Handler();

 private:
  Server(lane::Service& service, std::shared_ptr<const ui::FS> ui, std::shared_ptr<base::Logger> log);

  // The route table, in the order of registration.
  void Routes(Router& router);

  // --- Pages, health and the kiosk look-ups (routes.cpp). ---
  Response Healthz(Request& request);
  Response Scan(Request& request);
  Response Picker(Request& request);
  Response Search(Request& request);
  // The customer, manager and attendant pages, else the screen file tree.
  Response Pages(Request& request);

  // --- The receipt e-mail (receiptmail.cpp). ---
  Response EmailReceipt(Request& request);

  // --- First run (setup.cpp). ---
  Response SetupState(Request& request);
  Response RunSetup(Request& request);
  Response RestartLane(Request& request);

  // --- Staff sign-in (auth.cpp). ---
  Response Login(Request& request);
  Response Logout(Request& request);
  Response SessionInfo(Request& request);
  Response ExitKiosk(Request& request);
  // staffFrom: the member of the request's live session (a use of it); none without sessions.
  std::optional<lane::Staff> StaffFrom(const Request& request);
  // staffView: {id, uid, name, role, kiosk}, the reply of login and session.
  Response StaffView(const lane::Staff& staff) const;
  // 401 {"error":"bad_pin"} for a sign-in that failed for another reason than a lock-out.
  Response RefuseSignIn(const base::Error& err, const std::string& addr, std::string_view line);

  // --- The manager gate (manager_gate.cpp, see manager_gate.h). ---
  // The signed-in manager, else the refusal to send.
  std::expected<lane::Staff, Response> RequireManager(const Request& request);

  // --- The manager routes and the back-office feed (manager.cpp, see manager.h). ---
  using EditOperation = base::Status (Admin::*)(std::string_view body, const lane::Staff& staff);
  // A document route: the gate, then the document.
  Response ManagerGet(Request& request, ManagerDocument (Admin::*document)());
  Response ManagerAudit(Request& request);
  // An edit route; local: refused while the lane is centrally managed.
  Response ManagerPut(Request& request, EditOperation edit, bool local);
  Response ManagerSettings(Request& request);
  Response ManagerLookup(Request& request);
  Response ManagerImportSheet(Request& request);
  Response ManagerSavePhoto(Request& request);
  Response ManagerDeletePhoto(Request& request);
  Response ImportProducts(Request& request);

  // --- The shift screen, refunds and reports (server_shift.cpp, server_reports.cpp). ---
  Response ShiftScreen(Request& request);
  Response FindSale(Request& request);
  Response Refund(Request& request);
  Response XReport(Request& request);
  Response CloseShift(Request& request);
  Response OpenShift(Request& request);
  Response FiscalReports(Request& request);
  Response DownloadFiscalReport(Request& request);

  // --- Versions and updates, terminals, the status lamp (maintenance.cpp). ---
  Response MaintenanceStatus(Request& request);
  Response CheckUpdate(Request& request);
  Response InstallUpdate(Request& request);
  Response ForgetUpdate(Request& request);
  Response TerminalList(Request& request);
  Response CheckTerminal(Request& request);
  Response RegisterTerminal(Request& request);
  Response TerminalAction(Request& request, bool registering);
  Response LampPorts(Request& request);
  Response LampCandidates(Request& request);
  Response SendLamp(Request& request);
  Response ResetLamp(Request& request);
  Response TestLamp(Request& request);

  // --- The kiosk and staff WebSockets (sockets.cpp). ---
  Response KioskSocket(Request& request);
  Response AttendantSocket(Request& request);

  // The kiosk-exit hook as it stands; empty when none.
  KioskExit CurrentKioskExit() const;

  lane::Service& svc_;
  std::shared_ptr<const ui::FS> ui_;
  std::shared_ptr<base::Logger> log_;
  std::string photos_dir_;
  std::string reports_dir_;
  std::string import_token_;
  EmailSender email_send_;
  RestartFunc restart_;
  mutable std::mutex kiosk_mu_;
  KioskExit kiosk_exit_;  // guarded by kiosk_mu_
  std::shared_ptr<Sessions> sessions_;
  std::mutex setup_mu_;  // one first-run set-up at a time
  std::shared_ptr<Admin> admin_;
  std::shared_ptr<Stats> stats_;
  std::shared_ptr<const nct::Client> nct_client_;
  std::shared_ptr<Maintenance> maintenance_;
};

// The language of a request: the first "lang" query value when it is exactly "kk", "ru" or
// "en"; otherwise "ru".
std::string LangOf(const Request& request);

// The WebSocket origin check: a request without "Origin" passes; an "Origin" that does not
// parse as an address fails; otherwise it passes when the origin's host part (host and port as
// written) equals the "Host" header without regard to case.
bool SameOrigin(const Request& request);

// The caching layer: sets "Cache-Control" on every reply of inner, "public, max-age=31536000,
// immutable" when the path begins with "/photos/" or "/fonts/", "no-store" otherwise.
std::shared_ptr<Handler> NoStore(std::shared_ptr<Handler> inner);

}  // namespace server
