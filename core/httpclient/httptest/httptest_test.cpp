#include "core/httpclient/httptest/httptest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace httptest {
namespace {

// Sends raw request bytes to the server and reads until it closes the connection.
std::string Exchange(uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return answer;
}

// What the clients' tests rely on: the request is recorded as sent, and the reply, a dropped
// connection or raw bytes reach the client as scripted.
TEST(Server, RecordsRequestsAndAnswersAsScripted) {
  auto server = Server::Start([](const Request& r, const base::Context&) {
    Reply reply = JSON(R"({"ok":true})", 201);
    if (r.path == "/drop") reply.drop = true;
    if (r.path == "/raw") reply.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
    reply.close = true;
    return reply;
  });
  std::string answer = Exchange(server->Port(),
                                "POST /v2/pay?amount=5&x=y HTTP/1.1\r\nHost: h\r\nX-Token: T1\r\n"
                                "Content-Length: 3\r\n\r\nabc");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 201")) << answer;
  EXPECT_TRUE(answer.ends_with(R"({"ok":true})")) << answer;

  EXPECT_EQ(Exchange(server->Port(), "GET /drop HTTP/1.1\r\nHost: h\r\n\r\n"), "");
  EXPECT_EQ(Exchange(server->Port(), "GET /raw HTTP/1.1\r\nHost: h\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");

  server->WaitForRequests(3);
  std::vector<Request> got = server->Requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/v2/pay?amount=5&x=y");
  EXPECT_EQ(got[0].path, "/v2/pay");
  EXPECT_EQ(got[0].query, "amount=5&x=y");
  EXPECT_EQ(got[0].headers.at("x-token"), "T1");
  EXPECT_EQ(got[0].body, "abc");
  EXPECT_EQ(got[0].local_port, server->Port());
  EXPECT_EQ(server->Connections(), 3u);
}

}  // namespace
}  // namespace httptest
