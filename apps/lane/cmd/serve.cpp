// Opening for business, serving and shutting down.
#include "apps/lane/cmd/serve.h"

#include <optional>
#include <thread>
#include <utility>

#include "apps/lane/cmd/kiosk.h"
#include "apps/lane/cmd/maintenance.h"
#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/shopupdates.h"
#include "apps/lane/cmd/signals.h"
#include "apps/lane/cmd/startup.h"
#include "apps/lane/cmd/tasks.h"
#include "apps/lane/cmd/terminal.h"
#include "apps/lane/internal/admin/manager.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/server_shift.h"
#include "apps/lane/internal/shift_schedule/shift_schedule.h"
#include "apps/lane/internal/shop/shop.h"
#include "apps/lane/ui/laneui.h"
#include "core/netinfo/netinfo.h"
#include "core/release/release.h"

namespace cmd {

using base::Attr;

namespace {

// How often the monitors ask.
constexpr base::Duration kFiscalEvery = base::seconds(10);
constexpr base::Duration kTerminalEvery = base::seconds(15);
// How long requests in progress have to finish at shutdown.
constexpr base::Duration kShutdownGrace = base::seconds(10);
// How far back the shop server's copy of this lane's receipts is checked after the first good
// check of the shop server.
constexpr base::Duration kReconcileWindow = std::chrono::hours(72);
// The automatic Z reports' folder in the data directory.
constexpr char kReportsDir[] = "reports";

}  // namespace

void Process::SettleLastNight(const base::Context& ctx) { cmd::SettleLastNight(ctx, *svc, *log); }

void Process::OpenForBusiness(const base::Context& start, Tasks& tasks) {
  const lane::Health health = svc->CheckFiscal(start);
  if (!health.online) {
    log->Warn("the lane cannot reach the fiscal service and will not sell until it can",
              {Attr("detail", health.detail)});
  }
  // Every task holds what it uses, so that one left running past the join never finds it gone.
  std::shared_ptr<lane::Service> service = svc;
  // A linked lane's fiscal operator is probed by the shop link's check instead.
  if (!cfg.server.Configured()) {
    tasks.Go("fiscal monitor", [service](const base::Context& run) { service->MonitorFiscal(run, kFiscalEvery); });
  }
  if (std::shared_ptr<update::Checker> checker = updates) {
    tasks.Go("update checker", [checker](const base::Context& run) { checker->Run(run); });
    ReleaseWatch watch{.shop = shop,
                       .checker = checker,
                       .busy = [service] { return service->Busy(); },
                       .lane_id = svc->LaneID(),
                       .build = release::ThisBuild(),
                       .log = log};
    tasks.Go("shop release watcher", [watch](const base::Context& run) { WatchShopReleases(run, watch); });
  }
  tasks.Go("terminal monitor", [service](const base::Context& run) { service->MonitorTerminal(run, kTerminalEvery); });
  tasks.Go("lamp watcher", [this](const base::Context& run) { WatchLamp(run); });
  // Terminals or a register the manager changed while a customer was paying follow them.
  std::shared_ptr<Handover> waiting = handover;
  tasks.Go("hand-over", [waiting, service](const base::Context& run) { waiting->Watch(run, *service); });
  // The Kaspi keepers' renewals, and those of keepers a later rewire brings.
  UseRunTasks(&tasks);
  auto schedule = std::make_shared<shift_schedule::Schedule>(shift_schedule::Options{
      .svc = svc,
      .client = shop,
      .lane_id = svc->LaneID(),
      .reports_dir = JoinPath(data_dir, kReportsDir),
      .clock = clock,
      .log = log,
  });
  tasks.Go("shift schedule", [schedule](const base::Context& run) { schedule->Run(run); });
  if (base::Status opened = svc->OpenShift(start, "orvel"); !opened) {
    log->Warn("could not open the fiscal shift; the lane will not sell until it opens", {Attr("err", opened.error())});
  }
  if (!shop) return;
  auto link = std::make_shared<shop::Link>(shop::Link::Parts{.client = shop,
                                                             .ledger = shop_ledger,
                                                             .db = db,
                                                             .svc = svc,
                                                             .admin = admin_store,
                                                             .cfg = cfg,
                                                             .log = log,
                                                             .maintenance = std::make_shared<Maintenance>(*this)});
  if (link->Check(start)) {
    // The receipts of the last three days that the shop server lacks go into the outbox.
    if (base::Status recovered = shop_ledger->Recover(clock().Add(-kReconcileWindow)); !recovered) {
      log->Warn("could not reconcile this lane's receipts with the shop server", {Attr("err", recovered.error())});
    }
  } else {
    log->Err("the shop server did not answer; the lane will not sell until it does", {Attr("server", shop->Base())});
  }
  tasks.Go("shop link", [link](const base::Context& run) { link->Run(run); });
}

base::Status Process::Serve(const base::Context& ctx) {
  // The run context: every background task watches it, and all are joined before Serve
  // returns, on every way out, so none of them outlives the database, journal or log.
  Tasks tasks(ctx, log);
  // Rewiring starts no task on the run once it is over.
  struct Detach {
    Process& p;
    ~Detach() { p.UseRunTasks(nullptr); }
  } detach{*this};
  OpenForBusiness(ctx, tasks);

  std::unique_ptr<server::Server> lane_server = server::Server::New(*svc, laneui::FS(), log);
  lane_server->ServePhotos(gallery->Dir());
  lane_server->ServeReports(JoinPath(data_dir, kReportsDir));
  if (db) lane_server->UseStats(server::StatsOn(db));
  lane_server->UseMaintenance(std::make_shared<Maintenance>(*this));
  lane_server->UseAdmin(admin::AdminOf(admin_store));
  if (email_send) lane_server->OnEmailReceipt(email_send);
  lane_server->UseRestart([] { return update::Restart(); });
  if (cfg.integration.enabled) lane_server->UseImportToken(cfg.integration.token.Plain());
  lane_server->UseSessions(server::Sessions::New(admin_store, server::NewSessionStore(clock)));
  if (catalogue_lookup) lane_server->UseNCTClient(catalogue_lookup);
  const std::string& addr = cfg.lane.addr;
  if (cfg.integration.enabled) {
    log->Info("the back-office import endpoint is open",
              {Attr("url", "POST " + BrowsableURL(addr) + "/api/import/products")});
  }
  std::unique_ptr<server::Engine> engine = server::Engine::New(lane_server->Handler(), {.log = log});

  std::optional<server::Listener> listener;
  base::Status bound = WaitForAddress(addr, *log, [&]() -> base::Status {
    auto opened = server::Listen(addr);
    if (!opened) return base::Fail(opened.error());
    listener = std::move(*opened);
    return base::Ok();
  });
  if (!bound) {
    log->Err("could not listen; the lane did not start", {Attr("addr", addr), Attr("err", bound.error())});
    tasks.Join();
    return bound;
  }

  const std::string url = BrowsableURL(addr);
  const base::Zone zone = rules.location.value_or(base::Zone());
  console.Out(Banner({.url = url,
                      .articles = cat->Count(),
                      .photos = gallery->Count(),
                      .online = svc->Health().online,
                      .now = zone.In(clock()),
                      .listen = addr,
                      .addresses = netinfo::Local()},
                     cfg));

  // The stop context: a stop signal, or the server failing.
  auto [stop, end_stop] = base::Context::WithCancel(base::Context::Background());
  auto signals = StopSignals::Start(end_stop);
  if (!signals) {
    log->Err("could not take the stop signals; the lane did not start", {Attr("err", signals.error())});
    tasks.Join();
    return base::Fail(signals.error());
  }

  std::thread serving([&, end_stop = end_stop] {
    const release::Build& build = release::ThisBuild();
    log->Info("lane ready", {Attr("lane", svc->LaneID()), Attr("addr", addr), Attr("rules", rules.version),
                             Attr("local_time", LocalTime(clock(), zone)), Attr("version", build.String()),
                             Attr("built", build.date)});
    base::Status served = engine->Serve(std::move(*listener));
    if (!served && !base::Is(served.error(), server::ErrServerClosed())) {
      log->Err("the server stopped", {Attr("err", served.error())});
      end_stop();
    }
  });

  // The customer screen. The kiosk window's closing ends the lane as a stop would.
  bool window_closed = false;
  if (cfg.lane.open_browser && !opt.no_browser) {
    window_closed = ShowScreen(stop, *lane_server,
                               {.url = url,
                                .title = cfg.store.name,
                                .kiosk = cfg.lane.kiosk,
                                .full_screen = !opt.windowed,
                                .lock_keys = cfg.lane.lock_keys},
                               NewScreenLauncher(SetupFromEnvironment(data_dir, log)), log);
  }
  if (!window_closed) (void)stop.Wait();
  log->Info("shutting down");
  base::Status shut = engine->Shutdown(kShutdownGrace);
  serving.join();
  // From here a second stop signal ends the process at once.
  (*signals)->Release();
  tasks.Join();
  return shut;
}

}  // namespace cmd
