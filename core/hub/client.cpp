#include "core/hub/client.h"

#include <array>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/httpclient/url.h"
#include "core/products/product_json.h"

namespace hub {

const base::Error& ErrRefused() {
  static const base::Error err = base::Error::New("hub: the shop server refused");
  return err;
}

const base::Error& ErrUnsendable() {
  static const base::Error err = base::Error::New("hub: this cannot be sent");
  return err;
}

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string Escape(std::string_view value, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool Loopback(const std::string& host) {
  return base::EqualFold(host, "localhost") || host == "::1" || host.starts_with("127.");
}

// The own deadline of the ledger operations, on a fresh background context.
std::pair<base::Context, base::Context::CancelFunc> Own() {
  return base::Context::WithTimeout(base::Context::Background(), Client::kOwnDeadline);
}

template <typename T>
base::Result<std::string> Encode(const T& value) {
  return base::EncodeJSON(value);
}

// A JSON array read element by element with a record form.
template <typename T, typename F>
Decoder ListInto(std::vector<T>& out, const F& form) {
  return [&out, &form](std::string_view body) -> base::Status {
    base::Result<base::json::value> parsed = base::ParseJSON(body);
    if (!parsed) return base::Fail(parsed.error());
    if (!parsed->is_array()) return base::Fail(base::JSONTypeError(*parsed, {}, "an array"));
    std::vector<T> list;
    const base::JSONPath root;
    size_t i = 0;
    for (const base::json::value& element : parsed->get_array()) {
      T item{};
      if (base::Status s = form.Read(element, root.Element(i++), base::DecodeMode::kLenient, item); !s) return s;
      list.push_back(std::move(item));
    }
    out = std::move(list);
    return base::Ok();
  };
}

base::Status StatusOf(Exchange ex) { return ex.err; }

// A document holding one list under key.
template <typename T>
Decoder ListUnder(std::string_view key, std::vector<T>& out) {
  return [key, &out](std::string_view body) { return ReadListUnder(body, key, out); };
}

}  // namespace

std::string RefusalText(int status, std::string_view reason, std::string_view body) {
  if (body.size() > Client::kRefusalCap) body = body.substr(0, Client::kRefusalCap);
  std::string error;
  std::string detail;
  (void)base::DecodeJSONWith(body, [&](const base::json::value& value) {
    base::ObjectReader reader(value, base::DecodeMode::kLenient);
    reader.Read("error", error).Read("detail", detail);
    return reader.Finish();
  });
  if (!detail.empty()) return detail;
  if (!error.empty()) return error;
  return base::Sprintf("%d %s", status, reason);
}

std::string PathSegment(std::string_view value) { return Escape(value, false); }
std::string QueryValue(std::string_view value) { return Escape(value, true); }

base::Result<std::shared_ptr<Client>> Client::New(std::string_view address, std::string token, std::string lane_id,
                                                  base::Logger* log) {
  return New(address, std::move(token), std::move(lane_id), log, Limits{});
}

base::Result<std::shared_ptr<Client>> Client::New(std::string_view address, std::string token, std::string lane_id,
                                                  base::Logger* log, const Limits& limits) {
  std::string_view trimmed = address;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  trimmed = base::TrimSpace(trimmed);
  if (trimmed.empty()) return std::shared_ptr<Client>();
  base::Result<httpclient::URL> url = httpclient::ParseURL(trimmed);
  const std::string scheme = url ? base::ToLower(url->scheme) : std::string();
  if (!url || url->hostname.empty() || (scheme != "http" && scheme != "https")) {
    return base::Fail(base::Errorf("hub: %q is not a server address; expected http://host:port", trimmed));
  }
  if (log && scheme == "http" && !Loopback(url->hostname)) {
    log->Warn("the shop server is reached over plain http; its token and the sales cross the network unencrypted",
              {{"server", std::string(trimmed)}});
  }
  return std::shared_ptr<Client>(new Client(std::string(trimmed), std::move(token), std::move(lane_id), limits));
}

base::Status Client::FollowRedirect(const std::string& from, const std::string& to) {
  base::Result<httpclient::URL> a = httpclient::ParseURL(from);
  base::Result<httpclient::URL> b = httpclient::ParseURL(to);
  if (!a || !b) return base::Fail(base::Error::New("hub: the shop server redirected to a malformed address"));
  if (a->scheme == "https" && b->scheme != "https") {  // ParseURL lower-cases the scheme
    return base::Fail(base::Error::New("hub: the shop server redirected from https to plain http"));
  }
  return base::Ok();
}

Client::Client(std::string base, std::string token, std::string lane_id, const Limits& limits)
    : base_(std::move(base)), token_(std::move(token)), lane_id_(std::move(lane_id)) {
  // Redirects: at most 10, as FollowRedirect allows; the token stays with the server's own
  // scheme, host and port.
  auto redirect = [](const std::string& from, const std::string& to, int) { return FollowRedirect(from, to); };
  httpclient::Options options;
  options.timeout = limits.exchange;
  options.max_answer = kAnswerCap;
  options.redirect = redirect;
  options.max_redirects = 10;
  options.origin_headers = {"Authorization"};
  http_ = httpclient::Client::New(options);

  httpclient::Options file;
  file.connect_timeout = limits.file_connect;
  file.low_speed_limit = limits.file_low_speed;
  file.low_speed_time = limits.file_stall;
  file.max_answer = kFileCap;
  file.truncate_answer = true;
  file.redirect = redirect;
  file.origin_headers = {"Authorization"};
  file_http_ = httpclient::Client::New(file);
}

Exchange Client::Do(const base::Context& ctx, std::string_view method, const std::string& path,
                    const std::optional<std::string>& body, const Decoder& decode) {
  httpclient::Request request;
  request.method = std::string(method);
  request.url = base_ + path;
  if (body) {
    request.body = *body;
    request.headers.emplace_back("Content-Type", "application/json");
  }
  if (!token_.empty()) request.headers.emplace_back("Authorization", "Bearer " + token_);
  request.headers.emplace_back("X-Lane", lane_id_);
  base::Result<httpclient::Response> answer = http_->Do(ctx, request);
  if (!answer) return {0, base::Fail(base::Errorf("hub: %s %s: %w", method, path, answer.error()))};
  const int status = answer->status;
  if (status < 400) {
    if (decode && status != 204) {
      if (base::Status read = decode(answer->body); !read) {
        return {status, base::Fail(base::Errorf("hub: unreadable answer from %s: %w", path, read.error()))};
      }
    }
    return {status, base::Ok()};
  }
  std::string text = RefusalText(status, answer->reason, answer->body);
  return {status, base::Fail(base::Errorf("%w: %s", ErrRefused(), text))};
}

std::pair<Health, base::Status> Client::Ping(const base::Context& ctx) {
  Health health;
  Exchange ex = Do(ctx, "GET", "/api/v1/health", std::nullopt, Into(health));
  if (!ex.err) return {Health{}, ex.err};
  if (!health.ok) return {health, base::Fail(base::Errorf("%w: the server reports itself not ready", ErrRefused()))};
  return {health, base::Ok()};
}

base::Result<Client::ConfigAnswer> Client::Config(const base::Context& ctx, const std::string& have) {
  std::string path = "/api/v1/config";
  if (!have.empty()) path += "?have=" + QueryValue(have);
  SharedConfig doc;
  Exchange ex = Do(ctx, "GET", path, std::nullopt, Into(doc));
  if (ex.status == 404) return ConfigAnswer{};
  if (!ex.err) return base::Fail(ex.err.error());
  if (ex.status == 204) return ConfigAnswer{std::nullopt, true};
  return ConfigAnswer{std::move(doc), true};
}

base::Status Client::PutConfig(const SharedConfig& shared) {
  base::Result<std::string> body = Encode(ToJSON(shared));
  if (!body) return base::Fail(body.error());
  auto [ctx, cancel] = Own();
  SharedConfig copy;
  Exchange ex = Do(ctx, "PUT", "/api/v1/config", *body, Into(copy));
  cancel();
  return ex.err;
}

base::Result<std::vector<ApprovalDecision>> Client::Decisions(const base::Context& ctx) {
  std::vector<ApprovalDecision> list;
  Exchange ex = Do(ctx, "GET", "/api/v1/decisions", std::nullopt, ListUnder("decisions", list));
  if (!ex.err) return base::Fail(ex.err.error());
  return list;
}

base::Status Client::AckDecision(const base::Context& ctx, const std::string& id) {
  return StatusOf(Do(ctx, "POST", "/api/v1/decisions/" + PathSegment(id) + "/ack", R"({"ok":true})", nullptr));
}

base::Result<std::vector<Command>> Client::Commands(const base::Context& ctx) {
  std::vector<Command> list;
  Exchange ex = Do(ctx, "GET", "/api/v1/commands", std::nullopt, ListUnder("commands", list));
  if (!ex.err) return base::Fail(ex.err.error());
  return list;
}

base::Status Client::Answered(const base::Context& ctx, const std::string& id, bool ok, const std::string& detail) {
  base::json::object result;
  result["ok"] = ok;
  base::PutOmitEmpty(result, "detail", base::json::value(detail));
  base::Result<std::string> body = Encode(base::json::value(std::move(result)));
  if (!body) return base::Fail(body.error());
  return StatusOf(Do(ctx, "PUT", "/api/v1/commands/" + PathSegment(id), *body, nullptr));
}

base::Result<Offer> Client::Update(const base::Context& ctx) {
  Offer offer;
  Exchange ex = Do(ctx, "GET", "/api/v1/update", std::nullopt, Into(offer));
  if (!ex.err) return base::Fail(ex.err.error());
  return offer;
}

base::Status Client::UpdateFile(const base::Context& ctx, const std::string& os, const std::string& arch,
                                std::ostream& out) {
  httpclient::Request request;
  request.url = base_ + "/api/v1/update/file?os=" + QueryValue(os) + "&arch=" + QueryValue(arch);
  request.headers.emplace_back("Authorization", "Bearer " + token_);
  request.headers.emplace_back("X-Lane", lane_id_);
  // The file goes to out as it arrives, so that a large one is never held whole; it is cut at
  // the cap, as the answer always was.
  request.sink = [&out](std::string_view piece) -> base::Status {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) return base::Fail(base::Error::New("hub: could not write the release file"));
    return base::Ok();
  };
  request.sink_limit = kFileCap;
  base::Result<httpclient::Response> answer = file_http_->Do(ctx, request);
  if (!answer) return base::Fail(answer.error());
  if (answer->status != 200) {
    return base::Fail(base::Errorf("hub: the shop server answered %s for %s/%s",
                                   base::Sprintf("%d %s", answer->status, answer->reason), os, arch));
  }
  return base::Ok();
}

base::Result<ItemAnswer> Client::Item(const base::Context& ctx, std::string_view key, std::string_view value,
                                      std::string_view language) {
  ItemAnswer answer;
  Exchange ex =
      Do(ctx, "GET", base::Sprintf("/api/v1/catalog/item?%s=%s&lang=%s", key, QueryValue(value), QueryValue(language)),
         std::nullopt, Into(answer));
  if (!ex.err) return base::Fail(ex.err.error());
  return answer;
}

base::Result<NameAnswer> Client::Name(const base::Context& ctx, std::string_view sku, std::string_view language) {
  NameAnswer answer;
  Exchange ex =
      Do(ctx, "GET", base::Sprintf("/api/v1/catalog/name?sku=%s&lang=%s", QueryValue(sku), QueryValue(language)),
         std::nullopt, Into(answer));
  if (!ex.err) return base::Fail(ex.err.error());
  return answer;
}

base::Result<std::vector<products::EmbeddedBarcode>> Client::Templates(const base::Context& ctx) {
  std::vector<products::EmbeddedBarcode> list;
  Exchange ex = Do(ctx, "GET", "/api/v1/catalog/templates", std::nullopt, Into(list));
  if (!ex.err) return base::Fail(ex.err.error());
  return list;
}

base::Result<std::vector<products::Group>> Client::Picker(const base::Context& ctx, std::string_view language) {
  std::vector<products::Group> list;
  Exchange ex = Do(ctx, "GET", "/api/v1/catalog/picker?lang=" + QueryValue(language), std::nullopt,
                   ListInto(list, products::kGroupJSON));
  if (!ex.err) return base::Fail(ex.err.error());
  return list;
}

base::Result<std::vector<products::Entry>> Client::Find(const base::Context& ctx, std::string_view query,
                                                        std::string_view language, int limit) {
  std::vector<products::Entry> list;
  Exchange ex =
      Do(ctx, "GET",
         base::Sprintf("/api/v1/catalog/find?q=%s&lang=%s&limit=%d", QueryValue(query), QueryValue(language), limit),
         std::nullopt, ListInto(list, products::kEntryJSON));
  if (!ex.err) return base::Fail(ex.err.error());
  return list;
}

base::Status Client::EmailReceipt(const base::Context& ctx, const ReceiptEmail& email) {
  base::Result<std::string> body = Encode(ReceiptEmailJSON(email));
  if (!body) return base::Fail(body.error());
  return StatusOf(Do(ctx, "POST", "/api/v1/receipts/email", *body, nullptr));
}

base::Status Client::RecordSale(const sales::Sale& sale) {
  base::Result<std::string> body = Encode(sales::SaleJSON(sale));
  if (!body) return base::Fail(body.error());
  auto [ctx, cancel] = Own();
  Exchange ex = Do(ctx, "POST", "/api/v1/sales", *body, nullptr);
  cancel();
  return ex.err;
}

base::Result<std::optional<sales::Sale>> Client::Sale(const std::string& fiscal_id) {
  auto [ctx, cancel] = Own();
  sales::Sale sale;
  Exchange ex = Do(ctx, "GET", "/api/v1/sales/" + PathSegment(fiscal_id), std::nullopt, Into(sale));
  cancel();
  if (ex.status == 404) return std::optional<sales::Sale>();
  if (!ex.err) return base::Fail(ex.err.error());
  return std::optional<sales::Sale>(std::move(sale));
}

base::Result<std::vector<sales::Sale>> Client::RecentSales(int n) {
  auto [ctx, cancel] = Own();
  std::vector<sales::Sale> list;
  Exchange ex = Do(ctx, "GET", base::Sprintf("/api/v1/sales?limit=%d", n), std::nullopt, ListUnder("sales", list));
  cancel();
  if (!ex.err) return base::Fail(ex.err.error());
  return list;
}

base::Status Client::BeginRefund(const sales::Refund& refund) {
  base::Result<std::string> body = Encode(sales::RefundJSON(refund));
  if (!body) return base::Fail(body.error());
  auto [ctx, cancel] = Own();
  Exchange ex = Do(ctx, "POST", "/api/v1/refunds", *body, nullptr);
  cancel();
  return ex.err;
}

base::Status Client::FinishRefund(const sales::Refund& refund) {
  base::Result<std::string> body = Encode(sales::RefundJSON(refund));
  if (!body) return base::Fail(body.error());
  auto [ctx, cancel] = Own();
  Exchange ex = Do(ctx, "PUT", "/api/v1/refunds/" + PathSegment(refund.request_id), *body, nullptr);
  cancel();
  return ex.err;
}

base::Result<sales::Totals> Client::ShiftTotals(const std::string& shift_id) {
  auto [ctx, cancel] = Own();
  sales::Totals totals;
  Exchange ex = Do(ctx, "GET", "/api/v1/totals?shift=" + QueryValue(shift_id), std::nullopt, Into(totals));
  cancel();
  if (!ex.err) return base::Fail(ex.err.error());
  return totals;
}

base::Result<std::vector<sales::Refund>> Client::UnfinishedRefunds() { return std::vector<sales::Refund>{}; }

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Health& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Health& h) {
    r.Read("ok", h.ok)
        .Read("store", h.store)
        .Read("version", h.version)
        .Read("lanes", h.lanes)
        .Read("articles", h.articles)
        .Read("now", h.now)
        .Read("startedAt", h.started_at);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ApprovalDecision& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, ApprovalDecision& d) {
    r.Read("id", d.id)
        .Read("requestId", d.request_id)
        .Read("laneId", d.lane_id)
        .Read("kind", d.kind)
        .Read("lineId", d.line_id)
        .Read("action", d.action)
        .Read("staffId", d.staff_id)
        .Read("staffName", d.staff_name)
        .Read("role", d.role)
        .Read("reason", d.reason)
        .Read("at", d.at);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Command& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Command& c) {
    r.Read("id", c.id)
        .Read("laneId", c.lane_id)
        .Read("kind", c.kind)
        .Read("staffId", c.staff_id)
        .Read("staffName", c.staff_name)
        .Read("createdAt", c.created_at)
        .Read("reason", c.reason)
        .Read("lines", c.lines);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Offer& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Offer& o) {
    r.Read("version", o.version).Read("approved", o.approved).Read("manifest", o.manifest);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ItemAnswer& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, ItemAnswer& a) {
    r.Read("found", a.found).Read("item", a.item);
  });
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      NameAnswer& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, NameAnswer& a) {
    r.Read("found", a.found).Read("name", a.name);
  });
}

template <typename T>
base::Status ReadListUnder(std::string_view body, std::string_view key, std::vector<T>& out) {
  return base::DecodeJSONWith(body, [&](const base::json::value& value) {
    base::ObjectReader reader(value, base::DecodeMode::kLenient);
    reader.Read(key, out);
    return reader.Finish();
  });
}

template base::Status ReadListUnder(std::string_view, std::string_view, std::vector<ApprovalDecision>&);
template base::Status ReadListUnder(std::string_view, std::string_view, std::vector<Command>&);
template base::Status ReadListUnder(std::string_view, std::string_view, std::vector<sales::Sale>&);

}  // namespace hub
