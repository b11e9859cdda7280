// The transport to the Webkassa fiscal data operator: every call is a POST of a JSON object to
// the API's base address, carrying the sign-in token, and every answer is an envelope with
// Data and Errors. The client signs in on first use, reuses the token, and signs in again once
// when the operator says the token has expired. It maps failures onto the fiscal contract:
// fiscal::ErrKKMUnreachable() when nothing was sent or nothing usable came back, and
// fiscal::ErrOutcomeUnknown() when a check may have been registered without the lane learning
// it; a refusal by the operator is an error carrying a Failure.
//
// Credentials travel only over HTTPS with certificate verification, or over plain http to a
// loopback address. The login, the password, the token and the API key never appear in an
// error text: any of them in a text that came from the operator is masked.
//
// The operator refuses parallel calls to one cash register (code 9), so the calls of one Client
// take turns: a call waits, within its context, while another one is in flight. Safe from any
// thread; a second lock guards the token only.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/httpclient/httpclient.h"

namespace webkassa {

namespace json = boost::json;

// The operator's public API, used when no address is set.
inline constexpr std::string_view kPublicAddr = "https://kkm.webkassa.kz";
// The most of an answer read; a longer one is not understood (its outcome is unknown).
inline constexpr size_t kMaxAnswer = 4 << 20;

// A refusal by the operator, carried by its error (base::As<Failure>): "webkassa: %s (код %d)".
struct Failure {
  int64_t code = 0;
  std::string text{};
};
// The operator's codes for an expired sign-in token and for a call without a valid one: both
// are answered by signing in again once.
inline constexpr int64_t kTokenExpired = 2;
inline constexpr int64_t kNotAuthorized = 3;
// The operator's code for a check whose external number it has registered already; the answer
// carries that check's Data.
inline constexpr int64_t kDuplicateCheck = 14;

struct ClientOptions {
  std::string addr{};  // the API's base address; blank: kPublicAddr
  std::string login{};
  std::string password{};
  std::string api_key{};  // may be empty: then no key header is sent
  std::string cashbox{};  // the cash register's unique number at the operator
  // Sends the requests; absent: a client of our own with a 30 s limit per request, answers
  // capped at kMaxAnswer and ca_file as its trusted authorities.
  std::shared_ptr<httpclient::Client> http{};
  std::string ca_file{};  // PEM; empty: the system's trust store
};

class Client {
 public:
  // Refuses a plain http address whose host is not loopback (127.0.0.0/8, ::1, "localhost"):
  // "webkassa: %q: plain http is allowed only for a loopback address".
  static base::Result<std::shared_ptr<Client>> New(ClientOptions options);

  // The base address: the set address trimmed, without trailing "/".
  const std::string& BaseURL() const { return base_url_; }
  const std::string& Cashbox() const { return cashbox_; }

  // Whether a request registers something the lane must not register twice (a check): a
  // transport failure after it was sent in full then leaves its outcome unknown.
  enum class Effect { kReads, kRegisters };
  // Called with the answer's Data when it is present and not empty; its error is returned
  // unchanged.
  using Decoder = std::function<base::Status(const json::value& data)>;

  // POSTs body with the sign-in token to path, signing in first when there is none, and once
  // more after a sign-in when the operator answers with kTokenExpired or kNotAuthorized; decode
  // may be empty. Waits for a call in flight first; a context that ends meanwhile fails with
  // fiscal::ErrKKMUnreachable() before anything is sent.
  base::Status Call(const base::Context& ctx, std::string_view path, const json::object& body, const Decoder& decode,
                    Effect effect = Effect::kReads);

 private:
  Client(ClientOptions options, std::string base_url, std::shared_ptr<httpclient::Client> http);
  // One POST of body, with "Token" when token is not empty; no sign-in.
  base::Status Post(const base::Context& ctx, std::string_view path, const json::object& body, const Decoder& decode,
                    Effect effect, std::string_view token);
  base::Result<std::string> Reauthorize(const base::Context& ctx);
  base::Status Exchange(const base::Context& ctx, std::string_view path, const json::object& body,
                        const Decoder& decode, Effect effect);
  // Takes this cash register's turn, or fails when ctx ends first; Release gives it back.
  base::Status Acquire(const base::Context& ctx);
  void Release();
  std::string Mask(std::string text, std::string_view token) const;

  const std::string base_url_;
  const std::string login_;
  const std::string password_;
  const std::string api_key_;  // trimmed
  const std::string cashbox_;
  const std::shared_ptr<httpclient::Client> http_;

  mutable std::mutex mu_;
  std::string token_;  // guarded by mu_; empty until the first sign-in

  std::mutex turn_mu_;
  std::condition_variable turn_cv_;
  bool busy_ = false;  // guarded by turn_mu_: a call is in flight
};

}  // namespace webkassa
