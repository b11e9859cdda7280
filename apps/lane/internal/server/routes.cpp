// Pages, the health document and the kiosk look-ups.
#include <string>

#include "apps/lane/internal/lane/snapshot.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/static.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/products/catalog.h"
#include "core/release/release.h"

namespace server {

namespace json = base::json;

// The match is exact and case-sensitive, so "EN", "en-US" or a missing value all fall back to
// "ru". Picker and Search pass the result straight to the service, which therefore receives only
// these three codes.
std::string LangOf(const Request& request) {
  std::string lang = request.QueryValue("lang");
  if (lang == "kk" || lang == "ru" || lang == "en") return lang;
  return "ru";
}

namespace {

// Letters may stand anywhere; digits and "+", "-", "." only after the first character. So "h2"
// passes as a scheme and "2h" does not.
bool SchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

// The host part ("host:port" as written) of an origin address; none when it does not parse.
std::optional<std::string> OriginHost(std::string_view origin) {
  for (char c : origin) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  if (origin.starts_with(':')) return std::nullopt;  // a scheme is missing
  size_t colon = origin.find(':');
  bool has_scheme = colon != std::string_view::npos && colon > 0;
  for (size_t i = 0; has_scheme && i < colon; ++i) has_scheme = SchemeChar(origin[i], i == 0);
  std::string_view rest = has_scheme ? origin.substr(colon + 1) : origin;
  // An empty string is a parsed result, unlike nullopt. An origin of "null" ends here, and
  // SameOrigin then compares the empty host with the "Host" header.
  if (!rest.starts_with("//")) return std::string();  // no authority: an empty host
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" counts, so "user@lane:80" leaves "lane:80".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The colons inside brackets belong to the host, so the port is looked for only after the "]".
  // For "[::1]:80" close is 4 and after is ":80". A bare ":" with no digits is accepted here and
  // in the branch below.
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() &&
        (after[0] != ':' || after.substr(1).find_first_not_of("0123456789") != std::string_view::npos)) {
      return std::nullopt;
    }
  } else if (size_t port = authority.rfind(':'); port != std::string_view::npos) {
    if (authority.substr(port + 1).find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  }
  // The characters an address may hold in its host part.
  for (char c : authority) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
    if (!plain) return std::nullopt;
  }
  // The decoded text is thrown away; only the validity of the escapes matters. The host goes back
  // as written because the "Host" header is compared as written too.
  if (!UnescapePath(authority)) return std::nullopt;
  return std::string(authority);
}

}  // namespace

bool SameOrigin(const Request& request) {
  if (!request.headers.Has("Origin")) return true;
  std::optional<std::string> host = OriginHost(request.headers.Get("Origin"));
  if (!host) return false;
  // No default port is filled in and the scheme plays no part: host "Lane:80" equals "lane:80",
  // but not "lane".
  return base::EqualFold(*host, request.headers.Get("Host")) &&
         std::ranges::all_of(*host, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The status code follows health.online alone, and the body has the same fields either way. An
// online lane with a closed shift therefore answers 200 with "canSell" false, and "ofdOnline" or
// "serverOnline" may be false in a 200 reply.
Response Server::Healthz(Request&) {
  lane::Snapshot snapshot = svc_.Snapshot();
  lane::Health health = svc_.Health();
  const release::Build& build = release::ThisBuild();
  json::object doc;
  doc["ok"] = health.online;
  doc["lane"] = snapshot.lane_id;
  doc["version"] = build.version;
  doc["commit"] = build.commit;
  doc["ofdOnline"] = health.ofd_online;
  doc["serverOnline"] = health.server_online;
  doc["canSell"] = health.online && snapshot.shift_open && !snapshot.closed;
  doc["canPay"] = snapshot.can_pay;
  doc["detail"] = health.detail;
  doc["checkedAt"] = base::TimeJSON(health.checked);
  doc["shiftOpen"] = snapshot.shift_open;
  doc["phase"] = snapshot.phase;
  return JSON(health.online ? 200 : 503, doc);
}

Response Server::Scan(Request& request) {
  constexpr std::string_view kExpected = R"(expected {"code":"..."})";
  if (request.body_cut) return Text(400, kExpected);
  std::string code, symbology;
  base::Status decoded = base::DecodeJSONWith(request.body, [&](const json::value& value) -> base::Status {
    // A JSON null decodes without error but leaves code empty, so the test after decoding refuses
    // it with the same 400 as an object without a "code".
    if (value.is_null()) return base::Ok();
    if (!value.is_object()) return base::Fail(base::Error::New("not an object"));
    base::ObjectReader reader(value, base::DecodeMode::kLenient);
    reader.Read("code", code).Read("symbology", symbology);
    return reader.Finish();
  });
  if (!decoded || code.empty()) return Text(400, kExpected);
  if (symbology.empty()) symbology = "ean13";
  // A staff badge approves age checks: only the lane's own scanner may present one.
  if (!request.loopback) {
    // This check has to come before svc_.Scan, so that a refused badge never reaches the service.
    // Trimming applies to the look-up only; the service gets the code as it was sent.
    if (std::shared_ptr<lane::StaffBarcodeDirectory> badges = svc_.BadgeDirectory()) {
      if (badges->ByBarcode(base::TrimSpace(code))) {
        return Error(422, "lane: staff badges are accepted only from the lane's own scanner");
      }
    }
  }
  if (base::Status scanned = svc_.Scan(code, symbology, svc_.Now(), "http"); !scanned) {
    return Error(422, scanned.error().Message());
  }
  // The snapshot is taken after the scan, so the reply carries the lane's state following it.
  // EncodeSnapshot returns finished text, which is why the response is filled by hand instead of
  // through JSON().
  Response response;
  response.headers.Set("Content-Type", "application/json; charset=utf-8");
  response.body = lane::EncodeSnapshot(svc_.Snapshot());
  response.body.push_back('\n');
  return response;
}

Response Server::Picker(Request& request) {
  json::array groups;
  for (const products::Group& group : svc_.Picker(LangOf(request))) groups.push_back(products::GroupJSON(group));
  return JSON(200, groups);
}

Response Server::Search(Request& request) {
  json::array entries;
  for (const products::Entry& entry : svc_.SearchProducts(request.QueryValue("q"), LangOf(request), 40)) {
    entries.push_back(products::EntryJSON(entry));
  }
  return JSON(200, entries);
}

Response Server::Pages(Request& request) {
  std::string path = request.UnescapedPath();
  if (path == "/" || path == "/index.html") {
    // The names are tried in order, and a missing entry or a folder moves on to the next. The 500
    // is reached only when neither gives a file.
    for (std::string_view name : {"vue-assets/index.html", "index.html"}) {
      base::Result<ui::File> page = ui_->Open(name);
      if (!page || page->dir) continue;
      Response response;
      response.headers.Set("Content-Type", "text/html; charset=utf-8");
      response.static_body = page->data;
      return response;
    }
    return Text(500, "customer screen is missing");
  }
  if (path == "/manager" || path == "/manager/") return ServeTreeFile(request, *ui_, "vue-assets/manager.html");
  if (path == "/attendant" || path == "/attendant/") return ServeTreeFile(request, *ui_, "attendant.html");
  // "/" was answered above, so this catches an empty path, on which the substr(1) below would
  // throw.
  if (path.size() < 2) return Text(404, "404 page not found");
  return ServeTreeFile(request, *ui_, std::string_view(path).substr(1));
}

}  // namespace server
