// The documents' JSON, written straight into one string: they are rebuilt for every change of
// the lane and for every open screen, so no value tree is built first. Strings go through
// base::AppendJSONString, so the bytes match base::MustEncodeJSON's.
#include <charconv>

#include "apps/lane/internal/lane/snapshot.h"
#include "core/base/json.h"

namespace lane {

namespace {

// Appends keys and values; a comma goes before every key or element that does not open its
// object or list. Keys are the documents' own ASCII names and are written as they are.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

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
  void Text(std::string_view value) { base::AppendJSONString(out_, value); }
  void Int(int64_t value) {
    char buf[24];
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
      Separate();
      Text(name);
      out_ += ':';
      Text(value);
    }
    Close();
  }
  void Raw(std::string_view text) { out_ += text; }

 private:
  void Separate() {
    if (!out_.empty() && out_.back() != '{' && out_.back() != '[' && out_.back() != ':') out_ += ',';
  }

  std::string& out_;
};

void WriteBlocks(Writer& w, const std::vector<BlockView>& blocks) {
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

void WriteLine(Writer& w, const LineView& l) {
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
void WriteLines(Writer& w, const std::vector<LineView>& lines) {
  w.Key("lines");
  if (lines.empty()) return w.Null();
  w.OpenList();
  for (const LineView& line : lines) {
    w.Element();
    WriteLine(w, line);
  }
  w.CloseList();
}

void WriteReceipt(Writer& w, const ReceiptView& r) {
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

}  // namespace

std::string EncodeSnapshot(const Snapshot& s) {
  std::string out;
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
  w.Bool("online", s.online);
  w.TextOmitEmpty("offlineFor", s.offline_for);
  w.BoolOmitEmpty("closed", s.closed);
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

std::string EncodeAttendantView(const AttendantView& v) {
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
      w.Raw(base::MustEncodeJSON(RequestJSON(request)));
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

}  // namespace lane
