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

void Put(json::object& o, std::string_view key, json::value v) {
  o[json::string_view(key.data(), key.size())] = std::move(v);
}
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
  if (!secret.sealed_.empty() || secret.Sealed())
    return json::value(secret.sealed_.empty() ? secret.plain_ : secret.sealed_);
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

// Readers.
namespace config {

using base::DecodeMode;
using base::JSONPath;
using base::ObjectReader;
using base::Status;

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Secret& out) {
  std::string text;
  if (Status s = base::ReadJSON(value, path, mode, text); !s) return s;
  out = Secret(std::move(text));
  return base::Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Theme& out) {
  std::map<std::string, std::string> map;
  if (Status s = base::ReadJSON(value, path, mode, map); !s) return s;
  out = Theme(map.begin(), map.end());
  return base::Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Store& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Store& s) {
    r.Read("name", s.name)
        .Read("timezone", s.timezone)
        .Read("deniesCategories", s.denies_categories)
        .Read("theme", s.theme)
        .Read("setupAt", s.setup_at);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Lamp& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Lamp& l) {
    r.Read("port", l.port).Read("baud", l.baud).Read("commands", l.commands);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Terminal& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Terminal& t) {
    r.Read("name", t.name)
        .Read("kind", t.kind)
        .Read("addr", t.addr)
        .Read("token", t.token)
        .Read("refreshToken", t.refresh_token)
        .Read("tokenExpires", t.token_expires)
        .Read("terminalId", t.terminal_id)
        .Read("certFile", t.cert_file)
        .Read("keyFile", t.key_file)
        .Read("caFile", t.ca_file)
        .Read("printsOwnSlip", t.prints_own_slip);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, PayButton& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, PayButton& b) {
    r.Read("label", b.label).Read("terminal", b.terminal).Read("method", b.method).Read("color", b.color);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, KKM& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, KKM& k) {
    r.Read("kind", k.kind)
        .Read("addr", k.addr)
        .Read("login", k.login)
        .Read("password", k.password)
        .Read("apiKey", k.api_key)
        .Read("cashbox", k.cashbox)
        .Read("serial", k.serial)
        .Read("taxType", k.tax_type)
        .Read("vatPercent", k.vat_percent);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Lane& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Lane& l) {
    r.Read("id", l.id)
        .Read("addr", l.addr)
        .Read("maxBasketItems", l.max_basket_items)
        .Read("languages", l.languages)
        .Read("catalogFile", l.catalog_file)
        .Read("dataDir", l.data_dir)
        .Read("openBrowser", l.open_browser)
        .Read("opensAt", l.opens_at)
        .Read("closesAt", l.closes_at)
        .Read("kiosk", l.kiosk)
        .Read("lockKeys", l.lock_keys)
        .Read("bagSkus", l.bag_skus)
        .Read("pickerAll", l.picker_all)
        .Read("scannerBar", l.scanner_bar)
        .Read("lamp", l.lamp)
        .Read("terminals", l.terminals)
        .Read("payButtons", l.pay_buttons)
        .Read("updateUrl", l.update_url)
        .Read("kkm", l.kkm)
        .Read("manualWeight", l.manual_weight);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Category& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Category& c) {
    r.Read("id", c.id).Read("bit", c.bit).Read("names", c.names).Read("minAge", c.min_age);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Window& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Window& w) {
    r.Read("categories", w.categories).Read("from", w.from).Read("to", w.to).Read("days", w.days).Read("note", w.note);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, MarkingRule& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, MarkingRule& m) {
    r.Read("type", m.type).Read("requestFrom", m.request_from).Read("enforceFrom", m.enforce_from);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Rules& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Rules& x) {
    r.Read("version", x.version)
        .Read("defaultMinAge", x.default_min_age)
        .Read("categories", x.categories)
        .Read("windows", x.windows)
        .Read("marking", x.marking);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Staff& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Staff& s) {
    r.Read("id", s.id)
        .Read("uid", s.uid)
        .Read("name", s.name)
        .Read("barcode", s.barcode)
        .Read("role", s.role)
        .Read("pin", s.pin)
        .Read("pinHash", s.pin_hash)
        .Read("disabled", s.disabled);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Integration& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Integration& i) {
    r.Read("token", i.token).Read("enabled", i.enabled);
  });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, ShopServer& out) {
  return base::ReadJSONObject(value, path, mode, out,
                              [](ObjectReader& r, ShopServer& s) { r.Read("url", s.url).Read("token", s.token); });
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Config& out) {
  return base::ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Config& c) {
    r.Read("version", c.version)
        .Read("store", c.store)
        .Read("lane", c.lane)
        .Read("rules", c.rules)
        .Read("staff", c.staff)
        .Read("integration", c.integration)
        .Read("server", c.server);
  });
}

std::vector<Secret*> Secrets(Config& c) {
  std::vector<Secret*> out;
  for (Terminal& t : c.lane.terminals) {
    out.push_back(&t.token);
    out.push_back(&t.refresh_token);
  }
  for (Secret* s :
       {&c.lane.kkm.login, &c.lane.kkm.password, &c.lane.kkm.api_key, &c.integration.token, &c.server.token}) {
    out.push_back(s);
  }
  return out;
}

Status OpenSecrets(Config& config, Protector* protector) {
  for (Secret* secret : Secrets(config)) {
    if (!secret->Sealed()) continue;
    if (!protector) return base::Fail(base::Error::New("config: a sealed credential needs the secret key"));
    if (Status s = secret->Open(*protector); !s) return s;
  }
  return base::Ok();
}

base::Result<Config> DecodeConfig(const json::value& value, DecodeMode mode, Protector* protector) {
  if (value.is_null()) return base::Fail(base::JSONTypeError(value, JSONPath(), "object"));
  Config c;
  if (Status s = ReadJSON(value, JSONPath(), mode, c); !s) return base::Fail(s.error());
  if (Status s = OpenSecrets(c, protector); !s) return base::Fail(s.error());
  return c;
}

base::Result<Config> ParseConfig(std::string_view text, DecodeMode mode, Protector* protector) {
  return base::DecodeJSONWith(text, [&](const json::value& value) { return DecodeConfig(value, mode, protector); });
}

}  // namespace config
