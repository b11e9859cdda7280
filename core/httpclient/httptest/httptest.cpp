/*
 * Runs a small HTTP or HTTPS server on the loopback interface that records each request it parses
 * and lets a caller-supplied handler choose the reply. One thread accepts connections and starts a
 * further thread per connection, which loops over read, record, handle and write until the
 * connection ends. The log, counters, socket list and stopped flag are shared under one mutex, and
 * a condition variable lets callers block until enough requests have arrived. Stopping shuts the
 * sockets down, cancels the handlers' context, then joins the threads. Small helpers build replies
 * and fingerprint a PEM certificate.
 */
#include "core/httpclient/httptest/httptest.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdio>

#include "core/base/text.h"

namespace httptest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct Server::Impl {
  Handler handler;
  std::unique_ptr<ssl::context> tls;  // null: plain HTTP
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  base::Context stop_ctx = base::Context::Background();
  base::Context::CancelFunc stop_cancel;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<Request> requests;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> threads;
  size_t connections = 0;
  int in_flight = 0;
  int most_in_flight = 0;
  bool stopped = false;

  // Checks stopped and registers the thread under one hold of mu, so once Stop has set the flag no
  // further thread can appear. Any accept error also ends the loop for good.
  void Accept() {
    while (true) {
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      std::lock_guard lock(mu);
      if (ec || stopped) return;
      ++connections;
      sockets.push_back(socket);
      threads.emplace_back([this, socket] { Serve(*socket); });
    }
  }

  // Ends a connection on its own thread; under mu so that Stop's shutdown never meets the close.
  void Finish(tcp::socket& socket) {
    std::lock_guard lock(mu);
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }

  void Serve(tcp::socket& socket) {
    if (!tls) {
      Run(socket, socket);
    } else {
      // The stream only borrows the socket, so Stop can still shut down the TCP connection beneath
      // TLS through its own shared pointer.
      beast::ssl_stream<tcp::socket&> stream(socket, *tls);
      boost::system::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (!ec) Run(stream, socket);
    }
    Finish(socket);
  }

  template <typename Stream>
  void Run(Stream& stream, tcp::socket& socket) {
    // Lives outside the loop because a read may pull in the start of the next request, which must
    // survive until the next pass.
    beast::flat_buffer buffer;
    while (true) {
      http::request<http::string_body> req;
      boost::system::error_code ec;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      Request r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      // "/a?x=1" gives path "/a" and query "x=1"; with no '?', npos makes substr keep the whole
      // target as the path.
      size_t q = r.target.find('?');
      r.path = r.target.substr(0, q);
      if (q != std::string::npos) r.query = r.target.substr(q + 1);
      for (const auto& field : req)
        r.headers[base::ToLower(std::string(field.name_string()))] = std::string(field.value());
      r.body = req.body();
      r.local_port = socket.local_endpoint(ec).port();
      {
        std::lock_guard lock(mu);
        // Recorded before the handler runs, so WaitForRequests can return while that request is
        // still being handled. If two handlers overlap, in_flight goes 1, 2 and the peak stays 2
        // after both finish.
        requests.push_back(r);
        most_in_flight = std::max(most_in_flight, ++in_flight);
      }
      cv.notify_all();
      // Called without mu, so handlers on different connections can run at the same time and must
      // guard their own shared state. One that blocks should watch stop_ctx, since Stop waits for
      // it.
      Reply reply = handler(r, stop_ctx);
      {
        std::lock_guard lock(mu);
        --in_flight;
      }
      if (reply.drop) return;
      if (!reply.raw.empty()) {
        // Sent byte for byte with no framing added, so the connection ends afterwards.
        asio::write(stream, asio::buffer(reply.raw), ec);
        return;
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      for (const auto& [name, value] : reply.headers) res.set(name, value);
      res.body() = reply.body;
      res.keep_alive(req.keep_alive() && !reply.close);
      // Must follow the body assignment, as it derives the length header from the body.
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec || !res.keep_alive()) return;
    }
  }
};

std::unique_ptr<Server> Server::Start(Handler handler) { return StartTLS(std::move(handler), "", ""); }

std::unique_ptr<Server> Server::StartTLS(Handler handler, const std::string& cert_file, const std::string& key_file) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  bool tls = !cert_file.empty();
  if (tls) {
    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    impl->tls->use_certificate_chain_file(cert_file);
    impl->tls->use_private_key_file(key_file, ssl::context::pem);
  }
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  impl->stop_ctx = ctx;
  impl->stop_cancel = cancel;
  // Port 0 lets the system pick a free port, which the constructor reads back after the bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol());
  impl->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl->acceptor.bind(endpoint);
  impl->acceptor.listen();
  auto server = std::unique_ptr<Server>(new Server(std::move(impl)));
  server->tls_ = tls;
  return server;
}

// Starts accepting at once, so the handler, TLS context and stop context must already be set in
// impl. The thread holds a raw pointer, valid because Stop joins it before impl is destroyed.
Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  port_ = impl_->acceptor.local_endpoint().port();
  Impl* raw = impl_.get();
  impl_->accept_thread = std::thread([raw] { raw->Accept(); });
}

Server::~Server() { Stop(); }

std::string Server::URL() const {
  return (tls_ ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_);
}

std::vector<Request> Server::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

size_t Server::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

int Server::MostInFlight() const {
  std::lock_guard lock(impl_->mu);
  return impl_->most_in_flight;
}

// Counts requests since the start, not since the call, and has no timeout.
void Server::WaitForRequests(size_t n) const {
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->requests.size() >= n; });
}

// Must not be called from a handler, because it joins the thread that handler runs on.
void Server::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    boost::system::error_code ec;
    for (auto& s : impl_->sockets) {
      if (s->is_open()) s->shutdown(tcp::socket::shutdown_both, ec);
    }
  }
  impl_->stop_cancel();
  // Wake a blocking accept by connecting to it once.
  {
    boost::system::error_code ec;
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
  {
    std::lock_guard lock(impl_->mu);
    threads.swap(impl_->threads);
  }
  // Joined without mu, because each connection thread takes it in Finish before exiting and would
  // otherwise deadlock.
  for (auto& t : threads) t.join();
}

Reply JSON(std::string body, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

Reply Answer(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

std::string CertSHA256(const std::string& pem_file) {
  FILE* f = std::fopen(pem_file.c_str(), "r");
  if (!f) return "";
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  std::string hex;
  if (X509_digest(cert, EVP_sha256(), digest, &size) == 1) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < size; ++i) {
      // High four bits first: byte 0xAF becomes "af", so a 32-byte digest gives 64 lowercase
      // characters.
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 15];
    }
  }
  X509_free(cert);
  return hex;
}

}  // namespace httptest
