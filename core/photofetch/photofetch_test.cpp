/*
 * Runs the downloader against loopback servers while it believes it is talking to public
 * addresses. A table resolver turns test names into two public-looking addresses, and the
 * connector, which comes after the downloader's own address checks, maps those to two local photo
 * servers. Tests then compare complete error texts and look at what was resolved, dialled and
 * requested, to prove at which stage a link was stopped. Limits, cancellation, proxies and shared
 * use are covered as well, and the system resolver is tried on literals.
 */
#include "core/photofetch/photofetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/text.h"
#include "core/httpclient/httptest/httptest.h"

namespace photofetch {
namespace {

using base::Context;
using httptest::Answer;
using namespace std::chrono_literals;

// The length is passed because the bytes contain zeros: built from the bare pointer, the string
// would end after four bytes. The same holds for the two constants below.
const std::string kJPEG = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "picture";
const std::string kPNG = std::string("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR", 16);
const std::string kWebP = std::string("RIFF\x24\x10\x00\x00WEBPVP8 ", 16);
// A type the sniffer knows by name but the downloader does not accept.
const std::string kGIF = "GIF89a....";

// Public-looking addresses of the fakes; the connector sends each to its loopback server.
const std::string kFirst = "93.184.216.34";
const std::string kSecond = "93.184.216.35";

// Names answered from a table; a name with several answers gives them one after the other and
// then keeps its last, which is how DNS rebinding is played.
class TableResolver : public Resolver {
 public:
  // An empty list and a failed look-up are different answers: the first ends in "resolves to
  // nothing", the second in "cannot resolve".
  struct Answer {
    std::vector<std::string> addresses;
    bool fails = false;
  };
  // Replaces the whole sequence of a name, so a test can start it afresh between cases.
  void Set(const std::string& host, std::vector<Answer> answers) {
    std::lock_guard lock(mu_);
    table_[host] = std::move(answers);
  }
  base::Result<std::vector<std::string>> LookupIP(const Context& ctx, const std::string& host) override {
    std::lock_guard lock(mu_);
    // Recorded as the caller spelled it and before the outcome is known, so failed look-ups count
    // too and capitals survive in the log.
    asked_.push_back(host);
    // Every look-up, whether from the check or from the client, must run under the context that
    // carries the time limit.
    if (!ctx.Deadline()) ADD_FAILURE() << "look-up of " << host << " without a deadline";
    auto it = table_.find(base::ToLower(host));  // names are not case-sensitive
    if (it == table_.end() || it->second.empty()) return base::Fail(base::Error::New("no such host"));
    // Copied, because the erase on the next line destroys the front element.
    Answer answer = it->second.front();
    // Given {A} then {B}, the first look-up gets A and every later one gets B. The last answer is
    // never removed, so the list does not run empty.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    if (answer.fails) return base::Fail(base::Error::New("server failure"));
    return answer.addresses;
  }
  // Hands out a copy made under the lock, so the caller can keep and compare it while other
  // look-ups go on.
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Answer>> table_;
  std::vector<std::string> asked_;
};

// A photo server: paths answer what the test put there.
struct Site {
  // Guards replies, which the server's handler reads while the test may still be adding paths.
  std::mutex mu;
  std::map<std::string, httptest::Reply> replies;
  // Declared last and therefore destroyed first, because its handler uses mu and replies.
  std::unique_ptr<httptest::Server> server;

  Site() {
    // The handler keeps a pointer to this Site, which the mutex member makes impossible to copy or
    // move. Replies are found by path without the query, so "/b.png?size=big" is answered from
    // "/b.png".
    server = httptest::Server::Start([this](const httptest::Request& r, const Context&) {
      std::lock_guard lock(mu);
      auto it = replies.find(r.path);
      if (it == replies.end()) return Answer(404, "not here");
      return it->second;
    });
  }
  void Put(const std::string& path, httptest::Reply reply) {
    std::lock_guard lock(mu);
    replies[path] = std::move(reply);
  }
  void Picture(const std::string& path, const std::string& bytes, const std::string& type = "image/jpeg") {
    Put(path, Answer(200, bytes, {{"Content-Type", type}}));
  }
  void Redirect(const std::string& path, const std::string& to) { Put(path, Answer(302, "", {{"Location", to}})); }
};

// Everything a fetch needs, wired together. The connector points back at the fixture, so the tests
// declare it before any fetcher and it outlives them.
struct Fixture {
  std::shared_ptr<TableResolver> resolver = std::make_shared<TableResolver>();
  Site first, second;
  // Targets that reached the connector, which means they had already passed the downloader's
  // address check. Empty therefore proves that no connection was even tried.
  std::vector<httpclient::Endpoint> dialled;
  std::mutex mu;

  Fixture() {
    resolver->Set("photos.test", {{{kFirst}}});
    resolver->Set("cdn.test", {{{kSecond}}});
  }
  // Returns the options separately, so that a test can change the limit or the connector before
  // building its fetcher.
  Options Settings() {
    Options options;
    options.resolver = resolver;
    options.connector = [this](const httpclient::Endpoint& target) -> base::Result<httpclient::Endpoint> {
      std::lock_guard lock(mu);
      dialled.push_back(target);
      // Only the address decides the server. The port asked for is ignored, so photos.test:8080
      // reaches the same fake as port 80.
      if (target.ip == kFirst) return httpclient::Endpoint{"127.0.0.1", first.server->Port()};
      if (target.ip == kSecond) return httpclient::Endpoint{"127.0.0.1", second.server->Port()};
      // Any other address fails here, so no test opens a connection to a real host.
      return base::Fail(base::Error::New("no fake at " + target.ip));
    };
    return options;
  }
  std::shared_ptr<Fetcher> New() { return Fetcher::New(Settings()); }
  size_t Requests() { return first.server->Requests().size() + second.server->Requests().size(); }
};

TEST(IsPublic, AddressTable) {
  struct Case {
    const char* ip;
    bool is_public;
  } cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"2a00:1450:4001:82a::200e", true},
      {"::ffff:93.184.216.34", true},
      {"64:ff9b::808:808", true},
      {"2002:808:808::1", true},
      {"172.32.0.1", true},
      {"100.128.0.1", true},
      {"198.20.0.1", true},
      {"223.255.255.255", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"10.0.0.5", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.10", false},
      {"169.254.169.254", false},
      {"100.64.0.1", false},
      {"100.127.255.254", false},
      {"192.0.2.1", false},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"198.18.0.1", false},
      {"198.19.255.255", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"fe80::1%eth0", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"ff01::1", false},
      {"ff0e::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.5", false},
      {"::ffff:a00:5", false},
      {"::ffff:100.64.0.1", false},
      {"::10.0.0.5", false},
      {"::8.8.8.8", false},
      {"64:ff9b::a00:5", false},
      {"64:ff9b::7f00:1", false},
      {"2002:a00:5::1", false},
      {"2002:c0a8:10a::", false},
      {"not an address", false},
      {"", false},
      {"10.0.0.5%eth0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPublic(c.ip), c.is_public) << c.ip;
}

// Links refused by the check, before any request is sent.
TEST(Fetch, RefusedBeforeAnyRequest) {
  Fixture f;
  f.resolver->Set("photos-lan.test", {{{"192.168.1.10"}}});
  // A public address first and a private one after it: checking just the first would let this name
  // through.
  f.resolver->Set("mixed.test", {{{kFirst, "10.0.0.5"}}});
  // The look-up itself fails here, while empty.test below succeeds with no addresses.
  f.resolver->Set("broken.test", {{{}, true}});
  f.resolver->Set("empty.test", {{{}}});
  f.resolver->Set("rebound.test", {{{"127.0.0.1"}}});
  const std::string inside = " points inside the shop's own network (";
  // Only Check adds this ending. Finding it in the error proves that the link was stopped there
  // and not at the connection.
  const std::string tail = "), and product photographs are only fetched from the public internet";
  struct Case {
    std::string link;
    std::string want;
    // False where the scheme or the host already decides, and for IP literals, which need no
    // look-up.
    bool resolves;  // the resolver is asked
  } cases[] = {
      {"ftp://photos.test/a.jpg", "photofetch: \"ftp://photos.test\" is not an http or https link", false},
      {"file:///etc/passwd", "photofetch: \"file://\" is not an http or https link", false},
      {"gopher://photos.test:70/", "photofetch: \"gopher://photos.test:70\" is not an http or https link", false},
      {"http:///a.jpg", "photofetch: the link has no host", false},
      {"https://:443/a.jpg", "photofetch: the link has no host", false},
      {"photos.test/a.jpg", "photofetch: \"photos.test/a.jpg\" is not a link", false},
      {"  not a link  ", "photofetch: \"  not a link  \" is not a link", false},
      {"", "photofetch: \"\" is not a link", false},
      {"http://broken.test/a.jpg", "photofetch: cannot resolve broken.test", true},
      {"http://unknown.test/a.jpg", "photofetch: cannot resolve unknown.test", true},
      {"http://empty.test/a.jpg", "photofetch: empty.test resolves to nothing", true},
      {"http://photos-lan.test/a.jpg", "photofetch: photos-lan.test" + inside + "192.168.1.10" + tail, true},
      {"http://mixed.test/a.jpg", "photofetch: mixed.test" + inside + "10.0.0.5" + tail, true},
      {"http://rebound.test:8080/a.jpg", "photofetch: rebound.test" + inside + "127.0.0.1" + tail, true},
      // Literals, in every form the address reader takes.
      {"http://127.0.0.1/a.jpg", "photofetch: 127.0.0.1" + inside + "127.0.0.1" + tail, false},
      {"http://0x7f.1/a.jpg", "photofetch: 127.0.0.1" + inside + "127.0.0.1" + tail, false},
      {"http://2130706433/a.jpg", "photofetch: 127.0.0.1" + inside + "127.0.0.1" + tail, false},
      {"http://10.0.0.5/a.jpg", "photofetch: 10.0.0.5" + inside + "10.0.0.5" + tail, false},
      {"http://192.168.1.10/a.jpg", "photofetch: 192.168.1.10" + inside + "192.168.1.10" + tail, false},
      {"http://172.20.1.1/a.jpg", "photofetch: 172.20.1.1" + inside + "172.20.1.1" + tail, false},
      {"http://100.64.0.1/a.jpg", "photofetch: 100.64.0.1" + inside + "100.64.0.1" + tail, false},
      {"http://169.254.169.254/latest", "photofetch: 169.254.169.254" + inside + "169.254.169.254" + tail, false},
      {"http://0.0.0.0/a.jpg", "photofetch: 0.0.0.0" + inside + "0.0.0.0" + tail, false},
      {"http://224.0.0.251/a.jpg", "photofetch: 224.0.0.251" + inside + "224.0.0.251" + tail, false},
      {"http://255.255.255.255/a.jpg", "photofetch: 255.255.255.255" + inside + "255.255.255.255" + tail, false},
      {"http://198.18.0.1/a.jpg", "photofetch: 198.18.0.1" + inside + "198.18.0.1" + tail, false},
      {"http://203.0.113.5/a.jpg", "photofetch: 203.0.113.5" + inside + "203.0.113.5" + tail, false},
      {"http://[::1]:8080/a.jpg", "photofetch: ::1" + inside + "::1" + tail, false},
      {"http://[::]/a.jpg", "photofetch: ::" + inside + "::" + tail, false},
      {"http://[::ffff:127.0.0.1]/a.jpg", "photofetch: ::ffff:127.0.0.1" + inside + "::ffff:127.0.0.1" + tail, false},
      {"http://[::ffff:a00:5]/a.jpg", "photofetch: ::ffff:a00:5" + inside + "::ffff:a00:5" + tail, false},
      {"http://[::10.0.0.5]/a.jpg", "photofetch: ::10.0.0.5" + inside + "::10.0.0.5" + tail, false},
      {"http://[fe80::1%25eth0]/a.jpg", "photofetch: fe80::1%eth0" + inside + "fe80::1%eth0" + tail, false},
      {"http://[fec0::1]/a.jpg", "photofetch: fec0::1" + inside + "fec0::1" + tail, false},
      {"http://[fd00::5]/a.jpg", "photofetch: fd00::5" + inside + "fd00::5" + tail, false},
      {"http://[ff02::1]/a.jpg", "photofetch: ff02::1" + inside + "ff02::1" + tail, false},
      {"http://[64:ff9b::a00:5]/a.jpg", "photofetch: 64:ff9b::a00:5" + inside + "64:ff9b::a00:5" + tail, false},
      {"http://[2002:c0a8:10a::1]/a.jpg", "photofetch: 2002:c0a8:10a::1" + inside + "2002:c0a8:10a::1" + tail, false},
  };
  auto fetcher = f.New();
  // Numeric hosts come out of the parser in dotted form: 0x7f.1 and 2130706433, which is 127 *
  // 2^24 + 1, are both reported as 127.0.0.1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    size_t asked = f.resolver->Asked().size();
    auto got = fetcher->Fetch(Context::Background(), c.link);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    // Exactly one look-up for a name, the one made by the check. A second would mean that the
    // client had gone on to resolve it for a connection.
    EXPECT_EQ(f.resolver->Asked().size() - asked, c.resolves ? 1u : 0u);
  }
  // Tested once after the loop, as one fixture and one fetcher served every case.
  EXPECT_EQ(f.Requests(), 0u);
  EXPECT_TRUE(f.dialled.empty());
}

TEST(Fetch, PicturesAreToldByTheirBytes) {
  Fixture f;
  f.first.Picture("/a.jpg", kJPEG, "text/html");  // a wrong header changes nothing
  f.first.Picture("/b.png", kPNG, "application/octet-stream");
  f.first.Picture("/c.webp", kWebP);
  auto fetcher = f.New();
  struct Case {
    std::string link;
    // A reference to one of the constants above, which live as long as the program, so the cases
    // need no copies.
    const std::string& bytes;
  } cases[] = {
      {"  http://photos.test/a.jpg\t", kJPEG},  // white space around the link is ignored
      {"http://photos.test/b.png?size=big", kPNG},
      {"HTTP://PHOTOS.TEST:8080/c.webp", kWebP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = fetcher->Fetch(Context::Background(), c.link);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.bytes);
  }
  // The cases ran one after the other, so the requests stand in the order of the table.
  auto requests = f.first.server->Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The query must reach the server unchanged, though the fake ignores it when choosing a reply.
  EXPECT_EQ(requests[1].target, "/b.png?size=big");
  // The Host header keeps the capitals and the port of the link, even though the name is looked up
  // without regard to case.
  EXPECT_EQ(requests[2].headers["host"], "PHOTOS.TEST:8080");
  // The first two share a kept connection; the third names another port.
  EXPECT_EQ(f.first.server->Connections(), 2u);
  // The check and each new connection look the name up.
  EXPECT_EQ(f.resolver->Asked(), (std::vector<std::string>{"photos.test", "photos.test", "photos.test", "photos.test",
                                                           "PHOTOS.TEST", "PHOTOS.TEST"}));
}

TEST(Fetch, AnswersThatAreNotAPicture) {
  Fixture f;
  // An HTML page labelled as a JPEG: trusting the header would store an error page as a product
  // photograph.
  f.first.Put("/page", Answer(200, "<!DOCTYPE html><html>404</html>", {{"Content-Type", "image/jpeg"}}));
  f.first.Picture("/anim.gif", kGIF, "image/gif");
  f.first.Picture("/empty.jpg", "");
  // The body is a valid picture, so only the status can refuse it. This holds the status check
  // ahead of the look at the bytes.
  f.first.Put("/gone", Answer(410, kJPEG));
  httptest::Reply cut;
  // Promises 100 bytes and delivers 3, so the failure comes after the answer has begun and is
  // reported as "reading from".
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n\xFF\xD8\xFF";
  f.first.Put("/broken", cut);
  struct Case {
    std::string link;
    std::string want;
  } cases[] = {
      {"http://photos.test/missing.jpg", "photofetch: photos.test answered 404"},
      {"http://photos.test:8080/gone", "photofetch: photos.test:8080 answered 410"},
      {"http://photos.test/page", "photofetch: photos.test returned text/html, not a JPEG, PNG or WebP"},
      {"http://photos.test/anim.gif", "photofetch: photos.test returned image/gif, not a JPEG, PNG or WebP"},
      {"http://photos.test/empty.jpg", "photofetch: photos.test returned an empty file"},
  };
  auto fetcher = f.New();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = fetcher->Fetch(Context::Background(), c.link);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
  }
  auto broken = fetcher->Fetch(Context::Background(), "http://photos.test/broken");
  ASSERT_FALSE(broken);
  // Only the beginning is compared, since what follows describes the transport's own failure.
  EXPECT_TRUE(
      broken.error().Message().starts_with("photofetch: reading from photos.test: httpclient: transport "
                                           "failure: photos.test:80: "))
      << broken.error().Message();
}

TEST(Fetch, SizeLimit) {
  Fixture f;
  // kJPEG is 18 bytes long, so 12,582,894 filler bytes bring the picture to exactly 12,582,912,
  // the largest size taken.
  std::string largest = kJPEG + std::string(kMaxBytes - kJPEG.size(), 'x');
  f.first.Picture("/largest.jpg", largest);
  f.first.Picture("/larger.jpg", largest + "x");
  auto fetcher = f.New();
  auto got = fetcher->Fetch(Context::Background(), "http://photos.test/largest.jpg");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->size(), kMaxBytes);
  // One byte more, 12,582,913, is just what the client is allowed to keep, so this is the smallest
  // picture that must be refused.
  auto refused = fetcher->Fetch(Context::Background(), "http://photos.test/larger.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "photofetch: the picture is larger than 12582912 bytes");
}

// The name answers a public address at the check and a private one when the connection is
// opened: the connection is never made.
TEST(Fetch, RebindingIsRefusedAtTheDial) {
  Fixture f;
  f.first.Picture("/a.jpg", kJPEG);
  struct Case {
    // The first answer goes to the check, the second to the client's own look-up for the
    // connection. The later cases show that a mixed list, a failure and an empty list at that
    // moment are refused too.
    std::vector<TableResolver::Answer> answers;
    std::string want;
  } cases[] = {
      {{{{kFirst}}, {{"10.0.0.5"}}},
       "photofetch: photos.test: httpclient: connection refused: photos.test:80: the resolver refused it: "
       "photofetch: photos.test points inside the shop's own network (10.0.0.5)"},
      {{{{kFirst}}, {{kFirst, "::ffff:192.168.0.1"}}},
       "photofetch: photos.test: httpclient: connection refused: photos.test:80: the resolver refused it: "
       "photofetch: photos.test points inside the shop's own network (::ffff:192.168.0.1)"},
      {{{{kFirst}}, {{}, true}},
       "photofetch: photos.test: httpclient: connection refused: photos.test:80: the resolver refused it: "
       "photofetch: cannot resolve photos.test"},
      {{{{kFirst}}, {{}}},
       "photofetch: photos.test: httpclient: connection refused: photos.test:80: the resolver refused it: "
       "photofetch: photos.test resolves to nothing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Starts the sequence again; otherwise the name would keep giving the last answer of the case
    // before.
    f.resolver->Set("photos.test", c.answers);
    auto got = f.New()->Fetch(Context::Background(), "http://photos.test/a.jpg");
    ASSERT_FALSE(got);
    // The text ends right after the address, without the sentence Check adds, so the refusal came
    // from the resolver hook.
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(base::Is(got.error(), httpclient::ErrRefused()));
  }
  EXPECT_EQ(f.Requests(), 0u);
  // Not even the public address of the mixed answer was passed on to the connector.
  EXPECT_TRUE(f.dialled.empty());
}

TEST(Fetch, Redirects) {
  Fixture f;
  f.resolver->Set("lan.test", {{{"192.168.1.10"}}});
  f.first.Redirect("/one", "http://cdn.test/two");
  // A relative target, which is resolved against cdn.test, the host that sent it. With the step
  // from /one that makes two redirects, the most that are followed.
  f.second.Redirect("/two", "/three");
  f.second.Picture("/three", kPNG);
  // Puts one more step in front: /chain, /one and /two each redirect. The third is refused, so the
  // error names cdn.test, the host that sent it.
  f.first.Redirect("/chain", "http://photos.test/one");  // three redirects
  f.first.Redirect("/to-lan", "http://lan.test/a.jpg");
  f.first.Redirect("/to-literal", "http://10.0.0.5/a.jpg");
  f.first.Redirect("/to-ftp", "ftp://cdn.test/a.jpg");
  auto fetcher = f.New();

  auto followed = fetcher->Fetch(Context::Background(), "http://photos.test/one");
  ASSERT_TRUE(followed) << followed.error().Message();
  EXPECT_EQ(*followed, kPNG);

  // The first host is the one in the link; the host that sent the refused redirect follows in each
  // case below.
  const std::string refused = "photofetch: photos.test: httpclient: redirect refused: ";
  struct Case {
    std::string link;
    std::string want;
  } cases[] = {
      {"http://photos.test/chain", refused + "cdn.test:80: photofetch: more than 3 redirects"},
      {"http://photos.test/to-lan", refused + "photos.test:80: photofetch: lan.test points inside the shop's own "
                                              "network (192.168.1.10), and product photographs are only fetched "
                                              "from the public internet"},
      {"http://photos.test/to-literal", refused + "photos.test:80: photofetch: 10.0.0.5 points inside the shop's own "
                                                  "network (10.0.0.5), and product photographs are only fetched "
                                                  "from the public internet"},
      {"http://photos.test/to-ftp", refused + "photos.test:80: photofetch: \"ftp://cdn.test\" is not an http or "
                                              "https link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    auto got = fetcher->Fetch(Context::Background(), c.link);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), c.want);
    // The refusal can be recognised by its error value as well, although the hook's own text is
    // wrapped inside it.
    EXPECT_TRUE(base::Is(got.error(), httpclient::ErrRedirect()));
  }
  // The ftp link points at cdn.test, which does have a fake, so a request for /a.jpg would show up
  // here if the scheme were let through.
  for (const auto& r : f.second.server->Requests()) EXPECT_NE(r.path, "/a.jpg");
  // One request for /one on its own, two for the chain (/chain and /one), and one for each of the
  // three refused targets.
  EXPECT_EQ(f.first.server->Requests().size(), 1u + 2u + 1u + 1u + 1u);
}

// A body that trickles in is cut off by the limit on the whole download; the limit also covers
// the check's look-up.
TEST(Fetch, TheLimitCoversEverything) {
  // Sends the headers and the first bytes of a large body, then nothing until it is closed.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  // Takes a single connection and plays the server by hand, since the answer must stop in the
  // middle and stay open.
  std::thread slow([listener] {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buf[4096];
    (void)recv(fd, buf, sizeof buf, 0);
    std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + kJPEG;
    (void)send(fd, start.data(), start.size(), MSG_NOSIGNAL);
    (void)recv(fd, buf, sizeof buf, 0);  // until the client gives up
    close(fd);
  });

  Fixture f;
  Options options = f.Settings();
  // Short enough for a quick test, and far below the 20 seconds of the default, so a limit that
  // was not passed on would show as a long wait.
  options.timeout = 300ms;
  // Replaces the fixture's connector and sends every dial to the slow listener. The downloader has
  // already checked the public address by then.
  options.connector = [port](const httpclient::Endpoint&) -> base::Result<httpclient::Endpoint> {
    return httpclient::Endpoint{"127.0.0.1", port};
  };
  auto got = Fetcher::New(options)->Fetch(Context::Background(), "http://photos.test/slow.jpg");
  // Returns only once the client has closed its connection, which ends the thread's last recv. It
  // must come before the ASSERT below: leaving the test with a thread still joinable would end the
  // whole process.
  slow.join();
  close(listener);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), httpclient::ErrTimedOut())) << got.error().Message();
  // The headers had arrived, yet the text does not say "reading from": a time-out is not classed
  // as a failure while reading the answer.
  EXPECT_TRUE(got.error().Message().starts_with("photofetch: photos.test: httpclient: timed out: "))
      << got.error().Message();

  // A look-up that never ends is cut by the same limit.
  class Stuck : public Resolver {
   public:
    base::Result<std::vector<std::string>> LookupIP(const Context& ctx, const std::string&) override {
      (void)ctx.Wait();
      return base::Fail(ctx.Err().error());
    }
  };
  // The first fetcher was given a copy of options, so changing them here affects only the next
  // one.
  options.resolver = std::make_shared<Stuck>();
  auto stuck = Fetcher::New(options)->Fetch(Context::Background(), "http://photos.test/a.jpg");
  ASSERT_FALSE(stuck);
  // The look-up's own error, a passed deadline, is not part of the text, because the downloader
  // replaces it with its own.
  EXPECT_EQ(stuck.error().Message(), "photofetch: cannot resolve photos.test");
}

TEST(Fetch, CallersContextEndsTheDownload) {
  Fixture f;
  f.first.Picture("/a.jpg", kJPEG);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before the download starts. The table resolver does not look at cancellation, so the
  // check still passes and it is the client that notices, which is why its text appears in the
  // error.
  cancel();
  auto got = f.New()->Fetch(ctx, "http://photos.test/a.jpg");
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled())) << got.error().Message();
  EXPECT_TRUE(got.error().Message().starts_with("photofetch: photos.test: httpclient: cancelled: "))
      << got.error().Message();
  EXPECT_EQ(f.Requests(), 0u);
}

TEST(Fetch, NeverThroughAProxy) {
  // Answers with a valid picture followed by extra words, so a download that went through the
  // proxy would succeed and be given away by its bytes.
  auto proxy = httptest::Server::Start(
      [](const httptest::Request&, const Context&) { return Answer(200, kJPEG + "from the proxy"); });
  Fixture f;
  f.first.Picture("/a.jpg", kJPEG);
  // Both spellings of each name, since programs differ in which one they read.
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  // Set before the fetcher is built, so it would be noticed whether the variables were read at
  // construction or at the request.
  for (const char* name : names) setenv(name, proxy->URL().c_str(), 1);
  auto got = f.New()->Fetch(Context::Background(), "http://photos.test/a.jpg");
  // The environment belongs to the whole process. It is cleared before the ASSERT, which could
  // leave the test early and let the variables spill into later ones.
  for (const char* name : names) unsetenv(name);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, kJPEG);
  EXPECT_TRUE(proxy->Requests().empty());
  ASSERT_EQ(f.dialled.size(), 1u);
  // The connector is offered the photo host's own checked address with the default http port, not
  // the proxy's.
  EXPECT_EQ(f.dialled[0], (httpclient::Endpoint{kFirst, 80}));
}

// The import's workers share one downloader.
TEST(Fetch, SharedByWorkers) {
  Fixture f;
  f.first.Picture("/a.jpg", kJPEG);
  f.second.Picture("/b.png", kPNG);
  auto fetcher = f.New();
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop goes on changing it while the worker runs; the
    // fetcher and the counter are shared by reference.
    workers.emplace_back([&, w] {
      for (int i = 0; i < 10; ++i) {
        // Even sums take the JPEG and odd ones the PNG. Worker 0 begins with one and worker 1 with
        // the other, so both hosts are in use together and a mixed-up answer would show.
        bool jpeg = (w + i) % 2 == 0;
        auto got = fetcher->Fetch(Context::Background(), jpeg ? "http://photos.test/a.jpg" : "http://cdn.test/b.png");
        // Workers only count, and the test thread judges the total after joining them: 4 workers
        // with 10 downloads each make 40.
        if (got && *got == (jpeg ? kJPEG : kPNG)) ++good;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(SystemResolver, LiteralsAndAnEndedContext) {
  auto resolver = SystemResolver();
  auto got = resolver->LookupIP(Context::Background(), "127.0.0.1");
  ASSERT_TRUE(got) << got.error().Message();
  // A literal comes back as the single address it is, in the same spelling and without duplicates;
  // the IPv6 one below likewise.
  EXPECT_EQ(*got, std::vector<std::string>{"127.0.0.1"});
  auto v6 = resolver->LookupIP(Context::Background(), "::1");
  ASSERT_TRUE(v6) << v6.error().Message();
  EXPECT_EQ(*v6, std::vector<std::string>{"::1"});
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // The same literal that resolved above, so only the ended context can be the reason for the
  // failure.
  auto ended = resolver->LookupIP(ctx, "127.0.0.1");
  ASSERT_FALSE(ended);
  // The context's error must stay recognisable, so that a caller can tell a cancelled look-up from
  // a name that does not resolve.
  EXPECT_TRUE(base::Is(ended.error(), base::ErrCanceled()));
}

}  // namespace
}  // namespace photofetch
