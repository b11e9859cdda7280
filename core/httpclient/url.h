// Absolute addresses read with libcurl's URL API, so that whoever checks an address sees it as a
// transfer will: the scheme in lower case, an IPv4 host in dotted form (libcurl reads "0x7f.1"
// and "2130706433" as 127.0.0.1), and a host name with letters outside ASCII in its IDNA ASCII
// form, the name libcurl resolves. Strict: no scheme is guessed or assumed, so a relative
// reference is refused, as are white space and control characters; an authority without a host
// ("http:///x", "http://:80/") reads as an empty host, never as libcurl's guess that the path
// names the host.
// Safe from any thread: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"

namespace httpclient {

struct URL {
  std::string scheme;    // lower case
  std::string hostname;  // no brackets, no port: "example.com", "127.0.0.1", "fe80::1%eth0"; may be ""
  std::string port;      // as written; "" when none is written
  std::string path;      // as written, "/" when none is written
  std::string query;     // without the "?"; "" when none
  std::string text;      // the whole address as libcurl writes it, the host as hostname has it

  // The host as an address carries it, with the port when one is written: "example.com",
  // "example.com:8080", "[::1]:80", "[fe80::1%eth0]".
  std::string Host() const;
  // True when hostname is an IPv4 or IPv6 address (with or without a zone), not a name.
  bool IsIPLiteral() const;
};

// Reads text as an absolute address of any scheme. Errors read
// "httpclient: %q is not a valid address (<reason>)", the text cut at 200 characters.
base::Result<URL> ParseURL(std::string_view text);

// The address reference names when read next to base (an absolute address), as a web page
// resolves a link: an absolute reference stands alone, a relative one ("file.bin", "../x",
// "/y", "//host/z") replaces the end of base; the result is then read by ParseURL. Errors read
// as ParseURL's, naming the reference or, for a malformed base, the base.
base::Result<URL> ResolveReference(std::string_view base, std::string_view reference);

// True when host (no brackets, an optional "%zone" after an IPv6 address) is an IP address.
bool IsIPAddress(std::string_view host);

}  // namespace httpclient
