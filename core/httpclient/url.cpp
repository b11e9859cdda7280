#include "core/httpclient/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>
#include <netinet/in.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "core/base/format.h"
#include "core/base/text.h"

namespace httpclient {

namespace {

base::Error Invalid(std::string_view text, std::string_view reason) {
  return base::Errorf("httpclient: %q is not a valid address (%s)", base::TruncateRunes(text, 200), reason);
}

bool IsSchemeByte(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The length of "scheme:" when text begins with one followed by "//", else 0.
size_t SchemeEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSchemeByte(text[i], i == 0)) ++i;
  if (i == 0 || i >= text.size() || text[i] != ':') return 0;
  if (text.substr(i + 1, 2) != "//") return 0;
  return i + 1;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The port of an authority whose host is empty ("user@:8080" gives "8080"), or nullopt when the
// authority names a host.
std::optional<std::string> PortOfEmptyHost(std::string_view authority) {
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::string();
  if (authority.front() != ':') return std::nullopt;
  return std::string(authority.substr(1));
}

bool IsASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// libcurl's own conversion of an international name before it resolves it.
base::Result<std::string> ToASCII(std::string_view text, const std::string& name) {
  char* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()), reinterpret_cast<uint8_t**>(&out),
                          IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc == IDN2_DISALLOWED) {
    rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()), reinterpret_cast<uint8_t**>(&out),
                        IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  }
  if (rc != IDN2_OK || out == nullptr) {
    std::free(out);
    return base::Fail(Invalid(text, "the host is not a valid international name"));
  }
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

std::string Part(CURLU* url, CURLUPart part) {
  CurlText value;
  if (curl_url_get(url, part, &value.p, 0) != CURLUE_OK || value.p == nullptr) return "";
  return value.p;
}

}  // namespace

std::string URL::Host() const {
  std::string host = hostname.find(':') != std::string::npos ? "[" + hostname + "]" : hostname;
  if (!port.empty()) host += ":" + port;
  return host;
}

bool URL::IsIPLiteral() const { return IsIPAddress(hostname); }

bool IsIPAddress(std::string_view host) {
  std::string address(host.substr(0, host.find('%')));
  in_addr v4{};
  in6_addr v6{};
  if (address.size() != host.size() && address.find(':') == std::string::npos) return false;  // a zone after IPv4
  return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

base::Result<URL> ParseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return base::Fail(Invalid(text, "white space or a control character"));
  }
  size_t scheme_end = SchemeEnd(text);
  if (scheme_end == 0) return base::Fail(Invalid(text, "no scheme followed by \"//\""));

  std::string_view rest = text.substr(scheme_end + 2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (std::optional<std::string> port = PortOfEmptyHost(authority)) {
    URL url;
    url.scheme = Lower(text.substr(0, scheme_end - 1));
    url.port = *port;
    std::string_view tail = rest.substr(authority.size());
    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    url.path = path.empty() ? "/" : std::string(path);
    if (size_t q = tail.find('?'); q != std::string_view::npos) {
      std::string_view query = tail.substr(q + 1);
      url.query = std::string(query.substr(0, query.find('#')));
    }
    url.text = std::string(text);
    return url;
  }

  // A name written with percent escapes would be read one way here and another way by a
  // transfer given the decoded form ("%35" is the name "5", then the address 0.0.0.5).
  std::string_view host_part =
      authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  if (!host_part.starts_with('[') && host_part.find('%') != std::string_view::npos) {
    return base::Fail(Invalid(text, "bad hostname"));
  }

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return base::Fail(Invalid(text, "out of memory"));
  std::string copy(text);
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Fail(Invalid(text, base::ToLower(curl_url_strerror(rc))));

  URL url;
  url.scheme = Lower(Part(handle.get(), CURLUPART_SCHEME));
  std::string host = Part(handle.get(), CURLUPART_HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else {
    // A name (or IPv4 address) of letters, digits, "-", "." and "_", or an international name;
    // libcurl lets a percent-encoded byte of any value into a host.
    for (unsigned char c : host) {
      bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c >= 0x80;
      if (!allowed) return base::Fail(Invalid(text, "bad hostname"));
    }
  }
  if (std::string zone = Part(handle.get(), CURLUPART_ZONEID); !zone.empty()) {
    // A zone is an interface's name or number (RFC 6874 allows only unreserved characters).
    for (char c : zone) {
      bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~';
      if (!unreserved) return base::Fail(Invalid(text, "bad zone id"));
    }
    host += "%" + zone;
  }
  if (!IsASCII(host)) {
    base::Result<std::string> ascii = ToASCII(text, host);
    if (!ascii) return base::Fail(ascii.error());
    host = *ascii;
    // The written form carries it too, so that libcurl has no conversion left to do (its own
    // depends on the process's locale).
    if (curl_url_set(handle.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) {
      return base::Fail(Invalid(text, "the host is not a valid international name"));
    }
  }
  url.hostname = host;
  url.port = Part(handle.get(), CURLUPART_PORT);
  url.path = Part(handle.get(), CURLUPART_PATH);
  if (url.path.empty()) url.path = "/";
  url.query = Part(handle.get(), CURLUPART_QUERY);
  url.text = Part(handle.get(), CURLUPART_URL);
  return url;
}

base::Result<URL> ResolveReference(std::string_view base, std::string_view reference) {
  if (base::Result<URL> parsed = ParseURL(base); !parsed) return base::Fail(parsed.error());
  for (unsigned char c : reference) {
    if (c <= 0x20 || c == 0x7F) return base::Fail(Invalid(reference, "white space or a control character"));
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return base::Fail(Invalid(reference, "out of memory"));
  const std::string base_text(base);
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, base_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return base::Fail(Invalid(base, base::ToLower(curl_url_strerror(rc))));
  }
  // Given a handle that holds an address, libcurl reads a relative one next to it (RFC 3986).
  const std::string reference_text(reference);
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, reference_text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return base::Fail(Invalid(reference, base::ToLower(curl_url_strerror(rc))));
  }
  CurlText resolved;
  if (curl_url_get(handle.get(), CURLUPART_URL, &resolved.p, 0) != CURLUE_OK || resolved.p == nullptr) {
    return base::Fail(Invalid(reference, "it does not resolve"));
  }
  return ParseURL(resolved.p);
}

}  // namespace httpclient
