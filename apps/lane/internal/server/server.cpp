/*
 * Builds the lane's HTTP handler from a Server and what the process has given it. The setters
 * store their values, then Handler() fills a router from the route table and wraps it in a layer
 * that writes "Cache-Control". A request passes through that layer to the router, then to a small
 * lambda that calls a Server member, or first the manager gate for the console documents and
 * edits. These lambdas keep a plain pointer to the Server, so it must outlive the handler. The
 * kiosk-exit hook alone is set under a lock here, because it may arrive while requests are
 * running.
 */
#include "apps/lane/internal/server/server.h"

#include "apps/lane/internal/server/auth.h"
#include "apps/lane/internal/server/maintenance.h"
#include "apps/lane/internal/server/manager.h"
#include "apps/lane/internal/server/manager_gate.h"
#include "apps/lane/internal/server/server_shift.h"
#include "apps/lane/internal/server/setup.h"
#include "apps/lane/internal/server/static.h"

namespace server {

// A null log is replaced by one that discards its lines, so the handlers need no null check before
// they log.
Server::Server(lane::Service& service, std::shared_ptr<const ui::FS> ui, std::shared_ptr<base::Logger> log)
    : svc_(service), ui_(std::move(ui)), log_(log ? std::move(log) : base::DiscardLogger()) {
  // A null tree becomes an empty one, because Pages dereferences ui_ without checking. Its
  // look-ups then simply find no file.
  if (!ui_) ui_ = ui::TableFS({});
}

std::unique_ptr<Server> Server::New(lane::Service& service, std::shared_ptr<const ui::FS> ui,
                                    std::shared_ptr<base::Logger> log) {
  // The constructor is private, which std::make_unique cannot reach, so the object is created with
  // new and owned at once.
  return std::unique_ptr<Server>(new Server(service, std::move(ui), std::move(log)));
}

// Routes looks at this folder while it builds the table. Setting it after Handler() would not add
// the "/photos/" route to a handler already made, and these plain assignments take no lock against
// running requests.
void Server::ServePhotos(std::string folder) { photos_dir_ = std::move(folder); }
void Server::ServeReports(std::string folder) { reports_dir_ = std::move(folder); }
void Server::OnEmailReceipt(EmailSender send) { email_send_ = std::move(send); }
void Server::UseRestart(RestartFunc restart) { restart_ = std::move(restart); }
void Server::UseImportToken(std::string token) { import_token_ = std::move(token); }

void Server::UseKioskExit(KioskExit exit) {
  std::lock_guard lock(kiosk_mu_);
  kiosk_exit_ = std::move(exit);
}

// Returns a copy, so the caller runs the hook after the lock is released. Running it under
// kiosk_mu_ would make UseKioskExit wait for the hook, and would deadlock if the hook itself
// called UseKioskExit.
KioskExit Server::CurrentKioskExit() const {
  std::lock_guard lock(kiosk_mu_);
  return kiosk_exit_;
}

std::shared_ptr<server::Handler> Server::Handler() {
  auto router = std::make_shared<Router>();
  Routes(*router);
  return NoStore(router);
}

// The route table, read top to bottom. A route's body limit is its last argument: decode N
// (the body is refused over N bytes) or read N; none means kNoBody.
void Server::Routes(Router& router) {
  // Binds a member function to this Server. The member pointer is captured by value because the
  // parameter is gone by the time a request arrives.
  auto route = [this](Response (Server::*handler)(Request&)) {
    return [this, handler](Request& request) { return (this->*handler)(request); };
  };
  router.Handle("GET /health", route(&Server::Healthz));
  router.Handle("GET /healthz", route(&Server::Healthz));
  router.Handle("/ws", route(&Server::KioskSocket));
  router.Handle("GET /api/picker", route(&Server::Picker));
  router.Handle("GET /api/search", route(&Server::Search));
  router.Handle("POST /api/scan", route(&Server::Scan), 4096);
  router.Handle("POST /api/kiosk/exit", route(&Server::ExitKiosk), kSignInBodyLimit);
  router.Handle("POST /api/receipt/email", route(&Server::EmailReceipt), 1024);
  router.Handle("GET /api/setup", route(&Server::SetupState));
  router.Handle("POST /api/setup", route(&Server::RunSetup), kSetupBodyLimit);
  router.Handle("POST /api/setup/restart", route(&Server::RestartLane));
  router.Handle("POST /api/login", route(&Server::Login), kSignInBodyLimit);
  router.Handle("POST /api/logout", route(&Server::Logout));
  router.Handle("GET /api/session", route(&Server::SessionInfo));
  router.Handle("/ws/attendant", route(&Server::AttendantSocket));
  router.Handle("GET /api/manager/version", route(&Server::MaintenanceStatus));
  router.Handle("POST /api/manager/update/install", route(&Server::InstallUpdate));
  router.Handle("POST /api/manager/update/check", route(&Server::CheckUpdate));
  router.Handle("POST /api/manager/lamp/test", route(&Server::TestLamp), 1024);
  router.Handle("GET /api/manager/terminals", route(&Server::TerminalList));
  router.Handle("POST /api/manager/terminal/check", route(&Server::CheckTerminal), 1024);
  router.Handle("POST /api/manager/terminal/register", route(&Server::RegisterTerminal), 1024);
  router.Handle("GET /api/manager/lamp/ports", route(&Server::LampPorts));
  router.Handle("GET /api/manager/lamp/candidates", route(&Server::LampCandidates));
  router.Handle("POST /api/manager/lamp/send", route(&Server::SendLamp), 1024);
  router.Handle("POST /api/manager/lamp/reset", route(&Server::ResetLamp));
  router.Handle("POST /api/manager/update/forget", route(&Server::ForgetUpdate));
  router.Handle("GET /api/manager/shift", route(&Server::ShiftScreen));
  router.Handle("GET /api/manager/sale", route(&Server::FindSale));
  router.Handle("POST /api/manager/refund", route(&Server::Refund), kRefundBodyLimit);
  router.Handle("POST /api/manager/shift/x", route(&Server::XReport));
  router.Handle("POST /api/manager/shift/close", route(&Server::CloseShift));
  router.Handle("POST /api/manager/shift/open", route(&Server::OpenShift));
  router.Handle("GET /api/manager/reports", route(&Server::FiscalReports));
  // The "name" in braces is what DownloadFiscalReport reads with request.Param("name"); the two
  // must stay the same. The fixed part of the path must also match kReportsURL in
  // server_reports.cpp, which builds the links of the list.
  router.Handle("GET /api/manager/reports/{name}", route(&Server::DownloadFiscalReport));
  // Turns an Admin member into a route through ManagerGet, so a new console document needs just a
  // row here and gets the manager check with it.
  auto document = [this](ManagerDocument (Admin::*operation)()) {
    return [this, operation](Request& request) { return ManagerGet(request, operation); };
  };
  // The flag is passed on to ManagerPut, where true refuses the edit while the lane is centrally
  // managed. The rows built with it below all pass true; the settings row goes to its own handler
  // instead.
  auto edit = [this](EditOperation operation, bool local) {
    return [this, operation, local](Request& request) { return ManagerPut(request, operation, local); };
  };
  router.Handle("GET /api/manager/overview", document(&Admin::Overview));
  router.Handle("GET /api/manager/dashboard", document(&Admin::Dashboard));
  router.Handle("GET /api/manager/rules", document(&Admin::Rules));
  router.Handle("GET /api/manager/products", document(&Admin::Products));
  router.Handle("GET /api/manager/settings", document(&Admin::Settings));
  router.Handle("GET /api/manager/mappings", document(&Admin::Mappings));
  router.Handle("PUT /api/manager/rules", edit(&Admin::SaveRules, true), kEditBodyLimit);
  router.Handle("PUT /api/manager/products", edit(&Admin::SaveProducts, true), kEditBodyLimit);
  router.Handle("PUT /api/manager/mapping", edit(&Admin::SetMapping, true), kEditBodyLimit);
  router.Handle("PUT /api/manager/settings", route(&Server::ManagerSettings), kEditBodyLimit);
  router.Handle("POST /api/manager/nct/lookup", route(&Server::ManagerLookup), kLookupBodyLimit);
  router.Handle("POST /api/manager/import/sheet", route(&Server::ManagerImportSheet), kSheetBodyLimit);
  router.Handle("PUT /api/manager/photo", route(&Server::ManagerSavePhoto), kPhotoBodyLimit);
  router.Handle("DELETE /api/manager/photo", route(&Server::ManagerDeletePhoto));
  router.Handle("GET /api/manager/audit", route(&Server::ManagerAudit));
  router.Handle("POST /api/import/products", route(&Server::ImportProducts), kFeedBodyLimit);
  // Tested once, when the table is built. Without a folder, a "/photos/" request has no row of its
  // own and is left to Pages through the "/" row.
  if (!photos_dir_.empty()) {
    router.Handle("GET /photos/", [this](Request& request) {
      std::string path = request.UnescapedPath();
      constexpr std::string_view kPrefix = "/photos/";
      // The prefix is tested again on the unescaped path because the substr below relies on it,
      // and would throw on a path shorter than the prefix. "/photos/a%20b.jpg" gives the file name
      // "a b.jpg".
      if (!path.starts_with(kPrefix)) return Text(404, "404 page not found");
      return ServeFolderFile(request, photos_dir_, std::string_view(path).substr(kPrefix.size()));
    });
  }
  router.Handle("/", route(&Server::Pages));
}

namespace {

class CachingLayer : public Handler {
 public:
  explicit CachingLayer(std::shared_ptr<Handler> inner) : inner_(std::move(inner)) {}

  // The limit belongs to the route, so the question is passed on to the router; the layer adds no
  // limit of its own.
  size_t BodyLimit(const Request& head) const override { return inner_->BodyLimit(head); }

  Response Serve(Request& request) override {
    // The prefix is judged on the unescaped path, so "/%70hotos/a.jpg" counts as a photo. A path
    // whose escapes do not decode is judged as it was sent. The choice is made before the inner
    // handler runs, since that handler may change the request.
    std::optional<std::string> path = UnescapePath(request.path);
    std::string_view p = path ? std::string_view(*path) : std::string_view(request.path);
    bool immutable = p.starts_with("/photos/") || p.starts_with("/fonts/");
    Response response = inner_->Serve(request);
    // Written after the inner handler has answered, so the layer has the last word on this header.
    // The max-age of 31536000 seconds is 365 days.
    response.headers.Set("Cache-Control", immutable ? "public, max-age=31536000, immutable" : "no-store");
    return response;
  }

 private:
  std::shared_ptr<Handler> inner_;
};

}  // namespace

std::shared_ptr<Handler> NoStore(std::shared_ptr<Handler> inner) {
  // The layer shares ownership of the inner handler, which keeps the router alive after Handler()
  // returns.
  return std::make_shared<CachingLayer>(std::move(inner));
}

}  // namespace server
