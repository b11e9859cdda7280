// The hand-over of a connection that leaves HTTP (a WebSocket): what a route's
// Response::upgrade receives. Only the files that take connections over include this header,
// because it brings in Asio.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "apps/lane/internal/server/http.h"
#include "core/base/context.h"

namespace server {

// The connection, given over once. The upgrade function moves socket (and whatever else it
// keeps) out and returns soon; the connection's own work runs on its own tasks (the socket's
// executor, or threads of its own).
struct Upgraded {
  // The connection. Its executor is the engine's: it runs until the engine has stopped.
  boost::asio::ip::tcp::socket socket;
  // The request that asked for the upgrade (its body empty), for the handshake's reply.
  Request request;
  // Bytes the peer sent after the request's head, already read from the socket: the first
  // bytes of the new protocol.
  std::string pending;
  // Ends when the server shuts down: the connection then closes itself (a WebSocket with close
  // code 1001, going away).
  base::Context shutdown;
  // Held for as long as the connection lives; the engine's Shutdown waits, within its limit,
  // until every upgraded connection has let go of its hold.
  std::shared_ptr<void> hold;
};

}  // namespace server
