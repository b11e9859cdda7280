// The document's JSON form, from the records' forms (config_json.h): keys in the documented
// order, maps in sorted key order, keys marked omit-when-empty left out when empty, and a list
// that is empty and not left out written as null.
#include "core/base/format.h"
#include "core/config/config.h"
#include "core/config/config_json.h"
#include "core/config/internal.h"
#include "core/config/protect.h"

namespace config {

namespace json = base::json;

using base::DecodeMode;
using base::JSONPath;
using base::Status;

// Writes the value as it stands. PersistedJSON relies on this: it puts the sealed text in the
// value's place before the tree is built.
json::value ToJSON(const Secret& secret) { return json::value(secret.Plain()); }

json::value ToJSON(const Theme& theme) {
  // An empty theme is written as null, not as an empty object.
  if (theme.empty()) return nullptr;
  json::object out;
  for (const auto& [k, v] : theme) out[k] = v;
  return out;
}

// Each record's table serves both directions, Tree here and Read in the matching ReadJSON below,
// so a change to a table changes what is written and what is accepted together.
json::value ToJSON(const Store& s) { return kStoreJSON.Tree(s); }
json::value ToJSON(const Lamp& l) { return kLampJSON.Tree(l); }
json::value ToJSON(const Terminal& t) { return kTerminalJSON.Tree(t); }
json::value ToJSON(const PayButton& b) { return kPayButtonJSON.Tree(b); }
json::value ToJSON(const KKM& k) { return kKKMJSON.Tree(k); }
json::value ToJSON(const Lane& l) { return kLaneJSON.Tree(l); }
json::value ToJSON(const Category& c) { return kCategoryJSON.Tree(c); }
json::value ToJSON(const Window& w) { return kWindowJSON.Tree(w); }
json::value ToJSON(const MarkingRule& m) { return kMarkingRuleJSON.Tree(m); }
json::value ToJSON(const Rules& r) { return kRulesJSON.Tree(r); }
json::value ToJSON(const Staff& s) { return kStaffJSON.Tree(s); }
json::value ToJSON(const Integration& i) { return kIntegrationJSON.Tree(i); }
json::value ToJSON(const ShopServer& s) { return kShopServerJSON.Tree(s); }

json::value WireJSON(const Config& c) { return kConfigJSON.Tree(c); }

// A credential's persisted text: empty stays empty, an opened value goes back as the text it was
// opened from while it is unchanged, a value still sealed as it is, any other value sealed anew.
base::Result<json::value> SealedJSON(const Secret& secret, Protector& protector) {
  if (secret.plain_.empty()) return json::value("");
  // Here plain_ still holds the sealed text. Sealing it again would wrap it twice, and one opening
  // would then no longer give the credential.
  if (secret.unopened_) return json::value(secret.plain_);
  // Reusing the old text keeps an unchanged credential's persisted form identical from save to
  // save. It depends on sealed_ being empty once the value has changed; otherwise the old
  // credential would be written back.
  if (!secret.sealed_.empty()) return json::value(secret.sealed_);
  auto sealed = protector.Seal(secret.plain_);
  if (!sealed) return base::Fail(sealed.error());
  return json::value(*sealed);
}

// The wire form of a copy whose credentials hold their persisted texts.
base::Result<json::value> PersistedJSON(const Config& c, Protector& protector) {
  // Works on a copy, so the caller's document keeps its opened values. Secrets also needs a
  // mutable document, as it hands out pointers into it.
  Config sealed = c;
  for (const NamedSecret& named : Secrets(sealed)) {
    auto text = SealedJSON(*named.secret, protector);
    // The first credential that cannot be sealed ends the whole call, so no document with some
    // credentials left plain is returned.
    if (!text) return base::Fail(text.error());
    *named.secret = Secret(std::string(text->as_string()));
  }
  return WireJSON(sealed);
}

// Reads a credential without ever quoting it: a PIN written as the number 1234 is refused with the
// word "number" and the field's place, not the digits. Both decode modes are equally strict here,
// null is refused like any other non-string, and out is untouched on refusal.
Status ReadCredentialText(const json::value& value, const JSONPath& path, DecodeMode, std::string& out) {
  if (!value.is_string()) {
    std::string where = path.String();
    std::string_view kind = base::JSONKind(value);
    if (where.empty()) return base::Fail(base::Errorf("json: cannot unmarshal %s into a value of type string", kind));
    return base::Fail(base::Errorf("json: cannot unmarshal %s into field %s of type string", kind, where));
  }
  out.assign(value.get_string().data(), value.get_string().size());
  return base::Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Secret& out) {
  std::string text;
  if (Status s = ReadCredentialText(value, path, mode, text); !s) return s;
  // The text is taken as a plain value even if it is a sealed one; TakeStored sorts that out once
  // the whole document is read.
  out = Secret(std::move(text));
  return base::Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Theme& out) {
  // Read into a separate map first, so a refused value leaves out as it was and an accepted one
  // replaces the old theme instead of merging with it.
  std::map<std::string, std::string> map;
  if (Status s = base::ReadJSON(value, path, mode, map); !s) return s;
  out = Theme(map.begin(), map.end());
  return base::Ok();
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Store& out) {
  return kStoreJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Lamp& out) {
  return kLampJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Terminal& out) {
  return kTerminalJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, PayButton& out) {
  return kPayButtonJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, KKM& out) {
  return kKKMJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Lane& out) {
  return kLaneJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Category& out) {
  return kCategoryJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Window& out) {
  return kWindowJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, MarkingRule& out) {
  return kMarkingRuleJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Rules& out) {
  return kRulesJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Staff& out) {
  return kStaffJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Integration& out) {
  return kIntegrationJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, ShopServer& out) {
  return kShopServerJSON.Read(value, path, mode, out);
}

Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Config& out) {
  return kConfigJSON.Read(value, path, mode, out);
}

// The one list that sealing, opening and TakeStored all go through. A new credential field must be
// added here, or PersistedJSON writes it in plain form and OpenSecrets passes it by. The pointers
// lead into c, so they are good only while c lives and its terminals are not added to or removed.
// Staff PINs are not listed; Normalize hashes those.
std::vector<NamedSecret> Secrets(Config& c) {
  std::vector<NamedSecret> out;
  for (size_t i = 0; i < c.lane.terminals.size(); ++i) {
    Terminal& t = c.lane.terminals[i];
    // Positions count from zero: the second terminal's token is named "lane.terminals[1].token".
    std::string at = "lane.terminals[" + std::to_string(i) + "].";
    out.push_back({at + "token", &t.token});
    out.push_back({at + "refreshToken", &t.refresh_token});
  }
  out.push_back({"lane.kkm.login", &c.lane.kkm.login});
  out.push_back({"lane.kkm.password", &c.lane.kkm.password});
  out.push_back({"lane.kkm.apiKey", &c.lane.kkm.api_key});
  out.push_back({"integration.token", &c.integration.token});
  out.push_back({"server.token", &c.server.token});
  return out;
}

namespace internal {

// Must run before OpenSecrets, which opens only what reports itself as sealed.
void TakeStored(Config& config) {
  for (const NamedSecret& named : Secrets(config)) *named.secret = Secret::Stored(named.secret->Plain());
}

}  // namespace internal

// Opens in place and stops at the first failure, leaving the earlier credentials opened, so a
// caller should drop the document on an error, as DecodeConfig does. A null protector is accepted
// as long as nothing is sealed. Messages carry the field's name, never its value.
Status OpenSecrets(Config& config, Protector* protector) {
  for (const NamedSecret& named : Secrets(config)) {
    if (!named.secret->Sealed()) continue;
    if (!protector) {
      return base::Fail(base::Errorf("config: %s: %w", named.field,
                                     base::Error::New("config: a sealed credential needs the secret key")));
    }
    if (Status s = named.secret->Open(*protector); !s) {
      return base::Fail(base::Errorf("config: %s: %w", named.field, s.error()));
    }
  }
  return base::Ok();
}

// The order is fixed: read the texts, mark which are sealed, then open those. A failure at any
// step gives an error and no document.
base::Result<Config> DecodeConfig(const json::value& value, DecodeMode mode, Protector* protector) {
  // A bare null is refused as a type error before the record reader sees it.
  if (value.is_null()) return base::Fail(base::JSONTypeError(value, JSONPath(), "object"));
  Config c;  // dropped when the read fails, so read in place
  if (Status s = ReadJSON(value, JSONPath().Discarded(), mode, c); !s) return base::Fail(s.error());
  internal::TakeStored(c);
  if (Status s = OpenSecrets(c, protector); !s) return base::Fail(s.error());
  return c;
}

// The credentials are already opened in the result, and a null protector will do for text that
// holds no sealed ones.
base::Result<Config> ParseConfig(std::string_view text, DecodeMode mode, Protector* protector) {
  return base::DecodeJSONWith(text, [&](const json::value& value) { return DecodeConfig(value, mode, protector); });
}

}  // namespace config
