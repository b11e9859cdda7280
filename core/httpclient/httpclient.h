// Outbound HTTP and HTTPS requests over libcurl, for every peer the lane calls: payment
// terminals, the fiscal operator, the shop server and photo downloads.
//
// Each request is bound to a base::Context (its deadline and its cancellation from any other
// thread end the transfer) and to the client's limits: an overall time limit, a cap on the
// answer's size, limits on each connection and on its TLS handshake, TLS 1.2 or later with an
// optional CA file and client certificate. Proxies are never taken from the environment.
// Redirects are followed only through the redirect hook; a name can be resolved by the
// resolver hook instead of libcurl, and every address connected to passes the dialer hook. Transport failures are
// errors of a few classes (refused, timed out, cancelled, TLS, answer too large, redirect refused, other), each
// recognised by identity with base::Is, whose texts name the host and port but never the
// address's path or query. Every failure also tells whether the request had been sent in full.
// A request goes out at most once: when a reused connection dies before the answer, the
// request is not sent again on a new one (the peer may have acted on it) but fails.
//
// Safe from any thread: a Client keeps a small pool of libcurl handles under a mutex, so that
// connections are reused across requests; concurrent requests use separate handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/time.h"

namespace httpclient {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Takes an answer's body piece by piece as it arrives (see Request::sink).
using BodySink = std::function<base::Status(std::string_view piece)>;

struct Request {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  Headers headers;  // sent as given; a name or value holding CR, LF or NUL is refused
  std::string body;
  // When set, the body of an answer with status 200 is handed to sink as it arrives instead of
  // being kept in Response::body, which stays empty, so that a large file is never held whole.
  // At most sink_limit bytes reach it (0: no limit): the transfer ends there and succeeds with
  // Response::truncated set. The client's answer cap does not apply to such a body (an answer
  // of another status keeps it). An error from sink ends the transfer and the request fails with
  // that error unchanged.
  BodySink sink{};
  size_t sink_limit = 0;
};

struct Response {
  int status = 0;
  Headers headers;         // of the final answer, names in lower case, in arrival order
  std::string body;        // at most the client's answer cap
  bool truncated = false;  // the body was cut at the cap (only with Options::truncate_answer)
  // The status line's reason phrase ("Service Unavailable"); for an answer without one (HTTP/2
  // never sends one) the standard phrase of the status, "" for a status without one.
  std::string reason;

  // The first value of the header named name (any letter case), or "" when absent.
  std::string Header(std::string_view name) const;
};

// The class of a transport failure.
// kUnreachable: no route to the host or its network (the address is wrong, or on another network).
enum class Kind { kRefused, kUnreachable, kTimedOut, kCanceled, kTLS, kTooLarge, kRedirect, kOther };

// Carried by every transport error (base::As<Failure>).
struct Failure {
  httpclient::Kind kind = Kind::kOther;
  bool sent_in_full = false;  // every byte of the request had been handed to a connection
  bool answered = false;      // the peer had begun to answer (the body could not be read)
};

const base::Error& ErrRefused();      // "httpclient: connection refused" (also by the resolver or dialer)
const base::Error& ErrUnreachable();  // "httpclient: no route to host" (host or network unreachable)
const base::Error& ErrTimedOut();     // "httpclient: timed out" (a limit or the context's deadline)
const base::Error& ErrCanceled();     // "httpclient: cancelled" (the context was cancelled)
const base::Error& ErrTLS();          // "httpclient: TLS failure"
const base::Error& ErrTooLarge();     // "httpclient: answer too large"
const base::Error& ErrRedirect();     // "httpclient: redirect refused"
const base::Error& ErrTransport();    // "httpclient: transport failure" (anything else)

// True when err is a transport failure after which the whole request had been sent, so the
// peer may have acted on it; false for any other error.
bool SentInFull(const base::Error& err);
// True when err is a transport failure after the peer had begun to answer.
bool Answered(const base::Error& err);

// A numeric address as connected to: "127.0.0.1" or "::1" (no brackets) and a port.
struct Endpoint {
  std::string ip;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// Called on the request's thread for every address a new connection is about to be opened to
// (after name resolution; a reused connection is not dialled again). Returns the address to
// connect to, normally the one given, or an error that refuses it (wrapped in ErrRefused()).
using Dialer = std::function<base::Result<Endpoint>(const Endpoint& target)>;

// Called on the request's thread before each request goes out (and again for each redirect)
// whose host is a name, not an IP address, with the request's context and the host name as
// ParseURL reads it; also when a kept connection will carry the request, since which one is
// known only later. Returns the IP addresses a new connection is opened to, tried in order (the
// dialer still sees each), or an error that refuses the request (wrapped in ErrRefused());
// libcurl then looks up nothing itself.
using Resolver =
    std::function<base::Result<std::vector<std::string>>(const base::Context& ctx, const std::string& host)>;

// Called before a redirect is followed, with the address redirected from and to and the number
// of redirects already followed. An error stops the request, wrapped in ErrRedirect().
using RedirectHook = std::function<base::Status(const std::string& from, const std::string& to, int followed)>;
// The same, also given the request's context, for a check that itself waits under it (a name
// look-up).
using ContextRedirectHook =
    std::function<base::Status(const base::Context& ctx, const std::string& from, const std::string& to, int followed)>;

struct TLSOptions {
  std::string ca_file;    // PEM file of trusted authorities; empty: the system's
  std::string cert_file;  // PEM client certificate; empty: none
  std::string key_file;   // PEM key of the client certificate
  // For a peer with a certificate of its own making (self-signed): when set, the peer's
  // certificate is accepted exactly when pin accepts its SHA-256 fingerprint (of the DER form, 64
  // lower-case hex digits), in place of a chain to a trusted authority and a matching name.
  // Called on the request's thread during the handshake of each new connection; TLS sessions are
  // then never resumed, so that every connection is judged. A refused certificate fails the
  // request with ErrTLS().
  std::function<bool(const std::string& sha256)> pin{};
};

struct Options {
  base::Duration timeout{0};          // whole request including redirects; 0: none
  base::Duration connect_timeout{0};  // each connection; 0: the whole request's limit
  // The TLS handshake of each new https connection, counted from its TCP connection (which
  // connect_timeout then bounds alone); 0: the handshake counts towards connect_timeout.
  base::Duration tls_handshake_timeout{0};
  size_t max_answer = 16 << 20;  // bytes of body; more fails with ErrTooLarge()
  bool truncate_answer = false;  // cut the body at max_answer and succeed instead
  TLSOptions tls;
  Resolver resolver;                     // absent: libcurl resolves names
  Dialer dialer;                         // absent: every address is allowed
  RedirectHook redirect;                 // absent: a redirecting answer is returned as it is
  ContextRedirectHook context_redirect;  // when set, asked in redirect's place
  int max_redirects = 10;
  // Header names (any letter case) sent only to the request's own scheme, host and port: a
  // redirect elsewhere goes on without them (a bearer token, say).
  std::vector<std::string> origin_headers;
  // A transfer slower than low_speed_limit bytes a second for low_speed_time fails with
  // ErrTimedOut(); 0: no such limit.
  size_t low_speed_limit = 0;
  base::Duration low_speed_time{0};
  bool tcp_keepalive = false;  // TCP keep-alive probes on the connections
  // With tcp_keepalive: the idle time before the first probe and between probes, whole seconds
  // (at least 1); 0: libcurl's 60 s.
  base::Duration keepalive_interval{0};
  size_t max_idle = 4;  // idle connections kept for reuse; 0: none
  // Tests: called on the request's thread before each wait for the transfer, with its bound.
  std::function<void(base::Duration wait)> on_wait;
};

class Client {
 public:
  static std::shared_ptr<Client> New(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends request and reads the answer. Any HTTP status is a Response; an error is a
  // transport failure of one of the classes above (or a refused request: a malformed or
  // non-HTTP address, a header with a line break), never carrying the URL's path or query.
  base::Result<Response> Do(const base::Context& ctx, const Request& request);
  base::Result<Response> Get(const base::Context& ctx, const std::string& url, const Headers& headers = {});

  const Options& options() const { return options_; }

  struct Handle;

 private:
  explicit Client(Options options);
  std::unique_ptr<Handle> Take();
  void Give(std::unique_ptr<Handle> handle);

  Options options_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handle>> idle_;
};

}  // namespace httpclient
