/*
 * Runs the client against FakeKaspi, a local server with scripted answers that also records the
 * requests it receives. Address building, code lookup and the amount rule are checked as plain
 * functions; the rest goes through Device, Call or Tokens::Register. The expected messages are
 * spelled out, so rewording an error in the client means changing it here too. The https test is
 * one sequence in which later steps depend on the fingerprint an earlier registration recorded.
 */
#include <gtest/gtest.h>

#include "core/base/temp_dir.h"
#include "core/payment/halyk/halyktest/halyktest.h"
#include "core/payment/kaspi/decode.h"
#include "core/payment/kaspi/kaspi.h"
#include "core/payment/kaspi/kaspitest/kaspitest.h"

namespace kaspi {
namespace {

using base::Context;
using base::json::object;
using kaspitest::Envelope;
using kaspitest::FakeKaspi;

// Covers each way a port can be present or missing: a bare IPv6 address gains brackets and 8080, a
// bracketed one gains only 8080, and an explicit 9000 stays. Inputs with nothing left after
// trimming, scheme and slash give "" rather than a URL without a host.
TEST(BaseAddress, Table) {
  struct Case {
    const char* addr;
    const char* want;
  } cases[] = {
      {"192.168.1.50", "http://192.168.1.50:8080"},
      {"https://192.168.1.50:9000/", "https://192.168.1.50:9000"},
      {"https://fe80::1", "https://[fe80::1]:8080"},
      {"  http://pos.local/ ", "http://pos.local:8080"},
      {"fe80::1", "http://[fe80::1]:8080"},
      {"[fe80::1]:9000", "http://[fe80::1]:9000"},
      {"[fe80::1]", "http://[fe80::1]:8080"},
      {"", ""},
      {" http:// ", ""},
      {"/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Client::BaseAddress(c.addr), c.want) << c.addr;
}

// The addresses of the table reach the fake through the dialer; the URLs are as built.
TEST(Client, CallsGoToTheBaseAddressWithHeadersAndSortedQuery) {
  auto fake = FakeKaspi::Start();
  fake->Answer("deviceinfo", Envelope(0, object{{"posNum", "7"}, {"SERIALNUM", "S1"}, {"terminalId", "T9"}}));
  struct Case {
    const char* addr;
    // What the dialer is asked for: the IPv6 host comes without the brackets that the Host header
    // carries.
    httpclient::Endpoint dialled;
    const char* host;
  } cases[] = {
      {"192.168.1.50", {"192.168.1.50", 8080}, "192.168.1.50:8080"},
      {"http://192.168.1.50:9000/", {"192.168.1.50", 9000}, "192.168.1.50:9000"},
      {"fe80::1", {"fe80::1", 8080}, "[fe80::1]:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    // A fresh record for each address, so the size check below proves that this one call dialled
    // exactly once.
    auto dialled = std::make_shared<std::vector<httpclient::Endpoint>>();
    httpclient::Options options;
    options.dialer = kaspitest::ToLoopback(fake->Port(), dialled);
    auto client = Client::New({c.addr, [] { return std::string("tok"); }, "T9", httpclient::Client::New(options), {}});
    auto info = client->Device(Context::Background());
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(*info, (DeviceInfo{"7", "S1", "T9"}));
    ASSERT_EQ(dialled->size(), 1u);
    EXPECT_EQ(dialled->front(), c.dialled);
    auto r = fake->Requests().back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/v2/deviceinfo");
    EXPECT_EQ(r.headers["host"], c.host);
    EXPECT_EQ(r.headers["accesstoken"], "tok");
    EXPECT_EQ(r.headers["terminalid"], "T9");
  }

  // With a null http the client builds its own and connects to the fake's real address, without
  // the dialer used above.
  auto client = Client::New({fake->Addr(), nullptr, "", nullptr, {}});
  fake->Answer("revoke", Envelope(0));
  // No decoder is passed, so an envelope without data counts as success. The parameters are given
  // out of order and with a space, '/' and '&' to show both the sorting and the escaping.
  ASSERT_TRUE(client->Call(Context::Background(), "revoke", {{"refreshToken", "r t/&"}, {"name", "orvel-1"}}));
  auto r = fake->Requests("revoke").back();
  EXPECT_EQ(r.query, "name=orvel-1&refreshToken=r+t%2F%26");
  EXPECT_EQ(r.headers.count("accesstoken"), 0u) << "no token, no header";
  EXPECT_EQ(r.headers.count("terminalid"), 0u);
}

// Spaces alone trim to an empty address, so the call fails before any request is built.
TEST(Client, NoAddressSendsNothing) {
  auto client = Client::New({"   ", nullptr, "", nullptr, {}});
  auto info = client->Device(Context::Background());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().Message(), "kaspi: no terminal address configured");
}

// An https address is reached over HTTPS. The terminal's certificate is its own, so nothing but
// a registration goes out until one has recorded its fingerprint; from then on the terminal
// must present that certificate, whatever its name says.
TEST(Client, HTTPSWithTheCertificateRecordedAtRegistration) {
  base::TempDir dir("kaspi-test");
  auto pki = halyktest::MakePKI(dir.Path(), "10.9.8.7");
  ASSERT_TRUE(pki) << pki.error().Message();
  // Computed from the server's certificate itself, independently of what the client reports having
  // seen.
  const std::string fingerprint = httptest::CertSHA256(pki->server_cert);
  auto fake = FakeKaspi::StartTLS(pki->server_cert, pki->server_key);
  fake->Answer("register", Envelope(0, object{{"accessToken", "A1"}, {"refreshToken", "R1"}}));
  fake->Answer("deviceinfo", Envelope(0, object{{"posNum", "1"}, {"terminalId", "30125791"}}));

  auto client = Client::New({"https://" + fake->Addr(), nullptr, "", nullptr, {}});
  // Fails in Call before a connection is tried, which is why the fake has recorded no request.
  auto early = client->Device(Context::Background());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Message(),
            "kaspi: deviceinfo: the terminal is reached over https and its certificate is not known yet; register "
            "this lane with the terminal first");
  EXPECT_TRUE(fake->Requests().empty());

  std::vector<Credentials> stored;
  TokensOptions options;
  options.name = "orvel-lane-1";
  options.now = base::SystemClock();
  // Stands in for the caller's storage; it keeps each set of credentials so that the number of
  // saves and their content can be checked.
  options.store = [&](const Credentials& c) {
    stored.push_back(c);
    return base::Status{};
  };
  auto tokens = Tokens::New(client, options);
  auto paired = tokens->Register(Context::Background());
  ASSERT_TRUE(paired.ok()) << paired.status.error().Message();
  // The same fingerprint must reach three places: the returned credentials, the stored copy a
  // restart would use, and the live client, which needs it for the next call.
  EXPECT_EQ(paired.credentials.fingerprint, fingerprint);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].fingerprint, fingerprint);
  EXPECT_EQ(client->Fingerprint(), fingerprint);
  // This operation was refused before the registration; now Call picks the client that demands the
  // recorded certificate.
  ASSERT_TRUE(client->Device(Context::Background()));
  EXPECT_EQ(client->TerminalID(), "30125791") << "the id deviceinfo names goes with later calls";

  // The next start: the recorded fingerprint comes with the settings.
  auto again = Client::New({"https://" + fake->Addr(), nullptr, "", nullptr, fingerprint});
  EXPECT_TRUE(again->Device(Context::Background()));

  // Another certificate is refused, registration included, with a clear message.
  const std::string other(64, 'a');
  auto impostor = Client::New({"https://" + fake->Addr(), nullptr, "", nullptr, other});
  // Counted before both attempts: the certificate is refused before a request is sent, so the
  // number must not change.
  const size_t before = fake->Requests().size();
  auto refused = impostor->Device(Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "kaspi: deviceinfo: the terminal's certificate (SHA-256 " + fingerprint +
                                           ") is not the one recorded when this lane registered with it (" + other +
                                           "); refusing to talk to it");
  // A registration gets no exception here: a fingerprint is already set, so Call does not choose
  // the client that accepts an unknown certificate.
  auto reregistered = Tokens::New(impostor, options)->Register(Context::Background());
  ASSERT_FALSE(reregistered.ok());
  EXPECT_TRUE(reregistered.status.error().Message().starts_with(
      "kaspi: register: the terminal's certificate (SHA-256 " + fingerprint + ")"));
  EXPECT_EQ(fake->Requests().size(), before);
}

// Every kind of answer, judged in order.
TEST(Client, AnswersJudged) {
  auto fake = FakeKaspi::Start();
  auto client = Client::New({fake->Addr(), nullptr, "", nullptr, {}});
  // Longer than the 200 characters an error may quote.
  std::string long_body(300, 'z');
  httptest::Reply broken;
  // Announces 50 bytes of body but carries only 14, so the status line and headers arrive and the
  // reading fails afterwards. That must be reported as a broken answer, not as a failure to
  // connect.
  broken.raw = "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"statusCode\":";
  httptest::Reply oversized =
      httptest::JSON("{\"statusCode\":0,\"data\":{\"posNum\":\"" + std::string(1 << 20, 'x') + "\"}}");
  struct Case {
    const char* name;
    httptest::Reply reply;
    std::string want;  // "" for success
    bool access = false;
    // 0 means that no refusal is expected, so CodeOf must then return false as well.
    int64_t code = 0;
  } cases[] = {
      {"accepted", Envelope(0, object{{"posNum", "1"}}), ""},
      {"401", httptest::JSON("no", 401), "kaspi: the terminal requires access: deviceinfo: HTTP 401", true},
      {"403", httptest::JSON("no", 403), "kaspi: the terminal requires access: deviceinfo: HTTP 403", true},
      {"500 quotes 200 characters", httptest::JSON(long_body, 500),
       "kaspi: deviceinfo: HTTP 500: " + std::string(200, 'z')},
      {"not an envelope", httptest::JSON("[1]"),
       "kaspi: deviceinfo: unreadable answer [1]: json: cannot unmarshal array into a value of type envelope object"},
      {"refused with text", Envelope(105, nullptr, "no paper"), "kaspi: deviceinfo refused with code 105: no paper",
       false, 105},
      {"refused without text", Envelope(107), "kaspi: deviceinfo refused with code 107", false, 107},
      // A refused parameter: HTTP 400 with the usual envelope is the terminal's refusal.
      {"400 with an envelope", Envelope(-3, nullptr, "amount is invalid", 400),
       "kaspi: deviceinfo refused with code -3: amount is invalid", false, -3},
      {"400 without one", httptest::JSON("bad request", 400), "kaspi: deviceinfo: HTTP 400: bad request"},
      {"said nothing", Envelope(0), "kaspi: deviceinfo: accepted but said nothing"},
      {"said an empty object", Envelope(0, object{}), "kaspi: deviceinfo: accepted but said nothing"},
      {"wrong shape", Envelope(0, object{{"posNum", 5}}),
       "kaspi: deviceinfo: unreadable data {\"posNum\":5}: json: cannot unmarshal number 5 into field posNum of type "
       "string"},
      {"broken off", broken, "kaspi: deviceinfo: reading the answer: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->Queue("deviceinfo", c.reply);
    auto info = client->Device(Context::Background());
    if (c.want.empty()) {
      EXPECT_TRUE(info) << info.error().Message();
      continue;
    }
    ASSERT_FALSE(info);
    // Only the start is compared, because the broken-off answer ends in the transport's own
    // wording, which the table leaves open.
    EXPECT_TRUE(info.error().Message().starts_with(c.want)) << info.error().Message();
    // Checked for every failing case: an access error carries no refusal code, and a refusal is
    // not mistaken for an access error.
    EXPECT_EQ(base::Is(info.error(), ErrAccess()), c.access);
    EXPECT_EQ(CodeOf(info.error()), std::make_pair(c.code, c.code != 0));
  }
  // More than 1 MiB is cut at 1 MiB and then fails as unreadable.
  fake->Queue("deviceinfo", oversized);
  auto info = client->Device(Context::Background());
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().Message().starts_with("kaspi: deviceinfo: unreadable answer {\"statusCode\":0"))
      << info.error().Message().substr(0, 100);
}

// Call puts only the operation into its message, and the wrapped transport error must not bring
// the URL in either, since query values such as a process id do not belong in logs.
TEST(Client, TransportFailureNamesTheOperationNotTheQuery) {
  auto fake = FakeKaspi::Start();
  // Read while the fake still exists; the client is then pointed at the port it has given up.
  uint16_t port = fake->Port();
  fake.reset();  // nothing listens there now
  auto client = Client::New({"127.0.0.1:" + std::to_string(port), nullptr, "", nullptr, {}});
  auto st = client->Call(Context::Background(), "status", {{"processId", "SECRETPID"}});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("kaspi: status: httpclient: connection refused"))
      << st.error().Message();
  // The cause stays recognisable by type through the %w wrapping, not just by its text.
  EXPECT_TRUE(base::Is(st.error(), httpclient::ErrRefused()));
  EXPECT_EQ(st.error().Message().find("SECRETPID"), std::string::npos);
}

// Two layers of %w lie over the refusal, and both the message and the code must come through. The
// plain error shows that a missing refusal gives false, not merely code 0.
TEST(CodeOf, FindsTheCodeThroughWrapping) {
  base::Error deep = base::Errorf("outer: %w", base::Errorf("middle: %w", NewError({107, "", "payment"})));
  EXPECT_EQ(deep.Message(), "outer: middle: kaspi: payment refused with code 107");
  EXPECT_EQ(CodeOf(deep), std::make_pair(int64_t{107}, true));
  EXPECT_TRUE(IsCode(deep, 107));
  EXPECT_FALSE(IsCode(deep, 106));
  EXPECT_EQ(CodeOf(base::Error::New("plain")), std::make_pair(int64_t{0}, false));
}

TEST(Tenge, WholeTengeRule) {
  struct Case {
    // Amounts are in tiyn, 100 to the tenge, so 100 is the smallest amount that passes. 0 and -100
    // have no odd tiyn, so it is the sign check that refuses them.
    int64_t tiyn;
    int64_t want;
    const char* err;
  } cases[] = {
      {150000, 1500, nullptr},
      {100, 1, nullptr},
      {150050, 0,
       "kaspi: amount 1500.50 has tiyn in it; Smart POS takes whole tenge only, and the receipt must say the same "
       "number — round the basket first"},
      {0, 0, "kaspi: amount 0.00 is not positive"},
      {-100, 0, "kaspi: amount -1.00 is not positive"},
  };
  for (const Case& c : cases) {
    auto got = Tenge(money::Amount(c.tiyn));
    // When err is set, want is not looked at; the 0 in those rows is only a filler.
    if (c.err) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace kaspi
