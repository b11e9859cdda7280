// The two live screens' WebSockets: the kiosk socket /ws (the customer document and the
// customer's commands, open to all) and the staff socket /ws/attendant (the attendant document
// and the commands of the signed-in staff member). Both run on one socket engine: a frame of
// the current document at connect, on every change of the lane (one per burst of changes) and
// every 5 s, and a frame carrying the refusal of a refused command.
//
// Per socket two threads of its own: the reader, which runs the commands one after another (a
// payment occupies it up to 240 s while the writer keeps sending), and the writer. Every write
// holds the socket's write lock and must finish within 5 s of the real clock, or the socket
// closes. A message over 65,536 bytes closes the socket (close code 1009); a peer that goes away
// is noticed at the next read or write. There are no pings and no read deadline. On leaving, the
// subscription ends first, then the connection closes; nothing is kept afterwards. A server
// shutdown closes each socket with close code 1001.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/server/http.h"
#include "apps/lane/internal/server/signin.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/log.h"

namespace server {

inline constexpr size_t kSocketMessageLimit = 65536;
inline constexpr base::Duration kSocketWriteDeadline = base::seconds(5);
inline constexpr base::Duration kSocketRefresh = base::seconds(5);

// What a refused command did to the socket.
struct SocketOutcome {
  base::Status status;  // a refusal goes back in a frame of the current document
  bool close = false;   // the socket closes after that frame
};

// What one kind of socket does.
struct SocketKind {
  // A frame of the current document, with error when not empty.
  std::function<std::string(std::string_view error)> frame;
  // Runs one message under the socket's context.
  std::function<SocketOutcome(std::string_view message, const base::Context& ctx)> command;
  // The change subscription the writer follows.
  std::function<lane::Subscription()> subscribe;
};

// The checks of a WebSocket handshake before the upgrade, in this order: 400 "Bad Request"
// when the request is not a WebSocket handshake (its Connection, Upgrade, Sec-WebSocket-Version
// 13 and Sec-WebSocket-Key), 405 "Method Not Allowed" for a handshake by another method than
// GET, 403 "Forbidden" when the origin is not the lane's own (sameOrigin); all plain text.
// None when the upgrade may go ahead.
std::optional<Response> RefuseHandshake(const Request& request);

// The reply of a socket route: the handshake's refusal (logged "websocket upgrade failed" at
// warning level), else the upgrade onto the socket engine with kind.
Response UpgradeSocket(const Request& request, SocketKind kind, std::shared_ptr<base::Logger> log);

// The kiosk socket's kind over service; loopback tells whether the socket's peer is this
// machine.
SocketKind KioskSocketKind(lane::Service& service, bool loopback);
// The staff socket's kind over service for the member signed in under session_id: before each
// message the session is looked up again (a use of it); once it has ended nothing more is done
// in the member's name, the message is refused "sign in first" and the socket closes.
SocketKind StaffSocketKind(lane::Service& service, std::shared_ptr<Sessions> sessions, std::string session_id,
                           lane::Staff staff);

// The routes /ws and /ws/attendant are Server members (KioskSocket, AttendantSocket) defined in
// sockets.cpp.

}  // namespace server
