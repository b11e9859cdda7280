// The payment terminals from the lane settings, and their rewiring when the manager changes
// terminals or the cash register while the lane runs.
#include "apps/lane/cmd/terminal.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "apps/lane/cmd/assemble.h"
#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/tasks.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/format.h"
#include "core/base/text.h"

namespace cmd {

using base::Attr;

// --- The terminal that refuses. ---

base::Error UnknownTerminal::Refusal() const {
  // %w keeps ErrTerminalUnreachable inside the error, so callers can match the cause while the
  // text names the configured kind.
  return base::Errorf("%w: this lane is configured for a terminal called %q, which this build does not know",
                      payment::ErrTerminalUnreachable(), kind_);
}

payment::Capabilities UnknownTerminal::Capabilities() const { return {.acquirer = kind_}; }

base::Result<payment::Totals> UnknownTerminal::DayClose(const base::Context&) { return base::Fail(Refusal()); }

payment::AuthResult UnknownTerminal::Purchase(const base::Context&, const payment::PurchaseRequest&) {
  return {.auth = {}, .status = base::Fail(Refusal())};
}

payment::AuthResult UnknownTerminal::Refund(const base::Context&, const payment::RefundRequest&) {
  return {.auth = {}, .status = base::Fail(Refusal())};
}

payment::AuthResult UnknownTerminal::Reverse(const base::Context&, const payment::ReverseRequest&) {
  return {.auth = {}, .status = base::Fail(Refusal())};
}

payment::AuthResult UnknownTerminal::Status(const base::Context&, const std::string&) {
  return {.auth = {}, .status = base::Fail(Refusal())};
}

// --- Plain rules. ---

std::shared_ptr<payment::Terminal> DefaultTerminal(const lane::Service::Terminals& table,
                                                   const std::vector<config::Terminal>& entries) {
  std::shared_ptr<payment::Terminal> listed;
  for (const config::Terminal& entry : entries) {
    auto found = table.find(entry.ID());
    // BuildTerminals leaves entries that are not configured out of the table, so a settings entry
    // may have no terminal here.
    if (found == table.end()) continue;
    if (dynamic_cast<const UnknownTerminal*>(found->second.get()) == nullptr) return found->second;
    if (!listed) listed = found->second;
  }
  if (listed) return listed;
  if (table.empty()) return nullptr;
  return table.begin()->second;
}

std::vector<lane::PayButton> PayButtons(const config::Lane& lane) {
  std::vector<lane::PayButton> buttons;
  buttons.reserve(lane.pay_buttons.size());
  for (size_t i = 0; i < lane.pay_buttons.size(); ++i) {
    const config::PayButton& b = lane.pay_buttons[i];
    // Terminal "front" with method "card" gives "front:card", and an empty terminal with "qr"
    // gives ":qr". Only when both are empty does the position stand in, so the second such button
    // in a row of two becomes "pay-2".
    std::string id = b.terminal + ":" + b.method;
    if (id == ":") id = "pay-" + std::to_string(i + 1);
    // Trimming and lower-casing serve the match alone: " Card" selects kCard, while the id above
    // keeps the method as it was written.
    const std::string method = base::ToLower(base::TrimSpace(b.method));
    payment::Method m = payment::Method::kNone;
    if (method == "card") m = payment::Method::kCard;
    if (method == "qr") m = payment::Method::kQR;
    buttons.push_back({.id = std::move(id),
                       .label = std::string(base::TrimSpace(b.label)),
                       .terminal = b.terminal,
                       .color = std::string(base::TrimSpace(b.color)),
                       .method = m});
  }
  return buttons;
}

bool SameTerminals(const std::vector<config::Terminal>& a, const std::vector<config::Terminal>& b) {
  if (a.size() != b.size()) return false;
  // Entries are compared by position because DefaultTerminal picks by settings order, so swapping
  // two entries can change the default terminal.
  for (size_t i = 0; i < a.size(); ++i) {
    const config::Terminal& x = a[i];
    const config::Terminal& y = b[i];
    if (x.name != y.name || x.kind != y.kind || x.addr != y.addr || x.cert_file != y.cert_file ||
        x.key_file != y.key_file || x.terminal_id != y.terminal_id) {
      return false;
    }
  }
  return true;
}

// --- The hand-over. ---

Handover::Handover(std::shared_ptr<base::Logger> log, FiscalAdopted adopted)
    : log_(log ? std::move(log) : base::DiscardLogger()), adopted_(std::move(adopted)) {}

// The caller holds mu_. The swap comes by value because Retry moves it out of the very slot that
// this method then either clears or fills again.
void Handover::HandTerminalsLocked(lane::Service& service, TerminalSwap swap, bool offered) {
  const size_t count = swap.table.size();
  const bool real = swap.real;
  // The parts are passed without a move, so that a refused swap is still whole when it goes into
  // the slot below.
  base::Status taken = service.UseTerminals(swap.table, swap.default_terminal, swap.buttons);
  if (taken) {
    // Drops an older change that this one overtakes. After Retry it also clears the moved-from
    // swap, since moving out of an optional's value leaves the optional engaged.
    terminals_.reset();
    log_->Info("payment terminals re-wired without a restart",
               {Attr("terminals", static_cast<int64_t>(count)), Attr("real", real)});
    return;
  }
  // Only a first offer logs the refusal. Retry passes false, otherwise each wake of the service
  // during one payment would repeat the message.
  if (offered) {
    log_->Info("a payment terminal changed while a customer was paying; it applies when they finish",
               {Attr("err", taken.error())});
  }
  terminals_ = std::move(swap);
}

void Handover::HandFiscalLocked(lane::Service& service, FiscalSwap swap, bool offered) {
  base::Status taken = service.UseFiscal(swap.fiscal);
  if (taken) {
    fiscal_.reset();
    log_->Info("cash register re-wired without a restart", {Attr("real", swap.real)});
    // Runs with mu_ still held, so the callback must not call back into this Handover: the mutex
    // is not recursive and the thread would block on itself.
    if (adopted_) adopted_(swap);
    return;
  }
  if (offered) {
    log_->Info("the cash register changed while a customer was paying; it applies when they finish",
               {Attr("err", taken.error())});
  }
  fiscal_ = std::move(swap);
}

void Handover::OfferTerminals(lane::Service& service, TerminalSwap swap) {
  std::lock_guard lock(mu_);
  HandTerminalsLocked(service, std::move(swap), true);
}

void Handover::UpdateWaitingButtons(std::vector<lane::PayButton> buttons) {
  std::lock_guard lock(mu_);
  if (terminals_) terminals_->buttons = std::move(buttons);
}

void Handover::OfferFiscal(lane::Service& service, FiscalSwap swap) {
  std::lock_guard lock(mu_);
  HandFiscalLocked(service, std::move(swap), true);
}

void Handover::Retry(lane::Service& service) {
  std::lock_guard lock(mu_);
  // The two slots are tried independently, so terminals that are refused again do not hold back a
  // waiting register.
  if (terminals_) HandTerminalsLocked(service, std::move(*terminals_), false);
  if (fiscal_) HandFiscalLocked(service, std::move(*fiscal_), false);
}

void Handover::Watch(const base::Context& ctx, lane::Service& service) {
  // Subscribing comes before the first Retry, so a service change that falls between the two still
  // wakes the loop instead of being missed.
  lane::Subscription sub = service.Subscribe();
  std::shared_ptr<lane::WakeQueue> queue = sub.queue;
  // Closing the queue is what ends the loop below; a wake or an hour without one leads to another
  // Retry. The callback owns a share of the queue, so the queue still exists whenever the context
  // ends.
  base::Context::StopFunc stop = ctx.AfterDone([queue] { queue->Close(); });
  // A change refused before the subscription began is handed over without waiting for one.
  Retry(service);
  while (queue->TakeFor(base::hours(1)) != lane::WakeQueue::Wait::kClosed) Retry(service);
  (void)stop();
  sub.unsubscribe();
}

bool Handover::TerminalsWaiting() const {
  std::lock_guard lock(mu_);
  return terminals_.has_value();
}

bool Handover::FiscalWaiting() const {
  std::lock_guard lock(mu_);
  return fiscal_.has_value();
}

// --- Building the terminals. ---

BuiltTerminals Process::BuildTerminals(const std::vector<config::Terminal>& entries) {
  BuiltTerminals built;
  for (const config::Terminal& entry : entries) {
    if (!entry.Configured()) continue;
    // Set before the build is tried, so an entry that fails to build still counts as configured. A
    // lane with a broken terminal then refuses payments through UnknownTerminal instead of falling
    // back to the simulator.
    built.configured = true;
    const std::string id = entry.ID();
    base::Result<std::shared_ptr<payment::Terminal>> made = BuildTerminal(entry, built.keepers);
    if (made) {
      built.table[id] = std::move(*made);
      continue;
    }
    log->Err(
        "this lane names a payment terminal nobody knows about",
        {Attr("terminal", id), Attr("kind", entry.kind), Attr("known", kKnownTerminals), Attr("err", made.error())});
    // A failed entry keeps its id in the table, so the remaining entries are still built and a
    // lookup by that id meets a refusal rather than a gap.
    built.table[id] = std::make_shared<UnknownTerminal>(entry.kind);
  }
  if (!built.configured) built.table["simulator"] = simulator::NewTerminal(clock, "kaspi");
  return built;
}

base::Result<std::shared_ptr<payment::Terminal>> Process::BuildTerminal(const config::Terminal& entry,
                                                                        std::vector<TerminalKeeper>& keepers) {
  if (entry.kind == "halyk") return BuildHalyk(entry);
  if (entry.kind == "kaspi") {
    auto [terminal, keeper] = BuildKaspi(entry);
    // Only Kaspi terminals have tokens to renew. The keeper is handed to the caller's list rather
    // than stored in Process, so that Rewire can replace terminals and keepers together under
    // term_mu.
    keepers.push_back({.id = entry.ID(), .tokens = std::move(keeper)});
    return terminal;
  }
  return base::Fail(base::Errorf("unknown terminal kind %q", entry.kind));
}

std::pair<std::shared_ptr<payment::Terminal>, std::shared_ptr<kaspi::Tokens>> Process::BuildKaspi(
    const config::Terminal& entry) {
  const std::string id = entry.ID();
  kaspi::ClientConfig wire;
  wire.addr = entry.addr;
  wire.terminal_id = entry.terminal_id;
  wire.fingerprint = entry.cert_fingerprint;
  std::shared_ptr<kaspi::Client> client = kaspi::Client::New(std::move(wire));
  kaspi::TokensOptions keeping;
  keeping.name = "orvel-" + cfg.lane.id;
  keeping.now = clock;
  // The callback holds a plain pointer to Process, which must therefore outlive the keeper's use
  // of it. StoreTerminalToken takes term_mu exclusively, so nothing that makes the keeper store a
  // token may run with that lock held.
  keeping.store = [this, id](const kaspi::Credentials& c) { return StoreTerminalToken(id, c); };
  std::shared_ptr<kaspi::Tokens> keeper = kaspi::Tokens::New(client, std::move(keeping));
  const std::string token = entry.token.Plain();
  if (!token.empty()) {
    // An expiry that does not parse does not fail the build; the keeper gets the token with a
    // default base::Time instead.
    base::Result<base::Time> expires = base::ParseRFC3339(entry.token_expires);
    keeper->Use({.access_token = token,
                 .refresh_token = entry.refresh_token.Plain(),
                 .expires_at = expires ? *expires : base::Time(),
                 .fingerprint = entry.cert_fingerprint});
  }
  // The client reaches its keeper weakly: the keeper holds the client, and a replaced terminal
  // must take both with it.
  client->UseToken([weak = std::weak_ptr<kaspi::Tokens>(keeper)] {
    // Once the last owner has dropped the keeper, the client gets an empty token. A strong pointer
    // here would form a cycle of client, callback and keeper that is never freed.
    std::shared_ptr<kaspi::Tokens> k = weak.lock();
    return k ? k->Token() : std::string();
  });
  log->Info("payment terminal configured",
            {Attr("terminal", id), Attr("kind", "kaspi"), Attr("addr", entry.addr), Attr("protected", !token.empty())});
  kaspi::TerminalOptions paying;
  // The setting is inverted here: a terminal that prints its own slip gets own_cheque false.
  // BuildHalyk passes the same setting through unchanged.
  paying.own_cheque = !entry.prints_own_slip;
  paying.now = clock;
  std::shared_ptr<payment::Terminal> terminal = kaspi::Terminal::New(client, std::move(paying));
  // The caller must hold on to the keeper as well as the terminal, because the client refers to it
  // only weakly.
  return {std::move(terminal), std::move(keeper)};
}

namespace {

base::Result<halyk::LoadedTLS> LoadHalykTLS(const config::Terminal& entry) {
  return halyk::TLSFiles{.cert_file = entry.cert_file, .key_file = entry.key_file, .ca_file = entry.ca_file}.Load();
}

std::shared_ptr<halyk::Client> HalykClient(const config::Terminal& entry, const halyk::LoadedTLS& tls) {
  halyk::ClientOptions wire;
  wire.addr = entry.addr;
  wire.tls = tls.config;
  wire.terminal_id = entry.terminal_id;
  return halyk::Client::New(std::move(wire));
}

}  // namespace

// Makes just the client, from the same files and fields as BuildHalyk, without a terminal and
// without that method's log lines. An incomplete TLS setup is not reported here.
base::Result<std::shared_ptr<halyk::Client>> Process::BuildHalykClient(const config::Terminal& entry) {
  base::Result<halyk::LoadedTLS> tls = LoadHalykTLS(entry);
  if (!tls) return base::Fail(tls.error());
  return HalykClient(entry, *tls);
}

base::Result<std::shared_ptr<payment::Terminal>> Process::BuildHalyk(const config::Terminal& entry) {
  const std::string id = entry.ID();
  base::Result<halyk::LoadedTLS> tls = LoadHalykTLS(entry);
  if (!tls) return base::Fail(tls.error());
  if (!tls->incomplete.empty()) {
    log->Err("this Halyk terminal's TLS settings are incomplete", {Attr("terminal", id), Attr("err", tls->incomplete)});
  }
  // The loaded config is optional, and its absence means plain HTTP. One entry can therefore log
  // both the incomplete settings and the warning below.
  const bool secure = tls->config.has_value();
  if (!secure) {
    log->Warn(
        "this Halyk terminal is reached over plain HTTP; install the client certificate and switch it to PSP HTTPs "
        "two-way",
        {Attr("terminal", id), Attr("addr", entry.addr)});
  }
  log->Info("payment terminal configured",
            {Attr("terminal", id), Attr("kind", "halyk"), Attr("addr", entry.addr), Attr("secure", secure)});
  halyk::TerminalOptions paying;
  paying.client = HalykClient(entry, *tls);
  paying.print_own_receipt = entry.prints_own_slip;
  paying.now = clock;
  // The callback shares ownership of the logger and does not capture Process, so it stays valid
  // for as long as the terminal keeps it.
  paying.log = [logger = log](std::string_view msg, const std::vector<base::Attr>& attrs) {
    logger->Log(base::Level::kInfo, msg, attrs);
  };
  return std::shared_ptr<payment::Terminal>(halyk::Terminal::New(std::move(paying)));
}

base::Status Process::StoreTerminalToken(const std::string& id, const kaspi::Credentials& credentials) {
  if (!admin_store) return base::Ok();
  const std::string expires = credentials.expires_at.FormatRFC3339();
  // The store is written before the settings in memory, and without term_mu. If the save fails,
  // the error goes back to the keeper and cfg keeps its previous tokens.
  base::Status saved = admin_store->SaveTerminalToken(id, credentials.access_token, credentials.refresh_token, expires,
                                                      credentials.fingerprint);
  if (!saved) return saved;
  std::unique_lock lock(term_mu);
  for (config::Terminal& entry : cfg.lane.terminals) {
    if (entry.ID() != id) continue;
    entry.token = config::Secret(credentials.access_token);
    entry.refresh_token = config::Secret(credentials.refresh_token);
    entry.token_expires = expires;
    // Credentials without a fingerprint leave the recorded one in place, so a token renewal cannot
    // erase it.
    if (!credentials.fingerprint.empty()) entry.cert_fingerprint = credentials.fingerprint;
  }
  return base::Ok();
}

// --- Rewiring. ---

void Process::Rewire(const config::Config& next) {
  Relamp(next);
  // Runs before the terminals are compared, because the branch for unchanged terminals returns
  // early and would otherwise skip a change of the register.
  Refiscalize(next);
  bool same = false;
  {
    // A shared lock is enough to compare, and it ends before either branch takes term_mu
    // exclusively; holding both on one thread would deadlock.
    std::shared_lock read(term_mu);
    same = SameTerminals(cfg.lane.terminals, next.lane.terminals);
  }
  if (same) {
    // Nothing is rebuilt, but the entries are taken whole, so that what they hold besides the
    // terminal's identity (tokens, CA file, slip) reads as saved. The store hands the service
    // its new buttons itself; only a swap still waiting for the customer would otherwise bring
    // back the old ones.
    std::vector<lane::PayButton> buttons = PayButtons(next.lane);
    {
      std::unique_lock write(term_mu);
      cfg.lane.terminals = next.lane.terminals;
      cfg.lane.pay_buttons = next.lane.pay_buttons;
    }
    if (handover) handover->UpdateWaitingButtons(std::move(buttons));
    return;
  }
  // Built before the lock: a Halyk build reads its TLS files.
  BuiltTerminals built = BuildTerminals(next.lane.terminals);
  std::shared_ptr<payment::Terminal> chosen = DefaultTerminal(built.table, next.lane.terminals);
  // The table is copied, not moved, because built.table goes to the process below. Both copies
  // point to the same terminal objects.
  TerminalSwap swap{.table = built.table, .default_terminal = chosen, .buttons = {}, .real = built.configured};
  {
    std::unique_lock write(term_mu);
    cfg.lane.terminals = next.lane.terminals;
    cfg.lane.pay_buttons = next.lane.pay_buttons;
    // Keepers, table and default change under one exclusive lock, so a reader holding term_mu
    // never sees new terminals beside old keepers.
    terminal_tokens = std::move(built.keepers);
    terminals = std::move(built.table);
    terminal = std::move(chosen);
    swap.buttons = PayButtons(cfg.lane);
  }
  // Must follow the block above: it reads the new terminal_tokens, and it takes term_mu itself,
  // which this thread must have released by then.
  RestartRenewals();
  // Without a handover or a service nothing is offered, yet the process's own settings and
  // terminals have already changed.
  if (handover && svc) handover->OfferTerminals(*svc, std::move(swap));
}

void Process::Refiscalize(const config::Config& next) {
  {
    std::unique_lock write(term_mu);
    // Comparing and storing under one exclusive lock means that of two concurrent calls with the
    // same new register settings, only one goes on to build.
    if (cfg.lane.kkm == next.lane.kkm) return;
    cfg.lane.kkm = next.lane.kkm;
  }
  FiscalChoice built = BuildFiscal(next.lane.kkm, cfg.lane.id, opt.ofd_offline, clock, *log);
  if (handover && svc) handover->OfferFiscal(*svc, {.fiscal = std::move(built.fiscal), .real = built.real});
}

// --- The run's tasks. ---

void Process::UseRunTasks(Tasks* tasks) {
  {
    // The inner block releases run_mu_ before RestartRenewals locks it again. Passing null makes
    // that call cancel the renewals and start none.
    std::lock_guard lock(run_mu_);
    run_tasks_ = tasks;
  }
  RestartRenewals();
}

bool Process::GoOnRun(std::string name, std::function<void(const base::Context&)> body) {
  std::lock_guard lock(run_mu_);
  if (!run_tasks_) return false;
  // Go runs under run_mu_, so UseRunTasks(nullptr) cannot return while a start is in progress.
  // After it returns, this method no longer touches the old Tasks.
  run_tasks_->Go(std::move(name), std::move(body));
  return true;
}

void Process::RestartRenewals() {
  // run_mu_ is taken before term_mu here, so no code may call this, or lock run_mu_, while it
  // holds term_mu.
  std::lock_guard lock(run_mu_);
  // Cancelling only signals the old renewals and does not wait for them, so one may still be
  // winding down when its successor starts.
  for (const base::Context::CancelFunc& cancel : renewals_) cancel();
  renewals_.clear();
  if (!run_tasks_) return;
  std::vector<TerminalKeeper> keepers;
  {
    std::shared_lock read(term_mu);
    // Copying the list shares ownership of the keepers and lets term_mu go before any thread is
    // started.
    keepers = terminal_tokens;
  }
  std::shared_ptr<base::Logger> logger = log;
  for (TerminalKeeper& keeper : keepers) {
    // As a child of the run context, a renewal ends either when the run does or when the next
    // restart cancels it alone. That is why the task body ignores the context it is handed.
    auto [renewal, cancel] = base::Context::WithCancel(run_tasks_->Context());
    renewals_.push_back(cancel);
    run_tasks_->Go("token keeper", [keeper = std::move(keeper), renewal, logger](const base::Context&) {
      keeper.tokens->KeepFresh(renewal, [&](std::string_view msg, const std::vector<base::Attr>& attrs) {
        std::vector<base::Attr> line = attrs;
        // The id goes in front of the keeper's own attributes, so the lines of several terminals
        // can be told apart.
        line.insert(line.begin(), base::Attr("terminal", keeper.id));
        logger->Log(base::Level::kInfo, msg, line);
      });
    });
  }
}

}  // namespace cmd
