#include "core/basket/event.h"

#include <type_traits>
#include <utility>

#include "core/base/format.h"

namespace basket {

namespace json = base::json;

namespace {

// Integer forms of the unit types; the journal stores every one as a plain JSON integer.
json::value Int(money::Amount a) { return json::value(a.Tiyn()); }
json::value Int(money::Qty q) { return json::value(q.Milli()); }
json::value Int(money::VATRate r) { return json::value(static_cast<int64_t>(r.Value())); }
json::value Int(int64_t v) { return json::value(v); }
json::value Int(policy::Restriction r) { return json::value(static_cast<int64_t>(r.Bits())); }
template <typename E>
requires std::is_enum_v<E> json::value Int(E e) {
  using U = std::underlying_type_t<E>;
  if constexpr (std::is_signed_v<U>) {
    return json::value(static_cast<int64_t>(e));
  } else {
    return json::value(static_cast<uint64_t>(e));
  }
}
json::value Text(std::string_view s) { return json::value(json::string_view(s.data(), s.size())); }

void Put(json::object& o, std::string_view key, json::value v) {
  o[json::string_view(key.data(), key.size())] = std::move(v);
}

json::value StartedJSON(const StartedPayload& p) {
  json::object o;
  Put(o, "transaction_id", Text(p.transaction_id));
  Put(o, "lane_id", Text(p.lane_id));
  Put(o, "rule_set_version", Text(p.rule_set_version));
  return o;
}

json::value LanguageJSON(const LanguagePayload& p) {
  json::object o;
  Put(o, "language", Text(p.language));
  return o;
}

json::value ItemJSON(const ItemPayload& p) {
  json::object o;
  Put(o, "line_id", Int(p.line_id));
  Put(o, "sku", Text(p.sku));
  Put(o, "ntin", Text(p.ntin));
  base::PutOmitEmpty(o, "gtin", Text(p.gtin.String()));
  Put(o, "name", Text(p.name));
  Put(o, "unit", Text(p.unit));
  Put(o, "qty", Int(p.qty));
  Put(o, "unit_price", Int(p.unit_price));
  base::PutOmitEmpty(o, "list_price", Int(p.list_price));
  base::PutOmitEmpty(o, "discount", Int(p.discount));
  Put(o, "vat_rate", Int(p.vat_rate));
  base::PutOmitEmpty(o, "restrictions", Int(p.restrictions));
  base::PutOmitEmpty(o, "marking", Int(p.marking));
  base::PutOmitEmpty(o, "max_qty", Int(p.max_qty));
  base::PutOmitEmpty(o, "weighed", p.weighed);
  base::PutOmitEmpty(o, "packaging", p.packaging);
  base::PutOmitEmpty(o, "embedded_template", Text(p.embedded_template));
  base::PutOmitEmpty(o, "weight_source", Text(p.weight_source));
  base::PutOmitEmpty(o, "scanned_code", Text(p.scanned_code));
  return o;
}

json::value LineRefJSON(const LineRefPayload& p) {
  json::object o;
  Put(o, "line_id", Int(p.line_id));
  base::PutOmitEmpty(o, "reason", Text(p.reason));
  base::PutOmitEmpty(o, "by", Text(p.by));
  return o;
}

json::value QtyJSON(const QtyPayload& p) {
  json::object o;
  Put(o, "line_id", Int(p.line_id));
  Put(o, "qty", Int(p.qty));
  base::PutOmitEmpty(o, "source", Text(p.source));
  base::PutOmitEmpty(o, "by", Text(p.by));
  base::PutOmitEmpty(o, "from_scale", p.from_scale);
  return o;
}

json::value MarkingJSON(const MarkingPayload& p) {
  json::object o;
  Put(o, "line_id", Int(p.line_id));
  Put(o, "raw", Text(p.raw));
  Put(o, "gtin", Text(p.gtin.String()));
  Put(o, "serial", Text(p.serial));
  Put(o, "key", Text(p.key));
  base::PutOmitEmpty(o, "mrp", Int(p.mrp));
  base::PutOmitEmpty(o, "has_mrp", p.has_mrp);
  return o;
}

json::value StaffJSON(const StaffPayload& p) {
  json::object o;
  Put(o, "line_id", Int(p.line_id));
  Put(o, "staff_id", Text(p.staff_id));
  base::PutOmitEmpty(o, "reason", Text(p.reason));
  return o;
}

json::value IntentJSON(const IntentPayload& p) {
  json::object o;
  Put(o, "idempotency_key", Text(p.idempotency_key));
  Put(o, "amount", Int(p.amount));
  Put(o, "method", Int(p.method));
  return o;
}

json::value AuthJSON(const AuthPayload& p) {
  json::object o;
  Put(o, "idempotency_key", Text(p.idempotency_key));
  Put(o, "outcome", Int(p.outcome));
  base::PutOmitEmpty(o, "process_id", Text(p.process_id));
  Put(o, "amount", Int(p.amount));
  Put(o, "method", Int(p.method));
  base::PutOmitEmpty(o, "rrn", Text(p.rrn));
  base::PutOmitEmpty(o, "auth_code", Text(p.auth_code));
  base::PutOmitEmpty(o, "card_mask", Text(p.card_mask));
  base::PutOmitEmpty(o, "decline_code", Text(p.decline_code));
  base::PutOmitEmpty(o, "decline_reason", Text(p.decline_reason));
  base::PutOmitEmpty(o, "order_number", Text(p.order_number));
  return o;
}

json::value FiscalJSON(const FiscalPayload& p) {
  json::object o;
  Put(o, "fiscal_id", Text(p.fiscal_id));
  Put(o, "shift_doc_number", Int(p.shift_doc_number));
  base::PutOmitEmpty(o, "ofd_marker", Text(p.ofd_marker));
  base::PutOmitEmpty(o, "verify_url", Text(p.verify_url));
  base::PutOmitEmpty(o, "offline", p.offline);
  base::PutOmitEmpty(o, "error", Text(p.error));
  base::PutOmitEmpty(o, "printUrl", Text(p.print_url));
  base::PutOmitEmpty(o, "shiftNumber", Int(p.shift_number));
  base::PutOmitEmpty(o, "registrationNumber", Text(p.registration_number));
  base::PutOmitEmpty(o, "cashboxNumber", Text(p.cashbox_number));
  base::PutOmitEmpty(o, "taxpayerName", Text(p.taxpayer_name));
  base::PutOmitEmpty(o, "taxpayerIn", Text(p.taxpayer_in));
  return o;
}

json::value NoteJSON(const NotePayload& p) {
  json::object o;
  base::PutOmitEmpty(o, "reason", Text(p.reason));
  base::PutOmitEmpty(o, "by", Text(p.by));
  return o;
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
  Put(o, "seq", Int(e.seq));
  Put(o, "type", Text(e.type));
  Put(o, "at", base::TimeJSON(e.at));
  if (e.started) Put(o, "started", StartedJSON(*e.started));
  if (e.language) Put(o, "language", LanguageJSON(*e.language));
  if (e.item) Put(o, "item", ItemJSON(*e.item));
  if (e.line_ref) Put(o, "line_ref", LineRefJSON(*e.line_ref));
  if (e.qty) Put(o, "qty", QtyJSON(*e.qty));
  if (e.marking) Put(o, "marking", MarkingJSON(*e.marking));
  if (e.staff) Put(o, "staff", StaffJSON(*e.staff));
  if (e.intent) Put(o, "intent", IntentJSON(*e.intent));
  if (e.auth) Put(o, "auth", AuthJSON(*e.auth));
  if (e.fiscal) Put(o, "fiscal", FiscalJSON(*e.fiscal));
  if (e.note) Put(o, "note", NoteJSON(*e.note));
  return o;
}

json::value LogJSON(const std::vector<Event>& events) {
  json::array a;
  a.reserve(events.size());
  for (const Event& e : events) a.push_back(EventJSON(e));
  return a;
}

std::string EncodeLog(const std::vector<Event>& events) { return base::MustEncodeJSON(LogJSON(events)); }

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
  auto value = base::ParseJSON(text);
  if (!value) return base::Fail(value.error());
  if (!value->is_array()) return base::Fail(base::JSONTypeError(*value, {}, "array of events"));
  std::vector<Event> events;
  if (base::Status s = base::ReadJSONValue(*value, {}, base::DecodeMode::kLenient, events); !s) {
    return base::Fail(s.error());
  }
  return events;
}

}  // namespace basket
