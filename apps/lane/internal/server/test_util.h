// The server tests' loopback: an engine serving a handler on 127.0.0.1 in a thread of its own,
// and a raw client that writes bytes to a connection and reads what comes back.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "apps/lane/internal/server/engine.h"

namespace server {

class Serving {
 public:
  explicit Serving(std::shared_ptr<Handler> handler, EngineOptions options = {}) {
    base::Result<Listener> listener = Listen("127.0.0.1:0");
    if (!listener) {
      ADD_FAILURE() << listener.error().Message();
      return;
    }
    address_ = listener->Address();
    engine_ = Engine::New(std::move(handler), std::move(options));
    thread_ = std::thread([this, l = std::move(*listener)]() mutable { served_ = engine_->Serve(std::move(l)); });
  }
  ~Serving() { Stop(); }

  // Shuts down (once) and waits for Serve to return.
  base::Status Stop(base::Duration limit = base::seconds(10)) {
    if (!engine_ || stopped_) return base::Ok();
    stopped_ = true;
    base::Status shut = engine_->Shutdown(limit);
    thread_.join();
    return shut;
  }

  const std::string& Address() const { return address_; }
  std::string URL(std::string_view path) const { return "http://" + address_ + std::string(path); }
  uint16_t Port() const { return static_cast<uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1))); }
  Engine& engine() { return *engine_; }
  const base::Status& Served() const { return served_; }

 private:
  std::string address_;
  std::unique_ptr<Engine> engine_;
  std::thread thread_;
  base::Status served_;
  bool stopped_ = false;
};

// One client connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything until the peer closes.
  std::string ReadAll() {
    std::string out;
    char buffer[65536];
    while (true) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  // One reply: its head and as many body bytes as its Content-Length says (none for a reply
  // to HEAD when head_only). Empty when the peer closed first.
  std::string ReadReply(bool head_only = false) {
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      if (!Fill()) return {};
    }
    size_t head_end = pending_.find("\r\n\r\n") + 4;
    size_t length = 0;
    std::string head = pending_.substr(0, head_end);
    for (std::string_view key : {"Content-Length: ", "content-length: "}) {
      if (size_t at = head.find(key); at != std::string::npos) length = std::stoul(head.substr(at + key.size()));
    }
    if (head_only) length = 0;
    while (pending_.size() < head_end + length) {
      if (!Fill()) return {};
    }
    std::string reply = pending_.substr(0, head_end + length);
    pending_.erase(0, head_end + length);
    return reply;
  }
  // Whether the peer closes without sending anything more.
  bool ClosedByPeer() {
    if (!pending_.empty()) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }
  int fd() const { return fd_; }

 private:
  bool Fill() {
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

}  // namespace server
