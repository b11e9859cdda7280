// The maintenance operations: versions and updates, terminal checks and registration, the lamp.
#include "apps/lane/cmd/maintenance.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/httpclient/httpclient.h"
#include "core/payment/halyk/halyk.h"
#include "core/release/release.h"
#include "core/update/update.h"

namespace cmd {

using base::Attr;

namespace {

constexpr char kNoLampPort[] = "порт лампы не указан — впишите его выше и сохраните";

// Whether err is a time-out: the first transport failure in its chain says so, or it is the
// expiry of a deadline.
bool TimedOut(const base::Error& err) {
  // A failure of another kind does not settle the answer yet: it falls through to the sentinels
  // below, so an expired deadline elsewhere in the chain still counts as a time-out.
  if (const httpclient::Failure* failure = base::As<httpclient::Failure>(err)) {
    if (failure->kind == httpclient::Kind::kTimedOut) return true;
  }
  return base::Is(err, base::ErrDeadlineExceeded()) || base::Is(err, httpclient::ErrTimedOut());
}

// False also when the chain holds no transport failure at all, since the lookup then gives null.
bool KindIs(const base::Error& err, httpclient::Kind kind) {
  const httpclient::Failure* failure = base::As<httpclient::Failure>(err);
  return failure != nullptr && failure->kind == kind;
}

}  // namespace

const std::vector<std::string>& LampCandidates() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The doubled backslash makes the last entries four characters of text, such as \x00, not
  // the byte itself.
  static const std::vector<std::string> candidates = {
      "G",   "Y",       "R",       "B",       "W",       "O",     "N",     "C",     "g",     "y",      "r",   "b",
      "w",   "o",       "0",       "1",       "2",       "3",     "4",     "5",     "GREEN", "YELLOW", "RED", "BLUE",
      "OFF", "#00FF00", "#FFAA00", "#FF0000", "#000000", "\\x00", "\\x01", "\\x02", "\\x03", "\\x04"};
  return candidates;
}

server::TerminalView SimulatorView() {
  // Nothing is asked of any device here: online is a constant, and the address and terminal id
  // keep their defaults.
  return {.name = "simulator",
          .kind = "simulator",
          .online = true,
          .detail = "терминал не настроен — платежи имитируются",
          .simulated = true,
          .acquirer = "demo",
          .methods = "картой, по QR"};
}

std::string Diagnose(const base::Error& err, std::string_view addr) {
  const std::string a(addr);
  // The order of the tests decides the advice, as the first match wins. Typed errors come before
  // the search in the message text, so a time-out whose text also mentions "HTTP 5" is still
  // explained as a time-out.
  if (base::Is(err, kaspi::ErrAccess())) {
    return a +
           " отвечает, но не разговаривает с этой кассой: на терминале включена «Защита интеграции». Нажмите "
           "«Получить доступ», а затем «Разрешить» на экране самого терминала.";
  }
  if (TimedOut(err)) {
    return a +
           " не ответил за отведённое время. Обычно это не тот адрес или терминал в другой подсети: проверьте IP на "
           "самом терминале и что касса и терминал в одной сети.";
  }
  if (KindIs(err, httpclient::Kind::kRefused)) {
    return a +
           " отказал в соединении: адрес живой, но порт закрыт. У Kaspi Smart POS это порт 8080 и режим интеграции "
           "должен быть включён в настройках терминала.";
  }
  if (KindIs(err, httpclient::Kind::kUnreachable)) {
    return "До " + a +
           " нет маршрута: касса и терминал в разных сетях. Проверьте кабель и адрес — они должны быть в одной "
           "подсети.";
  }
  // From here the wording of the message matters: "HTTP 503" matches the sign "HTTP 5". If the
  // client's messages are reworded, the signs must follow, or such errors drop to the last line,
  // which only quotes the text.
  const std::string text = err.Message();
  for (std::string_view sign : {"unreadable answer", "HTTP 4", "HTTP 5", "said nothing"}) {
    if (text.find(sign) != std::string::npos) {
      return "По адресу " + a +
             " что-то отвечает, но это не платёжный терминал. Проверьте, что адрес и порт принадлежат именно ему.";
    }
  }
  if (kaspi::IsCode(err, 106)) return a + ": на терминале выключен приём платежей. Включается на самом терминале.";
  if (kaspi::IsCode(err, 107)) {
    return a + " занят предыдущей операцией. Дождитесь, пока она закончится на экране терминала, и проверьте снова.";
  }
  return a + " не отвечает: " + text;
}

std::string ReadableBytes(std::string_view bytes) {
  // No bytes give an empty string, not a pair of empty quotes and brackets; SendToLamp relies on
  // this to tell silence from an answer.
  if (bytes.empty()) return "";
  std::string out = "\"";
  std::string hex;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : bytes) {
    // Where char is signed, the byte FF would be -1 and its shifted value would index before the
    // start of kHex; unsigned keeps both indexes within 0..15.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) {
      out += '.';
    } else {
      // The added backslash goes into the text part only. The hex part still shows just the real
      // byte, so a quote reads \" in the text and 22 in the brackets.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    if (!hex.empty()) hex += ' ';
    // High half first: 4F gives 4F >> 4 = 4 and 4F & 15 = 15, so "4F".
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return out + "\" [" + hex + "]";
}

std::string PortHint(const std::vector<server::LampPort>& ports) {
  // Both forms of the hint start with a full stop because LampFailure appends it straight after
  // the error's text.
  if (ports.empty())
    return ". Эта машина не видит ни одного последовательного порта — проверьте кабель и драйвер CH340";
  std::string hint = ". Эта машина видит: ";
  // Ports COM3 with the detail "USB" and COM4 without one read "COM3 (USB), COM4".
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) hint += ", ";
    hint += ports[i].name;
    if (!ports[i].detail.empty()) hint += " (" + ports[i].detail + ")";
  }
  return hint;
}

// --- Versions and updates. ---

base::json::value Maintenance::Status() {
  const release::Build& build = release::ThisBuild();
  base::json::object built;
  built["version"] = build.version;
  built["commit"] = build.commit;
  built["date"] = build.date;
  built["platform"] = build.os + "/" + build.arch;
  built["released"] = build.Released();
  base::json::object doc;
  doc["build"] = std::move(built);
  // Without an updater the key is still present, with null as its value, so a reader can tell "no
  // updates here" from a state.
  doc["update"] = p_.updates ? update::StateJSON(p_.updates->State()) : base::json::value(nullptr);
  doc["busy"] = p_.svc && p_.svc->Busy();
  return doc;
}

base::Status Maintenance::CheckForUpdate(const lane::Staff& staff) {
  p_.log->Info("a manager asked for an update check", {Attr("staff", staff.id)});
  if (!p_.updates) return base::Fail(base::Error::New("обновления не настроены"));
  // The context hangs off the background one, so the request that asked for the check does not end
  // it; the update_check limit does, 90 seconds by default.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), o_.update_check);
  base::Status checked = p_.updates->CheckAndDownload(ctx);
  cancel();
  return checked;
}

base::Status Maintenance::InstallUpdate(const lane::Staff& staff) {
  // This one copy is what gets logged, put on the audit trail and handed to Install, so all three
  // speak of the same version. No updater and nothing downloaded end in the same refusal.
  std::optional<update::Pending> ready = p_.updates ? p_.updates->Ready() : std::nullopt;
  if (!ready) return base::Fail(base::Error::New("новая версия ещё не скачана"));
  // A customer who started since the screen asked is not cut off, and nothing is recorded as
  // installed; the program's replacement asks once more (GuardedReplace).
  if (p_.svc && p_.svc->Busy()) return base::Fail(lane::ErrBusy());
  const std::string running = release::ThisBuild().version;
  p_.log->Warn("a manager is installing a new version",
               {Attr("staff", staff.id), Attr("name", staff.name), Attr("from", running), Attr("to", ready->version)});
  // The trail is optional, and the installation goes ahead without it. The entry names both
  // versions in its item, for example "обновление 1.4 → 1.5", and carries the release notes as the
  // reason.
  if (p_.trail) {
    audit::AuditEntry entry;
    entry.at = p_.clock();
    entry.lane_id = p_.svc ? p_.svc->LaneID() : p_.cfg.lane.id;
    entry.staff_id = staff.id;
    entry.staff_name = staff.name;
    entry.action = "rules_changed";
    entry.item = "обновление " + running + " → " + ready->version;
    entry.reason = ready->notes;
    p_.trail->Record(entry);
  }
  return p_.updates->Install(ready);
}

base::Status Maintenance::ForgetUpdate(const lane::Staff& staff) {
  p_.log->Info("a manager discarded a downloaded version", {Attr("staff", staff.id)});
  // Without an updater there is nothing to discard, so this succeeds, where checking and
  // installing refuse.
  if (!p_.updates) return base::Ok();
  return p_.updates->Forget();
}

ReplaceFunc GuardedReplace(std::weak_ptr<lane::Service> service, ReplaceFunc replace) {
  // The weak pointer keeps the closure from prolonging the service's life. Busy is asked when the
  // swap is about to happen, not when the guard is built; if the service is gone by then, nobody
  // can be at the lane and the swap goes ahead.
  return [service = std::move(service), replace = std::move(replace)](const std::string& file,
                                                                      const std::string& sha256) -> base::Status {
    if (std::shared_ptr<lane::Service> s = service.lock(); s && s->Busy()) return base::Fail(lane::ErrBusy());
    return replace(file, sha256);
  };
}

// --- Terminals. ---

std::string Maintenance::TimeOfDay() const {
  const base::Zone zone = p_.rules.location.value_or(base::Zone());
  const base::Civil c = zone.In(p_.clock()).ToCivil();
  return base::Sprintf("%02d:%02d:%02d", c.hour, c.minute, c.second);
}

std::shared_ptr<kaspi::Tokens> Maintenance::KeeperOf(const std::string& id) const {
  // Takes term_mu itself, so a caller must not already hold it: locking a shared_mutex twice on
  // one thread is undefined. FindTerminal calls this after its own lock has ended.
  std::shared_lock read(p_.term_mu);
  // Walked from the back, so that among keepers with the same id the one added last wins.
  for (auto k = p_.terminal_tokens.rbegin(); k != p_.terminal_tokens.rend(); ++k) {
    if (k->id == id) return k->tokens;
  }
  return nullptr;
}

base::Result<Maintenance::Found> Maintenance::FindTerminal(const std::string& name) const {
  // The entry is copied out under the lock and used after it, so a settings change during a slow
  // terminal call cannot alter it underneath the caller.
  std::optional<config::Terminal> entry;
  {
    std::shared_lock read(p_.term_mu);
    for (const config::Terminal& t : p_.cfg.lane.terminals) {
      if (t.ID() == name) {
        entry = t;
        break;
      }
    }
  }
  if (!entry) {
    return base::Fail(base::Errorf("на этой кассе нет терминала %q — впишите его выше и сохраните", name));
  }
  if (!entry->Configured()) return base::Fail(base::Errorf("у терминала %q не указан адрес", name));
  kaspi::ClientConfig wire;
  wire.addr = entry->addr;
  wire.terminal_id = entry->terminal_id;
  // A terminal reached over https answers only with its recorded certificate.
  wire.fingerprint = entry->cert_fingerprint;
  // A paired terminal answers only with its token: the one its keeper holds now.
  if (std::shared_ptr<kaspi::Tokens> keeper = KeeperOf(entry->ID())) {
    // The closure shares ownership of the keeper, which therefore lives as long as the client
    // does, even if the process drops it from its list meanwhile.
    wire.token = [keeper] { return keeper->Token(); };
  }
  // The Kaspi client is made whatever the entry's kind; CheckTerminal branches off for "halyk"
  // before it would use it.
  return Found{.entry = std::move(*entry), .kaspi = kaspi::Client::New(std::move(wire))};
}

server::TerminalView Maintenance::ViewOf(const config::Terminal& entry, const kaspi::DeviceInfo* device) const {
  server::TerminalView view{.name = entry.ID(),
                            .kind = entry.kind,
                            .addr = entry.addr,
                            .terminal_id = entry.terminal_id,
                            .is_protected = !entry.token.Plain().empty(),
                            .expires = entry.token_expires};
  // Held by a shared pointer so that the terminal can be questioned after the lock is released and
  // survives being replaced in the map. With no terminal under this id, the view keeps just its
  // configured values.
  std::shared_ptr<payment::Terminal> terminal;
  {
    std::shared_lock read(p_.term_mu);
    auto found = p_.terminals.find(view.name);
    if (found != p_.terminals.end()) terminal = found->second;
  }
  if (terminal) {
    const payment::Capabilities caps = terminal->Capabilities();
    view.acquirer = caps.acquirer;
    view.customer_picks = caps.customer_chooses_method;
    view.refunds = caps.supports_partial_refund || !caps.methods.empty();
    view.reversals = caps.supports_reverse;
    for (payment::Method m : caps.methods) {
      // Methods other than card and QR have no wording and are left out. Card followed by QR gives
      // "картой, по QR".
      std::string_view name = m == payment::Method::kCard ? "картой" : m == payment::Method::kQR ? "по QR" : "";
      if (name.empty()) continue;
      if (!view.methods.empty()) view.methods += ", ";
      view.methods += name;
    }
  }
  // Without a device the view stays offline and unchecked. With one, the id the terminal reports
  // replaces the configured id, unless it reports none.
  if (device) {
    view.online = true;
    view.serial = device->serial_num;
    if (!device->terminal_id.empty()) view.terminal_id = device->terminal_id;
    view.checked = TimeOfDay();
  }
  return view;
}

std::vector<server::TerminalView> Maintenance::Terminals() {
  // Copied first because ViewOf locks term_mu for itself; calling it inside this lock would take
  // the mutex twice.
  std::vector<config::Terminal> entries;
  {
    std::shared_lock read(p_.term_mu);
    entries = p_.cfg.lane.terminals;
  }
  if (entries.empty()) return {SimulatorView()};
  std::vector<server::TerminalView> views;
  views.reserve(entries.size());
  for (const config::Terminal& entry : entries) views.push_back(ViewOf(entry));
  return views;
}

server::TerminalOutcome Maintenance::CheckTerminal(const std::string& id, const lane::Staff& staff) {
  base::Result<Found> found = FindTerminal(id);
  // An unknown or unaddressed terminal is refused before anything is contacted, and the lane's
  // terminal health stays as it was.
  if (!found) return {.view = {}, .status = base::Fail(found.error())};
  const config::Terminal& entry = found->entry;
  p_.log->Info("a manager checked a payment terminal", {Attr("staff", staff.id), Attr("terminal", id)});
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), o_.check);
  // Releases the context on every way out of the function, of which there are several below.
  struct Cancel {
    base::Context::CancelFunc f;
    ~Cancel() { f(); }
  } ending{cancel};
  // Shared by both kinds of terminal. The person gets the advice, in the view and in the status
  // alike, while the lane service gets the raw error text as the reason for the bad health.
  auto failed = [&](server::TerminalView view, const base::Error& err) -> server::TerminalOutcome {
    const std::string advice = Diagnose(err, entry.addr);
    view.detail = advice;
    view.checked = TimeOfDay();
    if (p_.svc) p_.svc->SetTerminalHealth(false, "payment terminal unreachable: " + err.Message());
    return {.view = std::move(view), .status = base::Fail(base::Error::New(advice))};
  };

  if (base::ToLower(entry.kind) == "halyk") {
    server::TerminalView view = ViewOf(entry);
    // Set by hand, as ViewOf stamps the time only when it is given a Kaspi device.
    view.checked = TimeOfDay();
    base::Result<std::shared_ptr<halyk::Client>> client = p_.BuildHalykClient(entry);
    // A client that cannot be built is treated like an unanswered echo, so both reach the same
    // advice and health report.
    base::Status echoed = client ? (*client)->Echo(ctx) : base::Fail(client.error());
    if (!echoed) return failed(std::move(view), echoed.error());
    view.online = true;
    if (p_.svc) p_.svc->SetTerminalHealth(true, "");
    return {.view = std::move(view), .status = base::Ok()};
  }

  base::Result<kaspi::DeviceInfo> device = found->kaspi->Device(ctx);
  if (!device) {
    server::TerminalOutcome outcome = failed(ViewOf(entry), device.error());
    // Tells this one failure apart, since registering with the terminal is what cures it.
    outcome.view.needs_access = base::Is(device.error(), kaspi::ErrAccess());
    return outcome;
  }
  if (p_.svc) p_.svc->SetTerminalHealth(true, "");
  // Saved only when the terminal reports an id that differs from the entry's, so repeated checks
  // do not rewrite it. A failed save is just logged: the terminal did answer, and the check still
  // succeeds.
  if (!device->terminal_id.empty() && device->terminal_id != entry.terminal_id && p_.admin_store) {
    if (base::Status saved = p_.admin_store->SaveTerminalID(entry.ID(), device->terminal_id); !saved) {
      p_.log->Warn("could not remember the terminal's own id", {Attr("err", saved.error())});
    }
  }
  return {.view = ViewOf(entry, &*device), .status = base::Ok()};
}

server::TerminalOutcome Maintenance::RegisterTerminal(const std::string& id, const lane::Staff& staff) {
  base::Result<Found> found = FindTerminal(id);
  if (!found) return {.view = {}, .status = base::Fail(found.error())};
  const config::Terminal& entry = found->entry;
  // Having a keeper, not the entry's kind, decides whether registration is possible.
  std::shared_ptr<kaspi::Tokens> keeper = KeeperOf(entry.ID());
  if (!keeper) {
    return {.view = {},
            .status = base::Fail(base::Errorf("регистрация есть только у Kaspi; этот терминал — %s", entry.kind))};
  }
  p_.log->Info("a manager registered this lane with a payment terminal",
               {Attr("staff", staff.id), Attr("terminal", id)});
  // The limit is longer than for a check, 90 seconds against 20 by default, because someone has to
  // press the consent on the terminal's screen.
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), o_.registration);
  kaspi::CredentialsResult registered = keeper->Register(ctx);
  cancel();
  server::TerminalView view = ViewOf(entry);
  if (!registered.ok()) {
    return {.view = std::move(view),
            .status = base::Fail(base::Errorf("терминал не выдал доступ: %w — нажали ли «Разрешить» на его экране?",
                                              registered.status.error()))};
  }
  // The entry was copied before the registration, so ViewOf knows only the old token and expiry;
  // both fields are overwritten with the fresh result.
  view.is_protected = true;
  view.expires = registered.credentials.expires_at.FormatRFC3339();
  return {.view = std::move(view), .status = base::Ok()};
}

// --- The status lamp. ---

std::vector<server::LampPort> Maintenance::LampPorts() {
  // A port lister given in the options replaces the system's, which lets a caller run without real
  // ports. A failed listing is logged and reaches callers as an empty list.
  base::Result<std::vector<serial::Port>> listed = o_.ports ? o_.ports() : serial::List();
  if (!listed) {
    p_.log->Warn("could not list serial ports", {Attr("err", listed.error())});
    return {};
  }
  std::vector<server::LampPort> ports;
  ports.reserve(listed->size());
  for (const serial::Port& port : *listed) ports.push_back({.name = port.Name(), .detail = port.Detail()});
  return ports;
}

// The namespace must be spelled out: the bare name would find this method and call itself without
// end.
std::vector<std::string> Maintenance::LampCandidates() { return cmd::LampCandidates(); }

// The shared pointer keeps the lamp alive for the whole operation, even if the process switches to
// another lamp meanwhile.
base::Result<std::shared_ptr<lamp::Lamp>> Maintenance::ConfiguredLamp() const {
  std::shared_ptr<lamp::Lamp> current = p_.CurrentLamp();
  if (!current || !current->Configured()) return base::Fail(base::Error::New(kNoLampPort));
  return current;
}

base::Error Maintenance::LampFailure(const base::Error& err) {
  std::string port;
  {
    // Locked only to copy the port name; listing the machine's ports can take time and happens
    // after the lock is gone.
    std::shared_lock read(p_.lamp_mu);
    port = p_.cfg.lane.lamp.port;
  }
  return base::Errorf("%s: %w%s", port, err, PortHint(LampPorts()));
}

base::Status Maintenance::TestLamp(const std::string& state, const lane::Staff& staff) {
  base::Result<std::shared_ptr<lamp::Lamp>> current = ConfiguredLamp();
  if (!current) return base::Fail(current.error());
  p_.log->Info("a manager tested the status lamp", {Attr("staff", staff.id), Attr("state", state)});
  // The state name is passed on as given, and an error from the lamp comes back with the port and
  // the hint added.
  if (base::Status set = (*current)->Set(state); !set) return base::Fail(LampFailure(set.error()));
  return base::Ok();
}

base::Result<std::string> Maintenance::SendToLamp(const std::string& command, const lane::Staff& staff) {
  base::Result<std::shared_ptr<lamp::Lamp>> current = ConfiguredLamp();
  if (!current) return base::Fail(current.error());
  p_.log->Info("a manager sent a command to the status lamp", {Attr("staff", staff.id), Attr("command", command)});
  base::Result<std::string> answer = (*current)->Send(command);
  if (!answer) return base::Fail(LampFailure(answer.error()));
  const std::string readable = ReadableBytes(*answer);
  // A lamp that says nothing is no failure: the command succeeds, returns an empty string and
  // leaves no answer in the log.
  if (!readable.empty()) {
    p_.log->Info("the status lamp answered", {Attr("command", command), Attr("reply", readable)});
  }
  return readable;
}

base::Status Maintenance::ResetLamp(const lane::Staff& staff) {
  base::Result<std::shared_ptr<lamp::Lamp>> current = ConfiguredLamp();
  if (!current) return base::Fail(current.error());
  p_.log->Info("a manager reset the status lamp board", {Attr("staff", staff.id)});
  if (base::Status reset = (*current)->Reset(); !reset) return base::Fail(LampFailure(reset.error()));
  return base::Ok();
}

}  // namespace cmd
