/*
 * Sends one operation at a time to a payment terminal as an HTTP GET and sorts the answer into
 * decoded data, a refusal with a code, an access error or a plain failure. Call builds the URL
 * with BaseAddress, picks the HTTP client, adds the headers, then judges transport, HTTP status,
 * envelope and data in that order. The token supplier, terminal id and fingerprints are shared
 * state, read and written under mu_. Over https, Judge decides whether a presented certificate is
 * accepted, and a fingerprint must be recorded before anything but a registration goes out.
 */
#include <cctype>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/payment/kaspi/decode.h"
#include "core/payment/kaspi/kaspi.h"

namespace kaspi {

namespace {

constexpr size_t kMaxAnswer = 1 << 20;
constexpr auto kRequestLimit = std::chrono::seconds(15);

// Answers of these operations carry tokens: no message quotes them.
bool CarriesTokens(const std::string& op) { return op == "register" || op == "revoke"; }

// Works on unsigned char because a negative char is outside what std::isalnum accepts and would
// index hex out of range. '/' is 0x2F, so hex[2] and hex[15] give "%2F".
std::string FormEncode(std::string_view s) {
  std::string out;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// The text is built before the refusal is moved into the error as its detail, where CodeOf finds
// it again. A refusal without text ends after the code, with no dangling colon.
base::Error NewError(Error refusal) {
  std::string text = refusal.text.empty()
                         ? base::Sprintf("kaspi: %s refused with code %d", refusal.op, refusal.code)
                         : base::Sprintf("kaspi: %s refused with code %d: %s", refusal.op, refusal.code, refusal.text);
  return base::Error::WithDetail(std::move(text), std::move(refusal));
}

// The flag, not the number, says whether a refusal was found: an error of another kind also yields
// 0.
std::pair<int64_t, bool> CodeOf(const base::Error& err) {
  if (const Error* refusal = base::As<Error>(err)) return {refusal->code, true};
  return {0, false};
}

bool IsCode(const base::Error& err, int64_t code) {
  auto [found, ok] = CodeOf(err);
  return ok && found == code;
}

// One static instance, so that errors which Call wraps around it with %w can be recognised with
// base::Is.
const base::Error& ErrAccess() {
  static const base::Error err = base::Error::New("kaspi: the terminal requires access");
  return err;
}

// The sign is checked first, so zero or a negative amount is reported as not positive whatever its
// tiyn. Past both checks the division is exact: 150000 tiyn give 1500, while 150050 is refused
// rather than rounded.
base::Result<int64_t> Tenge(money::Amount amount) {
  if (amount.Tiyn() <= 0) return base::Fail(base::Errorf("kaspi: amount %s is not positive", amount));
  if (!amount.WholeTenge()) {
    return base::Fail(
        base::Errorf("kaspi: amount %s has tiyn in it; Smart POS takes whole tenge only, and the receipt must say "
                     "the same number — round the basket first",
                     amount));
  }
  return amount.Tiyn() / 100;
}

std::shared_ptr<Client> Client::New(ClientConfig config) {
  return std::shared_ptr<Client>(new Client(std::move(config)));
}

Client::Client(ClientConfig config) : config_(std::move(config)) {
  https_ = base::TrimSpace(config_.addr).starts_with("https://");
  config_.fingerprint = base::ToLower(base::TrimSpace(config_.fingerprint));
  http_ = config_.http;
  // A client supplied in the config is used as it is, without the limits and pins set here. For
  // https two clients are built that differ in their pin: trusting_http_ passes a certificate only
  // while no fingerprint is recorded, http_ only one equal to the record.
  if (!http_) {
    httpclient::Options options;
    options.timeout = kRequestLimit;
    options.max_answer = kMaxAnswer;
    options.truncate_answer = true;
    if (https_) {
      // The clients live no longer than this Client, which owns them.
      httpclient::Options trusting = options;
      trusting.max_idle = 0;
      trusting.tls.pin = [this](const std::string& sha256) { return Judge(sha256, true); };
      trusting_http_ = httpclient::Client::New(std::move(trusting));
      options.tls.pin = [this](const std::string& sha256) { return Judge(sha256, false); };
    }
    http_ = httpclient::Client::New(options);
  }
}

void Client::UseToken(std::function<std::string()> token) {
  std::lock_guard lock(mu_);
  config_.token = std::move(token);
}

// The supplier is copied under the lock and run after its release, so it may take its time or call
// back into this Client without mu_ being held. With no supplier the token is empty, and Call then
// sends no token header.
std::string Client::Token() const {
  std::function<std::string()> token;
  {
    std::lock_guard lock(mu_);
    token = config_.token;
  }
  return token ? token() : "";
}

std::string Client::TerminalID() const {
  std::lock_guard lock(mu_);
  return config_.terminal_id;
}

// The first id that is not blank stays: a configured or earlier learned id is not replaced by a
// later answer.
void Client::LearnTerminalID(const std::string& id) {
  std::string trimmed(base::TrimSpace(id));
  if (trimmed.empty()) return;
  std::lock_guard lock(mu_);
  if (config_.terminal_id.empty()) config_.terminal_id = std::move(trimmed);
}

std::string Client::Fingerprint() const {
  std::lock_guard lock(mu_);
  return config_.fingerprint;
}

// The certificate Judge saw last, whether it was accepted or refused.
std::string Client::SeenFingerprint() const {
  std::lock_guard lock(mu_);
  return seen_;
}

// Normalised as in the constructor, because Judge compares the strings exactly. Once a fingerprint
// is set, Call goes through http_ for registrations too.
void Client::Pin(const std::string& fingerprint) {
  std::lock_guard lock(mu_);
  config_.fingerprint = base::ToLower(base::TrimSpace(fingerprint));
}

// With no fingerprint recorded only the trusting client accepts; with one recorded the trusting
// client refuses everything and the other accepts just the match. A refused value is kept so that
// Call can name it in its message.
bool Client::Judge(const std::string& sha256, bool trusting) {
  std::lock_guard lock(mu_);
  seen_ = sha256;
  bool ok = trusting ? config_.fingerprint.empty() : !config_.fingerprint.empty() && sha256 == config_.fingerprint;
  if (!ok) refused_ = sha256;
  return ok;
}

std::string Client::BaseAddress(std::string_view addr) {
  std::string_view s = base::TrimSpace(addr);
  bool https = false;
  if (s.starts_with("http://")) s.remove_prefix(7);
  if (s.starts_with("https://")) {
    s.remove_prefix(8);
    https = true;
  }
  if (s.ends_with("/")) s.remove_suffix(1);
  if (s.empty()) return "";
  std::string host(s);
  // Splits as host:port when the last colon is followed by a port and the host is not a bare
  // IPv6 address ("[v6]:port" or "name:port").
  bool has_port = false;
  if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    std::string_view before = std::string_view(host).substr(0, colon);
    bool bracketed = before.starts_with("[") && before.ends_with("]");
    has_port = bracketed || before.find(':') == std::string_view::npos;
  }
  if (!has_port) {
    bool bracketed = host.starts_with("[") && host.ends_with("]");
    host = host.find(':') == std::string::npos || bracketed ? host + ":8080" : "[" + host + "]:8080";
  }
  return (https ? "https://" : "http://") + host;
}

// The terminal id is learned only after a successful decode, so a failed call leaves the client's
// id as it was.
base::Result<DeviceInfo> Client::Device(const base::Context& ctx) {
  DeviceInfo info;
  auto st = Call(ctx, "deviceinfo", {}, [&](const base::json::value& data) { return DecodeDeviceInfo(data, info); });
  if (!st) return base::Fail(st.error());
  LearnTerminalID(info.terminal_id);
  return info;
}

base::Status Client::Call(const base::Context& ctx, const std::string& op, const Params& params,
                          const std::function<base::Status(const base::json::value& data)>& decode) {
  std::string base_address = BaseAddress(config_.addr);
  if (base_address.empty()) return base::Fail(base::Error::New("kaspi: no terminal address configured"));
  // Over https the certificate is known only once a registration has recorded it: until then
  // only a registration goes out, and it records what the terminal presents.
  httpclient::Client* http = http_.get();
  if (https_ && trusting_http_ && Fingerprint().empty()) {
    if (op != "register") {
      return base::Fail(base::Errorf(
          "kaspi: %s: the terminal is reached over https and its certificate is not known yet; register this lane "
          "with the terminal first",
          op));
    }
    http = trusting_http_.get();
  }
  std::string url = base_address + "/v2/" + op;
  std::string query;
  for (const auto& [key, value] : params) {  // a std::map: keys ascending
    query += (query.empty() ? "" : "&") + FormEncode(key) + "=" + FormEncode(value);
  }
  if (!query.empty()) url += "?" + query;

  httpclient::Headers headers;
  // Empty values leave the header out altogether instead of sending it blank.
  if (std::string token = Token(); !token.empty()) headers.emplace_back("Accesstoken", token);
  if (std::string id = TerminalID(); !id.empty()) headers.emplace_back("Terminalid", id);

  auto res = http->Get(ctx, url, headers);
  if (!res) {
    // Both values must be present to call it a mismatch; any other TLS failure falls through to
    // the general messages below.
    if (https_ && trusting_http_ && base::Is(res.error(), httpclient::ErrTLS())) {
      std::string refused, want;
      {
        std::lock_guard lock(mu_);
        refused = refused_;
        want = config_.fingerprint;
      }
      if (!refused.empty() && !want.empty()) {
        return base::Fail(base::Errorf(
            "kaspi: %s: the terminal's certificate (SHA-256 %s) is not the one recorded when this lane registered "
            "with it (%s); refusing to talk to it",
            op, refused, want));
      }
    }
    if (httpclient::Answered(res.error()))
      return base::Fail(base::Errorf("kaspi: %s: reading the answer: %w", op, res.error()));
    return base::Fail(base::Errorf("kaspi: %s: %w", op, res.error()));
  }
  std::string body = std::move(res->body);
  // A supplied client may have a larger limit of its own, so the cut is repeated here; an envelope
  // cut short then fails to decode.
  if (body.size() > kMaxAnswer) body.resize(kMaxAnswer);
  // An operation whose answer holds tokens must be listed in CarriesTokens, or the messages below
  // would quote its body.
  bool secret = CarriesTokens(op);
  if (res->status == 401 || res->status == 403)
    return base::Fail(base::Errorf("%w: %s: HTTP %d", ErrAccess(), op, res->status));
  if (res->status != 200) {
    // A refused parameter comes back as a 4xx with the usual envelope: the terminal's refusal.
    if (res->status >= 400 && res->status < 500) {
      // An envelope with code 0 under a 4xx is no refusal and falls through to the plain HTTP
      // error.
      if (auto env = DecodeEnvelope(body); env && env->status_code != 0) {
        return base::Fail(NewError(Error{env->status_code, env->error_text, op}));
      }
    }
    return base::Fail(base::Errorf("kaspi: %s: HTTP %d: %.200s", op, res->status, secret ? std::string() : body));
  }
  auto env = DecodeEnvelope(body);
  if (!env) {
    return base::Fail(
        base::Errorf("kaspi: %s: unreadable answer %.200s: %w", op, secret ? std::string() : body, env.error()));
  }
  if (env->status_code != 0) return base::Fail(NewError(Error{env->status_code, env->error_text, op}));
  // Without a decoder the caller wants only the acceptance, so missing data is no error; with one,
  // empty data is.
  if (!decode) return base::Ok();
  if (env->data.is_null() || base::IsEmptyJSON(env->data)) {
    return base::Fail(base::Errorf("kaspi: %s: accepted but said nothing", op));
  }
  if (auto st = decode(env->data); !st) {
    std::string quoted;
    if (auto text = base::EncodeJSON(env->data); text && !secret) quoted = *text;
    return base::Fail(base::Errorf("kaspi: %s: unreadable data %.200s: %w", op, quoted, st.error()));
  }
  return base::Ok();
}

}  // namespace kaspi
