/*
 * Fetches a picture from a link while keeping every step on public addresses. Fetch parses the
 * link, has Check judge its scheme, host and addresses, and only then hands it to the HTTP client.
 * The client calls back into the hooks set up in the constructor, which judge addresses again when
 * a name is resolved and dialled, and run Check on each redirect. What comes back is then tested
 * for status, emptiness, size and sniffed type, in that order. One context with the overall time
 * limit runs through all of it.
 */
#include "core/photofetch/photofetch.h"

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/mimesniff/mimesniff.h"

namespace photofetch {

namespace {

constexpr int kMaxRequests = 3;  // the link and two redirects

// The short wording of the resolver and dialer hooks. Check has a longer one, so the text tells
// which stage refused.
base::Error Inside(const std::string& host, const std::string& address) {
  return base::Errorf("photofetch: %s points inside the shop's own network (%s)", host, address);
}

// The addresses of a host name, refused as the dial refuses them.
base::Result<std::vector<std::string>> Resolve(Resolver& resolver, const base::Context& ctx, const std::string& host) {
  // The resolver's own error is dropped, so a look-up ended by the time limit also reads as
  // "cannot resolve".
  base::Result<std::vector<std::string>> addresses = resolver.LookupIP(ctx, host);
  if (!addresses) return base::Fail(base::Errorf("photofetch: cannot resolve %s", host));
  if (addresses->empty()) return base::Fail(base::Errorf("photofetch: %s resolves to nothing", host));
  return addresses;
}

bool IsPicture(std::string_view type) { return type == "image/jpeg" || type == "image/png" || type == "image/webp"; }

}  // namespace

std::shared_ptr<Fetcher> Fetcher::New(Options options) {
  // Filled in before construction, because Check and the resolver hook dereference the pointer
  // without testing it.
  if (!options.resolver) options.resolver = SystemResolver();
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Fetcher>(new Fetcher(std::move(options)));
}

Fetcher::Fetcher(Options options) : options_(std::move(options)) {
  httpclient::Options http;
  http.timeout = options_.timeout;
  http.connect_timeout = options_.connect_timeout;
  http.tls_handshake_timeout = options_.tls_handshake_timeout;
  // A keepalive of zero switches the probes off.
  http.tcp_keepalive = options_.keepalive > base::Duration::zero();
  http.keepalive_interval = options_.keepalive;
  http.max_idle = options_.max_idle;
  // One byte over the limit is read, so that a picture too large is told from one just large enough.
  http.max_answer = kMaxBytes + 1;
  http.truncate_answer = true;
  // Every connection: its name resolved again and each address checked once more as it is
  // connected to, so the connection goes only to an address checked in the same step.
  std::shared_ptr<Resolver> resolver = options_.resolver;
  // One address that is not public refuses the whole name, even beside public ones: the client is
  // never left to choose among a mixed list.
  http.resolver = [resolver](const base::Context& ctx,
                             const std::string& host) -> base::Result<std::vector<std::string>> {
    base::Result<std::vector<std::string>> addresses = Resolve(*resolver, ctx, host);
    if (!addresses) return addresses;
    for (const std::string& address : *addresses) {
      if (!IsPublic(address)) return base::Fail(Inside(host, address));
    }
    return addresses;
  };
  httpclient::Dialer connector = options_.connector;
  // The address is judged before the connector replaces it. The other way round, a connector
  // leading to loopback would always be refused.
  http.dialer = [connector](const httpclient::Endpoint& target) -> base::Result<httpclient::Endpoint> {
    if (!IsPublic(target.ip)) return base::Fail(Inside(target.ip, target.ip));
    return connector ? connector(target) : target;
  };
  http.context_redirect = [this](const base::Context& ctx, const std::string&, const std::string& to,
                                 int followed) -> base::Status {
    // followed does not count the redirect being judged. At the second redirect it is 1, and 1 + 1
    // is below 3, so it goes on; at the third it is 2, and 2 + 1 reaches 3.
    if (followed + 1 >= kMaxRequests)
      return base::Fail(base::Errorf("photofetch: more than %d redirects", kMaxRequests));
    base::Result<httpclient::URL> target = httpclient::ParseURL(to);
    if (!target) return base::Fail(base::Errorf("photofetch: %q is not a link", to));
    return Check(ctx, *target);
  };
  client_ = httpclient::Client::New(std::move(http));
}

base::Status Fetcher::Check(const base::Context& ctx, const httpclient::URL& url) const {
  if (url.scheme != "http" && url.scheme != "https") {
    return base::Fail(base::Errorf("photofetch: %q is not an http or https link", url.scheme + "://" + url.Host()));
  }
  if (url.hostname.empty()) return base::Fail(base::Error::New("photofetch: the link has no host"));
  // An IP literal is its own single address and needs no look-up; for a name the list is replaced
  // below.
  std::vector<std::string> addresses{url.hostname};
  if (!url.IsIPLiteral()) {
    base::Result<std::vector<std::string>> resolved = Resolve(*options_.resolver, ctx, url.hostname);
    if (!resolved) return base::Fail(resolved.error());
    addresses = std::move(*resolved);
  }
  for (const std::string& address : addresses) {
    if (!IsPublic(address)) {
      return base::Fail(base::Errorf(
          "photofetch: %s points inside the shop's own network (%s), and product photographs are only fetched "
          "from the public internet",
          url.hostname, address));
    }
  }
  return base::Ok();
}

base::Result<std::string> Fetcher::Fetch(const base::Context& ctx, std::string_view link) const {
  base::Result<httpclient::URL> url = httpclient::ParseURL(base::TrimSpace(link));
  if (!url) return base::Fail(base::Errorf("photofetch: %q is not a link", link));
  // The limit covers the check's look-up too.
  auto [limited, cancel] = base::Context::WithTimeout(ctx, options_.timeout);
  // Ends the derived context on every return path. It refers to cancel, so it must be declared
  // after it.
  struct Cancel {
    base::Context::CancelFunc& f;
    ~Cancel() { f(); }
  } cancel_at_end{cancel};
  if (base::Status checked = Check(limited, *url); !checked) return base::Fail(checked.error());

  const std::string host = url->Host();
  base::Result<httpclient::Response> answer = client_->Get(limited, url->text);
  if (!answer) {
    const base::Error& err = answer.error();
    // An error that is no httpclient::Failure has no exchange behind it, so the host is left out
    // of the text.
    if (base::As<httpclient::Failure>(err) == nullptr) return base::Fail(base::Errorf("photofetch: %w", err));
    if (httpclient::Answered(err)) return base::Fail(base::Errorf("photofetch: reading from %s: %w", host, err));
    return base::Fail(base::Errorf("photofetch: %s: %w", host, err));
  }
  if (answer->status != 200) return base::Fail(base::Errorf("photofetch: %s answered %d", host, answer->status));
  if (answer->body.empty()) return base::Fail(base::Errorf("photofetch: %s returned an empty file", host));
  // The client was told to keep one byte more than the limit, so 12,582,913 bytes here means too
  // large, whatever the full length was.
  if (answer->body.size() > kMaxBytes) {
    return base::Fail(base::Errorf("photofetch: the picture is larger than %d bytes", kMaxBytes));
  }
  std::string_view type = mimesniff::Sniff(answer->body);
  if (!IsPicture(type)) {
    return base::Fail(base::Errorf("photofetch: %s returned %s, not a JPEG, PNG or WebP", host, type));
  }
  // The body is a member reached through answer, so without std::move the return would copy up to
  // 12 MiB.
  return std::move(answer->body);
}

}  // namespace photofetch
