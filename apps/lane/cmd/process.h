// The record of one run of the lane: the command line and every long-lived object of the run,
// with the close actions that end them. Run makes it once the options that only print are
// answered and owns it until it returns; the start-up steps fill it in their order, each
// relying on what the earlier ones filled, and everything the lane does later works on it.
// Used from the program's main task only; what background tasks need they are handed.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "apps/lane/cmd/console.h"
#include "apps/lane/cmd/options.h"
#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/audit/audit.h"
#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/config/config.h"
#include "core/config/protect.h"
#include "core/hub/client.h"
#include "core/hub/ledger.h"
#include "core/payment/payment.h"
#include "core/photos/photos.h"
#include "core/policy/policy.h"
#include "core/products/catalog.h"
#include "core/store/db.h"
#include "core/update/update.h"

namespace cmd {

class Tasks;

class Process {
 public:
  Process(Options options, Console& console) : opt(std::move(options)), console(console) {}
  // Runs the close actions still registered (Close), then the fields go in reverse order.
  ~Process() { Close(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Appends a close action. Register it as soon as what it ends is open, so that a later
  // failure ends it too. An action must not throw.
  void OnClose(std::function<void()> action);
  // Runs the close actions from the last registered to the first, each exactly once: an action
  // is taken off the list before it runs, so a later Close (or the destructor) finds only
  // actions registered since.
  void Close();
  // Forgets the close actions registered so far without running them, for a run that ends at
  // once (what they would end is still released when the fields go).
  void Abandon();

  // The start-up steps (startup.cpp), in their order.
  // Chooses the base directory, opens the log file (standard error alone when it cannot be
  // opened, with one WARN line: that never fails the step) and builds the logger. Fails only
  // when the base directory cannot be had.
  base::Status OpenWorkingDirectory();
  // Opens the database with the sealing key beside it, takes the stored configuration (or
  // imports the legacy file once, or starts from the defaults), decides on first-run set-up,
  // stores the configuration back and derives rules, clock and paths from it. A malformed -at
  // fails with ExitAtOnce (run.h) after its ERROR line.
  base::Status OpenDatabase();
  // Seeds an empty catalogue of a standalone lane once, builds the catalogue from the database
  // and opens the audit journal and the photo store.
  base::Status LoadCatalogue();
  // The assembly (assemble.cpp): terminals, fiscal register and the lane service over the
  // database, the catalogue and the audit journal, each fall-back to a simulator with its log
  // line, and the manager console store as the service's badge directory. Never fails.
  base::Status BuildService();
  // The sales ledger: the database for a standalone lane. A lane that names a shop server gets
  // the shop client, the shop server's catalogue and logo, and the mirrored ledger over the
  // database; an address the client refuses ends the start.
  base::Status ConnectShop();

  // After the steps (serve.cpp). Settles the transactions and refunds the last run left
  // unfinished; everything is reported in the log.
  void SettleLastNight(const base::Context& ctx);
  // Opens for business and serves until a stop signal or a serving failure, then shuts the
  // HTTP server down (10 s for requests in progress) and joins the background tasks. Fails when
  // the listen address stays unusable (20 s) or the shutdown overran its time.
  base::Status Serve(const base::Context& ctx);

  const Options opt;  // the command line
  Console& console;   // where the run prints

  // Filled by OpenWorkingDirectory.
  std::string base_dir;               // the absolute base directory ("base" names the namespace)
  std::string config_path;            // the legacy configuration file, base/config.json
  std::shared_ptr<base::Logger> log;  // the process's one logger: standard error, then the file
  // Filled by OpenDatabase.
  std::shared_ptr<config::Protector> protector;  // seals the credentials, key in base/secret.key
  config::Config cfg;                            // the running configuration, overrides included
  std::string stored_addr;                       // the listen address as stored, before -addr
  policy::RuleSet rules;                         // derived from cfg
  base::Clock clock;                             // the clock every component is handed
  std::string products_path;                     // the legacy price file
  std::string data_dir;                          // where the audit journal, updates and reports live
  std::shared_ptr<store::DB> db;
  bool first_run = false;  // the lane starts in first-run set-up
  bool imported = false;   // a legacy configuration file was imported at this start
  // Filled by LoadCatalogue.
  std::shared_ptr<const products::Catalog> cat;
  std::shared_ptr<audit::Log> trail;
  std::shared_ptr<photos::Store> gallery;
  // Filled by BuildService. The terminals are replaced while running when the manager changes
  // them, so they are read and written under term_mu.
  mutable std::shared_mutex term_mu;
  lane::Service::Terminals terminals;           // by id
  std::shared_ptr<payment::Terminal> terminal;  // the default one
  std::shared_ptr<lanestore::Catalog> local;    // the local catalogue as the service looks it up
  std::shared_ptr<lane::Service> svc;
  // The update checker: the download site's manifest, or the shop server's release source.
  std::shared_ptr<update::Checker> updates;
  // Filled by ConnectShop for a lane that belongs to a shop server; null otherwise.
  std::shared_ptr<hub::Client> shop;
  std::shared_ptr<hub::Ledger> shop_ledger;
  // The manager console store: the staff directory of sign-in and badge scans.
  std::shared_ptr<admin::Store> admin_store;

 private:
  // Derives rules, clock, products_path and data_dir from cfg with the command line's
  // overrides (the -addr option replaces the listen address of the running copy only).
  base::Status ApplySettings();
  // The configuration when the database holds none: the legacy file's (imported_from is then
  // its path, to be moved aside once the configuration is stored) or the prepared defaults.
  base::Result<config::Config> ImportSettings(std::string& imported_from);
  // Stores the legacy price file's catalogue, or the sample shop's, in the empty database.
  base::Status SeedCatalogue();
  // Asks the fiscal operator, starts the background tasks on the run context and opens the
  // fiscal shift; every failure is a log line (the lane then refuses to sell until the monitors
  // succeed).
  void OpenForBusiness(const base::Context& start, Tasks& tasks);
  // Whether the lane has been used: a shop server, staff other than the built-in, or a sale.
  base::Result<bool> HasTraded();

  std::vector<std::function<void()>> closers_;
};

}  // namespace cmd
