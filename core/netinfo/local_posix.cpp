// The machine's interfaces from getifaddrs, grouped by interface in the order the system first
// names each one.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/netinfo/netinfo.h"

namespace netinfo {

std::vector<std::string> Local() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<Interface> interfaces;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_name) continue;
    Interface* iface = nullptr;
    // The system lists one entry per address, so an interface with an IPv4 and an IPv6 address
    // comes up twice under the same name.
    for (Interface& known : interfaces) {
      if (known.name == entry->ifa_name) iface = &known;
    }
    if (!iface) {
      // Growing the vector may move its elements, so this pointer is good for the current round
      // only.
      iface = &interfaces.emplace_back();
      iface->name = entry->ifa_name;
      iface->up = entry->ifa_flags & IFF_UP;
      iface->loopback = entry->ifa_flags & IFF_LOOPBACK;
    }
    const sockaddr* addr = entry->ifa_addr;
    // An interface may be listed without an address; it is still recorded.
    if (!addr) continue;
    if (addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
      iface->addresses.emplace_back(reinterpret_cast<const char*>(&in->sin_addr), 4);
    } else if (addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
      iface->addresses.emplace_back(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
    }
  }
  // Names and addresses were copied, so the list can go before the selection.
  freeifaddrs(list);
  return PrivateIPv4(interfaces);
}

}  // namespace netinfo
