// The Kaspi Smart POS payment terminal over its local HTTP API on the shop's network.
//
// Client is the transport: every operation is a GET of /v2/<operation> with query parameters,
// the access token and the terminal id in headers, and an answer envelope {statusCode, data,
// errorText} decoded leniently. Terminal implements payment::Terminal on it (a payment or
// refund is started, then its status is polled until it settles). Tokens holds the pairing
// credentials, renews them ahead of expiry and persists every new pair before using it.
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
  std::string addr;                          // host or IP, optional port, optional scheme and one "/"
  std::function<std::string()> token;        // the current access token; may be absent
  std::string terminal_id;                   // the terminal's own id; may be empty
  std::shared_ptr<httpclient::Client> http;  // absent: 15 s per request, 1 MiB answers
  std::shared_ptr<base::Logger> log;         // for the warning about an https address; may be absent
};

// One terminal's transport. Holds no state between calls but the once-only warning flag.
class Client {
 public:
  static std::shared_ptr<Client> New(ClientConfig config);

  // Binds the access token's source (the terminal's Tokens); may be called once before use or
  // at any time, safely from any thread.
  void UseToken(std::function<std::string()> token);

  // "http://host:port" derived from the address: spaces trimmed, one "http://" and then one
  // "https://" removed, one trailing "/" removed, ":8080" added when there is no port (an IPv6
  // address bracketed first). The terminal only speaks plain HTTP, whatever was written.
  // Empty when nothing is left.
  static std::string BaseAddress(std::string_view addr);

  // GET of deviceinfo.
  base::Result<DeviceInfo> Device(const base::Context& ctx);

  // One operation: GET base/v2/<op>?<params>; the answer judged in order: HTTP 401/403 (wraps
  // ErrAccess()), another non-200 status, an unreadable envelope, a non-zero statusCode (a
  // kaspi Error), and, when decode is given, absent or empty data ("accepted but said nothing")
  // or data that decode refuses. For register and revoke no answer text is quoted.
  base::Status Call(const base::Context& ctx, const std::string& op, const Params& params,
                    const std::function<base::Status(const base::json::value& data)>& decode = nullptr);

 private:
  explicit Client(ClientConfig config);
  std::string Token() const;

  ClientConfig config_;
  std::shared_ptr<httpclient::Client> http_;
  mutable std::mutex mu_;  // guards config_.token
  std::atomic<bool> warned_https_{false};
};

// The whole-tenge rule: the amount in whole tenge, or "kaspi: amount %s is not positive", or
// the tiyn refusal when it is not a multiple of 100 tiyn.
base::Result<int64_t> Tenge(money::Amount amount);

// Waits d or until ctx ends; false when ctx ended. The default waits on the context; tests
// inject one that moves a settable clock.
using Sleeper = std::function<bool(const base::Context& ctx, base::Duration d)>;

struct TerminalOptions {
  bool own_cheque = false;           // the lane prints the receipt; the terminal prints no slip
  base::Clock now;                   // absent: the system clock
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

  std::shared_ptr<Client> client_;
  TerminalOptions options_;
  std::mutex mu_;
  std::map<std::string, base::Time> actualized_;  // process id -> last actualize call
};

struct Registration;

struct Credentials {
  std::string access_token;   // accessToken
  std::string refresh_token;  // refreshToken
  base::Time expires_at;      // expiresAt; zero: unknown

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
  std::string name;                                       // the lane's registration name
  base::Clock now;                                        // absent: the system clock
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
  CredentialsResult Adopt(const Registration& reg);

  std::shared_ptr<Client> client_;
  TokensOptions options_;
  mutable std::mutex mu_;
  Credentials current_;
};

}  // namespace kaspi
