// The JSON forms of the configuration document's records: each key, its member and its rule, in
// the documented order. Both forms of the document (WireJSON, PersistedJSON) and its reader come
// from these; the shop server's shared configuration (hub) carries the same records. Credentials
// are written in plain text here (config::ToJSON of a Secret); PersistedJSON seals them first.
// Constant values: safe from any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/base/json_form.h"
#include "core/config/config.h"
#include "core/config/theme.h"

namespace config {

// A lamp state with no commands is written as null, as the shop server and older documents do.
inline base::json::value LampCommandsJSON(const std::map<std::string, std::vector<std::string>>& commands) {
  // The map yields its states in sorted order, so the order in which commands were added never
  // shows in the output. With no states at all the result is an empty object, but kLampJSON then
  // leaves the whole key out.
  base::json::object out;
  for (const auto& [state, list] : commands) {
    // Both branches are built as json values because the two sides of the conditional need one
    // type. The state's key is kept even without commands: {"idle": {}} becomes "idle":null, and
    // reading it back gives idle with an empty list again.
    out[state] = list.empty() ? base::json::value(nullptr) : base::json::value(base::StringsJSON(list));
  }
  return out;
}

// The reader of a text credential outside a Secret (a staff member's plain PIN): a value that is
// not text is refused naming the field and its kind, never the value (json.cpp).
base::Status ReadCredentialText(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                                std::string& out);
// The form of such a field.
inline constexpr auto kCredentialTextJSON = base::JSONValue<std::string>(
    [](const std::string& text) -> const std::string& { return text; }, ReadCredentialText);

// Name and time zone are written even when empty; the other keys are left out then. That loses
// nothing, because a reader that finds no key leaves the member at its empty default.
inline constexpr auto kStoreJSON =
    base::JSONRecord<Store>(base::Field("name", &Store::name), base::Field("timezone", &Store::timezone),
                            base::OmitEmpty("deniesCategories", &Store::denies_categories),
                            base::OmitEmpty("theme", &Store::theme), base::OmitEmpty("setupAt", &Store::setup_at));

// Every key may be left out, so a lamp without settings is written as {}. A baud of 0 disappears
// as well and reads back as 0, which LampBaud() turns into 9600.
inline constexpr auto kLampJSON = base::JSONRecord<Lamp>(
    base::OmitEmpty("port", &Lamp::port), base::OmitEmpty("baud", &Lamp::baud),
    base::OmitEmpty("commands", &Lamp::commands,
                    base::JSONValue<std::map<std::string, std::vector<std::string>>>(LampCommandsJSON)));

// The two tokens are Secret members, and an empty one leaves no key at all. The key names here
// also appear in messages, as in lane.terminals[0].token, so renaming one changes both stored
// documents and error texts.
inline constexpr auto kTerminalJSON = base::JSONRecord<Terminal>(
    base::OmitEmpty("name", &Terminal::name), base::OmitEmpty("kind", &Terminal::kind),
    base::OmitEmpty("addr", &Terminal::addr), base::OmitEmpty("token", &Terminal::token),
    base::OmitEmpty("refreshToken", &Terminal::refresh_token),
    base::OmitEmpty("tokenExpires", &Terminal::token_expires), base::OmitEmpty("terminalId", &Terminal::terminal_id),
    base::OmitEmpty("certFile", &Terminal::cert_file), base::OmitEmpty("keyFile", &Terminal::key_file),
    base::OmitEmpty("caFile", &Terminal::ca_file), base::OmitEmpty("certFingerprint", &Terminal::cert_fingerprint),
    base::OmitEmpty("printsOwnSlip", &Terminal::prints_own_slip));

// The terminal value has to match what Terminal::ID() returns, not the raw name: a terminal named
// "  Касса 2 " is referred to as "Касса 2", and an unnamed one of kind kaspi as "kaspi".
inline constexpr auto kPayButtonJSON = base::JSONRecord<PayButton>(
    base::Field("label", &PayButton::label), base::OmitEmpty("terminal", &PayButton::terminal),
    base::OmitEmpty("method", &PayButton::method), base::OmitEmpty("color", &PayButton::color));

// A tax type or VAT percentage of 0 is written the same way as one that was not given, by leaving
// the key out; after reading, the two cannot be told apart.
inline constexpr auto kKKMJSON = base::JSONRecord<KKM>(
    base::OmitEmpty("kind", &KKM::kind), base::OmitEmpty("addr", &KKM::addr), base::OmitEmpty("login", &KKM::login),
    base::OmitEmpty("password", &KKM::password), base::OmitEmpty("apiKey", &KKM::api_key),
    base::OmitEmpty("cashbox", &KKM::cashbox), base::OmitEmpty("serial", &KKM::serial),
    base::OmitEmpty("taxType", &KKM::tax_type), base::OmitEmpty("vatPercent", &KKM::vat_percent));

// The order of these rows is the order in the document, and a new member of Lane needs a row here,
// or it is neither written nor read. Lamp and kkm are plain fields, so their keys stay even when
// the records inside come out as {}. An empty language list becomes null, while a basket limit of
// 0 is written as 0, meaning no limit.
inline constexpr auto kLaneJSON = base::JSONRecord<Lane>(
    base::Field("id", &Lane::id), base::Field("addr", &Lane::addr),
    base::Field("maxBasketItems", &Lane::max_basket_items), base::NullIfEmpty("languages", &Lane::languages),
    base::Field("catalogFile", &Lane::catalog_file), base::Field("dataDir", &Lane::data_dir),
    base::Field("openBrowser", &Lane::open_browser), base::Field("opensAt", &Lane::opens_at),
    base::Field("closesAt", &Lane::closes_at), base::Field("kiosk", &Lane::kiosk),
    base::Field("lockKeys", &Lane::lock_keys), base::OmitEmpty("bagSkus", &Lane::bag_skus),
    base::OmitEmpty("pickerAll", &Lane::picker_all), base::OmitEmpty("scannerBar", &Lane::scanner_bar),
    base::Field("lamp", &Lane::lamp, kLampJSON), base::OmitEmpty("terminals", &Lane::terminals, kTerminalJSON),
    base::OmitEmpty("payButtons", &Lane::pay_buttons, kPayButtonJSON), base::OmitEmpty("updateUrl", &Lane::update_url),
    base::Field("kkm", &Lane::kkm, kKKMJSON), base::Field("manualWeight", &Lane::manual_weight));

// The bit is written even at 0, which asks AssignBits for one. It is an unsigned 32-bit number, so
// 4294967295 is accepted and -1 is refused on reading.
inline constexpr auto kCategoryJSON =
    base::JSONRecord<Category>(base::Field("id", &Category::id), base::Field("bit", &Category::bit),
                               base::NullIfEmpty("names", &Category::names), base::Field("minAge", &Category::min_age));

// An empty category list is written as null and reads back as an empty list. Missing days mean
// every day, and a missing note means that the citation is composed.
inline constexpr auto kWindowJSON = base::JSONRecord<Window>(
    base::NullIfEmpty("categories", &Window::categories), base::Field("from", &Window::from),
    base::Field("to", &Window::to), base::OmitEmpty("days", &Window::days), base::OmitEmpty("note", &Window::note));

// All three keys are written even when a date is empty.
inline constexpr auto kMarkingRuleJSON = base::JSONRecord<MarkingRule>(
    base::Field("type", &MarkingRule::type), base::Field("requestFrom", &MarkingRule::request_from),
    base::Field("enforceFrom", &MarkingRule::enforce_from));

// Empty lists are treated in two ways: categories and windows become null, whereas marking is left
// out. Rules with nothing set are therefore version "", defaultMinAge 0 and two nulls.
inline constexpr auto kRulesJSON = base::JSONRecord<Rules>(
    base::Field("version", &Rules::version), base::Field("defaultMinAge", &Rules::default_min_age),
    base::NullIfEmpty("categories", &Rules::categories, kCategoryJSON),
    base::NullIfEmpty("windows", &Rules::windows, kWindowJSON),
    base::OmitEmpty("marking", &Rules::marking, kMarkingRuleJSON));

// The PIN has a form of its own because the general text reader quotes a wrong value, as in
// "cannot unmarshal number 1", which would put a mistyped numeric PIN into the message. Once
// HashPlaintextPINs has emptied the PIN, its key is no longer written.
inline constexpr auto kStaffJSON = base::JSONRecord<Staff>(
    base::Field("id", &Staff::id), base::OmitEmpty("uid", &Staff::uid), base::Field("name", &Staff::name),
    base::OmitEmpty("barcode", &Staff::barcode), base::Field("role", &Staff::role),
    base::OmitEmpty("pin", &Staff::pin, kCredentialTextJSON), base::OmitEmpty("pinHash", &Staff::pin_hash),
    base::OmitEmpty("disabled", &Staff::disabled));

// An empty token is still written, as "", unlike the credentials of terminals and of the register.
inline constexpr auto kIntegrationJSON = base::JSONRecord<Integration>(base::Field("token", &Integration::token),
                                                                       base::Field("enabled", &Integration::enabled));

// Both keys are written even without a server, giving {"url":"","token":""}.
inline constexpr auto kShopServerJSON =
    base::JSONRecord<ShopServer>(base::Field("url", &ShopServer::url), base::Field("token", &ShopServer::token));

// The record of the whole document, built from the ones above, which therefore have to be defined
// first. Nesting also gives the reader its paths, such as lane.kkm.password. An empty staff list
// is written as null.
inline constexpr auto kConfigJSON = base::JSONRecord<Config>(
    base::Field("version", &Config::version), base::Field("store", &Config::store, kStoreJSON),
    base::Field("lane", &Config::lane, kLaneJSON), base::Field("rules", &Config::rules, kRulesJSON),
    base::NullIfEmpty("staff", &Config::staff, kStaffJSON),
    base::Field("integration", &Config::integration, kIntegrationJSON),
    base::Field("server", &Config::server, kShopServerJSON));

// A theme token as the manager screen reads it.
inline constexpr auto kTokenJSON = base::JSONRecord<Token>(
    base::Field("Key", &Token::key), base::Field("Var", &Token::var), base::Field("Label", &Token::label),
    base::Field("Hint", &Token::hint), base::Field("Group", &Token::group), base::Field("Against", &Token::against),
    base::Field("Base", &Token::base));

}  // namespace config
