// The settings document, the settings edit and its save, and the push of the display and sale
// settings into the lane service.
#include "apps/lane/internal/admin/settings.h"

#include <mutex>
#include <utility>

#include "apps/lane/internal/admin/admin.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/config/staff.h"

namespace admin {

namespace {

// The key under which the logo is looked up among the photos.
constexpr std::string_view kLogo = "store-logo";
constexpr std::string_view kBagGroup = "Пакеты";
constexpr std::string_view kEllipsis = "…";

base::Error Unreadable(const base::Error& cause) {
  return base::Errorf("admin: could not read the settings: %w", cause);
}

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

// Copies field by field, so a field added to config::Terminal stays off the screens until it is
// listed here. The access and refresh tokens are left out on purpose of the view.
TerminalView ViewOf(const config::Terminal& t) {
  return TerminalView{.name = t.name,
                      .kind = t.kind,
                      .addr = t.addr,
                      .token_expires = t.token_expires,
                      .terminal_id = t.terminal_id,
                      .cert_file = t.cert_file,
                      .key_file = t.key_file,
                      .ca_file = t.ca_file,
                      .cert_fingerprint = t.cert_fingerprint,
                      .prints_own_slip = t.prints_own_slip};
}

// The login is shown in plain text; the password and API key have no place in the view, and a save
// therefore treats them as unchanged when they come back empty.
KKMView ViewOf(const config::KKM& k) {
  return KKMView{.kind = k.kind,
                 .addr = k.addr,
                 .login = k.login.Plain(),
                 .cashbox = k.cashbox,
                 .serial = k.serial,
                 .tax_type = k.tax_type,
                 .vat_percent = k.vat_percent};
}

// Gives an empty list when there is no catalogue.
std::vector<BagChoice> BagChoices(const products::Catalog* cat) {
  std::vector<BagChoice> out;
  if (!cat) return out;
  for (const products::Product& p : cat->All()) {
    // Either sign is enough: an article with the SKU "bag-1" is offered whatever its group. The
    // prefix is compared with letter case counting.
    if (p.disabled || (p.group != kBagGroup && !p.sku.starts_with("bag"))) continue;
    out.push_back(BagChoice{.sku = p.sku, .name = p.Name("ru"), .price = p.price});
  }
  return out;
}

}  // namespace

// --- The edit and its cleaning steps ---

base::Result<SettingsEdit> DecodeSettingsEdit(std::string_view body) {
  auto value = base::ParseJSON(body);
  if (!value) return base::Fail(Unreadable(value.error()));
  // Valid JSON that is not an object, such as null or a list, is refused here before the record
  // reader sees it.
  if (!value->is_object()) {
    return base::Fail(Unreadable(base::JSONTypeError(*value, {}, "admin.SettingsEdit")));
  }
  SettingsEdit edit;
  // Strict mode turns a misspelt key into an error; otherwise it would read as absent and could
  // store an empty value.
  if (base::Status read = kSettingsEditJSON.Read(*value, {}, base::DecodeMode::kStrict, edit); !read) {
    return base::Fail(Unreadable(read.error()));
  }
  return edit;
}

std::string MaskToken(std::string_view token) {
  if (token.empty()) return "";
  const size_t runes = base::RuneCount(token);
  // With four characters or fewer, the tail would be the whole token, so nothing of it is shown.
  if (runes <= 4) return std::string(kEllipsis);
  size_t pos = 0;
  // Steps over whole characters, not bytes, so the cut cannot split one. For "abcdefgh" there are
  // 8 characters, 4 are skipped and the result is "…efgh".
  for (size_t skip = runes - 4; skip > 0; --skip) pos += static_cast<size_t>(base::DecodeRune(token, pos).size);
  return std::string(kEllipsis) + std::string(token.substr(pos));
}

std::vector<config::PayButton> CleanButtons(std::vector<config::PayButton> buttons) {
  std::vector<config::PayButton> out;
  out.reserve(buttons.size());
  for (config::PayButton& b : buttons) {
    b.label = Trimmed(b.label);
    b.terminal = Trimmed(b.terminal);
    b.method = base::ToLower(base::TrimSpace(b.method));
    // A half-filled button stays in the list and goes on to the validation of the save, so it does
    // not vanish silently.
    if (b.label.empty() && b.terminal.empty() && b.method.empty()) continue;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<config::Terminal> CleanTerminals(std::vector<config::Terminal> edited,
                                             const std::vector<config::Terminal>& stored) {
  std::map<std::string, const config::Terminal*> by_key;
  // Holds pointers into the stored list, which must outlive this call. If two stored terminals
  // share a key, emplace keeps the first.
  for (const config::Terminal& t : stored) by_key.emplace(t.ID(), &t);
  std::vector<config::Terminal> out;
  out.reserve(edited.size());
  for (config::Terminal& t : edited) {
    t.name = Trimmed(t.name);
    t.kind = base::ToLower(base::TrimSpace(t.kind));
    t.addr = Trimmed(t.addr);
    // A kind alone does not keep a row: without name and address it counts as blank.
    if (t.name.empty() && t.addr.empty()) continue;
    t.cert_file = Trimmed(t.cert_file);
    t.key_file = Trimmed(t.key_file);
    t.ca_file = Trimmed(t.ca_file);
    // The key is asked for after name, kind and address are cleaned, so stray spaces or capitals
    // in the edit do not hide a match.
    if (auto found = by_key.find(t.ID()); found != by_key.end()) {
      // What pairing recorded stays with the terminal; the screens never hold it.
      const config::Terminal& was = *found->second;
      t.token = was.token;
      t.refresh_token = was.refresh_token;
      t.token_expires = was.token_expires;
      t.cert_fingerprint = was.cert_fingerprint;
      // Unlike the fields above, the terminal id may be typed on the screen, so the stored one
      // only fills a gap.
      if (t.terminal_id.empty()) t.terminal_id = was.terminal_id;
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::map<std::string, std::vector<std::string>> CleanCommands(
    const std::map<std::string, std::vector<std::string>>& commands) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [state, list] : commands) {
    std::vector<std::string> kept;
    for (const std::string& command : list) {
      // Trimming serves the test alone; the command is kept exactly as typed, outer spaces
      // included.
      if (!base::TrimSpace(command).empty()) kept.push_back(command);
    }
    if (!kept.empty()) out.emplace(state, std::move(kept));
  }
  return out;
}

std::string ServerURL(std::string_view url) {
  std::string out = Trimmed(url);
  // An empty address stays empty and does not turn into a bare scheme.
  if (!out.empty() && !out.starts_with("http://") && !out.starts_with("https://")) out = "http://" + out;
  return out;
}

base::json::value SettingsJSON(const Settings& settings) { return kSettingsJSON.Tree(settings); }

// --- The document ---

admin::Settings Store::Settings() const {
  // One shared lock covers the whole reading, so the document cannot mix values from before and
  // after a save.
  std::shared_lock lock(mu_);
  const config::Lane& section = cfg_.lane;
  // The qualifier is needed because inside this method the plain name Settings means the method
  // itself.
  admin::Settings s;
  s.store_name = cfg_.store.name;
  s.theme = cfg_.store.theme;
  s.theme_tokens = config::ThemeTokens();
  s.timezone = cfg_.store.timezone;
  s.languages = section.languages;
  s.opens_at = section.opens_at;
  s.closes_at = section.closes_at;
  s.max_basket_items = section.max_basket_items;
  s.manual_weight = section.manual_weight;
  s.picker_all = section.picker_all;
  s.bag_skus = section.bag_skus;
  s.scanner_bar = section.scanner_bar;
  s.lamp_port = section.lamp.port;
  s.lamp_commands = section.lamp.commands;
  s.pay_buttons = section.pay_buttons;
  for (const config::Terminal& t : section.terminals) s.terminals.push_back(ViewOf(t));
  s.kkm = ViewOf(section.kkm);
  s.terminals_central = terminals_central_;
  s.lamp_baud = section.lamp.LampBaud();
  s.kiosk = section.kiosk;
  s.lock_keys = section.lock_keys;
  s.open_browser = section.open_browser;
  s.addr = section.addr;
  s.lane_id = section.id;
  s.import_enabled = cfg_.integration.enabled;
  s.import_token = MaskToken(cfg_.integration.token.Plain());
  s.server_url = cfg_.server.url;
  s.logo = photos_ ? photos_->URL(kLogo) : "";
  s.bag_choices = BagChoices(cat_.get());
  s.all_languages = {"kk", "ru", "en"};
  s.config_file = config_path_;
  return s;
}

// --- Saving ---

SettingsSaved Store::SaveSettings(std::string_view body, const lane::Staff& staff) {
  // Decoding needs no store state and runs before the lock, so an unreadable body never holds up
  // other callers.
  auto edit = DecodeSettingsEdit(body);
  if (!edit) return {.import_token = "", .status = base::Fail(edit.error())};
  SettingsSaved saved;
  {
    // The block ends the lock before SetPrices, which takes its own; holding both would block this
    // thread on itself.
    std::unique_lock lock(mu_);
    auto token = SaveSettingsLocked(*edit, staff);
    if (!token) return {.import_token = "", .status = base::Fail(token.error())};
    saved.import_token = std::move(*token);
  }
  // The bag prices go through the price edit with its own lock, audit and refusals; the
  // settings stay saved when it refuses, and so does a new token, handed back all the same.
  if (edit->bag_prices && !edit->bag_prices->empty()) {
    std::map<std::string, std::string> prices;
    // Prices count only for bags the edit lists: with bag_skus {"a"} and prices for "a" and "b",
    // only the price of "a" is passed on.
    for (const std::string& sku : edit->bag_skus) {
      if (auto found = edit->bag_prices->find(sku); found != edit->bag_prices->end())
        prices.emplace(sku, found->second);
    }
    saved.status = SetPrices(prices, staff);
  }
  return saved;
}

// The caller holds mu_ exclusively. All changes go into a copy, which is validated, installed in
// the lane service, stored and only then adopted, so a refusal on the way leaves cfg_ untouched.
// Returns the new import token in plain text, or "" when none was asked for.
base::Result<std::string> Store::SaveSettingsLocked(const SettingsEdit& edit, const lane::Staff& staff) {
  config::Config next = cfg_;
  config::Lane& section = next.lane;
  std::string new_token;
  // With a shop server configured, these shop-wide fields of the edit are ignored. The test reads
  // cfg_ and not the copy, so the state before this edit decides, even when the edit itself sets
  // or clears the server address.
  if (!cfg_.server.Configured()) {
    if (!edit.store_name.empty()) next.store.name = edit.store_name;
    if (!edit.timezone.empty()) next.store.timezone = edit.timezone;
    if (!edit.languages.empty()) section.languages = edit.languages;
    section.opens_at = Trimmed(edit.opens_at);
    section.closes_at = Trimmed(edit.closes_at);
    section.max_basket_items = edit.max_basket_items;
    section.manual_weight = edit.manual_weight;
    section.picker_all = edit.picker_all;
    section.bag_skus = edit.bag_skus;
    section.pay_buttons = CleanButtons(edit.pay_buttons);
    next.integration.enabled = edit.import_enabled;
    if (edit.theme) next.store.theme = *edit.theme;
    if (edit.new_token) {
      auto made = config::NewToken();
      if (!made) return base::Fail(made.error());
      // The plain copy is taken before the move below; the settings document shows this token only
      // masked, so this is the way it reaches the caller.
      new_token = *made;
      next.integration.token = config::Secret(std::move(*made));
    }
  }

  if (!edit.lane_id.empty()) section.id = edit.lane_id;
  section.scanner_bar = edit.scanner_bar;
  // From here on the fields belong to this lane and are taken with or without a server. The merge
  // reads the old list from cfg_, so the pairing data survives the replacement.
  section.terminals = CleanTerminals(edit.terminals, cfg_.lane.terminals);
  if (edit.kkm && !cfg_.server.Configured() && !terminals_central_) {
    config::KKM kkm = *edit.kkm;
    // The screens are never sent these secrets, so an empty one means unchanged, not cleared.
    if (kkm.password.Empty()) kkm.password = cfg_.lane.kkm.password;
    if (kkm.api_key.Empty()) kkm.api_key = cfg_.lane.kkm.api_key;
    section.kkm = std::move(kkm);
  }
  section.lamp.port = Trimmed(edit.lamp_port);
  section.lamp.baud = edit.lamp_baud;
  if (edit.lamp_commands) section.lamp.commands = CleanCommands(*edit.lamp_commands);
  section.kiosk = edit.kiosk;
  section.lock_keys = edit.lock_keys;
  section.open_browser = edit.open_browser;
  if (!edit.addr.empty()) section.addr = edit.addr;
  next.server.url = ServerURL(edit.server_url);
  // A blank key keeps the stored one, while the next line drops the key once no server is
  // configured.
  if (std::string token = Trimmed(edit.server_token); !token.empty()) next.server.token = config::Secret(token);
  if (!next.server.Configured()) next.server.token = config::Secret();

  // A remote catalogue cannot be checked here. Otherwise each bag must be in the price list, and
  // having no catalogue refuses any bag at all.
  if (!remote_catalog_) {
    for (const std::string& sku : section.bag_skus) {
      if (!cat_ || !cat_->BySKU(sku)) {
        return base::Fail(base::Errorf("admin: пакет %q не найден в прайс-листе", sku));
      }
    }
  }
  if (base::Status valid = next.Validate(); !valid) return base::Fail(valid.error());
  auto rules = next.RuleSet();
  if (!rules) return base::Fail(rules.error());

  std::shared_ptr<lane::Service> svc = svc_.lock();
  std::optional<policy::RuleSet> previous;
  if (svc) {
    // Kept so that a failed store below can put the old rules back into the service.
    previous = svc->Rules();
    if (base::Status installed = svc->SetRules(std::move(*rules)); !installed) return base::Fail(installed.error());
  }
  // The service already runs on the new rules at this point, so a failed write has to undo them.
  // Without a service there is nothing to undo and the write error is simply passed on.
  if (base::Status stored = SaveConfigLocked(next); !stored) {
    return base::Fail(TakeBackLocked(
        [&]() -> base::Status { return previous ? svc->SetRules(std::move(*previous)) : base::Ok(); }, stored.error()));
  }
  // Must come before the push and the hardware callback, since both read the new values from cfg_.
  AdoptLocked(std::move(next));
  PushSettingsLocked();
  if (hardware_) hardware_(cfg_);
  RecordLocked(staff, "rules_changed", "настройки магазина изменены");
  return new_token;
}

// --- The push into the lane service ---

void Store::PushSettingsLocked() {
  std::shared_ptr<lane::Service> svc = svc_.lock();
  // With the service gone there is nobody to tell; the settings are already saved.
  if (!svc) return;
  const config::Lane& section = cfg_.lane;
  std::vector<lane::PayButton> buttons = buttons_ ? buttons_(section) : std::vector<lane::PayButton>{};
  std::map<std::string, std::string> theme = cfg_.store.theme.CSS();
  // The customer document offers whatever codes are set: the bar gets the catalogue's when it
  // comes on (a remote catalogue has none here) and none when it goes off.
  if (section.scanner_bar && !remote_catalog_ && cat_) svc->SetDemoCodes(DemoCodes(*cat_));
  // The callback moves the local theme and buttons out, so it is good for a single run.
  svc->UpdateSettings([&](lane::Settings& s) {
    s.store_name = cfg_.store.name;
    s.theme = std::move(theme);
    s.demo = section.scanner_bar;
    s.languages = section.languages;
    s.manual_weight = section.manual_weight;
    // Tax type 0 stands for a shop that charges no VAT.
    s.charges_vat = section.kkm.tax_type != 0;
    s.bag_skus = section.bag_skus;
    s.pay_buttons = std::move(buttons);
  });
  // Cleared only after the update has switched the bar off, so the bar is not left on without its
  // codes in between.
  if (!section.scanner_bar) svc->SetDemoCodes({});
  config::WorkingHours hours = cfg_.OpenMinutes();
  // Without set hours the service gets an explicit "off", which also clears hours pushed earlier.
  if (hours.set) {
    svc->SetHours(hours.opens, hours.closes, true);
  } else {
    svc->SetHours(0, 0, false);
  }
}

}  // namespace admin
