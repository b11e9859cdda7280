/*
 * Checks how a listen string and a list of given addresses become the addresses to show, how that
 * description is written as JSON, and which interface addresses are kept as private IPv4. The
 * Describe tests work on literal strings, and the PrivateIPv4 test builds its interface records by
 * hand from the packed bytes that V4 and V6 make. Local takes no input that a test could fix, so
 * its test checks a property of whatever comes back.
 */
#include "core/netinfo/netinfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/base/json_roundtrip.h"

namespace netinfo {
namespace {

// Each address as "host url" with " local" when local.
std::vector<std::string> Lines(const Info& info) {
  std::vector<std::string> out;
  // Dereferences the optional, so addresses must be set; the table test asserts that before it
  // calls this.
  for (const Address& a : *info.addresses) out.push_back(a.host + " " + a.url + (a.local ? " local" : ""));
  return out;
}

TEST(Describe, Table) {
  const std::vector<std::string> lan = {"192.168.1.20", "10.0.0.5"};
  struct Case {
    std::string listen;
    std::vector<std::string> given;
    std::string port;
    bool open;
    std::vector<std::string> want;
  } cases[] = {
      {":8080",
       lan,
       "8080",
       true,
       {"127.0.0.1 http://127.0.0.1:8080 local", "192.168.1.20 http://192.168.1.20:8080",
        "10.0.0.5 http://10.0.0.5:8080"}},
      {"0.0.0.0:80", {}, "80", true, {"127.0.0.1 http://127.0.0.1:80 local"}},
      {"[::]:8080",
       {"10.1.2.3"},
       "8080",
       true,
       {"127.0.0.1 http://127.0.0.1:8080 local", "10.1.2.3 http://10.1.2.3:8080"}},
      {":8080",
       {"::ffff:10.0.0.7", "fe80::1"},
       "8080",
       true,
       {"127.0.0.1 http://127.0.0.1:8080 local", "10.0.0.7 http://10.0.0.7:8080", "fe80::1 http://[fe80::1]:8080"}},
      {"127.0.0.1:8080", lan, "8080", false, {"127.0.0.1 http://127.0.0.1:8080 local"}},
      {"127.8.9.10:8080", lan, "8080", false, {"127.8.9.10 http://127.8.9.10:8080 local"}},
      {"localhost:8080", lan, "8080", false, {"localhost http://localhost:8080 local"}},
      {"LocalHost:8080", lan, "8080", false, {"LocalHost http://LocalHost:8080 local"}},
      {"[::1]:8080", lan, "8080", false, {"::1 http://[::1]:8080 local"}},
      {"192.168.1.20:8080", {"10.0.0.5", "10.0.0.6"}, "8080", true, {"192.168.1.20 http://192.168.1.20:8080"}},
      {"[fe80::2]:9000", lan, "9000", true, {"fe80::2 http://[fe80::2]:9000"}},
      {"kassa-3:8080", lan, "8080", true, {"kassa-3 http://kassa-3:8080"}},
      {"localhost.shop:8080", {}, "8080", true, {"localhost.shop http://localhost.shop:8080"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    Info info = Describe(c.listen, c.given);
    EXPECT_EQ(info.listen, c.listen);
    EXPECT_EQ(info.port, c.port);
    EXPECT_EQ(info.open, c.open);
    // Has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(info.addresses.has_value());
    EXPECT_EQ(Lines(info), c.want);
    for (const Address& a : *info.addresses) EXPECT_EQ(a.interface, "");
  }
}

TEST(Describe, NoPort) {
  for (std::string listen : {"8080", "", "127.0.0.1:", "::1:8080", "[::1]8080", "[::1", "a]:80", "[a]:[80"}) {
    SCOPED_TRACE(listen);
    Info info = Describe(listen, {"10.0.0.5"});
    EXPECT_EQ(info.listen, listen);
    EXPECT_EQ(info.port, "");
    EXPECT_FALSE(info.open);
    EXPECT_FALSE(info.addresses.has_value());
  }
}

TEST(Describe, JSON) {
  EXPECT_EQ(base::EncodeJSON(InfoJSON(Describe("8080", {}))),
            R"({"listen":"8080","port":"","open":false,"addresses":null})");
  // The second address shows that "local" is left out when false and "interface" when empty.
  EXPECT_EQ(base::EncodeJSON(InfoJSON(Describe(":8080", {"10.0.0.5"}))),
            R"({"listen":":8080","port":"8080","open":true,"addresses":[)"
            R"({"host":"127.0.0.1","url":"http://127.0.0.1:8080","local":true},)"
            R"({"host":"10.0.0.5","url":"http://10.0.0.5:8080"}]})");
  EXPECT_EQ(base::EncodeJSON(AddressJSON({"10.0.0.5", "http://10.0.0.5:80", false, "eth0"})),
            R"({"host":"10.0.0.5","url":"http://10.0.0.5:80","interface":"eth0"})");
}

std::string V4(const char* text) {
  unsigned char b[4];
  EXPECT_EQ(inet_pton(AF_INET, text, b), 1);
  return std::string(reinterpret_cast<char*>(b), 4);
}
std::string V6(const char* text) {
  unsigned char b[16];
  EXPECT_EQ(inet_pton(AF_INET6, text, b), 1);
  return std::string(reinterpret_cast<char*>(b), 16);
}

TEST(PrivateIPv4, KeepsPrivateIPv4OnUpInterfaces) {
  struct Case {
    std::string name;
    // The two flags are up, then loopback, as the row names show.
    std::vector<Interface> interfaces;
    std::vector<std::string> want;
  } cases[] = {
      {"only private address on a down interface", {{"eth0", false, false, {V4("192.168.1.5")}}}, {}},
      {"public address on an up interface", {{"eth0", true, false, {V4("8.8.8.8"), V4("100.64.0.1")}}}, {}},
      {"loopback interface", {{"lo", true, true, {V4("127.0.0.1"), V4("10.9.9.9")}}}, {}},
      {"private ranges and their edges",
       {{"eth0",
         true,
         false,
         {V4("10.0.0.1"), V4("172.15.255.255"), V4("172.16.0.1"), V4("172.31.255.254"), V4("172.32.0.1"),
          V4("192.168.0.9"), V4("192.169.0.1"), V4("11.0.0.1")}}},
       {"10.0.0.1", "172.16.0.1", "172.31.255.254", "192.168.0.9"}},
      {"IPv6: mapped IPv4 kept, others skipped",
       {{"wlan0", true, false, {V6("fe80::1"), V6("::ffff:172.20.1.2"), V6("fd00::1"), V6("::a00:1")}}},
       {"172.20.1.2"}},
      {"interfaces in the system's order",
       {{"wlan0", true, false, {V4("192.168.1.7")}},
        {"eth1", false, false, {V4("10.1.1.1")}},
        {"eth0", true, false, {V4("10.0.0.2"), V4("10.0.0.3")}}},
       {"192.168.1.7", "10.0.0.2", "10.0.0.3"}},
      {"odd address sizes are skipped", {{"eth0", true, false, {std::string("\x0a\x00", 2), ""}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrivateIPv4(c.interfaces), c.want);
  }
}

TEST(Local, ThisMachineGivesOnlyPrivateIPv4) {
  // An empty list passes, since a machine may have no private address.
  for (const std::string& address : Local()) {
    SCOPED_TRACE(address);
    unsigned char b[4];
    ASSERT_EQ(inet_pton(AF_INET, address.c_str(), b), 1);
    bool private_range = b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
    EXPECT_TRUE(private_range);
  }
}

TEST(InfoJSON, RandomDescriptionsReadBackAsWritten) {
  base::Status s = base::CheckJSONRoundTrip(kInfoJSON, 200, 93);
  EXPECT_TRUE(s) << s.error().Message();
}

}  // namespace
}  // namespace netinfo
