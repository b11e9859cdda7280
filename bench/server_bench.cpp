// The lane server over keep-alive on loopback: GET of a 300 KB file built into the program and
// GET of /healthz, each beside a bare Beast handler that answers the same bytes from memory on
// a kept connection of its own. The client is the same raw socket reader for both, so the
// ratio is the cost of the engine, the router, the caching layer and the handler.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/simulator/simulator.h"
#include "bench/compare.h"
#include "core/ui/embedded.h"

namespace server_bench {
std::span<const ui::EmbeddedFile> TreeFiles();
}  // namespace server_bench

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A kept connection that sends one GET and reads one reply whole.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
  }
  ~Client() { ::close(fd_); }

  // The body's size; 0 when the reply did not come.
  size_t Get(const std::string& path) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    buffer_.clear();
    size_t head_end = std::string::npos, length = 0;
    char chunk[65536];
    while (true) {
      if (head_end == std::string::npos) {
        head_end = buffer_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          size_t at = buffer_.find("Content-Length: ");
          if (at == std::string::npos || at > head_end) return 0;
          length = std::stoul(buffer_.substr(at + 16));
          head_end += 4;
        }
      }
      if (head_end != std::string::npos && buffer_.size() >= head_end + length) return length;
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return 0;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// The bare baseline: Beast's synchronous reading and writing on one connection, answering every
// request with the body and content type given.
class BareBeast {
 public:
  BareBeast() : acceptor_(ioc_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      while (true) {
        beast::error_code ec;
        asio::ip::tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (ec || stopping_) return;
        sessions_.emplace_back([this, s = std::move(socket)]() mutable { Session(std::move(s)); });
      }
    });
  }
  // Call after every client has closed its connection.
  ~BareBeast() {
    stopping_ = true;
    { Client wake(Port()); }  // ends the accept
    thread_.join();
    for (std::thread& session : sessions_) session.join();
  }
  void Answer(std::string path, std::string body, std::string type) {
    answers_[std::move(path)] = {std::move(body), std::move(type)};
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Session(asio::ip::tcp::socket socket) {
    beast::flat_buffer buffer;
    while (true) {
      http::request<http::empty_body> request;
      beast::error_code ec;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      const auto& [body, type] = answers_.at(std::string(request.target()));
      http::response<http::span_body<const char>> response{http::status::ok, 11};
      response.set(http::field::content_type, type);
      response.set(http::field::cache_control, "no-store");
      response.body() = http::span_body<const char>::value_type(body.data(), body.size());
      response.content_length(body.size());
      response.keep_alive(true);
      http::write(socket, response, ec);
      if (ec) return;
    }
  }

  asio::io_context ioc_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
  std::map<std::string, std::pair<std::string, std::string>> answers_;
};

struct Lane {
  Lane() {
    auto catalog = std::make_shared<lanetest::FakeCatalog>();
    service = lane::Service::New(
        "lane-1", policy::RuleSet{.version = "r", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18}, catalog,
        simulator::NewTerminal(base::SystemClock(), "kaspi"), simulator::NewFiscal(base::SystemClock()),
        std::make_shared<lanetest::FakeStore>(), base::SystemClock());
    service->UseLog(base::DiscardLogger());
    service->SetConnectivity(true, true, "");
    (void)service->OpenShift(base::Context::Background(), "bench");
    tree = ui::EmbeddedFS(server_bench::TreeFiles());
    lane_server = server::Server::New(*service, tree, base::DiscardLogger());
    engine = server::Engine::New(lane_server->Handler());
    base::Result<server::Listener> listener = server::Listen("127.0.0.1:0");
    if (!listener) std::abort();
    port = static_cast<uint16_t>(std::stoi(listener->Address().substr(listener->Address().rfind(':') + 1)));
    serving = std::thread([this, l = std::move(*listener)]() mutable { (void)engine->Serve(std::move(l)); });
  }
  ~Lane() {
    (void)engine->Shutdown(base::seconds(10));
    serving.join();
  }
  std::unique_ptr<lane::Service> service;
  std::shared_ptr<const ui::FS> tree;
  std::unique_ptr<server::Server> lane_server;
  std::unique_ptr<server::Engine> engine;
  uint16_t port = 0;
  std::thread serving;
};

void Compare(benchmark::State& state, const std::string& path, std::string content_type) {
  Lane lane;
  Client ours(lane.port);
  // The baseline answers the very bytes the lane server answers.
  std::string body;
  BareBeast bare;
  if (path == "/healthz") {
    // Read the health document once through the lane server itself.
    auto handler = lane.lane_server->Handler();
    server::Request request;
    request.method = "GET";
    request.path = request.target = path;
    body = handler->Serve(request).body;
  } else {
    body = std::string(lane.tree->Open(path.substr(1))->data);
  }
  bare.Answer(path, body, content_type);
  Client baseline(bare.Port());
  size_t want = body.size();
  bench::Compare(
      state, "bare_beast",
      [&] {
        if (ours.Get(path) != want) state.SkipWithError("the lane server's reply was not whole");
      },
      [&] {
        if (baseline.Get(path) != want) state.SkipWithError("the baseline's reply was not whole");
      },
      want);
}

void BM_ServerEmbeddedFile300KB(benchmark::State& state) {
  Compare(state, "/vue-assets/big.js", "text/javascript; charset=utf-8");
}
BENCHMARK(BM_ServerEmbeddedFile300KB)->UseRealTime();

void BM_ServerHealthz(benchmark::State& state) { Compare(state, "/healthz", "application/json; charset=utf-8"); }
BENCHMARK(BM_ServerHealthz)->UseRealTime();

}  // namespace
