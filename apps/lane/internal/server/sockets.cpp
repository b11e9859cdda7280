/*
 * Carries a live screen's WebSocket from the handshake check to the close. UpgradeSocket either
 * refuses the request or returns a reply whose upgrade callback builds a Socket, which then lives
 * on a detached reader thread. That thread completes the handshake, starts the writer thread and
 * feeds incoming messages to the SocketKind's command, while the writer sends the current document
 * whenever the subscription wakes it or the refresh interval runs out. Both threads block on
 * promises fulfilled by completions on the connection's strand, and they take turns at sending
 * through a write lock.
 */
#include "apps/lane/internal/server/sockets.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/sockets_commands.h"
#include "apps/lane/internal/server/upgrade.h"
#include "core/base/format.h"
#include "core/base/text.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Takes a comma-separated header value item by item, trimmed and compared without regard to case.
// For "keep-alive, Upgrade" and the token "upgrade" the first item fails, the text up to the comma
// is dropped and the second item matches. An empty list gives false.
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = base::TrimSpace(list.substr(0, comma));
    if (base::EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// One open socket: the WebSocket stream on the connection's strand, the write lock, the
// subscription and the two threads.
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  // Moves the connection's parts out, so the caller must not use them afterwards. strand_ is read
  // from ws_ and has to stay declared after it. If the executor is not an io_context strand,
  // broken_ is set and Run closes without a handshake.
  Socket(Upgraded& connection, SocketKind kind, std::shared_ptr<base::Logger> log)
      : hold_(std::move(connection.hold)),
        ws_(std::move(connection.socket)),
        request_(std::move(connection.request)),
        pending_(std::move(connection.pending)),
        shutdown_(connection.shutdown),
        kind_(std::move(kind)),
        log_(std::move(log)),
        strand_(ws_.get_executor()) {
    // Every operation on the stream and its completions run on the connection's strand, so the
    // reader, the writer and Beast's own replies never touch the stream at once.
    broken_ = strand_.target<asio::strand<asio::io_context::executor_type>>() == nullptr;
  }

  // Starts the reader thread, which owns the socket from here on and runs it to its end.
  static void Start(std::shared_ptr<Socket> self) {
    // The thread is detached and nobody joins it, so the lambda's own shared_ptr is what keeps the
    // Socket alive while Run works.
    std::thread([self = std::move(self)]() mutable {
      self->Run();
      self.reset();
    }).detach();
  }

 private:
  void Run() {
    if (broken_ || !Handshake()) {
      CloseNow();
      return;
    }
    // ctx_ is a child of shutdown_, so it is done either when the server shuts down or when
    // cancel_ runs below. Write tells the two apart by asking shutdown_ itself.
    std::tie(ctx_, cancel_) = base::Context::WithCancel(shutdown_);
    subscription_ = kind_.subscribe();
    // The server's shutdown wakes the writer, which then says goodbye.
    stop_watch_ = ctx_.AfterDone([queue = subscription_.queue] { queue->Put(); });
    writer_ = std::thread([this] { Write(); });
    Read();
    // Cancelling ctx_ before the join lets a writer waiting in TakeFor wake and leave. The join
    // must come before the Socket goes: the writer uses its members, and destroying a joinable
    // std::thread terminates the program.
    subscription_.unsubscribe();
    cancel_();
    writer_.join();
    (void)stop_watch_();
    CloseNow();
  }

  // The request has already been parsed, but Beast wants to read it itself. The head is therefore
  // written out as text again and given to async_accept as bytes already received. On false, Run
  // closes the connection without starting a writer.
  bool Handshake() {
    namespace http = beast::http;
    http::request<http::empty_body> head{http::verb::get, request_.target, 11};
    for (const auto& [name, value] : request_.headers.Fields()) head.insert(name, value);
    std::ostringstream text;
    text << head;
    // The pending bytes follow the head, as they did on the wire; without them the start of an
    // early client frame would be lost.
    std::string bytes = text.str() + pending_;
    // Set before the accept so that they hold from the first message on: a larger message makes
    // the read fail, and a Send goes out as one unfragmented text frame.
    ws_.read_message_max(kSocketMessageLimit);
    ws_.auto_fragment(false);
    ws_.text(true);
    std::promise<beast::error_code> done;
    auto accepted = done.get_future();
    asio::post(strand_,
               [&] { ws_.async_accept(asio::buffer(bytes), [&](beast::error_code ec) { done.set_value(ec); }); });
    // The handlers refer to bytes and done on this stack. After a timeout the abort makes the
    // accept complete with an error, and the second wait holds the function until that completion
    // has run.
    if (accepted.wait_for(kSocketWriteDeadline) == std::future_status::timeout) {
      Abort();
      accepted.wait();
      log_->Warn("websocket upgrade failed", {{"err", std::string("the handshake was not written in time")}});
      return false;
    }
    if (beast::error_code ec = accepted.get()) {
      log_->Warn("websocket upgrade failed", {{"err", ec.message()}});
      return false;
    }
    return true;
  }

  // Runs the commands strictly in turn, since the next read starts after the command has returned.
  // The loop ends on a read error, a failed send, a command that asks for the close, or a writer
  // that has stopped.
  void Read() {
    for (;;) {
      beast::flat_buffer buffer;
      std::promise<beast::error_code> done;
      auto read = done.get_future();
      asio::post(strand_, [&] { ws_.async_read(buffer, [&](beast::error_code ec, size_t) { done.set_value(ec); }); });
      if (read.get()) return;
      std::string message = beast::buffers_to_string(buffer.data());
      SocketOutcome outcome = kind_.command(message, ctx_);
      if (!outcome.status) {
        log_->Info("command rejected", {{"err", outcome.status.error()}});
        if (!Send(kind_.frame(outcome.status.error().Message()))) return;
      }
      // Comes after the refusal frame, so the client learns the reason before it gets close code
      // 1008.
      if (outcome.close) {
        Goodbye(websocket::close_code::policy_error);
        return;
      }
      // The writer may have stopped while a long command ran; leaving here avoids waiting for a
      // message on a socket that gets no more frames.
      if (writer_done_.load()) return;
    }
  }

  // Sends one frame at once, then one after a wake or after 5 s without one. A failed Send ends
  // the loop.
  void Write() {
    bool sent = Send(kind_.frame(""));
    while (sent) {
      lane::WakeQueue::Wait wait = subscription_.queue->TakeFor(kSocketRefresh);
      if (wait == lane::WakeQueue::Wait::kClosed) break;
      // If ctx_ is done but shutdown_ is not, the reader is already leaving and will close the
      // connection, so no goodbye is sent.
      if (ctx_.Done()) {
        if (shutdown_.Done()) Goodbye(websocket::close_code::going_away);
        break;
      }
      sent = Send(kind_.frame(""));
    }
    writer_done_.store(true);
  }

  // One frame, under the write lock, within the write deadline; a frame that misses it closes
  // the connection.
  bool Send(std::string frame) {
    // Held until the write completes: Beast allows one async_write at a time, and the reader's
    // refusals meet the writer's frames here.
    std::lock_guard lock(write_mu_);
    if (closed_) return false;
    std::promise<beast::error_code> done;
    auto written = done.get_future();
    asio::post(strand_, [&] {
      ws_.async_write(asio::buffer(frame), [&](beast::error_code ec, size_t) { done.set_value(ec); });
    });
    if (written.wait_for(kSocketWriteDeadline) == std::future_status::timeout) {
      Abort();
      written.wait();
      closed_ = true;
      return false;
    }
    if (written.get()) {
      closed_ = true;
      return false;
    }
    return true;
  }

  // The closing handshake with code, under the write lock and within the write deadline.
  void Goodbye(websocket::close_code code) {
    std::lock_guard lock(write_mu_);
    if (closed_) return;
    // Set before the close starts, so a later Send returns false without touching the stream and a
    // second Goodbye does nothing.
    closed_ = true;
    std::promise<void> done;
    auto closed = done.get_future();
    asio::post(strand_, [&] { ws_.async_close(code, [&](beast::error_code) { done.set_value(); }); });
    if (closed.wait_for(kSocketWriteDeadline) == std::future_status::timeout) {
      Abort();
      closed.wait();
    }
  }

  // Closes the TCP connection at once: every operation in progress ends with an error.
  void Abort() {
    // The callers wait for their own operation and not for this handler, so it holds a shared_ptr
    // of its own.
    asio::post(strand_, [self = shared_from_this()] {
      auto& ws_ = self->ws_;
      beast::error_code ignored;
      ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
      ws_.next_layer().close(ignored);
    });
  }

  // Waits until the strand has run the close, because the handler refers to done on this stack.
  void CloseNow() {
    std::promise<void> done;
    auto closed = done.get_future();
    asio::post(strand_, [&] {
      beast::error_code ignored;
      ws_.next_layer().close(ignored);
      done.set_value();
    });
    closed.wait();
  }

  // Declared first, so let go of last: the engine, and its io_context with the stream's
  // service, outlive everything below.
  std::shared_ptr<void> hold_;
  websocket::stream<tcp::socket> ws_;
  Request request_;
  std::string pending_;
  base::Context shutdown_;
  SocketKind kind_;
  std::shared_ptr<base::Logger> log_;
  asio::any_io_executor strand_;  // the engine's strand of the connection
  bool broken_ = false;

  // Run fills these after a successful handshake and before the writer starts, so the handshake
  // and its failure path must not rely on them.
  base::Context ctx_ = base::Context::Background();
  base::Context::CancelFunc cancel_;
  base::Context::StopFunc stop_watch_;
  lane::Subscription subscription_;
  std::thread writer_;
  std::atomic<bool> writer_done_{false};

  std::mutex write_mu_;
  bool closed_ = false;  // guarded by write_mu_
};

Response Refusal(int status) { return Text(status, StatusText(status)); }

}  // namespace

// The method is checked between the two groups of headers: a POST with both upgrade tokens gets
// 405 even when its key is missing.
std::optional<Response> RefuseHandshake(const Request& request) {
  const Headers& h = request.headers;
  if (!HasToken(h.Get("Connection"), "upgrade") || !HasToken(h.Get("Upgrade"), "websocket")) return Refusal(400);
  if (request.method != "GET") return Refusal(405);
  if (h.Get("Sec-WebSocket-Version") != "13" || h.Get("Sec-WebSocket-Key").empty()) return Refusal(400);
  if (!SameOrigin(request)) return Refusal(403);
  return std::nullopt;
}

Response UpgradeSocket(const Request& request, SocketKind kind, std::shared_ptr<base::Logger> log) {
  if (!log) log = base::DiscardLogger();
  if (auto refused = RefuseHandshake(request)) {
    log->Warn("websocket upgrade failed",
              {{"err", base::Sprintf("websocket: handshake refused with status %d", refused->status)}});
    return *refused;
  }
  Response response;
  // The callback moves kind and log into the Socket, so it can be run once only.
  response.upgrade = [kind = std::move(kind), log = std::move(log)](Upgraded& connection) mutable {
    Socket::Start(std::make_shared<Socket>(connection, std::move(kind), std::move(log)));
  };
  return response;
}

SocketKind KioskSocketKind(lane::Service& service, bool loopback) {
  // The callbacks keep a bare pointer, so the service must outlive the sockets made from this
  // kind.
  lane::Service* svc = &service;
  SocketKind kind;
  kind.frame = [svc](std::string_view error) { return KioskFrame(*svc, error); };
  kind.command = [svc, loopback](std::string_view message, const base::Context& ctx) {
    auto command = DecodeCommand(message);
    if (!command) return SocketOutcome{base::Fail(command.error())};
    return SocketOutcome{Dispatch(*svc, *command, ctx, KioskPeer{loopback, [svc] { return svc->Now(); }})};
  };
  kind.subscribe = [svc] { return svc->Subscribe(); };
  return kind;
}

SocketKind StaffSocketKind(lane::Service& service, std::shared_ptr<Sessions> sessions, std::string session_id,
                           lane::Staff staff) {
  lane::Service* svc = &service;
  SocketKind kind;
  kind.frame = [svc](std::string_view error) { return StaffFrame(*svc, error); };
  // Session id and staff member are held by value, because the socket outlives the request they
  // came from.
  kind.command = [svc, sessions = std::move(sessions), session_id = std::move(session_id), staff = std::move(staff)](
                     std::string_view message, const base::Context& ctx) {
    // The session may have ended since the upgrade: nothing more is done in its name.
    if (!sessions || !sessions->Lookup(session_id)) {
      return SocketOutcome{base::Fail(base::Error::New("sign in first")), true};
    }
    auto command = DecodeStaffCommand(message);
    if (!command) return SocketOutcome{base::Fail(command.error())};
    return SocketOutcome{DispatchStaff(*svc, *command, staff, ctx)};
  };
  kind.subscribe = [svc] { return svc->Subscribe(); };
  return kind;
}

Response Server::KioskSocket(Request& request) {
  return UpgradeSocket(request, KioskSocketKind(svc_, request.loopback), log_);
}

Response Server::AttendantSocket(Request& request) {
  // Kept in a local because the id found in it may be a view into this string; the id is copied
  // before the function returns.
  std::string cookie = request.headers.Get("Cookie");
  std::optional<std::string_view> id =
      sessions_ ? staffsession::CookieValue(cookie, sessions_->Store().Opts().cookie) : std::nullopt;
  std::optional<lane::Staff> staff = id ? sessions_->Lookup(*id) : std::nullopt;
  // Without a session store there is no id and thus no staff member, so that case ends in 401 too.
  // A known member with another role gets 403.
  if (!staff) return Text(401, "sign in first");
  if (staff->role != "attendant" && staff->role != "manager") return Text(403, "not permitted");
  return UpgradeSocket(request, StaffSocketKind(svc_, sessions_, std::string(*id), *staff), log_);
}

}  // namespace server
