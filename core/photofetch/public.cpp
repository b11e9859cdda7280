/*
 * Decides from its text whether an IP address lies outside a fixed set of reserved and private
 * ranges. IsPublic tries the text as IPv4, then as IPv6, and passes a host-order number to
 * PublicV4 or sixteen bytes to PublicV6. IPv6 forms that carry an IPv4 address go back through
 * PublicV4, so one table decides for both. Text that parses as neither counts as not public.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/photofetch/photofetch.h"

namespace photofetch {

namespace {

bool In(uint32_t ip, uint32_t network, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (ip & mask) == (network & mask);
}

constexpr uint32_t V4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

bool PublicV4(uint32_t ip) {
  struct Range {
    uint32_t network;
    int bits;
  };
  static constexpr std::array<Range, 13> kInside = {{
      {V4(0, 0, 0, 0), 8},        // "this network", the unspecified address among it
      {V4(127, 0, 0, 0), 8},      // loopback
      {V4(169, 254, 0, 0), 16},   // link-local
      {V4(224, 0, 0, 0), 4},      // multicast
      {V4(10, 0, 0, 0), 8},       // private
      {V4(172, 16, 0, 0), 12},    // private
      {V4(192, 168, 0, 0), 16},   // private
      {V4(100, 64, 0, 0), 10},    // shared address space
      {V4(192, 0, 2, 0), 24},     // documentation
      {V4(198, 51, 100, 0), 24},  // documentation
      {V4(203, 0, 113, 0), 24},   // documentation
      {V4(198, 18, 0, 0), 15},    // benchmarking
      {V4(240, 0, 0, 0), 4},      // reserved, with the broadcast address
  }};
  for (const Range& r : kInside) {
    if (In(ip, r.network, r.bits)) return false;
  }
  return true;
}

uint32_t V4At(const uint8_t* b) { return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]; }

bool PublicV6(const std::array<uint8_t, 16>& b) {
  bool zero96 = true;
  for (int i = 0; i < 12; ++i) zero96 = zero96 && b[i] == 0;
  if (zero96) return false;  // ::, ::1 and the IPv4-compatible ::a.b.c.d
  bool mapped = b[10] == 0xFF && b[11] == 0xFF;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return PublicV4(V4At(&b[12]));
  static constexpr std::array<uint8_t, 12> kNAT64 = {0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::equal(kNAT64.begin(), kNAT64.end(), b.begin())) return PublicV4(V4At(&b[12]));
  // The IPv4 address follows the two prefix bytes, so 2002:7f00:1:: is judged as 127.0.0.1.
  if (b[0] == 0x20 && b[1] == 0x02) return PublicV4(V4At(&b[2]));  // 6to4
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;         // link-local fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;         // site-local fec0::/10
  if (b[0] == 0xFF) return false;                                  // multicast
  if ((b[0] & 0xFE) == 0xFC) return false;                         // unique local fc00::/7
  return true;
}

}  // namespace

bool IsPublic(std::string_view ip) {
  std::string address(ip.substr(0, ip.find('%')));
  in_addr v4{};
  if (address.size() == ip.size() && inet_pton(AF_INET, address.c_str(), &v4) == 1) return PublicV4(ntohl(v4.s_addr));
  std::array<uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, address.c_str(), v6.data()) == 1) return PublicV6(v6);
  return false;
}

}  // namespace photofetch
