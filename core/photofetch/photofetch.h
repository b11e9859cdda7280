// Downloads of the pictures behind the photo links of imported price lists. Such a link comes
// from a file anyone may have written, and the lane stands on the shop's own network beside its
// terminals, so the downloader follows only http and https links whose host lies on the public
// internet, and checks that three times: on the link before any request, on every address a
// connection is actually opened to (a name that resolves differently a moment later still
// cannot lead inside), and on every redirect (two at most). It takes only a JPEG, PNG or WebP
// picture (told from its bytes, never from the answer's Content-Type) of at most 12 MiB,
// answered with status 200 within 20 s in all, and never goes through a proxy. Every failure is
// an error whose text begins "photofetch: "; nothing is retried.
//
// Safe from any thread: a Fetcher keeps no state but its HTTP client, whose pool of at most 8
// idle connections the import's workers share.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/httpclient/httpclient.h"
#include "core/httpclient/url.h"

namespace photofetch {

inline constexpr size_t kMaxBytes = 12'582'912;  // 12 MiB

// Every IPv4 and IPv6 address of a host name, in the order to try them, under ctx. An error
// means the name could not be resolved; an empty list, that it has no address.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual base::Result<std::vector<std::string>> LookupIP(const base::Context& ctx, const std::string& host) = 0;
};

// The system's resolver (getaddrinfo). A look-up whose context ends first returns the context's
// error at once, leaving the look-up to finish on its own thread.
std::shared_ptr<Resolver> SystemResolver();

// True when ip, an IPv4 or IPv6 address (a zone after an IPv6 one allowed), lies on the public
// internet. Not public: loopback, unspecified and 0.0.0.0/8, link-local, multicast, private
// (10/8, 172.16/12, 192.168/16, fc00::/7), site-local fec0::/10, shared 100.64/10, documentation
// (192.0.2/24, 198.51.100/24, 203.0.113/24), benchmarking 198.18/15, 240/4 and the broadcast
// address, IPv4-compatible ::a.b.c.d; IPv4-mapped ::ffff:a.b.c.d, NAT64 64:ff9b::/96 and 6to4
// 2002::/16 are judged by the IPv4 address they carry. Anything that is not an address: false.
bool IsPublic(std::string_view ip);

struct Options {
  std::shared_ptr<Resolver> resolver;  // null: SystemResolver()
  // Where a checked address is then connected: tests send public-looking addresses to loopback
  // fakes this way. Absent: to the address itself.
  httpclient::Dialer connector;
  base::Duration timeout = std::chrono::seconds(20);  // everything, from the link's check on
  base::Duration connect_timeout = std::chrono::seconds(10);
  base::Duration tls_handshake_timeout = std::chrono::seconds(10);
  base::Duration keepalive = std::chrono::seconds(30);  // TCP keep-alive probes
  size_t max_idle = 8;                                  // idle connections kept, in all
};

class Fetcher {
 public:
  // The downloader of one import: its own client and connection pool.
  static std::shared_ptr<Fetcher> New(Options options = {});
  Fetcher(const Fetcher&) = delete;
  Fetcher& operator=(const Fetcher&) = delete;

  // The picture's bytes behind link (white space around it is ignored). Errors, in the order
  // they are checked: "photofetch: %q is not a link" (the link as given), "photofetch: %q is not
  // an http or https link" (scheme, "://" and host), "photofetch: the link has no host",
  // "photofetch: cannot resolve %s", "photofetch: %s resolves to nothing", "photofetch: %s
  // points inside the shop's own network (%s), and product photographs are only fetched from
  // the public internet" (host name, address); then, once the request is under way,
  // "photofetch: %w" (a request that cannot be made), "photofetch: %s: %w" (host with its port,
  // the exchange's failure: a refused dial or redirect, "more than 3 redirects", a limit, the
  // caller's context), "photofetch: reading from %s: %w", "photofetch: %s answered %d",
  // "photofetch: %s returned an empty file", "photofetch: the picture is larger than 12582912
  // bytes", "photofetch: %s returned %s, not a JPEG, PNG or WebP" (host, the sniffed type).
  base::Result<std::string> Fetch(const base::Context& ctx, std::string_view link) const;

 private:
  explicit Fetcher(Options options);
  base::Status Check(const base::Context& ctx, const httpclient::URL& url) const;

  Options options_;
  std::shared_ptr<httpclient::Client> client_;
};

}  // namespace photofetch
