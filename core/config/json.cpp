// The document's JSON form: keys in the documented order, maps in sorted key order, keys marked
// omit-when-empty left out when empty, and a list that is empty and not left out written as null.
#include "core/base/format.h"
#include "core/config/config.h"
#include "core/config/protect.h"

namespace config {
namespace {

namespace json = base::json;

json::value Strings(const std::vector<std::string>& list) {
  if (list.empty()) return nullptr;
  json::array out;
  for (const std::string& s : list) out.emplace_back(s);
  return out;
}

template <typename T>
json::value List(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  json::array out;
  for (const T& item : list) out.push_back(ToJSON(item));
  return out;
}

json::value StringMap(const std::map<std::string, std::string>& map) {
  if (map.empty()) return nullptr;
  json::object out;
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

void Put(json::object& o, std::string_view key, json::value v) { o[json::string_view(key.data(), key.size())] = std::move(v); }
void Put(json::object& o, std::string_view key, const std::string& text) { Put(o, key, json::value(text)); }

}  // namespace

json::value ToJSON(const Secret& secret) { return json::value(secret.Plain()); }

json::value ToJSON(const Theme& theme) { return StringMap(theme); }

json::value ToJSON(const Store& s) {
  json::object o;
  Put(o, "name", s.name);
  Put(o, "timezone", s.timezone);
  base::PutOmitEmpty(o, "deniesCategories", Strings(s.denies_categories));
  base::PutOmitEmpty(o, "theme", ToJSON(s.theme));
  base::PutOmitEmpty(o, "setupAt", json::value(s.setup_at));
  return o;
}

json::value ToJSON(const Lamp& l) {
  json::object o;
  base::PutOmitEmpty(o, "port", json::value(l.port));
  base::PutOmitEmpty(o, "baud", json::value(l.baud));
  json::object commands;
  for (const auto& [state, list] : l.commands) commands[state] = Strings(list);
  base::PutOmitEmpty(o, "commands", std::move(commands));
  return o;
}

json::value ToJSON(const Terminal& t) {
  json::object o;
  base::PutOmitEmpty(o, "name", json::value(t.name));
  base::PutOmitEmpty(o, "kind", json::value(t.kind));
  base::PutOmitEmpty(o, "addr", json::value(t.addr));
  base::PutOmitEmpty(o, "token", ToJSON(t.token));
  base::PutOmitEmpty(o, "refreshToken", ToJSON(t.refresh_token));
  base::PutOmitEmpty(o, "tokenExpires", json::value(t.token_expires));
  base::PutOmitEmpty(o, "terminalId", json::value(t.terminal_id));
  base::PutOmitEmpty(o, "certFile", json::value(t.cert_file));
  base::PutOmitEmpty(o, "keyFile", json::value(t.key_file));
  base::PutOmitEmpty(o, "caFile", json::value(t.ca_file));
  base::PutOmitEmpty(o, "printsOwnSlip", json::value(t.prints_own_slip));
  return o;
}

json::value ToJSON(const PayButton& b) {
  json::object o;
  Put(o, "label", b.label);
  base::PutOmitEmpty(o, "terminal", json::value(b.terminal));
  base::PutOmitEmpty(o, "method", json::value(b.method));
  base::PutOmitEmpty(o, "color", json::value(b.color));
  return o;
}

json::value ToJSON(const KKM& k) {
  json::object o;
  base::PutOmitEmpty(o, "kind", json::value(k.kind));
  base::PutOmitEmpty(o, "addr", json::value(k.addr));
  base::PutOmitEmpty(o, "login", ToJSON(k.login));
  base::PutOmitEmpty(o, "password", ToJSON(k.password));
  base::PutOmitEmpty(o, "apiKey", ToJSON(k.api_key));
  base::PutOmitEmpty(o, "cashbox", json::value(k.cashbox));
  base::PutOmitEmpty(o, "serial", json::value(k.serial));
  base::PutOmitEmpty(o, "taxType", json::value(k.tax_type));
  base::PutOmitEmpty(o, "vatPercent", json::value(k.vat_percent));
  return o;
}

json::value ToJSON(const Lane& l) {
  json::object o;
  Put(o, "id", l.id);
  Put(o, "addr", l.addr);
  Put(o, "maxBasketItems", l.max_basket_items);
  Put(o, "languages", Strings(l.languages));
  Put(o, "catalogFile", l.catalog_file);
  Put(o, "dataDir", l.data_dir);
  Put(o, "openBrowser", l.open_browser);
  Put(o, "opensAt", l.opens_at);
  Put(o, "closesAt", l.closes_at);
  Put(o, "kiosk", l.kiosk);
  Put(o, "lockKeys", l.lock_keys);
  base::PutOmitEmpty(o, "bagSkus", Strings(l.bag_skus));
  base::PutOmitEmpty(o, "pickerAll", json::value(l.picker_all));
  base::PutOmitEmpty(o, "scannerBar", json::value(l.scanner_bar));
  Put(o, "lamp", ToJSON(l.lamp));
  base::PutOmitEmpty(o, "terminals", List(l.terminals));
  base::PutOmitEmpty(o, "payButtons", List(l.pay_buttons));
  base::PutOmitEmpty(o, "updateUrl", json::value(l.update_url));
  Put(o, "kkm", ToJSON(l.kkm));
  Put(o, "manualWeight", l.manual_weight);
  return o;
}

json::value ToJSON(const Category& c) {
  json::object o;
  Put(o, "id", c.id);
  Put(o, "bit", c.bit);
  Put(o, "names", StringMap(c.names));
  Put(o, "minAge", c.min_age);
  return o;
}

json::value ToJSON(const Window& w) {
  json::object o;
  Put(o, "categories", Strings(w.categories));
  Put(o, "from", w.from);
  Put(o, "to", w.to);
  base::PutOmitEmpty(o, "days", Strings(w.days));
  base::PutOmitEmpty(o, "note", json::value(w.note));
  return o;
}

json::value ToJSON(const MarkingRule& m) {
  return json::object{{"type", m.type}, {"requestFrom", m.request_from}, {"enforceFrom", m.enforce_from}};
}

json::value ToJSON(const Rules& r) {
  json::object o;
  Put(o, "version", r.version);
  Put(o, "defaultMinAge", r.default_min_age);
  Put(o, "categories", List(r.categories));
  Put(o, "windows", List(r.windows));
  base::PutOmitEmpty(o, "marking", List(r.marking));
  return o;
}

json::value ToJSON(const Staff& s) {
  json::object o;
  Put(o, "id", s.id);
  base::PutOmitEmpty(o, "uid", json::value(s.uid));
  Put(o, "name", s.name);
  base::PutOmitEmpty(o, "barcode", json::value(s.barcode));
  Put(o, "role", s.role);
  base::PutOmitEmpty(o, "pin", json::value(s.pin));
  base::PutOmitEmpty(o, "pinHash", json::value(s.pin_hash));
  base::PutOmitEmpty(o, "disabled", json::value(s.disabled));
  return o;
}

json::value ToJSON(const Integration& i) { return json::object{{"token", ToJSON(i.token)}, {"enabled", i.enabled}}; }

json::value ToJSON(const ShopServer& s) { return json::object{{"url", s.url}, {"token", ToJSON(s.token)}}; }

json::value WireJSON(const Config& c) {
  json::object o;
  Put(o, "version", c.version);
  Put(o, "store", ToJSON(c.store));
  Put(o, "lane", ToJSON(c.lane));
  Put(o, "rules", ToJSON(c.rules));
  Put(o, "staff", List(c.staff));
  Put(o, "integration", ToJSON(c.integration));
  Put(o, "server", ToJSON(c.server));
  return o;
}

// A credential's persisted text: empty stays empty, an opened value goes back as the text it was
// opened from while it is unchanged, a value still sealed as it is, any other value sealed anew.
base::Result<json::value> SealedJSON(const Secret& secret, Protector& protector) {
  if (secret.plain_.empty()) return json::value("");
  if (!secret.sealed_.empty() || secret.Sealed()) return json::value(secret.sealed_.empty() ? secret.plain_ : secret.sealed_);
  auto sealed = protector.Seal(secret.plain_);
  if (!sealed) return base::Fail(sealed.error());
  return json::value(*sealed);
}

namespace {

// Replaces the value under key of object, when the key is there, by secret's persisted text.
base::Status SealAt(json::value& object, std::string_view key, const Secret& secret, Protector& protector) {
  json::object& o = object.as_object();
  auto it = o.find(json::string_view(key.data(), key.size()));
  if (it == o.end()) return base::Ok();
  auto sealed = SealedJSON(secret, protector);
  if (!sealed) return base::Fail(sealed.error());
  it->value() = std::move(*sealed);
  return base::Ok();
}

}  // namespace

base::Result<json::value> PersistedJSON(const Config& c, Protector& protector) {
  json::value doc = WireJSON(c);
  json::object& root = doc.as_object();
  json::value& lane = root["lane"];
  std::vector<std::tuple<json::value*, std::string_view, const Secret*>> fields;
  if (json::value* terminals = lane.as_object().if_contains("terminals"); terminals && terminals->is_array()) {
    json::array& list = terminals->as_array();
    for (size_t i = 0; i < list.size() && i < c.lane.terminals.size(); ++i) {
      fields.emplace_back(&list[i], "token", &c.lane.terminals[i].token);
      fields.emplace_back(&list[i], "refreshToken", &c.lane.terminals[i].refresh_token);
    }
  }
  json::value& kkm = lane.as_object()["kkm"];
  fields.emplace_back(&kkm, "login", &c.lane.kkm.login);
  fields.emplace_back(&kkm, "password", &c.lane.kkm.password);
  fields.emplace_back(&kkm, "apiKey", &c.lane.kkm.api_key);
  fields.emplace_back(&root["integration"], "token", &c.integration.token);
  fields.emplace_back(&root["server"], "token", &c.server.token);
  for (auto& [object, key, secret] : fields) {
    if (auto s = SealAt(*object, key, *secret, protector); !s) return base::Fail(s.error());
  }
  return doc;
}

}  // namespace config
