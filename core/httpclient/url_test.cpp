#include "core/httpclient/url.h"

#include <gtest/gtest.h>

#include "core/base/text.h"

namespace httpclient {
namespace {

TEST(ParseURL, ReadsAddressesAsLibcurlDoes) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* hostname;
    const char* port;
    const char* host;  // URL::Host()
    const char* path;
    const char* query;
    bool literal;
  } cases[] = {
      {"http://example.com/a.jpg", "http", "example.com", "", "example.com", "/a.jpg", "", false},
      {"HTTPS://Photos.Example.COM:8443/p?x=1#top", "https", "Photos.Example.COM", "8443", "Photos.Example.COM:8443",
       "/p", "x=1", false},
      {"http://example.com", "http", "example.com", "", "example.com", "/", "", false},
      {"ftp://example.com/x", "ftp", "example.com", "", "example.com", "/x", "", false},
      {"gopher://example.com/", "gopher", "example.com", "", "example.com", "/", "", false},
      {"http://user:secret@example.com/", "http", "example.com", "", "example.com", "/", "", false},
      // IPv4 hosts in the forms libcurl accepts come out dotted, as libcurl connects to them.
      {"http://0x7f.1/", "http", "127.0.0.1", "", "127.0.0.1", "/", "", true},
      {"http://2130706433/", "http", "127.0.0.1", "", "127.0.0.1", "/", "", true},
      {"http://10.0.0.5:80", "http", "10.0.0.5", "80", "10.0.0.5:80", "/", "", true},
      {"http://[::1]:8080/", "http", "::1", "8080", "[::1]:8080", "/", "", true},
      {"http://[::ffff:10.0.0.1]/", "http", "::ffff:10.0.0.1", "", "[::ffff:10.0.0.1]", "/", "", true},
      {"http://[fe80::1%25eth0]/", "http", "fe80::1%eth0", "", "[fe80::1%eth0]", "/", "", true},
      // An international name in the ASCII form libcurl resolves.
      {"http://пример.рф/фото.jpg", "http", "xn--e1afmkfd.xn--p1ai", "", "xn--e1afmkfd.xn--p1ai", "/фото.jpg", "",
       false},
      // No host: libcurl would take "x" of "http:///x" for one.
      {"http:///x", "http", "", "", "", "/x", "", false},
      {"http://:80/p?q", "http", "", "80", ":80", "/p", "q", false},
      {"http://", "http", "", "", "", "/", "", false},
      {"https://user@/", "https", "", "", "", "/", "", false},
      {"file:///etc/passwd", "file", "", "", "", "/etc/passwd", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<URL> url = ParseURL(c.text);
    ASSERT_TRUE(url) << url.error().Message();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->hostname, c.hostname);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->Host(), c.host);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
    EXPECT_EQ(url->IsIPLiteral(), c.literal);
  }
}

// The written form is what a transfer is given: libcurl then resolves the name the check saw.
TEST(ParseURL, WrittenForm) {
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"http://пример.рф/фото.jpg?a=1", "http://xn--e1afmkfd.xn--p1ai/фото.jpg?a=1"},
      {"HTTP://0x7f.1:80", "http://127.0.0.1:80/"},
      {"https://Example.com/a/../b", "https://Example.com/b"},
  };
  for (const Case& c : cases) {
    base::Result<URL> url = ParseURL(c.text);
    ASSERT_TRUE(url) << url.error().Message();
    EXPECT_EQ(url->text, c.written);
    base::Result<URL> again = ParseURL(url->text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hostname, url->hostname);
  }
}

TEST(ParseURL, RefusesWhatIsNotAnAbsoluteAddress) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "no scheme followed by \"//\""},
      {"/img/1.jpg", "no scheme followed by \"//\""},
      {"//example.com/x", "no scheme followed by \"//\""},
      {"example.com/x.jpg", "no scheme followed by \"//\""},
      {"mailto:someone@example.com", "no scheme followed by \"//\""},
      {"http:example.com", "no scheme followed by \"//\""},
      {"1http://example.com/", "no scheme followed by \"//\""},
      {" http://example.com/", "white space or a control character"},
      {"http://example.com/a b", "white space or a control character"},
      {"http://exa\tmple.com/", "white space or a control character"},
      {"http://example.com/\x7f", "white space or a control character"},
      {"http://example.com:99999/", "port number was not a decimal number between 0 and 65535"},
      {"http://[::1/", "bad ipv6 address"},
      {"http://exa<mple.com/", "bad hostname"},
      {"http://[fe80::1%25[0x25eth0]:80/", "bad zone id"},
      {"p://0%7f", "bad hostname"},
      {"http://%32%31%33%30%37%30%36%34%33%33/", "bad hostname"},
      {"http://user:p%40ss@exa%41mple.com/", "bad hostname"},
      {"http://exa~mple.com/", "bad hostname"},
      {"http://[fe80::1%25eth%2F0]/", "bad zone id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<URL> url = ParseURL(c.text);
    ASSERT_FALSE(url) << url->hostname;
    EXPECT_EQ(url.error().Message(),
              "httpclient: " + base::Quote(c.text) + " is not a valid address (" + c.reason + ")");
  }
}

TEST(ParseURL, IPAddresses) {
  struct Case {
    const char* host;
    bool ip;
  } cases[] = {
      {"127.0.0.1", true},     {"::1", true}, {"fe80::1%eth0", true}, {"::ffff:1.2.3.4", true}, {"example.com", false},
      {"1.2.3.4%eth0", false}, {"", false},   {"1.2.3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIPAddress(c.host), c.ip) << c.host;
}

TEST(ResolveReference, AsAWebPageReadsALink) {
  const std::string base = "https://downloads.example.kz/orvel/2.8.0/manifest.json?x=1";
  struct Case {
    const char* reference;
    const char* text;  // empty: refused
  } cases[] = {
      {"lane-linux.bin", "https://downloads.example.kz/orvel/2.8.0/lane-linux.bin"},
      {"../2.7.9/lane.bin", "https://downloads.example.kz/orvel/2.7.9/lane.bin"},
      {"/files/lane.bin", "https://downloads.example.kz/files/lane.bin"},
      {"//mirror.example.kz/lane.bin", "https://mirror.example.kz/lane.bin"},
      {"http://other.example.kz:8080/lane.bin", "http://other.example.kz:8080/lane.bin"},
      {"ftp://example.kz/lane.bin", "ftp://example.kz/lane.bin"},
      {"?v=2", "https://downloads.example.kz/orvel/2.8.0/manifest.json?v=2"},
      {"lane bin", ""},
      {"http://[::1/x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    base::Result<URL> got = ResolveReference(base, c.reference);
    if (std::string(c.text).empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Message().starts_with("httpclient: ")) << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->text, c.text);
  }
  EXPECT_FALSE(ResolveReference("manifest.json", "lane.bin"));
}

}  // namespace
}  // namespace httpclient
