// Where the lane's pages can be reached, told from its listen address: only from this machine
// or from the shop's network, and by which URLs. Holds no state; touches the network only to
// list the machine's own interfaces. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/json_form.h"

namespace netinfo {

struct Address {
  std::string host;       // as it appears in the URL, an IPv6 address without brackets
  std::string url;        // "http://host:port", an IPv6 host in square brackets
  bool local = false;     // reaches only this machine
  std::string interface;  // the network interface's name; Describe leaves it empty

  bool operator==(const Address&) const = default;
};

struct Info {
  std::string listen;  // the listen address as configured
  std::string port;    // its port, empty when it has none
  bool open = false;   // other machines can connect
  // The URLs; absent when the listen address has no port.
  std::optional<std::vector<Address>> addresses;

  bool operator==(const Info&) const = default;
};

inline constexpr auto kAddressJSON = base::JSONRecord<Address>(
    base::Field("host", &Address::host), base::Field("url", &Address::url), base::OmitEmpty("local", &Address::local),
    base::OmitEmpty("interface", &Address::interface));

inline constexpr auto kInfoJSON =
    base::JSONRecord<Info>(base::Field("listen", &Info::listen), base::Field("port", &Info::port),
                           base::Field("open", &Info::open), base::Field("addresses", &Info::addresses, kAddressJSON));

// Describes listen ("host:port", "[v6]:port", ":port"). A wildcard host ("", "::", "0.0.0.0")
// is open and gives 127.0.0.1 (local) and then one URL per given address, in order; any other
// host gives its own URL, local and closed when it is a loopback host (127.0.0.0/8, ::1,
// "localhost" in any case). A listen address that does not split, or has an empty port, has no
// port and no addresses.
Info Describe(std::string_view listen, const std::vector<std::string>& addresses);

// Splits "host:port" and "[host]:port" as Go's net.SplitHostPort does (the host without its
// brackets); false when the text has no port or misplaced brackets or colons.
bool SplitHostPort(std::string_view text, std::string& host, std::string& port);

// The machine's private IPv4 addresses (10/8, 172.16/12, 192.168/16) on interfaces that are up
// and not loopback, in the system's order; empty when the interfaces cannot be listed.
std::vector<std::string> Local();

// One network interface as the system reports it; addresses are raw, 4 or 16 bytes each.
struct Interface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<std::string> addresses;
};
// The selection Local makes from the system's interface list.
std::vector<std::string> PrivateIPv4(const std::vector<Interface>& interfaces);

// {"host","url","local" (left out when false),"interface" (left out when empty)}
base::json::value AddressJSON(const Address& address);
// {"listen","port","open","addresses"} with null addresses when absent.
base::json::value InfoJSON(const Info& info);

}  // namespace netinfo
