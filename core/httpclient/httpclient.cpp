/*
 * Sends HTTP requests through libcurl and turns each outcome into a Response or an error that
 * carries a Failure with its kind. Client::Do takes a Handle from the idle pool and loops, one
 * pass per hop: it checks the address, resolves the host, sets the options, drives the transfer
 * and then sorts the result. A Transfer on the stack of each pass links Do with the libcurl
 * callbacks, which record there what a bare CURLcode cannot tell. Redirects are followed here and
 * not by libcurl, so that the caller's policy and the dropping of headers apply to each of them.
 * The pool is guarded by a mutex, and a handle belongs to one call between Take and Give.
 */
#include "core/httpclient/httpclient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/httpclient/url.h"

namespace httpclient {

// Each sentinel is a function-local static, built on first use, so other static initialisers can
// use it whatever the order. Fail lists it among an error's causes, which lets a caller match the
// sort of failure without reading the text.
const base::Error& ErrRefused() {
  static const base::Error err = base::Error::New("httpclient: connection refused");
  return err;
}
const base::Error& ErrUnreachable() {
  static const base::Error err = base::Error::New("httpclient: no route to host");
  return err;
}

const base::Error& ErrTimedOut() {
  static const base::Error err = base::Error::New("httpclient: timed out");
  return err;
}
const base::Error& ErrCanceled() {
  static const base::Error err = base::Error::New("httpclient: cancelled");
  return err;
}
const base::Error& ErrTLS() {
  static const base::Error err = base::Error::New("httpclient: TLS failure");
  return err;
}
const base::Error& ErrTooLarge() {
  static const base::Error err = base::Error::New("httpclient: answer too large");
  return err;
}
const base::Error& ErrRedirect() {
  static const base::Error err = base::Error::New("httpclient: redirect refused");
  return err;
}
const base::Error& ErrTransport() {
  static const base::Error err = base::Error::New("httpclient: transport failure");
  return err;
}

// An error without a Failure, such as the one for a malformed address, gives false. False
// therefore does not prove that nothing was sent.
bool SentInFull(const base::Error& err) {
  const Failure* failure = base::As<Failure>(err);
  return failure && failure->sent_in_full;
}

// Do sets the flag for an answer over the size limit, and for TLS or transport failures that came
// after the first answer bytes.
bool Answered(const base::Error& err) {
  const Failure* failure = base::As<Failure>(err);
  return failure && failure->answered;
}

// With a repeated header the first one received wins. A missing header and an empty one both give
// "", so look through headers when the difference matters.
std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::EqualFold(key, name)) return value;
  }
  return "";
}

namespace {

// The context's end wakes a transfer at once; this only bounds a wait between checks.
constexpr auto kPollSlice = std::chrono::milliseconds(250);

// The static's initialiser runs once even if several threads create clients at the same moment;
// later calls do nothing.
void GlobalInit() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

// The sentinel comes first among the causes and more follows it. ErrRefused with the detail
// "a.example:80" reads "httpclient: connection refused: a.example:80"; an empty detail leaves the
// sentinel's text alone.
base::Error Fail(Kind kind, const base::Error& sentinel, const std::string& detail, bool sent,
                 std::vector<base::Error> more = {}, bool answered = false) {
  std::vector<base::Error> causes{sentinel};
  for (auto& e : more) causes.push_back(std::move(e));
  std::string text = detail.empty() ? sentinel.Message() : sentinel.Message() + ": " + detail;
  return base::Error::WithDetail(std::move(text), Failure{kind, sent, answered}, std::move(causes));
}

// The context ended: timed out at its deadline, else cancelled.
base::Error Stopped(const base::Error& why, const std::string& where, bool sent) {
  // The context's own error goes in as a second cause, next to the sentinel.
  if (base::Is(why, base::ErrDeadlineExceeded())) {
    return Fail(Kind::kTimedOut, ErrTimedOut(), where + ": " + why.Message(), sent, {why});
  }
  return Fail(Kind::kCanceled, ErrCanceled(), where + ": " + why.Message(), sent, {why});
}

// Scheme, host and port alike (a port left out is the scheme's own).
bool SameOrigin(const std::string& a, const std::string& b) {
  base::Result<URL> x = ParseURL(a);
  base::Result<URL> y = ParseURL(b);
  // An address that does not parse counts as another origin, so Do drops the origin headers in
  // that case.
  if (!x || !y) return false;
  auto port = [](const URL& u) { return !u.port.empty() ? u.port : std::string(u.scheme == "https" ? "443" : "80"); };
  return x->scheme == y->scheme && base::EqualFold(x->hostname, y->hostname) && port(*x) == port(*y);
}

// The length 3 is given because the set itself holds a NUL, at which a view made from the bare
// literal would end. NUL matters since headers reach libcurl as C strings.
bool HasLineBreak(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; }

// The transfer's state, shared with libcurl's callbacks.
struct Transfer {
  // Stays empty while a sink takes the body of a 200 answer.
  std::string body;
  Headers headers;
  std::string reason;
  size_t cap = 0;
  // Read by Do after the transfer: an answer cut at cap is then a result and not an error. OnWrite
  // stops at cap either way.
  bool truncate = false;
  bool overflow = false;
  // Set by the first header or body bytes of any answer, an interim one included; Do then counts
  // the request as sent.
  bool got_answer = false;
  int status = 0;                  // of the answer whose headers came last
  const BodySink* sink = nullptr;  // takes a 200 answer's body
  size_t sink_limit = 0;           // 0: none
  size_t sunk = 0;                 // bytes handed to sink
  // Kept here because libcurl learns only that the callback failed, not why. dial_error serves the
  // same end.
  std::optional<base::Error> sink_error;
  const Dialer* dialer = nullptr;
  std::optional<base::Error> dial_error;
  std::string upload;
  // How far OnRead has got in upload. When it equals the size, the whole body has been handed to
  // libcurl.
  size_t upload_at = 0;
  int attempts = 0;            // times the request was about to go out on a connection
  bool retry_refused = false;  // libcurl wanted to send it again after a connection died
  // When the TLS handshake of a new connection began (its TCP connection was made).
  std::optional<std::chrono::steady_clock::time_point> tls_started;
  // Judges the peer's certificate by its fingerprint instead of its chain; may be null.
  const std::function<bool(const std::string&)>* pin = nullptr;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->got_answer = true;
  // Only a 200 answer reaches the sink. The body of a redirect or an error page is collected in
  // body, under cap.
  if (t->sink && t->status == 200) {
    size_t take = n;
    // With a limit of 100, 90 bytes sunk and 30 arriving, take is min(30, 100 - 90) = 10. The
    // inner min keeps the unsigned subtraction from wrapping.
    if (t->sink_limit > 0) take = std::min(n, t->sink_limit - std::min(t->sink_limit, t->sunk));
    if (take > 0) {
      if (base::Status s = (*t->sink)(std::string_view(data, take)); !s) {
        t->sink_error = s.error();
        return 0;
      }
      t->sunk += take;
    }
    // A body that ends exactly at the limit is not an overflow. One byte more is: take is then 0,
    // the sink is not called and the transfer ends here.
    if (take < n) {
      t->overflow = true;
      return 0;
    }
    return n;
  }
  // With a cap of 1000, 900 bytes held and 300 arriving, room is 100: those 100 are kept and the
  // transfer ends. A truncated answer thus holds exactly cap bytes.
  size_t room = t->cap - std::min(t->cap, t->body.size());
  if (n > room) {
    t->body.append(data, room);
    t->overflow = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  return n;
}

// libcurl calls this once per complete header line, line ending included and without a closing
// NUL. The blank line after the headers has no colon and adds nothing.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->got_answer = true;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new answer (after 100 Continue or a redirect)
    // "HTTP/1.1 503 Service Unavailable": the text after the code.
    size_t version_end = line.find(' ');
    // For the example above, status is "503 Service Unavailable" plus the line ending, code_end is
    // 3 and the trimmed rest is the reason. HTTP/2 sends no reason, so it stays empty and Do fills
    // it in.
    std::string_view status = version_end == std::string_view::npos ? "" : line.substr(version_end + 1);
    size_t code_end = status.find(' ');
    t->reason = code_end == std::string_view::npos ? "" : std::string(base::TrimSpace(status.substr(code_end + 1)));
    base::Result<uint64_t> code = base::ParseUint(base::TrimSpace(status.substr(0, code_end)));
    // A code that is no number, or has more than three digits, becomes 0, which keeps the body
    // away from the sink.
    t->status = code && *code < 1000 ? static_cast<int>(*code) : 0;
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Names are stored in lower case, which the plain comparison with "content-length" below
    // relies on. Repeated headers stay separate entries in the order received.
    t->headers.emplace_back(base::ToLower(base::TrimSpace(line.substr(0, colon))),
                            std::string(base::TrimSpace(line.substr(colon + 1))));
    // Room for the announced body, within the cap, so that a large one is not copied as it grows.
    if (t->headers.back().first == "content-length" && !(t->sink && t->status == 200)) {
      // An announced length above cap reserves nothing, so the peer's figure cannot claim more
      // memory than the cap allows.
      if (base::Result<uint64_t> length = base::ParseUint(t->headers.back().second); length && *length <= t->cap) {
        t->body.reserve(static_cast<size_t>(*length));
      }
    }
  }
  return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Once the body is used up n is 0, which tells libcurl that the upload has ended.
  size_t n = std::min(size * count, t->upload.size() - t->upload_at);
  std::memcpy(buffer, t->upload.data() + t->upload_at, n);
  t->upload_at += n;
  return n;
}

// libcurl sends a request again on a fresh connection when a reused one dies before any
// answer, though the peer may already have acted on it. A request goes out once: a second
// attempt is stopped before its connection is opened (OnOpenSocket) or, should it find one
// open, here, before any byte of it is written.
int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  // The first call raises attempts to 1 and lets the request go; a second finds 2 and aborts. Do
  // also reads attempts: 0 means that the connection limits still apply.
  if (++t->attempts > 1) {
    t->retry_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// The peer's certificate judged by its SHA-256 fingerprint alone (TLSOptions::pin).
int VerifyPinned(X509_STORE_CTX* store, void* user) {
  const auto* pin = static_cast<const std::function<bool(const std::string&)>*>(user);
  // The get0 form lends the certificate, so it must not be freed here.
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!leaf || X509_digest(leaf, EVP_sha256(), digest, &size) != 1) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two lower-case digits: 0xa7 becomes 'a' (0xa7 >> 4 is 10) and '7' (0xa7 & 15
  // is 7). The pin function gets 64 digits without separators and has to compare in that form.
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  if ((*pin)(hex)) return 1;
  // The handshake fails on the returned 0; the error code set here gives OpenSSL a reason to
  // report.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// Called as the TLS handshake of a new connection begins, once its TCP connection is made.
CURLcode OnSSLContext(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Only the first call sets the time, so a further handshake in the same transfer cannot extend
  // the limit.
  if (!t->tls_started) t->tls_started = std::chrono::steady_clock::now();
  if (t->pin) {
    // The callback gets the pin function from the client's options and not the Transfer, because
    // the SSL context can outlive this transfer along with its connection. The cast only fits the
    // void* parameter; VerifyPinned restores the const.
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), VerifyPinned,
                                     const_cast<std::function<bool(const std::string&)>*>(t->pin));
  }
  return CURLE_OK;
}

// The libcurl form of a resolver's answer: "host:port:addr,[v6addr],...".
base::Result<std::string> ResolveEntry(const std::string& host, const std::string& port,
                                       const std::vector<std::string>& addresses) {
  if (addresses.empty()) return base::Fail(base::Errorf("httpclient: %s resolves to no address", host));
  std::string entry = host + ":" + port + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    const std::string& a = addresses[i];
    // The entry is split at commas and colons, so nothing but a plain address may go into it. An
    // address with a zone, such as fe80::1%eth0, is refused too.
    if (!IsIPAddress(a) || a.find('%') != std::string::npos) {
      return base::Fail(base::Errorf("httpclient: the resolver gave %q for %s, not an IP address", a, host));
    }
    if (i > 0) entry += ",";
    entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  return entry;
}

// Gives nothing for a family other than IPv4 and IPv6, which OnOpenSocket turns into a refused
// dial.
std::optional<Endpoint> EndpointOf(const curl_sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return Endpoint{text, ntohs(in->sin_port)};
  }
  if (address->family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return Endpoint{text, ntohs(in6->sin6_port)};
  }
  return std::nullopt;
}

// Takes IP text only, since inet_pton looks up no names. Family and length are replaced along with
// the address, as a dialer may answer an IPv4 target with an IPv6 one. On false the address is
// left untouched.
bool SetEndpoint(curl_sockaddr* address, const Endpoint& ep) {
  sockaddr_in in{};
  sockaddr_in6 in6{};
  if (inet_pton(AF_INET, ep.ip.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(ep.port);
    address->family = AF_INET;
    address->addrlen = sizeof in;
    std::memcpy(&address->addr, &in, sizeof in);
    return true;
  }
  if (inet_pton(AF_INET6, ep.ip.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(ep.port);
    address->family = AF_INET6;
    address->addrlen = sizeof in6;
    std::memcpy(&address->addr, &in6, sizeof in6);
    return true;
  }
  return false;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // After a request has gone out, attempts is 1 or more, so any new socket could only serve to
  // repeat it.
  if (t->attempts > 0) {  // a new connection to send the request again
    t->retry_refused = true;
    return CURL_SOCKET_BAD;
  }
  // The pointer is set by Do, but the function it points to may be empty, hence both checks.
  if (t->dialer && *t->dialer) {
    std::optional<Endpoint> target = EndpointOf(address);
    if (!target) {
      t->dial_error = base::Error::New("httpclient: not an IP address");
      return CURL_SOCKET_BAD;
    }
    // The dialer sees the resolved address and port, not the host name, and can refuse it or put
    // another in its place. Its error is kept in the Transfer because libcurl reports a bad socket
    // merely as a failed connection.
    base::Result<Endpoint> chosen = (*t->dialer)(*target);
    if (!chosen) {
      t->dial_error = chosen.error();
      return CURL_SOCKET_BAD;
    }
    if (!(*chosen == *target) && !SetEndpoint(address, *chosen)) {
      t->dial_error = base::Error::New("httpclient: the dialer gave no IP address");
      return CURL_SOCKET_BAD;
    }
  }
  // SOCK_CLOEXEC keeps the socket out of programs this process starts. A failed socket() returns
  // -1, which is also CURL_SOCKET_BAD.
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// "host:port" of a parsed URL, for messages (never the path or query).
std::string HostPort(CURLU* url) {
  char* host = nullptr;
  char* port = nullptr;
  std::string out;
  if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) out = host;
  if (curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) out += std::string(":") + port;
  curl_free(host);
  curl_free(port);
  return out;
}

// Trouble with the local certificate, key or CA files counts as a TLS failure as well, not only a
// failed handshake.
bool IsTLSCode(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// At least 1, because libcurl reads 0 as "no limit set". A time budget that is already spent, say
// -20 ms, thus becomes 1 ms and the transfer ends almost at once.
long Millis(base::Duration d) {
  return static_cast<long>(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

}  // namespace

// The connection cache belongs to the multi handle, so the pair stays together for a connection to
// be used again.
struct Client::Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // Each handle keeps at most one connection, so the idle pool bounds idle connections.
  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {
    if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
  }
  ~Handle() {
    // The easy handle goes first; Do has by then removed it from the multi handle.
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

std::shared_ptr<Client> Client::New(Options options) {
  GlobalInit();
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

Client::Client(Options options) : options_(std::move(options)) {}
Client::~Client() = default;

// Takes the handle given back last, whose connection has idled the shortest. A new one is made
// after the lock is released. The result is not null, but its libcurl handles may be, which Do
// checks.
std::unique_ptr<Client::Handle> Client::Take() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      auto h = std::move(idle_.back());
      idle_.pop_back();
      return h;
    }
  }
  return std::make_unique<Handle>();
}

// Call this only when done with the handle: once it is in the pool, another thread may take and
// reset it. With max_idle 0 nothing is kept.
void Client::Give(std::unique_ptr<Handle> handle) {
  std::unique_lock lock(mu_);
  if (idle_.size() < options_.max_idle) {
    idle_.push_back(std::move(handle));
    return;
  }
  lock.unlock();
  handle.reset();  // closes its connection outside the lock
}

base::Result<Response> Client::Get(const base::Context& ctx, const std::string& url, const Headers& headers) {
  return Do(ctx, Request{"GET", url, headers, ""});
}

// The request is copied because redirects change its method, body, headers and address, while the
// first address is still needed to compare origins.
base::Result<Response> Client::Do(const base::Context& ctx, const Request& original) {
  // A line break would start another header line, and a colon in the name would move the point
  // where name and value part.
  for (const auto& [name, value] : original.headers) {
    if (name.empty() || HasLineBreak(name) || HasLineBreak(value) || name.find(':') != std::string::npos) {
      return base::Fail(base::Errorf("httpclient: header %q is malformed or holds a line break", name));
    }
  }

  // Taken once, before the loop, so that options_.timeout covers all hops together.
  auto started = std::chrono::steady_clock::now();
  Request request = original;
  std::unique_ptr<Handle> handle = Take();
  if (!handle->easy || !handle->multi) return base::Fail(base::Error::New("httpclient: libcurl could not start"));
  int followed = 0;

  while (true) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    char* scheme = nullptr;
    // Without flags libcurl guesses no scheme, so "a.example/x" is malformed. The same parsed
    // handle later drives the transfer, so what is checked here is what is fetched.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
      curl_free(scheme);
      return base::Fail(base::Error::New("httpclient: malformed address"));
    }
    std::string scheme_text = scheme;
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https") {
      return base::Fail(base::Errorf("httpclient: scheme %q is not HTTP", scheme_text));
    }
    std::string where = HostPort(url.get());
    // Err() converts to false once the context has ended. The check runs before each hop, whose
    // request has not gone out yet, hence sent is false.
    if (auto err = ctx.Err(); !err) {
      Give(std::move(handle));
      return base::Fail(Stopped(err.error(), where, false));
    }

    // The resolver's addresses go into libcurl's cache for this host and port, replacing any
    // earlier answer, so that libcurl looks up nothing itself.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolved(nullptr, curl_slist_free_all);
    if (options_.resolver) {
      base::Result<URL> parsed = ParseURL(request.url);
      if (!parsed || parsed->hostname.empty()) {
        Give(std::move(handle));
        return base::Fail(base::Error::New("httpclient: malformed address"));
      }
      // An IP literal needs no lookup and skips the resolver; the dialer still sees it.
      if (!parsed->IsIPLiteral()) {
        // libcurl's cache is keyed by host and port, so the entry needs the port even when the
        // address leaves it out.
        std::string port = parsed->port.empty() ? (scheme_text == "https" ? "443" : "80") : parsed->port;
        base::Result<std::vector<std::string>> addresses = options_.resolver(ctx, parsed->hostname);
        base::Result<std::string> entry =
            addresses ? ResolveEntry(parsed->hostname, port, *addresses) : base::Fail(addresses.error());
        if (!entry) {
          Give(std::move(handle));
          return base::Fail(Fail(Kind::kRefused, ErrRefused(),
                                 base::Sprintf("%s: the resolver refused it: %s", where, entry.error().Message()),
                                 false, {entry.error()}));
        }
        // libcurl does not copy this list, so resolved has to live until the transfer is over. The
        // same holds for url and header_list.
        resolved.reset(curl_slist_append(nullptr, entry->c_str()));
        // The name as looked up, so that libcurl's cache entry is the one it finds.
        curl_url_set(url.get(), CURLUPART_HOST, parsed->hostname.c_str(), 0);
      }
    }

    CURL* easy = handle->easy;
    // Clears the options of the last use, among them pointers to a Transfer that no longer exists.
    // The open connection survives, as the multi handle holds it.
    curl_easy_reset(easy);
    // Fresh for each hop, so attempts and upload_at start at 0 again. libcurl holds its address
    // until the transfer has been removed below.
    Transfer t;
    t.cap = options_.max_answer;
    t.truncate = options_.truncate_answer;
    t.dialer = &options_.dialer;
    t.upload = request.body;
    if (request.sink) {
      t.sink = &request.sink;
      t.sink_limit = request.sink_limit;
    }

    curl_easy_setopt(easy, CURLOPT_CURLU, url.get());
    // Keeps libcurl from using signals for its timeouts, which do not suit a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never a proxy from the environment
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects come back as ordinary answers, and the end of the loop decides about them.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.tls.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.tls.ca_file.c_str());
    if (!options_.tls.cert_file.empty()) curl_easy_setopt(easy, CURLOPT_SSLCERT, options_.tls.cert_file.c_str());
    if (!options_.tls.key_file.empty()) curl_easy_setopt(easy, CURLOPT_SSLKEY, options_.tls.key_file.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, OnPrereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
    if (resolved) curl_easy_setopt(easy, CURLOPT_RESOLVE, resolved.get());
    if (options_.tcp_keepalive) {
      curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
      if (options_.keepalive_interval > base::Duration::zero()) {
        // libcurl takes whole seconds here. An interval of 500 ms would be cut to 0, so it is
        // raised to 1.
        long seconds = static_cast<long>(std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::seconds>(options_.keepalive_interval).count()));
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, seconds);
        curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, seconds);
      }
    }
    // Lets libcurl refuse an answer by its announced length before reading the body. With
    // truncation or a sink the start of the body is wanted, so OnWrite alone sets the limit.
    if (options_.max_answer > 0 && !options_.truncate_answer && !request.sink) {
      curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_answer));
    }
    if (options_.low_speed_limit > 0 && options_.low_speed_time > base::Duration::zero()) {
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.low_speed_limit));
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max<int64_t>(
                           1, std::chrono::duration_cast<std::chrono::seconds>(options_.low_speed_time).count())));
    }
    if (options_.timeout > base::Duration::zero()) {
      // With a timeout of 10 s and 7 s spent on earlier hops, this hop gets 3000 ms.
      auto left = options_.timeout - (std::chrono::steady_clock::now() - started);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, Millis(left));
    }
    base::Duration connect =
        options_.connect_timeout > base::Duration::zero() ? options_.connect_timeout : options_.timeout;
    // With a handshake limit libcurl bounds the connection and its handshake together; the wait
    // below holds each to its own limit.
    base::Duration handshake = scheme_text == "https" ? options_.tls_handshake_timeout : base::Duration::zero();
    bool pinned = scheme_text == "https" && options_.tls.pin;
    if (pinned) {
      // The fingerprint stands for the chain and the name; a resumed session would skip it.
      t.pin = &options_.tls.pin;
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
    if (handshake > base::Duration::zero() || pinned) {
      // Without the callback neither the pin nor the handshake limit would take effect, so the
      // request is given up. For a pin this matters doubly, as the host name check is already off.
      if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, OnSSLContext) != CURLE_OK) {
        Give(std::move(handle));
        return base::Fail(base::Error::New(pinned ? "httpclient: this libcurl cannot check a pinned certificate"
                                                  : "httpclient: this libcurl cannot limit the TLS handshake"));
      }
      curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t);
    }
    if (connect > base::Duration::zero()) {
      // With 5 s to connect and 10 s for the handshake libcurl gets 15 s, while the wait loop ends
      // a TCP connection that takes over 5 s.
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, Millis(connect + handshake));
    } else if (handshake > base::Duration::zero()) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, Millis(handshake));
    }
    // The connection limit counts from here, for this hop alone, unlike started.
    auto hop_started = std::chrono::steady_clock::now();

    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // Other methods go this way even with an empty body, so that a length of 0 is announced.
    if (!request.body.empty() || (request.method != "GET" && request.method != "HEAD")) {
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 0L);
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(easy, CURLOPT_READDATA, &t);
      // CURLOPT_POST has made the request a POST; this puts back its real method, for a PUT or for
      // a GET with a body.
      if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
      // libcurl takes "Name:" as an order to drop that header. The form "Name;" is how it sends
      // one with an empty value.
      list = curl_slist_append(list, (name + (value.empty() ? ";" : ": " + value)).c_str());
    }
    // Drops the Expect header that libcurl adds to larger uploads, so the body does not wait for a
    // 100 Continue.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());

    CURLM* multi = handle->multi;
    curl_multi_add_handle(multi, easy);
    // Cancellation from any thread, or the deadline's timer, wakes the poll below.
    base::Context::StopFunc stop_waking = ctx.AfterDone([multi] { curl_multi_wakeup(multi); });
    std::optional<base::Error> stopped;
    std::string overran;  // which connection limit ran out, when the wait below ended it
    CURLcode code = CURLE_OK;
    bool finished = false;
    while (!finished) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          code = msg->data.result;
          finished = true;
        }
      }
      // Checked before the context, so a transfer that is complete counts even if the context
      // ended in the same moment.
      if (finished) break;
      if (auto err = ctx.Err(); !err) {
        stopped = err.error();
        break;
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
      // A reused connection reaches OnPrereq without a new handshake, after which these limits no
      // longer matter.
      if (handshake > base::Duration::zero() && t.attempts == 0) {
        // Until the request goes out: the TCP connection within connect, then the handshake
        // within its own limit.
        auto now = std::chrono::steady_clock::now();
        // With a handshake limit of 5 s and 4.9 s gone, left is 100 ms and the poll waits that
        // long instead of 250 ms. Without a connect limit left is the poll slice, which is above
        // zero and so never counts as overrun.
        auto left = t.tls_started ? *t.tls_started + handshake - now
                                  : (connect > base::Duration::zero() ? hop_started + connect - now : kPollSlice);
        if (left <= base::Duration::zero()) {
          overran = t.tls_started ? "the TLS handshake took longer than " + base::FormatDuration(handshake)
                                  : "the connection took longer than " + base::FormatDuration(connect);
          break;
        }
        // Rounded up, since 0.3 ms cut to 0 would make the poll return at once and the loop spin.
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
      }
      if (options_.on_wait) options_.on_wait(wait);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }

    // The callback holds the bare multi pointer, so it is withdrawn before the handle can be
    // destroyed or pass to another call.
    stop_waking();
    long status = 0;
    // These figures help decide whether the request was sent: 400 bytes uploaded of a body of
    // 1000, with no answer, is not in full.
    curl_off_t request_size = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_size);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    char* location = nullptr;
    std::string redirect_to;
    // Copied, because the text belongs to the easy handle.
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) redirect_to = location;
    curl_multi_remove_handle(multi, easy);

    // An attempt that handed out the whole body before its connection died counts as sent,
    // though the figures above then describe only the attempt that was refused.
    bool sent = t.got_answer || (request_size > 0 && uploaded >= static_cast<curl_off_t>(request.body.size())) ||
                (t.retry_refused && t.upload_at == t.upload.size());
    if (stopped || !overran.empty()) {
      // A broken-off transfer leaves its connection in a state not worth keeping.
      handle = std::make_unique<Handle>();
      Give(std::move(handle));
      if (stopped) return base::Fail(Stopped(*stopped, where, sent));
      // These limits apply only before the request goes out, so nothing was sent.
      return base::Fail(Fail(Kind::kTimedOut, ErrTimedOut(), where + ": " + overran, false));
    }
    // Comes before the sorting of codes, where the stopped write would look like a transport
    // failure. The sink's error is passed on as it is, without a Failure.
    if (t.sink_error) {
      Give(std::move(handle));
      return base::Fail(*t.sink_error);
    }
    // Reaching the sink's limit is a success whatever truncate says: the caller gets a Response
    // marked truncated.
    const bool sink_cut = t.overflow && t.sink && t.status == 200;
    bool capped = t.overflow && (code == CURLE_WRITE_ERROR);
    // With max_answer 1000 and a body of 1500, the result is this error, or with truncate the
    // first 1000 bytes and truncated set.
    if (code == CURLE_FILESIZE_EXCEEDED || (capped && !t.truncate && !sink_cut)) {
      Give(std::move(handle));
      return base::Fail(Fail(Kind::kTooLarge, ErrTooLarge(),
                             base::Sprintf("%s: more than %d bytes", where, options_.max_answer), sent, {}, true));
    }
    if (code != CURLE_OK && !capped) {
      // The system's reason of a failed connection tells a closed port from an address nothing
      // leads to; read before the handle goes back to the pool.
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      Give(std::move(handle));
      std::string detail = where + ": " + curl_easy_strerror(code);
      // This and dial_error are checked before the code, since a socket refused by OnOpenSocket
      // also ends as CURLE_COULDNT_CONNECT.
      if (t.retry_refused) {
        return base::Fail(
            Fail(Kind::kOther, ErrTransport(), where + ": the connection closed without an answer", sent));
      }
      if (t.dial_error) {
        return base::Fail(Fail(Kind::kRefused, ErrRefused(),
                               base::Sprintf("%s: the dialer refused it: %s", where, t.dial_error->Message()), false,
                               {*t.dial_error}));
      }
      if (code == CURLE_COULDNT_CONNECT) {
        if (os_errno == EHOSTUNREACH || os_errno == ENETUNREACH) {
          return base::Fail(Fail(
              Kind::kUnreachable, ErrUnreachable(),
              where + (os_errno == ENETUNREACH ? ": the network is unreachable" : ": the host is unreachable"), false));
        }
        return base::Fail(Fail(Kind::kRefused, ErrRefused(), where, false));
      }
      // Covers libcurl's limits on the whole transfer, on connecting and on low speed alike.
      if (code == CURLE_OPERATION_TIMEDOUT) {
        return base::Fail(Fail(Kind::kTimedOut, ErrTimedOut(), where, sent));
      }
      if (IsTLSCode(code)) return base::Fail(Fail(Kind::kTLS, ErrTLS(), detail, sent, {}, t.got_answer));
      return base::Fail(Fail(Kind::kOther, ErrTransport(), detail, sent, {}, t.got_answer));
    }

    Response response;
    response.status = static_cast<int>(status);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    response.truncated = capped;
    response.reason = std::move(t.reason);
    if (response.reason.empty()) {
      namespace http = boost::beast::http;
      // Beast gives "<unknown-status>" for a code it does not know; the reason then stays empty.
      std::string_view standard = http::obsolete_reason(static_cast<http::status>(status));
      if (standard != "<unknown-status>") response.reason = std::string(standard);
    }
    // A 3xx without a Location, such as 304, is an ordinary answer. So is any redirect when no
    // policy function is set.
    bool redirecting = status >= 300 && status < 400 && !redirect_to.empty();
    if (!redirecting || (!options_.redirect && !options_.context_redirect)) {
      Give(std::move(handle));
      return response;
    }
    // With a limit of 5, five redirects are followed and the sixth fails; with 0 the first one
    // does.
    if (followed >= options_.max_redirects) {
      Give(std::move(handle));
      return base::Fail(
          Fail(Kind::kRedirect, ErrRedirect(), base::Sprintf("%s: stopped after %d redirects", where, followed), true));
    }
    // The policy that takes the context wins when both are set. followed does not yet count the
    // redirect being judged.
    base::Status ok = options_.context_redirect ? options_.context_redirect(ctx, request.url, redirect_to, followed)
                                                : options_.redirect(request.url, redirect_to, followed);
    if (!ok) {
      Give(std::move(handle));
      return base::Fail(Fail(Kind::kRedirect, ErrRedirect(), where + ": " + ok.error().Message(), true, {ok.error()}));
    }
    ++followed;
    // 303 turns any method into GET; 301 and 302 do so for all but GET and HEAD. Other codes, such
    // as 307 and 308, repeat the method and body unchanged.
    if (status == 303 || ((status == 301 || status == 302) && request.method != "GET" && request.method != "HEAD")) {
      request.method = "GET";
      request.body.clear();
    }
    // The comparison is with the first address, not the previous hop. Headers once removed stay
    // removed, even if a later redirect leads back to the first origin.
    if (!options_.origin_headers.empty() && !SameOrigin(original.url, redirect_to)) {
      std::erase_if(request.headers, [&](const auto& header) {
        return std::ranges::any_of(options_.origin_headers,
                                   [&](const std::string& name) { return base::EqualFold(name, header.first); });
      });
    }
    // The next pass checks and resolves the new address from the start. It keeps the same handle,
    // so a redirect within one host can use the open connection.
    request.url = redirect_to;
  }
}

}  // namespace httpclient
