// The HTTP/1.1 engine of the lane server (Boost.Beast over Asio): it accepts connections on a
// bound listener, reads requests with their limits and deadlines, runs the Handler on a pool of
// handler tasks, writes the replies with keep-alive, hands upgraded connections over, and shuts
// down gracefully.
//
// How the process serves the lane (the assembly):
//   auto listener = server::Listen("127.0.0.1:8080");       // retry while the address is busy
//   auto engine = server::Engine::New(lane_server.Handler(), {.log = log});
//   std::thread serving([&] { status = engine->Serve(std::move(*listener)); });  // blocks
//   ... wait for the stop ...
//   base::Status shut = engine->Shutdown(base::seconds(10));  // from any thread
//   serving.join();   // Serve returned ErrServerClosed()
//
// Limits: a request head must arrive whole within head_timeout (5 s) of the connection (for a
// later request on a kept connection: of its first byte), and be at most head_limit bytes (over
// it: 431 and the connection closed); a kept connection waiting for its next request is closed
// after idle_timeout; a malformed request gets 400 and is closed; a handler that throws gets
// 500 and the connection closed. Bodies are bounded by Handler::BodyLimit. Replies go out
// without Nagle's delay.
//
// Safe from any thread: Serve once, Shutdown any number of times.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "apps/lane/internal/server/http.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/time.h"

namespace server {

// What Serve returns once Shutdown has stopped it: "http: Server closed".
const base::Error& ErrServerClosed();

// A bound, listening TCP socket, close-on-exec; moved into Serve. Closed when dropped unused.
class Listener {
 public:
  Listener() = default;
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  ~Listener();

  // The address it listens on, as "host:port" ("127.0.0.1:8080", "[::1]:8080"); with port 0
  // asked, the port the system chose.
  const std::string& Address() const { return address_; }
  int Release();  // the descriptor, given up by this value (-1 when none)

 private:
  friend base::Result<Listener> Listen(std::string_view address);
  int fd_ = -1;
  std::string address_;
};

// Listens on "host:port": an IPv4 or IPv6 literal (IPv6 in brackets), a name looked up once
// (its first address), or an empty host for every interface (":8080"). Refuses "server: listen
// tcp %s: %s" with the system's reason (an address in use among them).
base::Result<Listener> Listen(std::string_view address);

struct EngineOptions {
  std::shared_ptr<base::Logger> log{};  // null: lines are dropped
  base::Duration head_timeout = base::seconds(5);
  size_t head_limit = 64 * 1024;  // bytes of request line and header fields
  base::Duration idle_timeout = base::seconds(120);
  // How long the rest of a request (its body) and the writing of a reply may take.
  base::Duration io_timeout = base::seconds(300);
  int io_threads = 2;        // tasks reading and writing connections
  int handler_threads = 16;  // tasks running the handler: the most requests handled at once
};

class Engine {
 public:
  static std::unique_ptr<Engine> New(std::shared_ptr<Handler> handler, EngineOptions options = {});
  // Waits for Serve to end (Shutdown first), then for handler tasks still running.
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Serves the listener until Shutdown; returns ErrServerClosed() then, or the error that ended
  // accepting ("server: accept: %s"). Called once; a second call refuses "server: Serve called
  // twice". A Shutdown before Serve makes Serve return ErrServerClosed() at once.
  base::Status Serve(Listener listener);

  // Stops accepting, closes connections waiting for a request, lets requests in progress be
  // answered (each connection then closes), ends the upgraded connections' shutdown context,
  // and waits until every connection and upgraded connection is gone, at most limit. Past the
  // limit it closes whatever is left, ends the requests' contexts and refuses "server: shutdown
  // did not finish within %s". Serve returns in both cases.
  base::Status Shutdown(base::Duration limit);

  struct Impl;

 private:
  explicit Engine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The engine's parsing and answering without a socket, for the fuzz target and tests: reads
// requests one after another from raw (as a connection would, with head_limit and the handler's
// body limits), runs handler on each and gives the bytes the engine would write back, stopping
// where the connection would close. An upgrade reply ends the exchange with nothing written.
std::string ServeBytes(Handler& handler, std::string_view raw, size_t head_limit = EngineOptions{}.head_limit);

}  // namespace server
