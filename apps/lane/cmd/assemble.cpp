// The last two start-up steps: the lane service built and wired from the running
// configuration, and its sales ledger.
#include "apps/lane/cmd/assemble.h"

#include <mutex>
#include <utility>

#include "apps/lane/cmd/maintenance.h"
#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/shopupdates.h"
#include "apps/lane/cmd/startup.h"
#include "apps/lane/cmd/terminal.h"
#include "apps/lane/internal/admin/setup.h"
#include "apps/lane/internal/remotecatalog/remotecatalog.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/text.h"
#include "core/netinfo/netinfo.h"

namespace cmd {

using base::Attr;

base::Status Process::BuildService() {
  // Terminals from the settings; the simulator, acting as a Kaspi terminal, when none is in use.
  BuiltTerminals built = BuildTerminals(cfg.lane.terminals);
  if (!built.configured) log->Info("demo: payments are simulated; configure a terminal in the manager screen");
  std::shared_ptr<payment::Terminal> chosen = DefaultTerminal(built.table, cfg.lane.terminals);
  lane::Service::Terminals table = built.table;
  std::vector<lane::PayButton> buttons;
  {
    std::unique_lock lock(term_mu);
    terminals = std::move(built.table);
    terminal = chosen;
    terminal_tokens = std::move(built.keepers);
    buttons = PayButtons(cfg.lane);
  }

  FiscalChoice fiscal = BuildFiscal(cfg.lane.kkm, cfg.lane.id, opt.ofd_offline, clock, *log);
  if (!fiscal.real) log->Info("demo: receipts are simulated; set a cash register in the manager screen");

  local = lanestore::Catalog::New(cat);
  std::shared_ptr<lane::Service> service =
      lane::Service::New(cfg.lane.id, rules, local, chosen, fiscal.fiscal, lanestore::Journal::New(db), clock);
  service->UseAudit(lanestore::Audit::New(trail));
  service->UseLog(log);
  const bool demo = cfg.lane.scanner_bar && !opt.no_scanner_bar;
  service->UpdateSettings([&](lane::Settings& s) {
    s.store_name = cfg.store.name;
    s.languages = cfg.lane.languages;
    s.manual_weight = cfg.lane.manual_weight;
    s.charges_vat = cfg.lane.kkm.tax_type != 0;
    s.bag_skus = cfg.lane.bag_skus;
    s.logo_url = gallery->URL("store-logo");
    s.theme = cfg.store.theme.CSS();
    s.demo = demo;
  });
  // No basket exists yet, so the service cannot be busy.
  if (base::Status wired = service->UseTerminals(std::move(table), chosen, std::move(buttons)); !wired) return wired;
  const config::WorkingHours hours = cfg.OpenMinutes();
  if (hours.set) {
    service->SetHours(hours.opens, hours.closes, true);
  } else {
    service->SetHours(0, 0, false);
  }
  service->UseBrowser(local);
  service->UseResponses(lanestore::Responses::New(db));
  service->SetConsoleURL(ConsoleURL(cfg.lane.addr, netinfo::Local()));
  // The customer screen offers whatever codes are set, so they are set only in demonstration
  // mode.
  if (demo) service->SetDemoCodes(admin::DemoCodes(*cat));
  svc = std::move(service);

  update::Checker::Options checking;
  checking.url = UpdateURL(opt, cfg.lane);
  checking.dir = JoinPath(data_dir, "updates");
  checking.log = log;
  checking.now = clock;
  checking.build = release::ThisBuild();
  checking.replace = GuardedReplace(svc, update::Replace);
  updates = update::Checker::New(std::move(checking));

  // The manager console store works on the configuration as stored: the command line's
  // overrides belong to this run alone, and the store saves what it holds.
  config::Config kept = cfg;
  kept.lane.addr = stored_addr;
  admin_store = admin::Store::New(config_path, products_path, std::move(kept), cat, svc, trail);
  admin_store->UsePhotos(gallery);
  admin_store->UseDatabase(db);
  admin_store->UseProtector(protector);
  admin_store->UseLog(log);
  svc->UseStaffBarcodes(admin_store);

  {
    std::unique_lock lock(lamp_mu);
    status_lamp = BuildLamp(cfg.lane.lamp);
  }
  // A register handed over while the lane runs is asked once at once, as at the start.
  handover = std::make_shared<Handover>(log, [this, service = svc](const FiscalSwap&) {
    (void)GoOnRun("register check", [service](const base::Context& run) { (void)service->CheckFiscal(run); });
  });
  admin_store->OnHardware([this](const config::Config& next) { Rewire(next); });
  admin_store->OnPayButtons([](const config::Lane& section) { return PayButtons(section); });
  if (first_run) {
    svc->UseSetup(admin::SetupRunnerOf(admin_store));
    log->Warn("this till has never been set up; the screen is asking for the shop's name");
  }
  return base::Ok();
}

namespace {

// The mirrored ledger as the lane service sees it: its outbox backlog read as the service's
// backlog.
class ShopLedger : public hub::Ledger, public lane::Backlogger {
 public:
  using hub::Ledger::Ledger;
  std::pair<int64_t, base::Time> Queued() override { return hub::Ledger::Queued(); }
};

}  // namespace

base::Status Process::ConnectShop() {
  base::Result<std::shared_ptr<hub::Client>> made =
      hub::Client::New(cfg.server.url, cfg.server.token.Plain(), cfg.lane.id, log.get());
  if (!made) return base::Fail(made.error());
  if (!*made) {
    svc->UseLedger(db);
    return base::Ok();
  }
  shop = *made;
  email_send = [client = shop](const base::Context& c, const hub::ReceiptEmail& email) {
    return client->EmailReceipt(c, email);
  };
  auto remote = std::make_shared<remotecatalog::Catalog>(shop);
  remote->SetBagSKUs(cfg.lane.bag_skus);
  if (base::Status set = svc->SetCatalog(remote, remote, {}); !set) return set;
  svc->UpdateSettings([&](lane::Settings& s) { s.logo_url = remote->PhotoURL("store-logo"); });
  if (admin_store) admin_store->UseRemoteCatalog();
  if (updates) updates->UseSource(NewShopSource(shop));
  shop_ledger = std::make_shared<ShopLedger>(db, db, shop, log);
  svc->UseLedger(shop_ledger);
  log->Info("this lane belongs to a shop server", {Attr("server", shop->Base())});
  return base::Ok();
}

}  // namespace cmd
