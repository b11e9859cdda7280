// The record of one run of the lane: the command line and every long-lived object of the run,
// with the close actions that end them. Run makes it once the options that only print are
// answered and owns it until it returns; the start-up steps fill it in their order, each
// relying on what the earlier ones filled, and everything the lane does later works on it.
// Used from the program's main task only; what background tasks need they are handed. The
// exceptions are the hardware of the run (terminals, register, lamp), which the manager's saves
// replace while the lane runs: those fields and members say which lock guards them.
#pragma once

#include <functional>
#include <map>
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
#include "core/hub/receipt_email.h"
#include "core/lamp/lamp.h"
#include "core/payment/halyk/halyk.h"
#include "core/payment/kaspi/kaspi.h"
#include "core/payment/payment.h"
#include "core/photos/photos.h"
#include "core/policy/policy.h"
#include "core/products/catalog.h"
#include "core/serial/serial.h"
#include "core/store/db.h"
#include "core/update/update.h"

namespace nct {
class Client;
}  // namespace nct

namespace cmd {

class Tasks;
class Handover;

// The token keeper of a Kaspi terminal, and the entry id it was built for.
struct TerminalKeeper {
  std::string id;
  std::shared_ptr<kaspi::Tokens> tokens;
};

// The terminal table of a list of terminal entries.
struct BuiltTerminals {
  std::map<std::string, std::shared_ptr<payment::Terminal>> table;  // by entry id
  bool configured = false;                                          // at least one entry was in use
  std::vector<TerminalKeeper> keepers;                              // one per Kaspi terminal, in build order
};

// How the lamp watcher keeps in step.
struct LampTiming {
  base::Duration settle = base::milliseconds(200);  // after a change of the lane, before the lamp follows
  base::Duration tick = base::seconds(30);          // the lamp is set again this often regardless
};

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
  // the shop client, the shop server's catalogue and logo, the receipt e-mail sender and the
  // mirrored ledger over the database; an address the client refuses ends the start.
  base::Status ConnectShop();

  // After the steps (serve.cpp). Settles the transactions and refunds the last run left
  // unfinished; everything is reported in the log.
  void SettleLastNight(const base::Context& ctx);
  // Opens for business and serves until a stop signal or a serving failure, then shuts the
  // HTTP server down (10 s for requests in progress) and joins the background tasks. Fails when
  // the listen address stays unusable (20 s) or the shutdown overran its time.
  base::Status Serve(const base::Context& ctx);

  // --- Terminals (terminal.cpp). ---
  // The terminals of these entries: for each entry in use (Configured), in order, its Kaspi or
  // Halyk terminal, or, when that fails, ERROR "this lane names a payment terminal nobody knows
  // about" (terminal, kind, known, err) and an UnknownTerminal; a later entry of the same id
  // replaces an earlier one. With none in use, the simulator alone under "simulator".
  BuiltTerminals BuildTerminals(const std::vector<config::Terminal>& entries);
  // The terminal of one entry: kind exactly "kaspi" or "halyk"; "unknown terminal kind %q".
  // A Kaspi build adds its keeper to keepers.
  base::Result<std::shared_ptr<payment::Terminal>> BuildTerminal(const config::Terminal& entry,
                                                                 std::vector<TerminalKeeper>& keepers);
  // A Kaspi terminal and its token keeper (INFO "payment terminal configured" with terminal,
  // kind, addr, protected); the keeper saves what it obtains through StoreTerminalToken.
  std::pair<std::shared_ptr<payment::Terminal>, std::shared_ptr<kaspi::Tokens>> BuildKaspi(
      const config::Terminal& entry);
  // A Halyk terminal: its TLS files' error unchanged; ERROR "this Halyk terminal's TLS settings
  // are incomplete" (terminal, err) for half of them, WARN "this Halyk terminal is reached over
  // plain HTTP; install the client certificate and switch it to PSP HTTPs two-way" (terminal,
  // addr) without them, then INFO "payment terminal configured" (terminal, kind, addr, secure).
  base::Result<std::shared_ptr<payment::Terminal>> BuildHalyk(const config::Terminal& entry);
  // The Halyk client of one entry, without a line of log: the TLS files' error unchanged.
  base::Result<std::shared_ptr<halyk::Client>> BuildHalykClient(const config::Terminal& entry);
  // A keeper's new tokens, saved under the entry id by the manager console store (nothing to do
  // and no error before the store exists); once saved, this process's entries of that id take
  // them too. The store's error otherwise.
  base::Status StoreTerminalToken(const std::string& id, const kaspi::Credentials& credentials);
  // The manager saved settings: the lamp (Relamp), the register (Refiscalize), then the
  // terminals: unchanged ones (SameTerminals) only take the new entries and pay buttons into
  // cfg, rebuilding nothing; changed ones are built, swapped into this process under term_mu
  // and handed to the lane service (through the hand-over, so a customer who is paying keeps
  // the old ones until done); the renewals of replaced keepers end and the new keepers' start
  // once the lane is open. Never fails: everything is in the log. Called with the manager
  // console store's lock held.
  void Rewire(const config::Config& next);
  // A changed kkm section: a new register (BuildFiscal) handed to the lane service, which then
  // asks it once (CheckFiscal) in a background task of the run.
  void Refiscalize(const config::Config& next);

  // --- The status lamp (lamp.cpp). ---
  // The lamp of a lamp section: none configured for an empty port; else the serial port at its
  // speed (9600 for 0 or less, opened with lamp_line), its profile the configured states over
  // the built-in ones, logging to the process log. Never touches the port.
  std::shared_ptr<lamp::Lamp> BuildLamp(const config::Lamp& section) const;
  // The current lamp, read under lamp_mu.
  std::shared_ptr<lamp::Lamp> CurrentLamp() const;
  // Sets the current lamp to a state by name: the lamp's error.
  base::Status TestLamp(const std::string& state);
  // The watcher: the lamp follows the lane (lamp_timing.settle after a burst of changes, and
  // every lamp_timing.tick) until ctx ends, then the current lamp is closed (shows "dark").
  void WatchLamp(const base::Context& ctx);
  // The lamp of the new settings: the same port and speed only take the new section into cfg
  // (the running lamp keeps its commands); otherwise the new lamp takes the old one's place,
  // the old one is closed, and the new one shows the lane's state at once (INFO "the status
  // lamp was pointed at a new port" with port; WARN "the new lamp port did not answer" with
  // port and err when it fails).
  void Relamp(const config::Config& next);
  // Shows the lane's state on the lamp: nothing for a lamp without a port; DEBUG "the status
  // lamp did not take a state" (state, err) when the lamp refuses.
  base::Status ApplyLampState(lamp::Lamp& to);

  // --- The run's tasks, while the lane is open for business (serve.cpp, terminal.cpp). ---
  // From OpenForBusiness until the join: tasks started by a rewire (a renewal, a register's
  // first question) go on tasks; renewals start for the current keepers. Null ends that.
  void UseRunTasks(Tasks* tasks);
  // Starts body on the run's tasks; false when the lane is not open for business.
  bool GoOnRun(std::string name, std::function<void(const base::Context&)> body);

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
  // them, so they are read and written under term_mu, as are cfg's terminal entries, pay
  // buttons and kkm section. Taken after the manager console store's lock; nothing calls into
  // the store or the service while holding it.
  mutable std::shared_mutex term_mu;
  lane::Service::Terminals terminals;           // by id
  std::shared_ptr<payment::Terminal> terminal;  // the default one
  // The token keepers of the current Kaspi terminals, in build order. The keepers of replaced
  // terminals leave with them, so that their clients are freed and their renewals end.
  std::vector<TerminalKeeper> terminal_tokens;
  // The lamp (never null once built) and cfg's lamp section, read and swapped under lamp_mu;
  // nothing calls into the store or the service while holding it.
  mutable std::shared_mutex lamp_mu;
  std::shared_ptr<lamp::Lamp> status_lamp;
  serial::Options lamp_line;  // how the lamp's port is opened
  LampTiming lamp_timing;
  // Changes of terminals and register that wait for the customer at the lane.
  std::shared_ptr<Handover> handover;
  std::shared_ptr<lanestore::Catalog> local;  // the local catalogue as the service looks it up
  std::shared_ptr<lane::Service> svc;
  // The update checker: the download site's manifest, or the shop server's release source.
  std::shared_ptr<update::Checker> updates;
  // Filled by ConnectShop for a lane that belongs to a shop server; null otherwise.
  std::shared_ptr<hub::Client> shop;
  std::shared_ptr<hub::Ledger> shop_ledger;
  // The receipt e-mail sender the lane server is given: the shop client's for a lane that
  // belongs to a shop server; empty otherwise, and the lane then e-mails no receipts.
  std::function<base::Status(const base::Context&, const hub::ReceiptEmail&)> email_send;
  // The manager console store: the staff directory of sign-in and badge scans.
  std::shared_ptr<admin::Store> admin_store;
  // The national catalogue client of the manager's barcode look-ups; null: the server's own,
  // which asks the build's catalogue host.
  std::shared_ptr<const nct::Client> catalogue_lookup;

 private:
  // Derives rules, clock, products_path and data_dir from cfg with the command line's
  // overrides (the -addr option replaces the listen address of the running copy only).
  base::Status ApplySettings();
  // The configuration when the database holds none: the legacy file's (imported_from is then
  // its path, to be moved aside once the configuration is stored) or the prepared defaults.
  base::Result<config::Config> ImportSettings(std::string& imported_from);
  // Stores the legacy price file's catalogue, or the sample shop's, in the empty database.
  base::Status SeedCatalogue();
  // Asks the fiscal operator, starts the background tasks on the run context (the fiscal monitor
  // only without a shop server; the shift schedule always), opens the fiscal shift and, on a
  // linked lane, checks the shop server once (reconciling the last 72 h of receipts after a good
  // check) and starts the shop link; every failure is a log line (the lane then refuses to sell
  // until the monitors or the link succeed).
  void OpenForBusiness(const base::Context& start, Tasks& tasks);
  // Whether the lane has been used: a shop server, staff other than the built-in, or a sale.
  base::Result<bool> HasTraded();

  // Ends the renewals running and, while open for business, starts one per current keeper.
  void RestartRenewals();

  std::vector<std::function<void()>> closers_;
  // Taken before term_mu, never the other way round.
  std::mutex run_mu_;
  Tasks* run_tasks_ = nullptr;                       // guarded by run_mu_
  std::vector<base::Context::CancelFunc> renewals_;  // guarded by run_mu_
};

}  // namespace cmd
