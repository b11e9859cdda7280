#include "core/basket/event.h"

#include <charconv>
#include <type_traits>
#include <utility>

#include "core/base/format.h"

namespace basket {

namespace json = base::json;

namespace {

// Integer forms of the unit types; the journal stores every one as a plain JSON integer.
int64_t Int(money::Amount a) { return a.Tiyn(); }
int64_t Int(money::Qty q) { return q.Milli(); }
int64_t Int(money::VATRate r) { return static_cast<int64_t>(r.Value()); }
int64_t Int(int64_t v) { return v; }
int64_t Int(policy::Restriction r) { return static_cast<int64_t>(r.Bits()); }
template <typename E>
requires std::is_enum_v<E>
auto Int(E e) {
  using U = std::underlying_type_t<E>;
  if constexpr (std::is_signed_v<U>) {
    return static_cast<int64_t>(e);
  } else {
    return static_cast<uint64_t>(e);
  }
}

// Whether a field is left out when empty ("", 0, false), as base::PutOmitEmpty does.
enum Omit : bool { kKeep = false, kOmitEmpty = true };

// The records below are laid out once, by the Fields functions, for two sinks: TreeSink builds
// the json::value (EventJSON, LogJSON); TextSink appends the compact text EncodeJSON gives for
// that value without building it (EncodeLog), which the journal writes on every change.
class TreeSink {
 public:
  explicit TreeSink(json::object& object) : object_(object) {}

  void Text(std::string_view key, std::string_view v, Omit omit = kKeep) {
    if (!(omit && v.empty())) Put(key, json::value(json::string_view(v.data(), v.size())));
  }
  template <typename T>
  void Int(std::string_view key, T v, Omit omit = kKeep) {
    if (!(omit && v == 0)) Put(key, json::value(v));
  }
  void Flag(std::string_view key, bool v, Omit omit = kKeep) {
    if (!(omit && !v)) Put(key, json::value(v));
  }
  void Time(std::string_view key, const base::Time& t) { Put(key, base::TimeJSON(t)); }
  template <typename F>
  void Object(std::string_view key, F&& fields) {
    json::object inner;
    TreeSink sink(inner);
    fields(sink);
    Put(key, std::move(inner));
  }

 private:
  void Put(std::string_view key, json::value v) { object_[json::string_view(key.data(), key.size())] = std::move(v); }

  json::object& object_;
};

class TextSink {
 public:
  // Writes one object's members into out; the caller writes its braces.
  explicit TextSink(std::string& out) : out_(out) {}

  void Text(std::string_view key, std::string_view v, Omit omit = kKeep) {
    if (omit && v.empty()) return;
    Key(key);
    base::AppendJSONString(out_, v);
  }
  template <typename T>
  void Int(std::string_view key, T v, Omit omit = kKeep) {
    if (omit && v == 0) return;
    Key(key);
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void Flag(std::string_view key, bool v, Omit omit = kKeep) {
    if (omit && !v) return;
    Key(key);
    out_.append(v ? "true" : "false");
  }
  void Time(std::string_view key, const base::Time& t) { Text(key, t.FormatRFC3339Nano()); }
  template <typename F>
  void Object(std::string_view key, F&& fields) {
    Key(key);
    out_.push_back('{');
    TextSink sink(out_);
    fields(sink);
    out_.push_back('}');
  }

 private:
  // The keys are this file's own constants, letters and underscores that need no escape.
  void Key(std::string_view key) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
  }

  std::string& out_;
  bool first_ = true;
};

template <typename S>
void Fields(S& s, const StartedPayload& p) {
  s.Text("transaction_id", p.transaction_id);
  s.Text("lane_id", p.lane_id);
  s.Text("rule_set_version", p.rule_set_version);
}

template <typename S>
void Fields(S& s, const LanguagePayload& p) {
  s.Text("language", p.language);
}

template <typename S>
void Fields(S& s, const ItemPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Text("sku", p.sku);
  s.Text("ntin", p.ntin);
  s.Text("gtin", p.gtin.String(), kOmitEmpty);
  s.Text("name", p.name);
  s.Text("unit", p.unit);
  s.Int("qty", Int(p.qty));
  s.Int("unit_price", Int(p.unit_price));
  s.Int("list_price", Int(p.list_price), kOmitEmpty);
  s.Int("discount", Int(p.discount), kOmitEmpty);
  s.Int("vat_rate", Int(p.vat_rate));
  s.Int("restrictions", Int(p.restrictions), kOmitEmpty);
  s.Int("marking", Int(p.marking), kOmitEmpty);
  s.Int("max_qty", Int(p.max_qty), kOmitEmpty);
  s.Flag("weighed", p.weighed, kOmitEmpty);
  s.Flag("packaging", p.packaging, kOmitEmpty);
  s.Text("embedded_template", p.embedded_template, kOmitEmpty);
  s.Text("weight_source", p.weight_source, kOmitEmpty);
  s.Text("scanned_code", p.scanned_code, kOmitEmpty);
}

template <typename S>
void Fields(S& s, const LineRefPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Text("reason", p.reason, kOmitEmpty);
  s.Text("by", p.by, kOmitEmpty);
}

template <typename S>
void Fields(S& s, const QtyPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Int("qty", Int(p.qty));
  s.Text("source", p.source, kOmitEmpty);
  s.Text("by", p.by, kOmitEmpty);
  s.Flag("from_scale", p.from_scale, kOmitEmpty);
}

template <typename S>
void Fields(S& s, const MarkingPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Text("raw", p.raw);
  s.Text("gtin", p.gtin.String());
  s.Text("serial", p.serial);
  s.Text("key", p.key);
  s.Int("mrp", Int(p.mrp), kOmitEmpty);
  s.Flag("has_mrp", p.has_mrp, kOmitEmpty);
}

template <typename S>
void Fields(S& s, const StaffPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Text("staff_id", p.staff_id);
  s.Text("reason", p.reason, kOmitEmpty);
}

template <typename S>
void Fields(S& s, const IntentPayload& p) {
  s.Text("idempotency_key", p.idempotency_key);
  s.Int("amount", Int(p.amount));
  s.Int("method", Int(p.method));
}

template <typename S>
void Fields(S& s, const AuthPayload& p) {
  s.Text("idempotency_key", p.idempotency_key);
  s.Int("outcome", Int(p.outcome));
  s.Text("process_id", p.process_id, kOmitEmpty);
  s.Int("amount", Int(p.amount));
  s.Int("method", Int(p.method));
  s.Text("rrn", p.rrn, kOmitEmpty);
  s.Text("auth_code", p.auth_code, kOmitEmpty);
  s.Text("card_mask", p.card_mask, kOmitEmpty);
  s.Text("decline_code", p.decline_code, kOmitEmpty);
  s.Text("decline_reason", p.decline_reason, kOmitEmpty);
  s.Text("order_number", p.order_number, kOmitEmpty);
}

template <typename S>
void Fields(S& s, const FiscalPayload& p) {
  s.Text("fiscal_id", p.fiscal_id);
  s.Int("shift_doc_number", Int(p.shift_doc_number));
  s.Text("ofd_marker", p.ofd_marker, kOmitEmpty);
  s.Text("verify_url", p.verify_url, kOmitEmpty);
  s.Flag("offline", p.offline, kOmitEmpty);
  s.Text("error", p.error, kOmitEmpty);
  s.Text("printUrl", p.print_url, kOmitEmpty);
  s.Int("shiftNumber", Int(p.shift_number), kOmitEmpty);
  s.Text("registrationNumber", p.registration_number, kOmitEmpty);
  s.Text("cashboxNumber", p.cashbox_number, kOmitEmpty);
  s.Text("taxpayerName", p.taxpayer_name, kOmitEmpty);
  s.Text("taxpayerIn", p.taxpayer_in, kOmitEmpty);
}

template <typename S>
void Fields(S& s, const NotePayload& p) {
  s.Text("reason", p.reason, kOmitEmpty);
  s.Text("by", p.by, kOmitEmpty);
}

template <typename S, typename P>
void Payload(S& s, std::string_view key, const std::optional<P>& payload) {
  if (payload) s.Object(key, [&](S& inner) { Fields(inner, *payload); });
}

// An event: seq, type, at, then each present payload under its key.
template <typename S>
void Fields(S& s, const Event& e) {
  s.Int("seq", Int(e.seq));
  s.Text("type", e.type);
  s.Time("at", e.at);
  Payload(s, "started", e.started);
  Payload(s, "language", e.language);
  Payload(s, "item", e.item);
  Payload(s, "line_ref", e.line_ref);
  Payload(s, "qty", e.qty);
  Payload(s, "marking", e.marking);
  Payload(s, "staff", e.staff);
  Payload(s, "intent", e.intent);
  Payload(s, "auth", e.auth);
  Payload(s, "fiscal", e.fiscal);
  Payload(s, "note", e.note);
}

}  // namespace

base::Status Event::Validate() const {
  if (seq < 1) return base::Fail(base::Errorf("basket: event has no sequence number"));
  if (at.IsZero()) return base::Fail(base::Errorf("basket: event %d (%s) has no timestamp", seq, type));
  auto missing = [this](std::string_view word) {
    return base::Fail(base::Errorf("basket: event %d (%s) is missing %s", seq, type, word));
  };
  if (type == kTransactionStarted) {
    if (!started) return missing("started payload");
    if (started->transaction_id.empty() || started->lane_id.empty()) return missing("transaction or lane id");
  } else if (type == kLanguageSelected) {
    if (!language || language->language.empty()) return missing("language");
  } else if (type == kItemAdded) {
    if (!item) return missing("item payload");
  } else if (type == kItemRemoved) {
    if (!line_ref) return missing("line reference");
  } else if (type == kQtyChanged) {
    if (!qty) return missing("quantity payload");
  } else if (type == kMarkingCodeScanned) {
    if (!marking || marking->raw.empty()) return missing("marking payload");
  } else if (type == kAgeApproved || type == kPackageUnmarked) {
    if (!staff || staff->staff_id.empty()) return missing("staff id");
  } else if (type == kPaymentIntentCreated) {
    if (!intent || intent->idempotency_key.empty()) return missing("payment intent");
  } else if (type == kPaymentResolved || type == kPaymentReversed) {
    if (!auth) return missing("auth payload");
  } else if (type == kFiscalReceiptIssued) {
    if (!fiscal || fiscal->fiscal_id.empty()) return missing("fiscal receipt");
  } else if (type == kFiscalFailed) {
    if (!fiscal) return missing("fiscal payload");
  } else if (type == kTransactionVoided || type == kTransactionSuspended) {
    if (!note) return missing("reason");
  } else if (type == kReceiptPrinted || type == kTransactionCompleted) {
    // no payload
  } else {
    return base::Fail(base::Errorf("basket: event %d has unknown type %q", seq, type));
  }
  return base::Ok();
}

json::value EventJSON(const Event& e) {
  json::object o;
  TreeSink sink(o);
  Fields(sink, e);
  return o;
}

json::value LogJSON(const std::vector<Event>& events) {
  json::array a;
  a.reserve(events.size());
  for (const Event& e : events) a.push_back(EventJSON(e));
  return a;
}

std::string EncodeLog(const std::vector<Event>& events) {
  std::string out;
  out.reserve(2 + events.size() * 256);  // about the size of an item event
  out.push_back('[');
  for (size_t i = 0; i < events.size(); ++i) {
    if (i) out.push_back(',');
    out.push_back('{');
    TextSink sink(out);
    Fields(sink, events[i]);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      StartedPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, StartedPayload& p) {
    r.Read("transaction_id", p.transaction_id).Read("lane_id", p.lane_id).Read("rule_set_version", p.rule_set_version);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      LanguagePayload& out) {
  return base::ReadJSONObject(value, path, mode, out,
                              [](base::ObjectReader& r, LanguagePayload& p) { r.Read("language", p.language); });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, ItemPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, ItemPayload& p) {
    r.Read("line_id", p.line_id)
        .Read("sku", p.sku)
        .Read("ntin", p.ntin)
        .Read("gtin", p.gtin)
        .Read("name", p.name)
        .Read("unit", p.unit)
        .Read("qty", p.qty)
        .Read("unit_price", p.unit_price)
        .Read("list_price", p.list_price)
        .Read("discount", p.discount)
        .Read("vat_rate", p.vat_rate)
        .Read("restrictions", p.restrictions)
        .Read("marking", p.marking)
        .Read("max_qty", p.max_qty)
        .Read("weighed", p.weighed)
        .Read("packaging", p.packaging)
        .Read("embedded_template", p.embedded_template)
        .Read("weight_source", p.weight_source)
        .Read("scanned_code", p.scanned_code);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      LineRefPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, LineRefPayload& p) {
    r.Read("line_id", p.line_id).Read("reason", p.reason).Read("by", p.by);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, QtyPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, QtyPayload& p) {
    r.Read("line_id", p.line_id)
        .Read("qty", p.qty)
        .Read("source", p.source)
        .Read("by", p.by)
        .Read("from_scale", p.from_scale);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      MarkingPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, MarkingPayload& p) {
    r.Read("line_id", p.line_id)
        .Read("raw", p.raw)
        .Read("gtin", p.gtin)
        .Read("serial", p.serial)
        .Read("key", p.key)
        .Read("mrp", p.mrp)
        .Read("has_mrp", p.has_mrp);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, StaffPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, StaffPayload& p) {
    r.Read("line_id", p.line_id).Read("staff_id", p.staff_id).Read("reason", p.reason);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, IntentPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, IntentPayload& p) {
    r.Read("idempotency_key", p.idempotency_key).Read("amount", p.amount).Read("method", p.method);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, AuthPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, AuthPayload& p) {
    r.Read("idempotency_key", p.idempotency_key)
        .Read("outcome", p.outcome)
        .Read("process_id", p.process_id)
        .Read("amount", p.amount)
        .Read("method", p.method)
        .Read("rrn", p.rrn)
        .Read("auth_code", p.auth_code)
        .Read("card_mask", p.card_mask)
        .Read("decline_code", p.decline_code)
        .Read("decline_reason", p.decline_reason)
        .Read("order_number", p.order_number);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, FiscalPayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, FiscalPayload& p) {
    r.Read("fiscal_id", p.fiscal_id)
        .Read("shift_doc_number", p.shift_doc_number)
        .Read("ofd_marker", p.ofd_marker)
        .Read("verify_url", p.verify_url)
        .Read("offline", p.offline)
        .Read("error", p.error)
        .Read("printUrl", p.print_url)
        .Read("shiftNumber", p.shift_number)
        .Read("registrationNumber", p.registration_number)
        .Read("cashboxNumber", p.cashbox_number)
        .Read("taxpayerName", p.taxpayer_name)
        .Read("taxpayerIn", p.taxpayer_in);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, NotePayload& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, NotePayload& p) {
    r.Read("reason", p.reason).Read("by", p.by);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Event& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Event& p) {
    r.Read("seq", p.seq)
        .Read("type", p.type)
        .Read("at", p.at)
        .Read("started", p.started)
        .Read("language", p.language)
        .Read("item", p.item)
        .Read("line_ref", p.line_ref)
        .Read("qty", p.qty)
        .Read("marking", p.marking)
        .Read("staff", p.staff)
        .Read("intent", p.intent)
        .Read("auth", p.auth)
        .Read("fiscal", p.fiscal)
        .Read("note", p.note);
  });
}

base::Result<std::vector<Event>> DecodeLog(std::string_view text) {
  return base::DecodeJSONWith(text, [](const json::value& value) -> base::Result<std::vector<Event>> {
    if (!value.is_array()) return base::Fail(base::JSONTypeError(value, {}, "array of events"));
    std::vector<Event> events;
    if (base::Status s = base::ReadJSONValue(value, {}, base::DecodeMode::kLenient, events); !s) {
      return base::Fail(s.error());
    }
    return events;
  });
}

}  // namespace basket
