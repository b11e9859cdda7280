/*
 * Turns a listen address into the URLs that reach it, and picks the private IPv4 addresses out of
 * a list of interfaces. Describe splits the text, sorts the host into wildcard, loopback or other,
 * and builds each entry with one helper. Parsed IPv4 addresses are held in the 16-byte IPv4-mapped
 * form, so one look at the first 12 bytes tells them from IPv6.
 */
#include "core/netinfo/netinfo.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "core/base/text.h"

namespace netinfo {

// Works from the last colon. "[::1]:8080" has its bracket right before that colon and gives "::1"
// and "8080"; a bare "::1" leaves ":" as the host, which still holds a colon, and is refused. host
// may be written before a later check fails, so use it only after true.
bool SplitHostPort(std::string_view text, std::string& host, std::string& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  if (!text.empty() && text[0] == '[') {
    size_t end = text.find(']');
    if (end == std::string_view::npos || end + 1 != colon) return false;
    host = std::string(text.substr(1, end - 1));
    j = 1;
    k = end + 1;
  } else {
    host = std::string(text.substr(0, colon));
    if (host.find(':') != std::string::npos) return false;
  }
  // j and k step over the one allowed pair of brackets, so that another one, as in "[a[b]:80", is
  // refused.
  if (text.substr(j).find('[') != std::string_view::npos) return false;
  if (text.substr(k).find(']') != std::string_view::npos) return false;
  port = std::string(text.substr(colon + 1));
  return true;
}

namespace {

// The 16-byte form of a textual IP address, IPv4 as IPv4-mapped IPv6.
bool ParseIP(std::string_view text, std::array<unsigned char, 16>& ip) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string s(text);
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, v4[0], v4[1], v4[2], v4[3]};
    return true;
  }
  return inet_pton(AF_INET6, s.c_str(), ip.data()) == 1;
}

bool IsMappedV4(const unsigned char* b) {
  static const unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b, prefix, 12) == 0;
}

// Go's IP.String: IPv4 and IPv4-mapped addresses dotted, others in the short IPv6 form.
std::string IPText(const std::array<unsigned char, 16>& ip) {
  char buf[INET6_ADDRSTRLEN];
  if (IsMappedV4(ip.data())) return inet_ntop(AF_INET, ip.data() + 12, buf, sizeof buf);
  return inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
}

bool LoopbackHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::array<unsigned char, 16> ip{};
  if (ParseIP(host, ip)) {
    if (IsMappedV4(ip.data())) return ip[12] == 127;
    static const unsigned char loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(ip.data(), loopback6, 16) == 0;
  }
  return base::EqualFold(host, "localhost");
}

Address Make(std::string host, const std::string& port, bool local) {
  Address a;
  a.url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  // Moved only after the URL is built from it.
  a.host = std::move(host);
  a.local = local;
  return a;
}

bool PrivateV4(const unsigned char* b) {
  // The mask keeps the top four bits, so 172.16 to 172.31 match: 20 & 0xf0 is 16, but 32 & 0xf0 is
  // 32.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
}

}  // namespace

Info Describe(std::string_view listen, const std::vector<std::string>& addresses) {
  Info info;
  info.listen = std::string(listen);
  std::string host, port;
  // Leaving here keeps the addresses absent, which is not the same as an empty list.
  if (!SplitHostPort(listen, host, port) || port.empty()) return info;
  info.port = port;
  std::vector<Address> out;
  if (host.empty() || host == "::" || host == "[::]" || host == "0.0.0.0") {
    info.open = true;
    out.push_back(Make("127.0.0.1", port, true));
    for (const std::string& given : addresses) {
      std::array<unsigned char, 16> ip{};
      out.push_back(Make(ParseIP(given, ip) ? IPText(ip) : given, port, false));
    }
  } else {
    bool loopback = LoopbackHost(host);
    info.open = !loopback;
    out.push_back(Make(host, port, loopback));
  }
  info.addresses = std::move(out);
  return info;
}

std::vector<std::string> PrivateIPv4(const std::vector<Interface>& interfaces) {
  std::vector<std::string> kept;
  for (const Interface& iface : interfaces) {
    if (!iface.up || iface.loopback) continue;
    for (const std::string& raw : iface.addresses) {
      const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
      const unsigned char* v4 = nullptr;
      if (raw.size() == 4) {
        v4 = b;
      } else if (raw.size() == 16 && IsMappedV4(b)) {
        v4 = b + 12;
      }
      // An IPv6 address that is not IPv4-mapped leaves v4 null and is dropped here.
      if (!v4 || !PrivateV4(v4)) continue;
      char buf[INET_ADDRSTRLEN];
      kept.push_back(inet_ntop(AF_INET, v4, buf, sizeof buf));
    }
  }
  return kept;
}

base::json::value AddressJSON(const Address& address) { return kAddressJSON.Tree(address); }

base::json::value InfoJSON(const Info& info) { return kInfoJSON.Tree(info); }

}  // namespace netinfo
