// The writers of the screen documents and the journal and the reader of the configuration
// document as they were written by hand, key by key, before each record's JSON form was
// described once: the baseline the described forms are timed against (lane_json_bench).
// Kept as they were but for names: the readers call each other through Reader, as their
// ReadJSON overloads found each other.
#pragma once

#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "apps/lane/internal/lane/request.h"
#include "apps/lane/internal/lane/snapshot.h"
#include "core/base/json.h"
#include "core/basket/event.h"
#include "core/config/config.h"

namespace baseline {

namespace json = base::json;

// --- The journal ---

namespace events {

using namespace basket;

// Integer forms of the unit types; the journal stores every one as a plain JSON integer.
inline int64_t Int(money::Amount a) { return a.Tiyn(); }
inline int64_t Int(money::Qty q) { return q.Milli(); }
inline int64_t Int(money::VATRate r) { return static_cast<int64_t>(r.Value()); }
inline int64_t Int(int64_t v) { return v; }
// The whole set of restrictions travels as one number, its bit mask, so an empty set is 0 and is
// dropped wherever the field is written with kOmitEmpty.
inline int64_t Int(policy::Restriction r) { return static_cast<int64_t>(r.Bits()); }
// Takes enums only, so it does not compete with the overloads above. The value is widened with the
// sign of its underlying type, which keeps large unsigned values from turning negative; the sinks'
// Int is a template and takes either result.
template <typename E>
requires std::is_enum_v<E>
inline auto Int(E e) {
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
  // The sink only borrows the object, which must outlive it.
  explicit TreeSink(json::object& object) : object_(object) {}

  // The test comes before Put, so an omitted field leaves no key at all rather than a key with an
  // empty string.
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
  // The nested record is filled completely before it is moved into its parent. If the callback
  // writes nothing, the key is still there with an empty object, as in TextSink.
  template <typename F>
  void Object(std::string_view key, F&& fields) {
    json::object inner;
    TreeSink sink(inner);
    fields(sink);
    Put(key, std::move(inner));
  }

 private:
  // Assigning through operator[] means a key written twice keeps only its last value here, while
  // TextSink would write both. The Fields functions must therefore name each key once for the two
  // sinks to agree.
  void Put(std::string_view key, json::value v) { object_[json::string_view(key.data(), key.size())] = std::move(v); }

  json::object& object_;
};

// Each sink stands for one object and remembers only whether a member has been written yet. Nested
// objects share the string but get a sink of their own, so their commas are counted separately.
class TextSink {
 public:
  // Writes one object's members into out; the caller writes its braces.
  explicit TextSink(std::string& out) : out_(out) {}

  // An omitted field must return before Key, which already writes the comma and the name;
  // otherwise the text would hold a key without a value.
  void Text(std::string_view key, std::string_view v, Omit omit = kKeep) {
    if (omit && v.empty()) return;
    Key(key);
    base::AppendJSONString(out_, v);
  }
  template <typename T>
  void Int(std::string_view key, T v, Omit omit = kKeep) {
    if (omit && v == 0) return;
    Key(key);
    // The longest 64-bit values take 20 characters (the lowest int64_t with its sign, or the
    // highest uint64_t), so 24 always suffice and the error code of to_chars need not be looked
    // at.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void Flag(std::string_view key, bool v, Omit omit = kKeep) {
    if (omit && !v) return;
    Key(key);
    out_.append(v ? "true" : "false");
  }
  // Goes through Text with the default kKeep, so a time is written whatever its value.
  void Time(std::string_view key, const base::Time& t) { Text(key, t.FormatRFC3339Nano()); }
  template <typename F>
  void Object(std::string_view key, F&& fields) {
    Key(key);
    out_.push_back('{');
    // A fresh sink starts with first_ true. After seq, an object "qty" gives ,"qty":{ and then
    // "line_id":4 with no comma before it; the outer sink goes on with a comma for its next
    // member.
    TextSink sink(out_);
    fields(sink);
    out_.push_back('}');
  }

 private:
  // The keys are this file's own constants, letters and underscores that need no escape.
  void Key(std::string_view key) {
    // The comma belongs to the member that follows, not the one before, so omitted fields at the
    // end leave no trailing comma.
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
  }

  std::string& out_;
  bool first_ = true;
};

// The order of calls in each Fields function is the order of keys in the text. Here no field is
// omitted, so an empty rule_set_version still appears as "".
template <typename S>
inline void Fields(S& s, const StartedPayload& p) {
  s.Text("transaction_id", p.transaction_id);
  s.Text("lane_id", p.lane_id);
  s.Text("rule_set_version", p.rule_set_version);
}

template <typename S>
inline void Fields(S& s, const LanguagePayload& p) {
  s.Text("language", p.language);
}

// The free function Int turns a unit type into its integer, and s.Int writes it. Fields without
// kOmitEmpty appear even at zero: a unit_price of 0 is written as 0, while a discount of 0 has no
// key. Whoever reads the journal must take such a missing key as zero, false or empty.
template <typename S>
inline void Fields(S& s, const ItemPayload& p) {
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
inline void Fields(S& s, const LineRefPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Text("reason", p.reason, kOmitEmpty);
  s.Text("by", p.by, kOmitEmpty);
}

// The event holds this record under the key "qty", and the record has a member "qty" too, so the
// quantity sits two levels down: "qty":{"line_id":4,"qty":1000}.
template <typename S>
inline void Fields(S& s, const QtyPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Int("qty", Int(p.qty));
  s.Text("source", p.source, kOmitEmpty);
  s.Text("by", p.by, kOmitEmpty);
  s.Flag("from_scale", p.from_scale, kOmitEmpty);
}

// gtin is written here even when its text is empty, unlike in ItemPayload. An mrp of 0 is left out
// although has_mrp is true, so has_mrp is what tells a price of zero from no price.
template <typename S>
inline void Fields(S& s, const MarkingPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Text("raw", p.raw);
  s.Text("gtin", p.gtin.String());
  s.Text("serial", p.serial);
  s.Text("key", p.key);
  s.Int("mrp", Int(p.mrp), kOmitEmpty);
  s.Flag("has_mrp", p.has_mrp, kOmitEmpty);
}

template <typename S>
inline void Fields(S& s, const StaffPayload& p) {
  s.Int("line_id", Int(p.line_id));
  s.Text("staff_id", p.staff_id);
  s.Text("reason", p.reason, kOmitEmpty);
}

template <typename S>
inline void Fields(S& s, const IntentPayload& p) {
  s.Text("idempotency_key", p.idempotency_key);
  s.Int("amount", Int(p.amount));
  s.Int("method", Int(p.method));
}

// outcome, amount and method have no kOmitEmpty because zero is a value to record for them: an
// outcome numbered 0 is still written. The texts that only some answers bring are left out when
// empty.
template <typename S>
inline void Fields(S& s, const AuthPayload& p) {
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

// The keys mix two styles, such as fiscal_id and shiftNumber. They are part of the stored text, so
// making them uniform would change the document and the comparison with the described form.
template <typename S>
inline void Fields(S& s, const FiscalPayload& p) {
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
inline void Fields(S& s, const NotePayload& p) {
  s.Text("reason", p.reason, kOmitEmpty);
  s.Text("by", p.by, kOmitEmpty);
}

// An empty optional writes nothing, not even null. A present payload always writes its key: a
// NotePayload with both texts empty gives "note":{}. The call to Fields picks the overload for P,
// so a new payload type needs its own Fields function.
template <typename S, typename P>
inline void Payload(S& s, std::string_view key, const std::optional<P>& payload) {
  if (payload) s.Object(key, [&](S& inner) { Fields(inner, *payload); });
}

// An event: seq, type, at, then each present payload under its key.
template <typename S>
inline void Fields(S& s, const Event& e) {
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

inline std::string EncodeLog(const std::vector<Event>& events) {
  std::string out;
  // Only a first guess that saves regrowth: 10 events reserve 2562 bytes, and longer text still
  // fits because the string grows.
  out.reserve(2 + events.size() * 256);  // about the size of an item event
  out.push_back('[');
  for (size_t i = 0; i < events.size(); ++i) {
    if (i) out.push_back(',');
    // TextSink writes members only, so the braces are placed here. The sink is made anew for each
    // event because its first_ flag covers a single object.
    out.push_back('{');
    TextSink sink(out);
    Fields(sink, events[i]);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace events

// --- The screen documents ---

namespace screens {

using namespace lane;

// Builds a tree rather than text; EncodeAttendantView encodes it and puts the result into its own
// output. kind, since, canApprove and canDeny are always set, so a request that can be neither
// approved nor denied says so with two false values.
inline base::json::value RequestJSON(const Request& r) {
  base::json::object o;
  o["kind"] = r.kind;
  base::PutOmitEmpty(o, "lineId", r.line_id);
  base::PutOmitEmpty(o, "item", base::json::string(r.item));
  base::PutOmitEmpty(o, "photo", base::json::string(r.photo));
  base::PutOmitEmpty(o, "minAge", r.min_age);
  base::PutOmitEmpty(o, "category", base::json::string(r.category));
  base::PutOmitEmpty(o, "code", base::json::string(r.code));
  base::PutOmitEmpty(o, "detail", base::json::string(r.detail));
  o["since"] = base::TimeJSON(r.since);
  base::PutOmitEmpty(o, "waiting", base::json::string(r.waiting));
  base::PutOmitEmpty(o, "until", base::json::string(r.until));
  base::PutOmitEmpty(o, "amount", base::json::string(r.amount));
  o["canApprove"] = r.can_approve;
  o["canDeny"] = r.can_deny;
  base::PutOmitEmpty(o, "urgent", r.urgent);
  return o;
}

// Appends keys and values; a comma goes before every key or element that does not open its
// object or list. Keys are the documents' own ASCII names and are written as they are.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // Opening a brace or bracket writes no comma. Inside an object call Key first, and inside a list
  // Element first; otherwise two values would stand side by side unseparated.
  void Open() { out_ += '{'; }
  void Close() { out_ += '}'; }
  void OpenList() { out_ += '['; }
  void CloseList() { out_ += ']'; }
  // Starts an element of a list.
  void Element() { Separate(); }

  void Key(std::string_view key) {
    Separate();
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  // Writes a value alone, for use after Key or Element. The overload with two arguments writes the
  // key as well.
  void Text(std::string_view value) { base::AppendJSONString(out_, value); }
  void Int(int64_t value) {
    char buf[24];
    // No 64-bit number needs more than 20 characters, so the conversion into 24 cannot fail and ec
    // is left unread.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
  }
  void Null() { out_ += "null"; }

  void Text(std::string_view key, std::string_view value) {
    Key(key);
    Text(value);
  }
  void TextOmitEmpty(std::string_view key, std::string_view value) {
    if (!value.empty()) Text(key, value);
  }
  void Int(std::string_view key, int64_t value) {
    Key(key);
    Int(value);
  }
  void IntOmitEmpty(std::string_view key, int64_t value) {
    if (value != 0) Int(key, value);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    out_ += value ? "true" : "false";
  }
  void BoolOmitEmpty(std::string_view key, bool value) {
    if (value) Bool(key, value);
  }
  // An empty vector gives [] here. Callers that want the key left out test for that before they
  // write it.
  void Texts(const std::vector<std::string>& values) {
    OpenList();
    for (const std::string& value : values) {
      Element();
      Text(value);
    }
    CloseList();
  }
  void TextMapOmitEmpty(std::string_view key, const std::map<std::string, std::string>& values) {
    if (values.empty()) return;
    Key(key);
    Open();
    for (const auto& [name, value] : values) {
      // Map names are data, not fixed keys, so they go through Text to be escaped instead of
      // through Key. Separate is called by hand for the comma that Key would have placed. std::map
      // iterates in sorted order, so equal maps give equal text.
      Separate();
      Text(name);
      out_ += ':';
      Text(value);
    }
    Close();
  }
  // The text is copied without escaping or checks and must be one complete JSON value. The caller
  // places the comma first with Element or Key.
  void Raw(std::string_view text) { out_ += text; }

 private:
  void Separate() {
    // The last character tells whether something precedes at this level. After { or [ nothing
    // does; after "id":4 the last character is 4, so a comma is added. Braces or colons inside a
    // string value cannot mislead it, because a written string ends with its quote. This saves a
    // flag per nesting level, but nothing else, such as a space, may be appended between the
    // calls.
    if (!out_.empty() && out_.back() != '{' && out_.back() != '[' && out_.back() != ':') out_ += ',';
  }

  std::string& out_;
};

// Writes only the list; the key is the caller's. The callers also choose what an empty list looks
// like: WriteLine leaves the key out, while EncodeSnapshot writes null.
inline void WriteBlocks(Writer& w, const std::vector<BlockView>& blocks) {
  w.OpenList();
  for (const BlockView& b : blocks) {
    w.Element();
    w.Open();
    w.Text("code", b.code);
    w.Text("resolution", b.resolution);
    w.Text("message", b.message);
    w.Text("detail", b.detail);
    w.Bool("attendantMayOverride", b.attendant_may_override);
    w.Bool("alert", b.alert);
    w.IntOmitEmpty("minAge", b.min_age);
    w.TextOmitEmpty("until", b.until);
    w.Close();
  }
  w.CloseList();
}

// Flags use Bool, so false is written out, while optional texts and a minAge of 0 disappear. The
// call writes one complete object and no comma before it, so WriteLines calls Element first.
inline void WriteLine(Writer& w, const LineView& l) {
  w.Open();
  w.Int("id", l.id);
  w.Text("name", l.name);
  w.Text("qty", l.qty);
  w.Text("unit", l.unit);
  w.Text("unitPrice", l.unit_price);
  w.TextOmitEmpty("listPrice", l.list_price);
  w.Text("total", l.total);
  w.Bool("weighed", l.weighed);
  w.TextOmitEmpty("weightSource", l.weight_source);
  w.TextOmitEmpty("weightBy", l.weight_by);
  w.TextOmitEmpty("photo", l.photo);
  w.TextOmitEmpty("sku", l.sku);
  w.Bool("restricted", l.restricted);
  w.IntOmitEmpty("minAge", l.min_age);
  if (!l.categories.empty()) {
    w.Key("categories");
    w.Texts(l.categories);
  }
  w.Bool("needsMarking", l.needs_marking);
  w.Bool("marked", l.marked);
  w.Bool("ageApproved", l.age_approved);
  if (!l.blocks.empty()) {
    w.Key("blocks");
    WriteBlocks(w, l.blocks);
  }
  w.Close();
}

// A list key that is written as null when the list is empty.
inline void WriteLines(Writer& w, const std::vector<LineView>& lines) {
  w.Key("lines");
  if (lines.empty()) return w.Null();
  w.OpenList();
  for (const LineView& line : lines) {
    w.Element();
    WriteLine(w, line);
  }
  w.CloseList();
}

// Used for the value of a key already written by EncodeSnapshot.
inline void WriteReceipt(Writer& w, const ReceiptView& r) {
  w.Open();
  w.Text("fiscalId", r.fiscal_id);
  w.TextOmitEmpty("ofdMarker", r.ofd_marker);
  w.TextOmitEmpty("verifyUrl", r.verify_url);
  w.Bool("offline", r.offline);
  w.Text("total", r.total);
  w.TextOmitEmpty("printUrl", r.print_url);
  w.IntOmitEmpty("shiftNumber", r.shift_number);
  w.IntOmitEmpty("docNumber", r.doc_number);
  w.TextOmitEmpty("registrationNumber", r.registration_number);
  w.TextOmitEmpty("cashboxNumber", r.cashbox_number);
  w.TextOmitEmpty("taxpayerName", r.taxpayer_name);
  w.TextOmitEmpty("taxpayerIn", r.taxpayer_in);
  w.Text("issuedAt", r.issued_at);
  // Unlike the snapshot's own "lines", which become null when empty, a receipt without lines has
  // no such key.
  if (!r.lines.empty()) {
    w.Key("lines");
    w.OpenList();
    for (const ReceiptLine& line : r.lines) {
      w.Element();
      w.Open();
      w.Text("name", line.name);
      w.Text("qty", line.qty);
      w.TextOmitEmpty("unitPrice", line.unit_price);
      w.Text("total", line.total);
      w.TextOmitEmpty("vatRate", line.vat_rate);
      w.TextOmitEmpty("vatAmount", line.vat_amount);
      w.Close();
    }
    w.CloseList();
  }
  w.TextOmitEmpty("payment", r.payment);
  // Independent of the single "payment" text above: either, both or neither may be present.
  if (!r.payments.empty()) {
    w.Key("payments");
    w.OpenList();
    for (const ReceiptPayment& paid : r.payments) {
      w.Element();
      w.Open();
      w.Text("name", paid.name);
      w.Text("sum", paid.sum);
      w.Close();
    }
    w.CloseList();
  }
  w.TextOmitEmpty("vatTotal", r.vat_total);
  w.TextOmitEmpty("vatNote", r.vat_note);
  w.TextOmitEmpty("rounding", r.rounding);
  w.Close();
}

// The order of calls fixes the order of keys, and the choice between Text and TextOmitEmpty fixes
// whether an empty field shows. Both are part of the document, so changing a call changes the
// output even where the data stays the same.
inline std::string EncodeSnapshot(const Snapshot& s) {
  std::string out;
  // Room for the fixed part plus 512 bytes a line: a basket of 10 lines reserves 6144 bytes. It is
  // a hint, not a limit.
  out.reserve(1024 + 512 * s.lines.size());
  Writer w(out);
  w.Open();
  w.Text("laneId", s.lane_id);
  w.TextOmitEmpty("transactionId", s.transaction_id);
  w.TextOmitEmpty("storeName", s.store_name);
  w.Text("phase", s.phase);
  w.Text("language", s.language);
  if (!s.languages.empty()) {
    w.Key("languages");
    w.Texts(s.languages);
  }
  w.Bool("shiftOpen", s.shift_open);
  w.Text("now", s.now);
  WriteLines(w, s.lines);
  w.Text("total", s.total);
  w.Int("itemCount", s.item_count);
  w.Key("blocks");
  // The key is always present, with null for no blocks, unlike the "blocks" of a single line,
  // which are left out.
  if (s.blocks.empty()) {
    w.Null();
  } else {
    WriteBlocks(w, s.blocks);
  }
  w.TextOmitEmpty("payStage", s.pay_stage);
  w.TextOmitEmpty("rounding", s.rounding);
  if (!s.pay_buttons.empty()) {
    w.Key("payButtons");
    w.OpenList();
    for (const PayButtonView& b : s.pay_buttons) {
      w.Element();
      w.Open();
      w.Text("id", b.id);
      w.TextOmitEmpty("label", b.label);
      w.TextOmitEmpty("method", b.method);
      w.TextOmitEmpty("color", b.color);
      w.Close();
    }
    w.CloseList();
  }
  w.Bool("canPay", s.can_pay);
  w.Bool("needsAttendant", s.needs_attendant);
  w.BoolOmitEmpty("attendantCalled", s.attendant_called);
  // An absent notice leaves the key out altogether. When there is one, kind and message are
  // written even if empty.
  if (s.notice) {
    w.Key("notice");
    w.Open();
    w.Text("kind", s.notice->kind);
    w.Text("message", s.notice->message);
    w.TextOmitEmpty("code", s.notice->code);
    w.Close();
  }
  if (s.receipt) {
    w.Key("receipt");
    WriteReceipt(w, *s.receipt);
  }
  w.BoolOmitEmpty("canBrowse", s.can_browse);
  w.BoolOmitEmpty("setup", s.setup);
  if (!s.bags.empty()) {
    w.Key("bags");
    w.OpenList();
    for (const BagOffer& bag : s.bags) {
      w.Element();
      w.Open();
      w.Text("sku", bag.sku);
      w.Text("name", bag.name);
      w.Text("price", bag.price);
      w.TextOmitEmpty("photo", bag.photo);
      w.Close();
    }
    w.CloseList();
  }
  w.BoolOmitEmpty("canWeigh", s.can_weigh);
  w.BoolOmitEmpty("receiptEmail", s.receipt_email);
  // Written in both states, whereas closed below appears only when true: a missing "closed" means
  // false, but "online" is never missing.
  w.Bool("online", s.online);
  w.TextOmitEmpty("offlineFor", s.offline_for);
  w.BoolOmitEmpty("closed", s.closed);
  // Kept even when empty, so opensAt may be "".
  w.Text("opensAt", s.opens_at);
  w.TextOmitEmpty("logo", s.logo);
  w.TextOmitEmpty("consoleUrl", s.console_url);
  w.TextMapOmitEmpty("theme", s.theme);
  w.TextOmitEmpty("recovery", s.recovery);
  w.BoolOmitEmpty("demo", s.demo);
  if (!s.demo_codes.empty()) {
    w.Key("demoCodes");
    w.OpenList();
    for (const DemoCode& code : s.demo_codes) {
      w.Element();
      w.Open();
      w.Text("label", code.label);
      w.Text("code", code.code);
      w.Text("symbology", code.symbology);
      w.Close();
    }
    w.CloseList();
  }
  w.Close();
  return out;
}

// lanes and requests are written as lists even when empty, giving [], while the lines of a card
// become null through WriteLines.
inline std::string EncodeAttendantView(const AttendantView& v) {
  std::string out;
  Writer w(out);
  w.Open();
  w.Text("now", v.now);
  w.Key("lanes");
  w.OpenList();
  for (const LaneCard& card : v.lanes) {
    w.Element();
    w.Open();
    w.Text("laneId", card.lane_id);
    w.Text("phase", card.phase);
    w.Bool("shiftOpen", card.shift_open);
    w.Bool("online", card.online);
    w.Text("total", card.total);
    w.Int("itemCount", card.item_count);
    w.TextOmitEmpty("language", card.language);
    w.Key("requests");
    w.OpenList();
    for (const Request& request : card.requests) {
      w.Element();
      // The request is built as a tree, encoded to a string and then copied in, so each one costs
      // a tree and a temporary string. The screens:: qualifier turns off lookup by argument type,
      // so the RequestJSON above is the one called even if the namespace of Request has its own.
      w.Raw(base::MustEncodeJSON(screens::RequestJSON(request)));
    }
    w.CloseList();
    WriteLines(w, card.lines);
    w.TextOmitEmpty("recovery", card.recovery);
    w.Close();
  }
  w.CloseList();
  w.TextMapOmitEmpty("theme", v.theme);
  w.Int("pending", v.pending);
  w.Close();
  return out;
}

}  // namespace screens

// --- The configuration document ---

namespace configuration {

using namespace config;
using base::DecodeMode;
using base::JSONPath;
using base::Status;

// All overloads are declared before the concept and Reader because they are found by ordinary
// lookup at that point: the argument types belong to other namespaces, so lookup by argument would
// not search this one. A record without a declaration here would fail OwnRecord and go to
// ObjectReader's own Read, without any compile-time notice that these readers were passed by.
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Store& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Lamp& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Terminal& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, PayButton& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, KKM& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Lane& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Category& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Window& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, MarkingRule& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Rules& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Staff& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Integration& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, ShopServer& out);
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Config& out);

// Holds for a type that has a Record overload above and fails for plain types such as std::string.
// Reader uses it to choose its path at compile time.
template <typename T>
concept OwnRecord = requires(const json::value& v, const JSONPath& p, T& out) {
  Record(v, p, DecodeMode::kStrict, out);
};

// ObjectReader's Read, reaching the readers below for the document's records.
class Reader {
 public:
  // Borrows the ObjectReader, which must outlive it; ReadObject makes both last for one callback.
  explicit Reader(base::ObjectReader& r) : r_(r) {}

  template <typename T>
  Reader& Read(std::string_view key, T& out) {
    // The field's type picks one of three paths: a record goes to its Record function, a list of
    // records to ReadList with Record for each element, and everything else to ObjectReader.
    if constexpr (OwnRecord<T>) {
      if (const json::value* raw = r_.Raw(key)) {
        // A null leaves the record as it was, defaults included. The nested reader gets the longer
        // path and the same mode, and its status is handed to Keep on the outer reader.
        if (!raw->is_null()) r_.Keep(Record(*raw, r_.FieldPath(key), r_.Mode(), out));
      }
    } else if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
      if constexpr (OwnRecord<typename T::value_type>) {
        if (const json::value* raw = r_.Raw(key)) {
          if (raw->is_null()) {
            // For a list null means empty: whatever the field held before is cleared, unlike the
            // record case above, where it stays.
            out = T{};
          } else {
            r_.Keep(base::json_detail::ReadList(
                *raw, r_.FieldPath(key), r_.Mode(), out,
                [](const json::value& v, const JSONPath& p, DecodeMode m, typename T::value_type& item) -> Status {
                  // A null element counts as read and leaves its item untouched, just as a null
                  // record does.
                  if (v.is_null()) return base::Ok();
                  return Record(v, p, m, item);
                }));
          }
        }
      } else {
        // Lists and maps of plain values, a list of texts for instance, need no reader from here.
        r_.Read(key, out);
      }
    } else {
      r_.Read(key, out);
    }
    // Returning the reader lets the fields be read in one chain, in the order written.
    return *this;
  }

 private:
  base::ObjectReader& r_;
};

template <typename T, typename F>
inline Status ReadObject(const json::value& value, const JSONPath& path, DecodeMode mode, T& out, F&& fields) {
  // Wraps the ObjectReader supplied by ReadJSONObject in a Reader before the fields are read. That
  // step keeps nested records inside this namespace; calling r.Read directly would bypass the
  // Record functions.
  return base::ReadJSONObject(value, path, mode, out, [&](base::ObjectReader& r, T& record) {
    Reader reader(r);
    fields(reader, record);
  });
}

// Each Record function pairs the document's key with the member it fills, and the two may be
// spelled differently: deniesCategories goes to denies_categories. A key misspelt here would still
// compile.
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Store& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Store& s) {
    r.Read("name", s.name)
        .Read("timezone", s.timezone)
        .Read("deniesCategories", s.denies_categories)
        .Read("theme", s.theme)
        .Read("setupAt", s.setup_at);
  });
}

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Lamp& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Lamp& l) {
    r.Read("port", l.port).Read("baud", l.baud).Read("commands", l.commands);
  });
}

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Terminal& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Terminal& t) {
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

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, PayButton& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, PayButton& b) {
    r.Read("label", b.label).Read("terminal", b.terminal).Read("method", b.method).Read("color", b.color);
  });
}

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, KKM& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, KKM& k) {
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

// Plain values and nested records stand in the same chain. A member whose type has a Record
// function is read by it, and lists of such records element by element, so no call here has to say
// which kind it is.
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Lane& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Lane& l) {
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

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Category& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Category& c) {
    r.Read("id", c.id).Read("bit", c.bit).Read("names", c.names).Read("minAge", c.min_age);
  });
}

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Window& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Window& w) {
    r.Read("categories", w.categories).Read("from", w.from).Read("to", w.to).Read("days", w.days).Read("note", w.note);
  });
}

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, MarkingRule& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, MarkingRule& m) {
    r.Read("type", m.type).Read("requestFrom", m.request_from).Read("enforceFrom", m.enforce_from);
  });
}

// Handles its nested parts as Lane does; their paths start from the one passed in, so an error can
// be placed within the whole document.
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Rules& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Rules& x) {
    r.Read("version", x.version)
        .Read("defaultMinAge", x.default_min_age)
        .Read("categories", x.categories)
        .Read("windows", x.windows)
        .Read("marking", x.marking);
  });
}

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Staff& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Staff& s) {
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

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Integration& out) {
  return ReadObject(value, path, mode, out,
                    [](Reader& r, Integration& i) { r.Read("token", i.token).Read("enabled", i.enabled); });
}

inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, ShopServer& out) {
  return ReadObject(value, path, mode, out,
                    [](Reader& r, ShopServer& s) { r.Read("url", s.url).Read("token", s.token); });
}

// The root of the recursion: every other Record function is reached from here through Reader, with
// the mode passed down unchanged.
inline Status Record(const json::value& value, const JSONPath& path, DecodeMode mode, Config& out) {
  return ReadObject(value, path, mode, out, [](Reader& r, Config& c) {
    r.Read("version", c.version)
        .Read("store", c.store)
        .Read("lane", c.lane)
        .Read("rules", c.rules)
        .Read("staff", c.staff)
        .Read("integration", c.integration)
        .Read("server", c.server);
  });
}

// DecodeConfig and ParseConfig without a protector.
inline base::Result<Config> DecodeConfig(const json::value& value, DecodeMode mode) {
  // Checked here because the tolerance for null in Reader covers only fields inside an object. The
  // root has no key, hence the empty path in the error.
  if (value.is_null()) return base::Fail(base::JSONTypeError(value, JSONPath(), "object"));
  Config c;
  // A failed read returns before the secrets are touched, so OpenSecrets only ever works on a
  // completely read configuration.
  if (Status s = Record(value, JSONPath(), mode, c); !s) return base::Fail(s.error());
  // The null pointer stands where a protector would go. A failure here fails the whole decode, and
  // no partly opened configuration is returned.
  if (Status s = OpenSecrets(c, nullptr); !s) return base::Fail(s.error());
  return c;
}

// DecodeJSONWith turns the text into a value and hands it to DecodeConfig, so both entry points
// share the null check, the records and the secrets step. The lambda captures mode by reference
// and is used only during this call.
inline base::Result<Config> ParseConfig(std::string_view text, DecodeMode mode) {
  return base::DecodeJSONWith(text, [&](const json::value& value) { return DecodeConfig(value, mode); });
}

}  // namespace configuration

}  // namespace baseline
