// The settings screens' two documents: the settings document the store builds from its working
// configuration (no stored secret in it at any depth) and the settings edit the screens send
// back, with the edit's reader and the cleaning steps a save applies to pay buttons, terminals
// and lamp commands.
//
// Plain values and pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/config/config.h"
#include "core/config/config_json.h"
#include "core/config/theme.h"

namespace admin {

// A payment terminal as the settings document shows it: every stored field but the access and
// refresh tokens.
struct TerminalView {
  std::string name{};
  std::string kind{};
  std::string addr{};
  std::string token_expires{};
  std::string terminal_id{};
  std::string cert_file{};
  std::string key_file{};
  std::string ca_file{};
  std::string cert_fingerprint{};
  bool prints_own_slip = false;

  bool operator==(const TerminalView&) const = default;
};

// The fiscal operator settings as the settings document shows them: every stored field but the
// password and the API key.
struct KKMView {
  std::string kind{};
  std::string addr{};
  std::string login{};
  std::string cashbox{};
  std::string serial{};
  int tax_type = 0;
  int vat_percent = 0;

  bool operator==(const KKMView&) const = default;
};

// An article that can be offered as a bag.
struct BagChoice {
  std::string sku{};
  std::string name{};   // in Russian
  std::string price{};  // the price text

  bool operator==(const BagChoice&) const = default;
};

// The settings document. It holds no token, password, API key or shop server key; the import
// token only as a mask.
struct Settings {
  std::string store_name{};
  config::Theme theme{};  // null when empty
  std::vector<config::Token> theme_tokens{};
  std::string timezone{};
  std::vector<std::string> languages{};
  std::string opens_at{};
  std::string closes_at{};
  int64_t max_basket_items = 0;
  std::string manual_weight{};
  bool picker_all = false;
  std::vector<std::string> bag_skus{};
  bool scanner_bar = false;
  std::string lamp_port{};
  std::map<std::string, std::vector<std::string>> lamp_commands{};  // null when empty
  std::vector<config::PayButton> pay_buttons{};
  std::vector<TerminalView> terminals{};
  KKMView kkm{};
  bool terminals_central = false;
  int lamp_baud = 0;
  bool kiosk = false;
  bool lock_keys = false;
  bool open_browser = false;
  std::string addr{};
  std::string lane_id{};
  bool import_enabled = false;
  std::string import_token{};  // MaskToken of the stored token
  std::string server_url{};
  std::string logo{};
  std::vector<BagChoice> bag_choices{};
  std::vector<std::string> all_languages{};
  std::string config_file{};

  bool operator==(const Settings&) const = default;
};

inline constexpr auto kTerminalViewJSON = base::JSONRecord<TerminalView>(
    base::OmitEmpty("name", &TerminalView::name), base::OmitEmpty("kind", &TerminalView::kind),
    base::OmitEmpty("addr", &TerminalView::addr), base::OmitEmpty("tokenExpires", &TerminalView::token_expires),
    base::OmitEmpty("terminalId", &TerminalView::terminal_id), base::OmitEmpty("certFile", &TerminalView::cert_file),
    base::OmitEmpty("keyFile", &TerminalView::key_file), base::OmitEmpty("caFile", &TerminalView::ca_file),
    base::OmitEmpty("certFingerprint", &TerminalView::cert_fingerprint),
    base::OmitEmpty("printsOwnSlip", &TerminalView::prints_own_slip));

inline constexpr auto kKKMViewJSON = base::JSONRecord<KKMView>(
    base::OmitEmpty("kind", &KKMView::kind), base::OmitEmpty("addr", &KKMView::addr),
    base::OmitEmpty("login", &KKMView::login), base::OmitEmpty("cashbox", &KKMView::cashbox),
    base::OmitEmpty("serial", &KKMView::serial), base::OmitEmpty("taxType", &KKMView::tax_type),
    base::OmitEmpty("vatPercent", &KKMView::vat_percent));

inline constexpr auto kBagChoiceJSON =
    base::JSONRecord<BagChoice>(base::Field("sku", &BagChoice::sku), base::Field("name", &BagChoice::name),
                                base::Field("price", &BagChoice::price));

inline constexpr auto kSettingsJSON = base::JSONRecord<Settings>(
    base::Field("storeName", &Settings::store_name), base::NullIfEmpty("theme", &Settings::theme),
    base::Field("themeTokens", &Settings::theme_tokens, config::kTokenJSON),
    base::Field("timezone", &Settings::timezone), base::Field("languages", &Settings::languages),
    base::Field("opensAt", &Settings::opens_at), base::Field("closesAt", &Settings::closes_at),
    base::Field("maxBasketItems", &Settings::max_basket_items), base::Field("manualWeight", &Settings::manual_weight),
    base::Field("pickerAll", &Settings::picker_all), base::Field("bagSkus", &Settings::bag_skus),
    base::Field("scannerBar", &Settings::scanner_bar), base::Field("lampPort", &Settings::lamp_port),
    base::NullIfEmpty("lampCommands", &Settings::lamp_commands,
                      base::JSONValue<std::map<std::string, std::vector<std::string>>>(config::LampCommandsJSON)),
    base::Field("payButtons", &Settings::pay_buttons, config::kPayButtonJSON),
    base::Field("terminals", &Settings::terminals, kTerminalViewJSON), base::Field("kkm", &Settings::kkm, kKKMViewJSON),
    base::Field("terminalsCentral", &Settings::terminals_central), base::Field("lampBaud", &Settings::lamp_baud),
    base::Field("kiosk", &Settings::kiosk), base::Field("lockKeys", &Settings::lock_keys),
    base::Field("openBrowser", &Settings::open_browser), base::Field("addr", &Settings::addr),
    base::Field("laneId", &Settings::lane_id), base::Field("importEnabled", &Settings::import_enabled),
    base::Field("importToken", &Settings::import_token), base::Field("serverUrl", &Settings::server_url),
    base::Field("logo", &Settings::logo), base::Field("bagChoices", &Settings::bag_choices, kBagChoiceJSON),
    base::Field("allLanguages", &Settings::all_languages), base::Field("configFile", &Settings::config_file));

// The settings edit the screens send. Absent keys read as empty values, which most keys then
// store (the screens send every key); the optional ones change nothing when absent or null.
struct SettingsEdit {
  std::string store_name{};
  std::string timezone{};
  std::vector<std::string> languages{};
  std::string opens_at{};
  std::string closes_at{};
  int64_t max_basket_items = 0;
  std::string manual_weight{};
  bool picker_all = false;
  std::vector<std::string> bag_skus{};
  bool scanner_bar = false;
  std::string lamp_port{};
  int lamp_baud = 0;
  std::optional<std::map<std::string, std::string>> bag_prices{};  // SKU -> price text
  std::vector<config::PayButton> pay_buttons{};
  std::vector<config::Terminal> terminals{};
  std::optional<config::KKM> kkm{};
  std::optional<std::map<std::string, std::vector<std::string>>> lamp_commands{};
  bool kiosk = false;
  bool lock_keys = false;
  bool open_browser = false;
  std::string addr{};
  std::string lane_id{};
  bool import_enabled = false;
  std::string server_url{};
  std::string server_token{};
  std::optional<config::Theme> theme{};
  bool new_token = false;

  bool operator==(const SettingsEdit&) const = default;
};

inline constexpr auto kSettingsEditJSON = base::JSONRecord<SettingsEdit>(
    base::Field("storeName", &SettingsEdit::store_name), base::Field("timezone", &SettingsEdit::timezone),
    base::Field("languages", &SettingsEdit::languages), base::Field("opensAt", &SettingsEdit::opens_at),
    base::Field("closesAt", &SettingsEdit::closes_at), base::Field("maxBasketItems", &SettingsEdit::max_basket_items),
    base::Field("manualWeight", &SettingsEdit::manual_weight), base::Field("pickerAll", &SettingsEdit::picker_all),
    base::Field("bagSkus", &SettingsEdit::bag_skus), base::Field("scannerBar", &SettingsEdit::scanner_bar),
    base::Field("lampPort", &SettingsEdit::lamp_port), base::Field("lampBaud", &SettingsEdit::lamp_baud),
    base::Field("bagPrices", &SettingsEdit::bag_prices),
    base::Field("payButtons", &SettingsEdit::pay_buttons, config::kPayButtonJSON),
    base::Field("terminals", &SettingsEdit::terminals, config::kTerminalJSON),
    base::Field("kkm", &SettingsEdit::kkm, config::kKKMJSON), base::Field("lampCommands", &SettingsEdit::lamp_commands),
    base::Field("kiosk", &SettingsEdit::kiosk), base::Field("lockKeys", &SettingsEdit::lock_keys),
    base::Field("openBrowser", &SettingsEdit::open_browser), base::Field("addr", &SettingsEdit::addr),
    base::Field("laneId", &SettingsEdit::lane_id), base::Field("importEnabled", &SettingsEdit::import_enabled),
    base::Field("serverUrl", &SettingsEdit::server_url),
    base::Field("serverToken", &SettingsEdit::server_token, config::kCredentialTextJSON),
    base::Field("theme", &SettingsEdit::theme), base::Field("newToken", &SettingsEdit::new_token));

// Reads a settings edit: one JSON object, strictly (a key the edit does not define is refused,
// also inside its records). Credentials are taken as the plain text typed, even one that looks
// sealed. Refuses "admin: could not read the settings: %w" with the reader's error, never
// quoting a credential.
base::Result<SettingsEdit> DecodeSettingsEdit(std::string_view body);

// The import token as the settings document shows it: "" for none, else "…" and its last four
// characters, "…" alone for four characters or fewer.
std::string MaskToken(std::string_view token);

// Pay buttons with label and terminal trimmed and method trimmed and lower-cased; a button left
// with all three empty is dropped. Colours and order stay.
std::vector<config::PayButton> CleanButtons(std::vector<config::PayButton> buttons);

// The edited terminals cleaned (name, address and file paths trimmed, kind trimmed and
// lower-cased; one with neither name nor address dropped) and merged with the stored ones: an
// edited terminal whose key (Terminal::ID) a stored one has keeps the stored tokens, expiry and
// certificate fingerprint whatever the edit holds, and the stored terminal id when the edit's is
// empty; a terminal with a new key keeps what the edit gives. Every other field is the edit's.
std::vector<config::Terminal> CleanTerminals(std::vector<config::Terminal> edited,
                                             const std::vector<config::Terminal>& stored);

// Lamp commands without blank commands (the others unchanged, in order) and without states left
// with none; empty when no state is left (the lamp then uses its default profile).
std::map<std::string, std::vector<std::string>> CleanCommands(
    const std::map<std::string, std::vector<std::string>>& commands);

// A shop server address as stored: trimmed, and "http://" put in front of one that is not empty
// and begins with neither "http://" nor "https://" (compared as written, letter case counting).
std::string ServerURL(std::string_view url);

// {"storeName", ..., "configFile"}.
base::json::value SettingsJSON(const Settings& settings);

}  // namespace admin
