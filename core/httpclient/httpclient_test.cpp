/*
 * Exercises the HTTP client over real loopback sockets, with no mock of the transport. A typical
 * test starts an httptest server whose handler shapes the answer, builds a Client from Options,
 * sends a request, and then judges both the result and what the server recorded about requests and
 * connections. Handlers run while the test's own thread is inside the request, so state they
 * change is atomic or guarded by a mutex. Failures are matched by identity with base::Is, and
 * where the text matters it is compared as well. Helper threads are joined before any assertion
 * that may leave the test early.
 */
#include "core/httpclient/httpclient.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/base/temp_dir.h"
#include "core/httpclient/httptest/httptest.h"
#include "core/payment/halyk/halyktest/halyktest.h"

namespace httpclient {
namespace {

using base::Context;

// A port on loopback with nothing listening.
uint16_t ClosedPort() {
  // sin_port stays 0, so bind has the kernel pick a free port, and getsockname writes the chosen
  // one back into addr. The socket never listens and is closed at once, so a connection to that
  // port is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A listening socket that never accepts or reads: the kernel takes the connection, then its
// buffers fill up.
struct Deaf {
  // Owned by the struct: opened in the constructor and closed in the destructor, so the port takes
  // connections exactly as long as the Deaf object lives.
  int fd = -1;
  uint16_t port = 0;
  Deaf() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Listening is enough for the kernel to complete a TCP handshake, even though accept is never
    // called. The backlog of 4 leaves room for the two connections that TLSHandshakeLimit opens
    // one after the other.
    listen(fd, 4);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Deaf() { close(fd); }
};

// Holds the request unanswered until the server's own stop context ends. The client therefore has
// to end the request itself, by a limit, a deadline or a cancellation.
httptest::Reply Blocking(const httptest::Request&, const Context& stop) {
  (void)stop.Wait();
  return httptest::Reply{};
}

TEST(HTTPClient, GetSendsHeadersAndReadsTheAnswerOnOneConnection) {
  auto server = httptest::Server::Start([](const httptest::Request& r, const Context&) {
    httptest::Reply reply = httptest::JSON("{\"path\":\"" + r.path + "\"}");
    reply.headers.emplace_back("X-Answer", "yes");
    return reply;
  });
  auto client = Client::New();
  // Both rounds use one client: the first leaves its connection in the idle pool and the second
  // takes it from there, which is why two requests make one connection.
  for (int i = 0; i < 2; ++i) {
    auto res = client->Get(Context::Background(), server->URL() + "/v2/deviceinfo?a=1", {{"Accesstoken", "t"}});
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"path\":\"/v2/deviceinfo\"}");
    // The server wrote "X-Answer"; the look-up with other letter case shows that names are matched
    // regardless of case.
    EXPECT_EQ(res->Header("x-ANSWER"), "yes");
  }
  auto requests = server->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The server records the query apart from the path, without the question mark; the path alone is
  // what the handler echoed in the body.
  EXPECT_EQ(requests[0].query, "a=1");
  EXPECT_EQ(requests[0].headers["accesstoken"], "t");
  EXPECT_EQ(server->Connections(), 1u) << "the second request reuses the connection";
}

TEST(HTTPClient, PostSendsTheBody) {
  auto server = httptest::Server::Start(
      [](const httptest::Request& r, const Context&) { return httptest::JSON(r.method + ":" + r.body); });
  // The braces fill Request in declaration order: method, url, headers, body. The sink and its
  // limit keep their defaults, so the answer is collected in Response::body.
  auto res =
      Client::New()->Do(Context::Background(), Request{"POST", server->URL() + "/x", {{"Content-Type", "a/b"}}, "hi"});
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "POST:hi");
}

// The size cap at exactly N and N+1 bytes, with and without a Content-Length.
TEST(HTTPClient, AnswerCap) {
  constexpr size_t kCap = 1000;
  struct Case {
    const char* name;
    size_t size;
    // True means that no Content-Length is sent and the closing connection marks the end of the
    // body. The chunked transfer coding itself is not used. The client then cannot learn the size
    // in advance and has to count bytes as they arrive.
    bool chunked;
    bool truncate;
    bool fails;
  } cases[] = {
      {"exactly the cap", kCap, false, false, false},
      {"one byte over", kCap + 1, false, false, true},
      {"exactly the cap, no length", kCap, true, false, false},
      {"one byte over, no length", kCap + 1, true, false, true},
      {"one byte over, truncating", kCap + 1, false, true, false},
      {"one byte over, no length, truncating", kCap + 1, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler refers to c by reference. That holds because the server is created and destroyed
    // within the same turn of the loop.
    auto server = httptest::Server::Start([&](const httptest::Request&, const Context&) {
      httptest::Reply reply;
      std::string body(c.size, 'x');
      if (c.chunked) {
        // A raw reply carries its own status line and headers. "Connection: close" tells the
        // client that the body runs until the connection ends.
        reply.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
      } else {
        reply.body = body;
      }
      return reply;
    });
    Options options;
    options.max_answer = kCap;
    options.truncate_answer = c.truncate;
    auto res = Client::New(options)->Get(Context::Background(), server->URL() + "/");
    if (c.fails) {
      ASSERT_FALSE(res);
      EXPECT_TRUE(base::Is(res.error(), ErrTooLarge())) << res.error().Message();
      // A failed result has no Response to look at, so the checks below are only for the rows that
      // succeed.
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    // For 1001 bytes with truncation the body is min(1001, 1000) = 1000 and truncated is set, as
    // 1001 > 1000. For exactly 1000 bytes the body is whole and truncated stays false, so reaching
    // the cap is not yet exceeding it.
    EXPECT_EQ(res->body.size(), std::min(c.size, kCap));
    EXPECT_EQ(res->truncated, c.size > kCap);
  }
}

// A body handed to a sink: only a 200 answer's, as it arrives, past the client's cap, cut at the
// sink's own limit; the sink's error is the request's.
TEST(HTTPClient, BodySink) {
  constexpr size_t kCap = 1000;
  // Kept in a variable because the check below is by identity: the error that comes out of the
  // request must be this very one, not another with the same text.
  const base::Error refused = base::Error::New("disk full");
  struct Case {
    const char* name;
    int status;
    size_t size;
    bool chunked;
    // The request's sink_limit, where 0 means no limit. It is independent of kCap: the first row
    // passes 5000 bytes to the sink although the client's cap is 1000.
    size_t limit;
    bool sink_fails;
    size_t sunk;  // bytes the sink took
    bool truncated;
  } cases[] = {
      {"over the client's cap", 200, 5 * kCap, false, 0, false, 5 * kCap, false},
      {"exactly the limit", 200, 3000, false, 3000, false, 3000, false},
      {"one byte over the limit", 200, 3001, false, 3000, false, 3000, true},
      {"over the limit, no length", 200, 9000, true, 3000, false, 3000, true},
      {"a refusal keeps its body", 404, 10, false, 0, false, 0, false},
      {"the sink fails", 200, 3000, false, 0, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = httptest::Server::Start([&](const httptest::Request&, const Context&) {
      httptest::Reply reply;
      reply.status = c.status;
      std::string body(c.size, 'x');
      // The raw reply always states status 200, so a row with chunked set must have 200 as its
      // status too.
      if (c.chunked) {
        reply.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
      } else {
        reply.body = body;
      }
      return reply;
    });
    Options options;
    options.max_answer = kCap;
    Request request;
    request.url = server->URL() + "/";
    size_t sunk = 0;
    request.sink = [&](std::string_view piece) -> base::Status {
      // Refuses before counting, so the failing row expects sunk to be 0 even though 3000 bytes
      // were on offer.
      if (c.sink_fails) return base::Fail(refused);
      sunk += piece.size();
      return base::Ok();
    };
    request.sink_limit = c.limit;
    auto res = Client::New(options)->Do(Context::Background(), request);
    // Checked before the failing row leaves the loop body, so that the count is verified for every
    // row. With 3001 bytes and a limit of 3000, exactly 3000 arrive and the surplus byte only sets
    // truncated.
    EXPECT_EQ(sunk, c.sunk);
    if (c.sink_fails) {
      ASSERT_FALSE(res);
      EXPECT_TRUE(base::Is(res.error(), refused)) << res.error().Message();
      continue;
    }
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, c.status);
    // A 200 answer went to the sink and leaves the body empty. The 404 bypasses the sink, and its
    // 10 bytes, well under the cap of 1000, are found in the body as usual.
    EXPECT_EQ(res->body.size(), c.status == 200 ? 0 : c.size);
    EXPECT_EQ(res->truncated, c.truncated);
  }
}

// Every class of failure, with a secret in the path and the query that no error text may show,
// and whether the request had been sent in full.
TEST(HTTPClient, FailureClasses) {
  // Both halves carry the word CANARY, so one search of the error text covers the path and the
  // query together.
  const std::string secret = "/v2/CANARYPATH?refreshToken=CANARYQUERY";
  struct Case {
    const char* name;
    std::function<httptest::Reply(const httptest::Request&, const Context&)> handler;  // null: no server
    std::function<void(Options&)> options;
    // A function rather than a ready context, so that a timeout starts to run when its own row is
    // reached and not while the table is being built or earlier rows are running.
    std::function<std::pair<Context, Context::CancelFunc>()> context;
    std::string scheme = "http";
    // Points at the error object that the class's accessor returns by reference; base::Is then
    // compares identity with that object.
    const base::Error* want;
    bool sent;
    std::string method = "GET";
    std::string body = "";
  };
  // The background context has nothing to cancel, so it is paired with an empty function. That
  // lets the loop call cancel for every row alike.
  auto background = [] { return std::pair<Context, Context::CancelFunc>{Context::Background(), [] {}}; };
  std::vector<Case> cases;
  cases.push_back({"refused", nullptr, [](Options&) {}, background, "http", &ErrRefused(), false});
  // The handler is reached only once the request has arrived, so although the answer never comes
  // the request counts as sent in full. The next row expects the same when the deadline comes from
  // the context instead of the client's options.
  cases.push_back({"limit", Blocking, [](Options& o) { o.timeout = std::chrono::milliseconds(100); }, background,
                   "http", &ErrTimedOut(), true});
  cases.push_back({"context deadline", Blocking, [](Options&) {},
                   [] { return Context::WithTimeout(Context::Background(), std::chrono::milliseconds(100)); }, "http",
                   &ErrTimedOut(), true});
  // The handshake fails before any byte of the HTTP request can leave, so sent is false. The same
  // goes for the missing CA file in the next row.
  cases.push_back({"TLS to a plain server", [](const httptest::Request&, const Context&) { return httptest::Reply{}; },
                   [](Options&) {}, background, "https", &ErrTLS(), false});
  cases.push_back({"missing CA file", [](const httptest::Request&, const Context&) { return httptest::Reply{}; },
                   [](Options& o) { o.tls.ca_file = "/nonexistent/ca.pem"; }, background, "https", &ErrTLS(), false});
  // Ten bytes against a cap of five. The request was delivered before the answer proved too large,
  // so sent is true.
  cases.push_back({"too large", [](const httptest::Request&, const Context&) { return httptest::JSON("0123456789"); },
                   [](Options& o) { o.max_answer = 5; }, background, "http", &ErrTooLarge(), true});
  cases.push_back({"dropped without an answer",
                   [](const httptest::Request&, const Context&) {
                     httptest::Reply r;
                     r.drop = true;
                     return r;
                   },
                   [](Options&) {}, background, "http", &ErrTransport(), true});
  // The header promises 100 bytes and only the 5 of "short" follow. An incomplete body must be a
  // failure, not a short but successful answer.
  cases.push_back({"answer broken off",
                   [](const httptest::Request&, const Context&) {
                     httptest::Reply r;
                     r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort";
                     return r;
                   },
                   [](Options&) {}, background, "http", &ErrTransport(), true});
  // The server is up and would answer, so the refusal can only come from the dialer. It shares its
  // class with a closed port, and nothing has been sent.
  cases.push_back({"dialer refuses", [](const httptest::Request&, const Context&) { return httptest::Reply{}; },
                   [](Options& o) {
                     o.dialer = [](const Endpoint&) -> base::Result<Endpoint> {
                       return base::Fail(base::Error::New("not on this network"));
                     };
                   },
                   background, "http", &ErrRefused(), false});
  // The Location also holds a canary, so the text must hide the target of the redirect as well as
  // the address first asked for. The first request was answered by then, hence sent is true.
  cases.push_back({"redirect refused",
                   [](const httptest::Request&, const Context&) {
                     httptest::Reply r;
                     r.status = 302;
                     r.headers.emplace_back("Location", "/elsewhere?token=CANARYQUERY");
                     return r;
                   },
                   [](Options& o) {
                     o.redirect = [](const std::string&, const std::string&, int) -> base::Status {
                       return base::Fail(base::Error::New("not followed"));
                     };
                   },
                   background, "http", &ErrRedirect(), true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the branch so that the server outlives the request made below. For the row
    // without a handler it stays null and the port remains the closed one.
    std::unique_ptr<httptest::Server> server;
    uint16_t port = ClosedPort();
    if (c.handler) {
      server = httptest::Server::Start(c.handler);
      port = server->Port();
    }
    Options options;
    c.options(options);
    auto [ctx, cancel] = c.context();
    auto res = Client::New(options)->Do(
        ctx, Request{c.method, c.scheme + "://127.0.0.1:" + std::to_string(port) + secret, {}, c.body});
    cancel();
    ASSERT_FALSE(res);
    const std::string& text = res.error().Message();
    EXPECT_TRUE(base::Is(res.error(), *c.want)) << text;
    EXPECT_EQ(text.find("CANARY"), std::string::npos) << text;
    // Hiding the path and query must not cost the useful part: the host has to remain in every
    // text.
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(SentInFull(res.error()), c.sent) << text;
  }
}

// An address nothing leads to is its own class, apart from a closed port: the system refuses a
// TCP connection to a multicast address as an unreachable network, on any machine.
TEST(HTTPClient, UnreachableIsNotRefused) {
  auto res = Client::New()->Get(Context::Background(), "http://224.0.0.1:9/x?CANARY");
  ASSERT_FALSE(res);
  const base::Error& err = res.error();
  EXPECT_TRUE(base::Is(err, ErrUnreachable())) << err.Message();
  EXPECT_FALSE(base::Is(err, ErrRefused()));
  // base::As gives null when an error carries no Failure, hence the ASSERT before the pointer is
  // used.
  const Failure* failure = base::As<Failure>(err);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, Kind::kUnreachable);
  EXPECT_FALSE(SentInFull(err));
  // The full text is the class, then host and port, then the detail. The "/x?CANARY" of the
  // address appears nowhere in it.
  EXPECT_EQ(err.Message(), "httpclient: no route to host: 224.0.0.1:9: the network is unreachable");

  auto refused = Client::New()->Get(Context::Background(), "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
  ASSERT_FALSE(refused);
  ASSERT_NE(base::As<Failure>(refused.error()), nullptr);
  EXPECT_EQ(base::As<Failure>(refused.error())->kind, Kind::kRefused);
}

TEST(HTTPClient, CancelFromAnotherThreadEndsTheRequest) {
  auto server = httptest::Server::Start(Blocking);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The init-capture gives the thread its own copy of cancel, which comes from a structured
  // binding.
  std::thread canceller([&, cancel = cancel] {
    // Waits until the server has recorded the request, so that the cancellation falls while the
    // answer is awaited. Cancelling earlier could end the request before it was sent and make the
    // SentInFull check below depend on timing.
    server->WaitForRequests(1);
    cancel();
  });
  auto res = Client::New()->Get(ctx, server->URL() + "/wait?x=CANARY");
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would terminate the whole process.
  canceller.join();
  ASSERT_FALSE(res);
  // The error answers to two identities: the client's own class and, on the next line, the
  // context's error that caused it. Callers may test for either.
  EXPECT_TRUE(base::Is(res.error(), ErrCanceled())) << res.error().Message();
  EXPECT_TRUE(base::Is(res.error(), base::ErrCanceled()));
  EXPECT_TRUE(SentInFull(res.error()));
  EXPECT_EQ(res.error().Message(),
            "httpclient: cancelled: 127.0.0.1:" + std::to_string(server->Port()) + ": context canceled");
}

TEST(HTTPClient, ContextAlreadyDoneSendsNothing) {
  auto server = httptest::Server::Start(Blocking);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before the request is made, so no thread is needed and the outcome does not depend
  // on timing. The server must see nothing at all.
  cancel();
  auto res = Client::New()->Get(ctx, server->URL() + "/");
  ASSERT_FALSE(res);
  EXPECT_TRUE(base::Is(res.error(), ErrCanceled()));
  EXPECT_FALSE(SentInFull(res.error()));
  EXPECT_TRUE(server->Requests().empty());
}

// A body that cannot leave because the peer does not read is not sent in full.
TEST(HTTPClient, BodyStuckInTheSocketIsNotSentInFull) {
  Deaf deaf;
  Options options;
  // Short, because the transfer is certain to stall and the test waits out the whole limit.
  options.timeout = std::chrono::milliseconds(300);
  // 64 << 20 is 67,108,864 bytes, far more than the socket buffers on both sides are expected to
  // hold. Part of the body is therefore still with the client when the limit strikes, unlike in
  // the cases where a small request has left completely.
  auto res = Client::New(options)->Do(
      Context::Background(),
      Request{"POST", "http://127.0.0.1:" + std::to_string(deaf.port) + "/", {}, std::string(64 << 20, 'b')});
  ASSERT_FALSE(res);
  EXPECT_TRUE(base::Is(res.error(), ErrTimedOut())) << res.error().Message();
  EXPECT_FALSE(SentInFull(res.error()));
}

TEST(HTTPClient, ProxyFromTheEnvironmentIsIgnored) {
  // Answers differently from the real server, so a request that took the proxy would show both in
  // the body and in the proxy's record.
  auto proxy =
      httptest::Server::Start([](const httptest::Request&, const Context&) { return httptest::JSON("proxy", 502); });
  auto server =
      httptest::Server::Start([](const httptest::Request&, const Context&) { return httptest::JSON("direct"); });
  // Both letter cases are set because libcurl does not treat them alike: for plain http it reads
  // only the lower-case http_proxy. The last argument 1 replaces values that are already set.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) setenv(name, proxy->URL().c_str(), 1);
  auto res = Client::New()->Get(Context::Background(), server->URL() + "/");
  // Done before the ASSERT, which may leave the test early: the environment belongs to the whole
  // process, and later tests would otherwise run with these proxies set.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "direct");
  EXPECT_TRUE(proxy->Requests().empty());
}

// The dialer sees the address the URL names and may send the connection elsewhere.
TEST(HTTPClient, DialerSeesEachAddressAndMayReplaceIt) {
  // Echoes the Host header, so that a successful answer shows that the request arrived although
  // its address named another machine.
  auto server = httptest::Server::Start(
      [](const httptest::Request& r, const Context&) { return httptest::JSON(r.headers.at("host")); });
  struct Case {
    std::string url;
    // What the dialer must be given: the brackets of an IPv6 literal are removed, and an http
    // address without a port yields 80.
    Endpoint seen;
  } cases[] = {
      {"http://192.168.1.50:8080/v2/deviceinfo", {"192.168.1.50", 8080}},
      {"http://[fe80::1]:8080/v2/deviceinfo", {"fe80::1", 8080}},
      {"http://10.0.0.7/x", {"10.0.0.7", 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<Endpoint> dialled;
    Options options;
    // Whatever the target, the connection goes to the local server, so none of the addresses in
    // the table has to exist or be reachable.
    options.dialer = [&](const Endpoint& target) -> base::Result<Endpoint> {
      dialled.push_back(target);
      return Endpoint{"127.0.0.1", server->Port()};
    };
    auto res = Client::New(options)->Get(Context::Background(), c.url);
    ASSERT_TRUE(res) << res.error().Message();
    // Each row has a new client with an empty pool, so exactly one connection is dialled.
    ASSERT_EQ(dialled.size(), 1u);
    EXPECT_EQ(dialled[0], c.seen);
  }
}

// Names go to the resolver, never to libcurl's own look-up; the dialer sees its addresses, and
// an IP literal is never looked up.
TEST(HTTPClient, ResolverAnswersForNames) {
  auto server = httptest::Server::Start([](const httptest::Request& r, const Context&) {
    if (r.path == "/hop") {
      httptest::Reply reply;
      reply.status = 302;
      // Takes the port from the request, because the handler is built before the server has one.
      reply.headers.emplace_back("Location", "http://second.test:" + std::to_string(r.local_port) + "/end");
      return reply;
    }
    return httptest::JSON(r.headers.at("host"));
  });
  std::string port = std::to_string(server->Port());
  std::vector<std::string> asked;
  std::vector<Endpoint> dialled;
  Options options;
  options.resolver = [&](const Context& ctx, const std::string& host) -> base::Result<std::vector<std::string>> {
    // Every request in this test runs under a context with a 30 s deadline, so finding a deadline
    // here shows that the request's own context reaches the resolver.
    EXPECT_TRUE(ctx.Deadline().has_value());
    asked.push_back(host);
    // Three names stand for three ways to be refused: an error from the resolver, an answer that
    // is not an IP address, and an empty list.
    if (host == "nowhere.test") return base::Fail(base::Error::New("no such host"));
    if (host == "garbage.test") return std::vector<std::string>{"not-an-address"};
    if (host == "empty.test") return std::vector<std::string>{};
    return std::vector<std::string>{"::1", "127.0.0.1"};  // nothing listens on ::1 here
  };
  options.dialer = [&](const Endpoint& target) -> base::Result<Endpoint> {
    dialled.push_back(target);
    return target;
  };
  // Needed for the "/hop" answer to be followed at all: with neither redirect hook set, the 302
  // itself would be returned.
  options.context_redirect = [](const Context& ctx, const std::string&, const std::string&, int) {
    EXPECT_TRUE(ctx.Deadline().has_value());
    return base::Ok();
  };
  auto client = Client::New(options);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(30));

  auto res = client->Get(ctx, "http://Photos.Example.TEST:" + port + "/hop");
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->body, "second.test:" + port);
  // One question for each hop, in order. The name is passed in the letter case of the URL, not
  // lowered.
  EXPECT_EQ(asked, (std::vector<std::string>{"Photos.Example.TEST", "second.test"}));
  ASSERT_FALSE(dialled.empty());
  // Only the last address is checked, since "::1" is listed first and may be dialled before the
  // one that works.
  EXPECT_EQ(dialled.back(), (Endpoint{"127.0.0.1", server->Port()}));

  asked.clear();
  ASSERT_TRUE(client->Get(ctx, server->URL() + "/literal"));
  EXPECT_TRUE(asked.empty());

  // An international name is asked for, and looked up by libcurl, in its ASCII form.
  auto international = client->Get(ctx, "http://фото.test:" + port + "/idn");
  ASSERT_TRUE(international) << international.error().Message();
  // The Host header uses the ASCII form too, so the resolver, the connection and the server all
  // see one name.
  EXPECT_EQ(international->body, "xn--n1aalg.test:" + port);
  EXPECT_EQ(asked, std::vector<std::string>{"xn--n1aalg.test"});

  struct Refusal {
    std::string host;
    std::string detail;
  } refusals[] = {
      {"nowhere.test", "the resolver refused it: no such host"},
      {"garbage.test",
       "the resolver refused it: httpclient: the resolver gave \"not-an-address\" for garbage.test, "
       "not an IP address"},
      {"empty.test", "the resolver refused it: httpclient: empty.test resolves to no address"},
  };
  for (const Refusal& r : refusals) {
    auto refused = client->Get(ctx, "http://" + r.host + ":" + port + "/x?CANARY");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(base::Is(refused.error(), ErrRefused()));
    EXPECT_FALSE(SentInFull(refused.error()));
    // The resolver's reason is kept at the end of the text, after the class and the host and port,
    // while the path and query are left out.
    EXPECT_EQ(refused.error().Message(), "httpclient: connection refused: " + r.host + ":" + port + ": " + r.detail);
  }
  cancel();
  // The four are "/hop", "/end", "/literal" and "/idn". The three refused names never reached the
  // server.
  EXPECT_EQ(server->Requests().size(), 4u);
}

// A peer that takes the TCP connection but never answers the TLS handshake is given up after
// the handshake limit, well before the request's own limit.
TEST(HTTPClient, TLSHandshakeLimit) {
  Deaf deaf;
  Options options;
  // The three limits lie far apart, so a failure that names 200ms can only come from the handshake
  // limit and not from the 20 s or 30 s ones.
  options.timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(20);
  options.tls_handshake_timeout = std::chrono::milliseconds(200);
  auto client = Client::New(options);
  for (int i = 0; i < 2; ++i) {  // the second on a fresh handle: the first was discarded
    auto res = client->Get(Context::Background(), "https://127.0.0.1:" + std::to_string(deaf.port) + "/?CANARY");
    ASSERT_FALSE(res);
    EXPECT_TRUE(base::Is(res.error(), ErrTimedOut())) << res.error().Message();
    EXPECT_FALSE(SentInFull(res.error()));
    EXPECT_EQ(res.error().Message(), "httpclient: timed out: 127.0.0.1:" + std::to_string(deaf.port) +
                                         ": the TLS handshake took longer than 200ms");
  }
}

// A real handshake within the limit, and the verification it makes, are unchanged by it.
TEST(HTTPClient, HTTPSWithAHandshakeLimit) {
  // Declared before the server and the clients and so destroyed after them, since the paths in pki
  // lead into this directory.
  base::TempDir dir("httpclient-test");
  auto pki = halyktest::MakePKI(dir.Path());
  ASSERT_TRUE(pki) << pki.error().Message();
  auto server =
      httptest::Server::StartTLS([](const httptest::Request& r, const Context&) { return httptest::JSON(r.path); },
                                 pki->server_cert, pki->server_key);
  Options options;
  options.tls_handshake_timeout = std::chrono::seconds(10);
  options.tls.ca_file = pki->ca_cert;
  auto client = Client::New(options);
  for (int i = 0; i < 2; ++i) {
    auto res = client->Get(Context::Background(), server->URL() + "/secure");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->body, "/secure");
  }
  // Two https requests on one connection: the handshake limit does not keep a connection from
  // being reused.
  EXPECT_EQ(server->Connections(), 1u);
  // The first client holds its own copy of the options, so this changes only the client created
  // next.
  options.tls.ca_file.clear();  // the system's authorities do not know the test one
  auto untrusted = Client::New(options)->Get(Context::Background(), server->URL() + "/secure");
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(base::Is(untrusted.error(), ErrTLS())) << untrusted.error().Message();
}

// A peer known by its certificate's fingerprint: accepted without a trusted chain or a matching
// name when the pin accepts the fingerprint, refused as a TLS failure when it does not; every
// new connection is judged again.
TEST(HTTPClient, HTTPSWithAPinnedCertificate) {
  base::TempDir dir("httpclient-test");
  auto pki = halyktest::MakePKI(dir.Path(), "10.9.8.7");  // the name does not match 127.0.0.1
  ASSERT_TRUE(pki) << pki.error().Message();
  auto server =
      httptest::Server::StartTLS([](const httptest::Request& r, const Context&) { return httptest::JSON(r.path); },
                                 pki->server_cert, pki->server_key);
  // Worked out from the certificate file, independently of the client, so that the fingerprint
  // given to the pin is compared with a separate result.
  const std::string want = httptest::CertSHA256(pki->server_cert);
  ASSERT_EQ(want.size(), 64u);
  // Guards seen and accept, which the pin uses during a request and the test reads or changes in
  // between.
  std::mutex mu;
  std::vector<std::string> seen;
  bool accept = true;
  Options options;
  options.max_idle = 0;  // a new connection, and so a new judgement, every time
  options.tls.pin = [&](const std::string& sha256) {
    std::lock_guard lock(mu);
    seen.push_back(sha256);
    return accept && sha256 == want;
  };
  auto client = Client::New(options);
  for (int i = 0; i < 2; ++i) {
    auto res = client->Get(Context::Background(), server->URL() + "/pinned");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->body, "/pinned");
  }
  {
    // The block ends the lock before the next request. The pin takes mu on the request's thread,
    // which is this one, so holding it across Get would lock the same mutex twice.
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{want, want}));
    accept = false;
  }
  // The certificate is the one accepted twice before. Its refusal now shows that an earlier
  // acceptance is not remembered.
  auto refused = client->Get(Context::Background(), server->URL() + "/pinned");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrTLS())) << refused.error().Message();
}

// The TCP options of this process's connections to port: SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL.
std::vector<std::array<int, 3>> KeepAliveTo(uint16_t port) {
  std::vector<std::array<int, 3>> found;
  // Linux lists the process's open descriptors here, which reaches the client's sockets without
  // any access to its internals. If the directory cannot be opened the result is empty.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    // atoi gives 0 for "." and "..", so the test for fd <= 2 below skips them along with the
    // standard streams.
    int fd = atoi(entry->d_name);
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    // getpeername fails for anything that is not a connected socket, such as plain files, the
    // listening socket and the descriptor of this directory itself.
    if (fd <= 2 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) {
      continue;
    }
    // The server runs in this same process, but its accepted sockets have the client's port as
    // their peer. Matching the peer's port to the server's therefore leaves only the client's end
    // of each connection.
    if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) != port) continue;
    std::array<int, 3> values{};
    socklen_t size = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &values[0], &size);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &values[1], &size);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &values[2], &size);
    found.push_back(values);
  }
  closedir(dir);
  return found;
}

TEST(HTTPClient, KeepAliveInterval) {
  auto server = httptest::Server::Start([](const httptest::Request&, const Context&) { return httptest::JSON("{}"); });
  Options options;
  options.tcp_keepalive = true;
  options.keepalive_interval = std::chrono::seconds(30);
  // Held in a variable so that the client, and the pooled connection it owns, still exist when the
  // sockets are examined.
  auto client = Client::New(options);
  ASSERT_TRUE(client->Get(Context::Background(), server->URL() + "/"));
  // The connection stays open in the idle pool.
  auto sockets = KeepAliveTo(server->Port());
  ASSERT_EQ(sockets.size(), 1u);
  // Keep-alive is on (1), and the single interval of 30 s sets both the idle time before the first
  // probe and the gap between probes.
  EXPECT_EQ(sockets[0], (std::array<int, 3>{1, 30, 30}));
}

// The reason phrase as the peer wrote it, else the standard one.
TEST(HTTPClient, ReasonPhrase) {
  // The second row shows that the peer's wording wins over the standard phrase. The third and
  // fourth have no phrase, without and with the trailing space, and get the standard one. 299 has
  // no standard phrase, so the reason is empty.
  struct Case {
    const char* status_line;
    int status;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 503 Service Unavailable", 503, "Service Unavailable"},
      {"HTTP/1.1 503 Back in five minutes", 503, "Back in five minutes"},
      {"HTTP/1.1 404", 404, "Not Found"},
      {"HTTP/1.1 200 ", 200, "OK"},
      {"HTTP/1.1 299 ", 299, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_line);
    auto server = httptest::Server::Start([&](const httptest::Request&, const Context&) {
      httptest::Reply reply;
      reply.raw = std::string(c.status_line) + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno";
      return reply;
    });
    auto res = Client::New()->Get(Context::Background(), server->URL() + "/");
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->reason, c.reason);
  }
}

TEST(HTTPClient, RedirectsOnlyThroughTheHook) {
  auto server = httptest::Server::Start([](const httptest::Request& r, const Context&) {
    if (r.path == "/from") {
      httptest::Reply reply;
      reply.status = 302;
      reply.headers.emplace_back("Location", "/to");
      return reply;
    }
    return httptest::JSON("arrived");
  });
  // Without a hook the 302 is an ordinary successful Response, and "/to" is not requested.
  auto plain = Client::New()->Get(Context::Background(), server->URL() + "/from");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302);

  std::vector<std::string> seen;
  Options options;
  options.redirect = [&](const std::string& from, const std::string& to, int followed) -> base::Status {
    // Records both addresses and the count. The count is of redirects followed before this one, so
    // the first call gives 0.
    seen.push_back(from + " -> " + to + " #" + std::to_string(followed));
    return base::Ok();
  };
  auto followed = Client::New(options)->Get(Context::Background(), server->URL() + "/from");
  ASSERT_TRUE(followed) << followed.error().Message();
  EXPECT_EQ(followed->body, "arrived");
  ASSERT_EQ(seen.size(), 1u);
  // The server sent only "/to"; the hook is given the complete address, resolved against the one
  // redirected from.
  EXPECT_EQ(seen[0], server->URL() + "/from -> " + server->URL() + "/to #0");
}

TEST(HTTPClient, RefusesMalformedRequests) {
  auto client = Client::New();
  struct Case {
    // No server is started: each of these must be refused for its form alone. A CR LF let through
    // in a value, for instance, would begin a header line of its own.
    Request request;
    std::string want;
  } cases[] = {
      {{"GET", "http://127.0.0.1:1/", {{"Accesstoken", "a\r\nX-Evil: 1"}}, ""},
       "httpclient: header \"Accesstoken\" is malformed or holds a line break"},
      {{"GET", "ftp://127.0.0.1/file?secret", {}, ""}, "httpclient: scheme \"ftp\" is not HTTP"},
      {{"GET", "http://exa mple/?secret", {}, ""}, "httpclient: malformed address"},
  };
  for (const Case& c : cases) {
    auto res = client->Do(Context::Background(), c.request);
    ASSERT_FALSE(res);
    // Compared as a whole, which also proves what is absent: neither the header's value nor any
    // part of the query is quoted.
    EXPECT_EQ(res.error().Message(), c.want);
  }
}

// A request that left in full on a kept connection, which the peer then closes without an
// answer, fails as sent in full and is never sent again on a new connection.
TEST(HTTPClient, RequestLostOnAKeptConnectionIsNotSentAgain) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
  } cases[] = {
      {"POST with a body", "POST", std::string(5000, 'c')},
      {"GET", "GET", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> seen{0};
    auto server = httptest::Server::Start([&](const httptest::Request&, const Context&) {
      httptest::Reply reply = httptest::JSON("{}");
      // Only the second request is dropped. A repeat of it would be the third and would be
      // answered, so sending it again would turn the expected failure into a success.
      reply.drop = ++seen == 2;
      return reply;
    });
    auto client = Client::New();
    // Succeeds and leaves its connection in the pool, so the next request starts on a kept
    // connection.
    auto first = client->Get(Context::Background(), server->URL() + "/state");
    ASSERT_TRUE(first) << first.error().Message();
    auto res = client->Do(Context::Background(), Request{c.method, server->URL() + "/check", {}, c.body});
    ASSERT_FALSE(res);
    EXPECT_TRUE(base::Is(res.error(), ErrTransport())) << res.error().Message();
    EXPECT_TRUE(SentInFull(res.error())) << res.error().Message();
    auto requests = server->Requests();
    // Exactly the first request and the lost one. Its complete body arrived, which bears out the
    // claim that it was sent in full.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, c.body);
    EXPECT_EQ(server->Connections(), 1u);

    // The client goes on working on a new connection.
    auto next = client->Get(Context::Background(), server->URL() + "/state");
    ASSERT_TRUE(next) << next.error().Message();
    // The dead connection was not returned to use: the third request opened the second connection.
    EXPECT_EQ(server->Connections(), 2u);
  }
}

// A deadline measured on a settable clock ends the request when the test moves that clock,
// not before, and the request waits rather than spins in the meantime.
TEST(HTTPClient, DeadlineOnASettableClock) {
  std::mutex mu;
  std::condition_variable changed;
  bool arrived = false;
  bool returned = false;
  auto server = httptest::Server::Start([&](const httptest::Request&, const Context& stop) {
    {
      std::lock_guard lock(mu);
      arrived = true;
    }
    changed.notify_all();
    (void)stop.Wait();
    return httptest::Reply{};
  });
  // The machine's steady clock is far past this clock's start.
  auto timers = std::make_shared<base::SettableTimerSource>();
  std::atomic<int> busy_waits{0};
  Options options;
  // A bound of zero or less would make the wait return at once, so a request that spins on a
  // deadline it misjudges shows up in this count.
  options.on_wait = [&](base::Duration wait) {
    if (wait <= base::Duration::zero()) ++busy_waits;
  };
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(timers), std::chrono::seconds(10));
  bool ended_early = false;
  std::thread mover([&, timers = timers] {
    std::unique_lock lock(mu);
    // Also wakes when the request has returned without reaching the handler; otherwise the thread
    // would wait forever and the join below would hang.
    changed.wait(lock, [&] { return arrived || returned; });
    // Read under mu, before the clock is moved: true here means that the request ended although
    // its deadline had not come.
    ended_early = returned;
    lock.unlock();
    // 11 s passes the 10 s deadline on this clock, without any real time having to elapse.
    timers->Advance(std::chrono::seconds(11));
  });
  auto res = Client::New(options)->Get(ctx, server->URL() + "/hold");
  {
    std::lock_guard lock(mu);
    returned = true;
  }
  changed.notify_all();
  // After the join, ended_early can be read without a lock, and a failing ASSERT can no longer
  // leave a running thread behind.
  mover.join();
  cancel();
  EXPECT_FALSE(ended_early);
  ASSERT_FALSE(res);
  EXPECT_TRUE(base::Is(res.error(), ErrTimedOut())) << res.error().Message();
  EXPECT_TRUE(base::Is(res.error(), base::ErrDeadlineExceeded())) << res.error().Message();
  EXPECT_TRUE(SentInFull(res.error()));
  EXPECT_EQ(busy_waits.load(), 0);
}

// After three requests at once, only max_idle of their connections are kept for the next three.
TEST(HTTPClient, IdlePoolIsBounded) {
  constexpr int kAtOnce = 3;
  struct Case {
    size_t max_idle;
    // The first round always opens 3 connections and the second opens 3 less those kept: 3 + 3 = 6
    // with none, 3 + 1 = 4 with two, and 3 + 0 = 3 when the limit of 4 leaves room for all three.
    size_t connections;  // after two rounds
  } cases[] = {{0, 6}, {2, 4}, {4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_idle);
    std::mutex mu;
    std::condition_variable changed;
    int arrived = 0;
    auto server = httptest::Server::Start([&](const httptest::Request&, const Context& stop) {
      // Wakes a waiting handler when the server stops. The empty locked block matters: it lets a
      // handler that has just found the condition false go to sleep first, so the notification
      // cannot fall between its check and its wait.
      base::Context::StopFunc undo = stop.AfterDone([&] {
        { std::lock_guard held(mu); }
        changed.notify_all();
      });
      std::unique_lock lock(mu);
      // Worked out before arrived is raised: requests that find 0, 1 or 2 wait for 3, and those
      // that find 3, 4 or 5 wait for 6.
      int round_end = (arrived / kAtOnce + 1) * kAtOnce;
      ++arrived;
      changed.notify_all();
      // Holds every request until all of its round are in, so that they need a connection each.
      changed.wait(lock, [&] { return arrived >= round_end || stop.Done(); });
      // Released before undo, because the callback that undo withdraws takes mu as well.
      lock.unlock();
      undo();
      return httptest::JSON("{}");
    });
    Options options;
    options.max_idle = c.max_idle;
    auto client = Client::New(options);
    std::atomic<int> good{0};
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread> threads;
      for (int i = 0; i < kAtOnce; ++i) {
        threads.emplace_back([&] {
          if (client->Get(Context::Background(), server->URL() + "/")) ++good;
        });
      }
      // The whole round ends before the next begins, so every connection has been either kept or
      // closed by the time the second round looks for one.
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(good.load(), 2 * kAtOnce);
    EXPECT_EQ(server->Connections(), c.connections);
  }
}

// Requests from several threads at once on one client.
TEST(HTTPClient, ConcurrentRequests) {
  auto server =
      httptest::Server::Start([](const httptest::Request& r, const Context&) { return httptest::JSON(r.query); });
  auto client = Client::New();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i) {
    // i is copied, as the loop changes it while the thread is running; the rest is shared by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        std::string q = std::to_string(i) + "-" + std::to_string(k);
        auto res = client->Get(Context::Background(), server->URL() + "/?" + q);
        // Each query is unique, from "0-0" to "3-9", and the server echoes it, so an answer
        // delivered to the wrong request is not counted as good.
        if (res && res->body == q) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 10 requests each.
  EXPECT_EQ(good.load(), 40);
}

}  // namespace
}  // namespace httpclient
