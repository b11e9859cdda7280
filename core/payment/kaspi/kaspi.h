// The Kaspi Smart POS payment terminal over its local HTTP API on the shop's network.
//
// Client is the transport: every operation is a GET of /v2/<operation> with query parameters,
// the access token and the terminal id in headers, and an answer envelope {statusCode, data,
// errorText} decoded leniently. Terminal implements payment::Terminal on it (a payment or
// refund is started, then its status is polled until it settles). Tokens holds the pairing
// credentials, renews them ahead of expiry and persists every new pair before using it.
//
// An address written with "https://" is reached over HTTPS. The terminal's certificate is its
// own (self-signed), so it is known by its SHA-256 fingerprint: recorded at the first successful
// registration (kept with the terminal's settings) and required of every connection afterwards.
//
// Tokens never appear in a log line or an error text. Client and Tokens are safe from any
// thread; Terminal too (its lock guards only the actualize table, never held across a call).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/time.h"
#include "core/httpclient/httpclient.h"
#include "core/money/money.h"
#include "core/payment/payment.h"

namespace kaspi {

// A refusal the terminal stated in its answer envelope. Carried as the detail of a base::Error
// whose text is "kaspi: <op> refused with code <code>[: <text>]"; see NewError and CodeOf.
struct Error {
  int64_t code = 0;  // the envelope's statusCode, never 0
  std::string text;  // its errorText, may be empty
  std::string op;
};
base::Error NewError(Error refusal);
// The code of the kaspi Error in err's chain and true, or 0 and false when there is none.
std::pair<int64_t, bool> CodeOf(const base::Error& err);
// True when err's chain holds a kaspi Error with this code (the text and operation do not count).
bool IsCode(const base::Error& err, int64_t code);

// The terminal answered HTTP 401 or 403: the lane is not paired or its token is not accepted.
const base::Error& ErrAccess();  // "kaspi: the terminal requires access"

struct DeviceInfo {
  std::string pos_num;      // posNum
  std::string serial_num;   // serialNum
  std::string terminal_id;  // terminalId
  bool operator==(const DeviceInfo&) const = default;
};

// Query parameters; sent sorted by key in form encoding.
using Params = std::map<std::string, std::string>;

struct ClientConfig {
  std::string addr;                    // host or IP, optional port, optional scheme and one "/"
  std::function<std::string()> token;  // the current access token; may be absent
  std::string terminal_id;             // the terminal's own id; may be empty
  // Absent: 15 s per request, 1 MiB answers, and for an https address the pinned certificate;
  // given: used for every call as it is (its own TLS settings apply).
  std::shared_ptr<httpclient::Client> http;
  // For an https address: the SHA-256 fingerprint (64 hex digits) of the terminal's certificate
  // recorded at registration; empty: not recorded yet.
  std::string fingerprint;
};

// One terminal's transport. Between calls it keeps the terminal id and the certificate's
// fingerprint as last learnt.
class Client {
 public:
  static std::shared_ptr<Client> New(ClientConfig config);

  // Binds the access token's source (the terminal's Tokens); may be called once before use or
  // at any time, safely from any thread.
  void UseToken(std::function<std::string()> token);

  // "http://host:port", or "https://host:port" for an address written with "https://", derived
  // from the address: spaces trimmed, one "http://" and then one "https://" removed, one trailing
  // "/" removed, ":8080" added when there is no port (an IPv6 address bracketed first). Empty
  // when nothing is left.
  static std::string BaseAddress(std::string_view addr);

  // GET of deviceinfo; a terminal id it names becomes the client's.
  base::Result<DeviceInfo> Device(const base::Context& ctx);

  // The terminal id sent in the terminalId header: the configured one, else the last one the
  // terminal named (deviceinfo, registration).
  std::string TerminalID() const;
  void LearnTerminalID(const std::string& id);

  // The fingerprint required of the terminal's certificate ("" while none is recorded), and the
  // one the terminal presented on the last connection this client judged.
  std::string Fingerprint() const;
  std::string SeenFingerprint() const;
  // Requires this fingerprint from now on (after a registration recorded it).
  void Pin(const std::string& fingerprint);
  bool HTTPS() const { return https_; }

  // One operation: GET base/v2/<op>?<params>; the answer judged in order: HTTP 401/403 (wraps
  // ErrAccess()), another 4xx status whose body is an envelope with a non-zero statusCode (a
  // kaspi Error: a refused parameter), another non-200 status, an unreadable envelope, a
  // non-zero statusCode (a kaspi Error), and, when decode is given, absent or empty data
  // ("accepted but said nothing") or data that decode refuses. For register and revoke no
  // answer text is quoted. Over https before a fingerprint is recorded only register is sent.
  base::Status Call(const base::Context& ctx, const std::string& op, const Params& params,
                    const std::function<base::Status(const base::json::value& data)>& decode = nullptr);

 private:
  explicit Client(ClientConfig config);
  std::string Token() const;
  // Whether the certificate with this fingerprint is the terminal's (pinned: the recorded one;
  // trusting: any, the first registration), noting what was seen.
  bool Judge(const std::string& sha256, bool trusting);

  ClientConfig config_;
  bool https_ = false;
  std::shared_ptr<httpclient::Client> http_;
  // Over https: the connection of a registration before any fingerprint is recorded.
  std::shared_ptr<httpclient::Client> trusting_http_;
  mutable std::mutex mu_;  // guards config_.token, config_.terminal_id, config_.fingerprint, seen_, refused_
  std::string seen_;       // the fingerprint judged last
  std::string refused_;    // the fingerprint refused last
};

// The whole-tenge rule: the amount in whole tenge, or "kaspi: amount %s is not positive", or
// the tiyn refusal when it is not a multiple of 100 tiyn.
base::Result<int64_t> Tenge(money::Amount amount);

// Waits d or until ctx ends; false when ctx ended. The default waits on the context; tests
// inject one that moves a settable clock.
using Sleeper = std::function<bool(const base::Context& ctx, base::Duration d)>;

struct TerminalOptions {
  bool own_cheque = false;           // the lane prints the receipt; the terminal prints no slip
  base::Clock now;                   // required: the lane's clock
  base::Duration poll{0};            // between status queries; 1 s when not positive
  base::Duration actualize{0};       // between two actualize calls per process; 10 s when not positive
  base::Duration refund_ceiling{0};  // a refund without a deadline ends after it; 300 s when not positive
  Sleeper sleep;                     // absent: waits on the context
};

class Terminal : public payment::Terminal, public payment::HealthProbe {
 public:
  static std::shared_ptr<Terminal> New(std::shared_ptr<Client> client, TerminalOptions options = {});

  // Kaspi, card then QR, a 24 h status window, partial refunds, the customer chooses on the
  // terminal, prints its own slip unless own_cheque.
  payment::Capabilities Capabilities() const override;
  // Refused: "kaspi: the terminal has no day close".
  base::Result<payment::Totals> DayClose(const base::Context& ctx) override;
  // Validate, the whole-tenge rule, "dialling", payment, "waiting", then polls status until the
  // payment settles, a refusal with code 101 comes, or ctx ends (wrapping ErrIndeterminate()).
  payment::AuthResult Purchase(const base::Context& ctx, const payment::PurchaseRequest& request) override;
  // Starts a refund and waits as a purchase does; a context without a deadline is bounded by
  // refund_ceiling on the terminal's clock.
  payment::AuthResult Refund(const base::Context& ctx, const payment::RefundRequest& request) override;
  // Refused: "kaspi: the terminal has no reversal".
  payment::AuthResult Reverse(const base::Context& ctx, const payment::ReverseRequest& request) override;
  // One status query; an "unknown" process is actualized at most once per actualize interval.
  payment::AuthResult Status(const base::Context& ctx, const std::string& process_id) override;
  // Device of the client.
  base::Status Healthy(const base::Context& ctx) override;

 private:
  Terminal(std::shared_ptr<Client> client, TerminalOptions options);
  base::Time Now() const;
  bool ActualizeAllowed(const std::string& process_id);
  payment::AuthResult Wait(const base::Context& ctx, payment::Auth start, std::optional<base::Time> ceiling);
  payment::AuthResult Actualize(const base::Context& ctx, const std::string& process_id, const payment::Auth& unknown);
  // Asks deviceinfo once when the client knows no terminal id, so that status carries it.
  void LearnTerminalIDOnce(const base::Context& ctx);

  std::shared_ptr<Client> client_;
  TerminalOptions options_;
  std::mutex mu_;
  std::map<std::string, base::Time> actualized_;  // process id -> last actualize call
  std::atomic<bool> asked_device_{false};
};

struct Registration;

struct Credentials {
  std::string access_token;   // accessToken
  std::string refresh_token;  // refreshToken
  base::Time expires_at;      // expiresAt; zero: unknown
  // The SHA-256 fingerprint of the certificate of a terminal reached over https, as recorded at
  // registration (kept with the terminal's settings); empty over plain http.
  std::string fingerprint{};

  // True when there is an access token with a known expiry and now is after expiry - 2 h.
  bool NeedsRefresh(base::Time now) const;
  bool operator==(const Credentials&) const = default;
};

// New credentials and the call's error: a failed save returns the credentials that were not
// adopted together with its error.
struct CredentialsResult {
  Credentials credentials;
  base::Status status;
  bool ok() const { return status.has_value(); }
};

// Writes a keeper's message with attributes (the process writes them at INFO).
using LogFunc = std::function<void(std::string_view msg, const std::vector<base::Attr>& attrs)>;

struct TokensOptions {
  std::string name;  // the lane's registration name
  base::Clock now;   // required: the lane's clock
  // The terminal's zone, in which an expiry without a zone is read; default: Asia/Almaty.
  std::optional<base::Zone> zone;
  std::function<base::Status(const Credentials&)> store;  // persists a new pair; may be absent
  base::Duration period{0};                               // renewal check; 15 min when not positive
  Sleeper sleep;                                          // absent: waits on the context
};

class Tokens {
 public:
  static std::shared_ptr<Tokens> New(std::shared_ptr<Client> client, TokensOptions options);

  void Use(Credentials credentials);
  // The current access token, "" when there is none.
  std::string Token() const;
  Credentials Current() const;

  // Pairs the lane (register name=<name>); the person at the terminal allows it.
  CredentialsResult Register(const base::Context& ctx);
  // Exchanges the refresh token for a new pair (revoke name=<name>&refreshToken=...).
  CredentialsResult Refresh(const base::Context& ctx);
  // Every period (the first one period after the start) renews when NeedsRefresh holds; logs
  // each renewal or its failure; returns when ctx ends.
  void KeepFresh(const base::Context& ctx, const LogFunc& log);

 private:
  Tokens(std::shared_ptr<Client> client, TokensOptions options);
  base::Time Now() const;
  CredentialsResult Adopt(const Registration& reg, const std::string& fingerprint);

  std::shared_ptr<Client> client_;
  TokensOptions options_;
  mutable std::mutex mu_;
  Credentials current_;
};

}  // namespace kaspi
