// The engine's wire: one Session per connection on a strand of the I/O context (Beast's
// advanced server is the model), handlers on a pool of their own so that a slow handler never
// holds up reading and writing. Every Beast template of the engine is instantiated here.
#include "apps/lane/internal/server/engine.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/lane/internal/server/upgrade.h"
#include "core/base/format.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

const base::Error& ErrServerClosed() {
  static const base::Error err = base::Error::New("http: Server closed");
  return err;
}

// --- Listener ---

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), address_(std::move(other.address_)) { other.fd_ = -1; }

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    address_ = std::move(other.address_);
    other.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

std::string EndpointText(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6()) return base::Sprintf("[%s]:%d", address.to_string(), endpoint.port());
  return base::Sprintf("%s:%d", address.to_string(), endpoint.port());
}

bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_loopback()) return true;
  return v6.is_v4_mapped() && asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
}

}  // namespace

base::Result<Listener> Listen(std::string_view address) {
  auto fail = [&](std::string_view reason) {
    return base::Fail(base::Errorf("server: listen tcp %s: %s", address, reason));
  };
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) return fail("missing port in address");
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return fail(::gai_strerror(rc));
  }
  // An empty host means every interface: prefer the IPv6 wildcard that also takes IPv4.
  addrinfo* pick = found;
  if (host.empty()) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET6) pick = a;
    }
  }
  int fd = ::socket(pick->ai_family, pick->ai_socktype | SOCK_CLOEXEC, pick->ai_protocol);
  if (fd < 0) {
    ::freeaddrinfo(found);
    return fail(std::strerror(errno));
  }
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (pick->ai_family == AF_INET6 && host.empty()) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(fd, pick->ai_addr, pick->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    ::freeaddrinfo(found);
    return fail(std::strerror(err));
  }
  ::freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  tcp::endpoint endpoint;
  std::memcpy(endpoint.data(), &bound, length);
  endpoint.resize(length);
  Listener listener;
  listener.fd_ = fd;
  listener.address_ = EndpointText(endpoint);
  return listener;
}

// --- Requests and replies on the wire ---

namespace {

using Parser = http::request_parser<http::string_body>;

// The buffer room a body is read into, per read.
constexpr size_t kBodyRead = 256 * 1024;
using Message = http::response<http::span_body<const char>>;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// How long a closing connection keeps reading what its peer still sends.
constexpr auto kLinger = std::chrono::seconds(2);

// The request as handlers see it, from a parsed head.
Request FromHead(const Parser& parser) {
  const auto& head = parser.get();
  Request request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  // An absolute-form target ("http://host/path") is read for its path.
  if (!request.path.starts_with('/')) {
    size_t scheme = request.path.find("://");
    size_t slash = scheme == std::string::npos ? std::string::npos : request.path.find('/', scheme + 3);
    request.path = slash == std::string::npos ? "/" : request.path.substr(slash);
  }
  for (const auto& field : head) request.headers.Add(std::string(field.name_string()), std::string(field.value()));
  return request;
}

bool WantsContinue(const Parser& parser) { return beast::iequals(parser.get()[http::field::expect], "100-continue"); }

// The reply's message; its body is a view into response, which must outlive it.
Message ToMessage(const Response& response, bool keep_alive) {
  Message message;
  message.version(11);
  message.result(static_cast<unsigned>(response.status));
  for (const auto& [name, value] : response.headers.Fields()) message.insert(name, value);
  std::string_view body = response.Body();
  message.body() = http::span_body<const char>::value_type(body.data(), body.size());
  message.content_length(body.size());
  message.keep_alive(keep_alive);
  return message;
}

Response EngineError(int status) {
  Response response;
  response.status = status;
  response.headers.Set("Content-Type", "text/plain; charset=utf-8");
  response.headers.Set("Cache-Control", "no-store");
  response.body = base::Sprintf("%d %s", status, StatusText(status));
  response.close = true;
  return response;
}

// The error reply to a head that could not be read, or none when the connection just ends.
std::optional<Response> HeadFailure(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return EngineError(431);
  if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
      ec == asio::error::operation_aborted || ec == asio::error::connection_reset ||
      ec == http::error::partial_message) {
    return std::nullopt;
  }
  if (ec.category() == http::make_error_code(http::error::bad_target).category()) return EngineError(400);
  return std::nullopt;
}

void SetPeer(Request& request, const tcp::endpoint& peer) {
  request.remote = peer.address().to_string();
  request.loopback = IsLoopback(peer.address());
}

}  // namespace

// --- The engine ---

// What the engine and the holds of upgraded connections share; a hold may outlive the engine.
struct Sync {
  std::mutex mu;
  std::condition_variable changed;
  int upgraded = 0;  // holds not yet let go; guarded by mu
};

struct Engine::Impl {
  struct State;
  std::unique_ptr<State> state;
};

struct Engine::Impl::State {
  State(std::shared_ptr<Handler> h, EngineOptions o)
      : handler(std::move(h)),
        options(std::move(o)),
        log(options.log ? options.log : base::DiscardLogger()),
        ioc(std::max(1, options.io_threads)),
        pool(static_cast<size_t>(std::max(1, options.handler_threads))),
        work(asio::make_work_guard(ioc)),
        acceptor(asio::make_strand(ioc)) {
    std::tie(upgrade_ctx, cancel_upgrades) = base::Context::WithCancel(base::Context::Background());
    std::tie(request_ctx, cancel_requests) = base::Context::WithCancel(base::Context::Background());
  }

  std::shared_ptr<Handler> handler;
  EngineOptions options;
  std::shared_ptr<base::Logger> log;
  asio::io_context ioc;
  asio::thread_pool pool;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor;
  std::vector<std::thread> io;  // guarded by sync->mu

  base::Context upgrade_ctx = base::Context::Background();
  base::Context request_ctx = base::Context::Background();
  base::Context::CancelFunc cancel_upgrades, cancel_requests;

  std::shared_ptr<Sync> sync = std::make_shared<Sync>();
  std::set<std::shared_ptr<class Session>> sessions;  // guarded by sync->mu
  bool serving = false;                               // Serve was called; guarded by sync->mu
  bool shutting_down = false;                         // guarded by sync->mu
  std::optional<base::Error> stopped;                 // why Serve returns; guarded by sync->mu

  void Accept();
  void Stop(base::Error why) {
    std::lock_guard lock(sync->mu);
    if (!stopped) stopped = std::move(why);
    sync->changed.notify_all();
  }
  bool ShuttingDown() {
    std::lock_guard lock(sync->mu);
    return shutting_down;
  }
  std::shared_ptr<void> Hold() {
    {
      std::lock_guard lock(sync->mu);
      ++sync->upgraded;
    }
    return std::shared_ptr<void>(static_cast<void*>(nullptr), [sync = sync](void*) {
      std::lock_guard lock(sync->mu);
      --sync->upgraded;
      sync->changed.notify_all();
    });
  }
};

using State = Engine::Impl::State;

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(State* state, tcp::socket socket) : state_(state), stream_(std::move(socket)) {}

  void Start() {
    beast::error_code ec;
    peer_ = stream_.socket().remote_endpoint(ec);
    stream_.socket().set_option(tcp::no_delay(true), ec);
    // The first request's head counts from the connection; later ones from their first byte.
    ReadHead();
  }

  // The server shuts down: a connection waiting for a request closes now, a busy one after its
  // reply. Runs on the session's strand.
  void OnShutdown() {
    closing_ = true;
    if (idle_ || lingering_) Close();
  }

  // Past the shutdown's limit. Runs on the session's strand.
  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  asio::any_io_executor Executor() { return stream_.get_executor(); }

 private:
  void WaitForRequest() {
    if (closing_) return End();
    if (buffer_.size() > 0) return ReadHead();
    idle_ = true;
    stream_.expires_after(state_->options.idle_timeout);
    stream_.async_read_some(buffer_.prepare(4096),
                            beast::bind_front_handler(&Session::OnFirstBytes, shared_from_this()));
  }

  void OnFirstBytes(beast::error_code ec, size_t n) {
    idle_ = false;
    if (ec) return End();
    buffer_.commit(n);
    ReadHead();
  }

  void ReadHead() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(std::min<size_t>(state_->options.head_limit, UINT32_MAX)));
    parser_->body_limit(boost::none);
    stream_.expires_after(state_->options.head_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHead, shared_from_this()));
  }

  void OnHead(beast::error_code ec, size_t) {
    if (ec) {
      if (std::optional<Response> failure = HeadFailure(ec)) {
        response_ = std::move(*failure);
        keep_alive_ = false;
        return Write(false);
      }
      return End();
    }
    request_ = FromHead(*parser_);
    SetPeer(request_, peer_);
    keep_alive_ = parser_->get().keep_alive();
    head_only_ = parser_->get().method() == http::verb::head;
    size_t limit = state_->handler->BodyLimit(request_);
    boost::optional<uint64_t> length = parser_->content_length();
    stream_.expires_after(state_->options.io_timeout);
    if (parser_->is_done()) return Handle();
    if (length && *length > limit) {
      // Too long to read: the handler sees it cut, and the connection ends with the reply.
      request_.body_cut = true;
      keep_alive_ = false;
      return Handle();
    }
    parser_->body_limit(limit);
    // Each read takes what room the buffer has (the head's few KiB): a long body comes in reads
    // of up to kBodyRead bytes instead, not thousands of small ones.
    buffer_.reserve(std::min(kBodyRead, length ? static_cast<size_t>(*length) : limit));
    if (WantsContinue(*parser_)) {
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        beast::bind_front_handler(&Session::OnContinue, shared_from_this()));
      return;
    }
    ReadBody();
  }

  void OnContinue(beast::error_code ec, size_t) {
    if (ec) return End();
    ReadBody();
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::OnBody, shared_from_this()));
  }

  void OnBody(beast::error_code ec, size_t) {
    if (ec == http::error::body_limit) {
      request_.body_cut = true;
      keep_alive_ = false;
    } else if (ec) {
      if (std::optional<Response> failure = HeadFailure(ec)) {
        response_ = std::move(*failure);
        keep_alive_ = false;
        return Write(false);
      }
      return End();
    }
    request_.body = std::move(parser_->get().body());
    Handle();
  }

  void Handle() {
    stream_.expires_never();
    auto [ctx, cancel] = base::Context::WithCancel(state_->request_ctx);
    request_.ctx = ctx;
    cancel_ = cancel;
    asio::post(state_->pool, [self = shared_from_this()] {
      Response response;
      try {
        response = self->state_->handler->Serve(self->request_);
      } catch (const std::exception& e) {
        self->state_->log->Err("server: a handler failed", {{"err", e.what()}, {"path", self->request_.path}});
        response = EngineError(500);
      }
      asio::post(self->Executor(), [self, response = std::move(response)]() mutable {
        self->StopWatching();
        self->response_ = std::move(response);
        if (self->response_.upgrade) return self->Upgrade();
        self->Write(self->head_only_);
      });
    });
    WatchPeer();
  }

  // Nothing is read while the handler runs, so a peer that goes away would go unnoticed: the
  // socket is watched meanwhile, and a connection the peer closed or reset ends the request's
  // context, which a route's long work (downloads, look-ups) runs under. Bytes that arrive (a
  // next request, the rest of a cut body) end the watch and stay unread for later.
  void WatchPeer() {
    if (buffer_.size() > 0) return;  // bytes of a next request already came with this one
    watching_ = true;
    stream_.socket().async_wait(tcp::socket::wait_read,
                                [self = shared_from_this()](beast::error_code ec) { self->OnPeerReadable(ec); });
  }

  void OnPeerReadable(beast::error_code ec) {
    if (!watching_) return;
    if (!ec) {
      char byte;
      ssize_t n = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0) {
        watching_ = false;
        return;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        watching_ = false;
        return WatchPeer();
      }
    }
    watching_ = false;
    if (cancel_) cancel_();
  }

  void StopWatching() {
    if (!watching_) return;
    watching_ = false;
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
  }

  void Write(bool head_only) {
    // The shared flag too: this session's own notice of the shutdown may still be queued behind
    // the reply, and a reply written after the shutdown began must not invite another request.
    if (!closing_ && state_->ShuttingDown()) closing_ = true;
    if (response_.close || closing_) keep_alive_ = false;
    message_.emplace(ToMessage(response_, keep_alive_));
    stream_.expires_after(state_->options.io_timeout);
    if (head_only) {
      serializer_.emplace(*message_);
      http::async_write_header(stream_, *serializer_,
                               beast::bind_front_handler(&Session::OnWritten, shared_from_this()));
    } else {
      http::async_write(stream_, *message_, beast::bind_front_handler(&Session::OnWritten, shared_from_this()));
    }
  }

  void OnWritten(beast::error_code ec, size_t) {
    serializer_.reset();
    message_.reset();
    if (cancel_) {
      cancel_();
      cancel_ = nullptr;
    }
    response_ = Response{};
    if (ec) return End();
    if (!keep_alive_) return Linger();
    WaitForRequest();
  }

  // Closing a connection whose peer is still sending would reset it and could lose the reply
  // on its way: the sending side is shut, and what still arrives is read and dropped for a
  // short while before the connection closes.
  void Linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (closing_) return End();  // the server is going: no waiting
    lingering_ = true;
    stream_.expires_after(kLinger);
    DropInput();
  }

  void DropInput() {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(65536), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closing_) return self->End();
      self->DropInput();
    });
  }

  void Upgrade() {
    stream_.expires_never();
    auto upgraded = std::make_shared<Upgraded>(Upgraded{
        .socket = stream_.release_socket(),
        .request = std::move(request_),
        .pending = beast::buffers_to_string(buffer_.data()),
        .shutdown = state_->upgrade_ctx,
        .hold = state_->Hold(),
    });
    asio::post(state_->pool, [upgraded, take = std::move(response_.upgrade)] { take(*upgraded); });
    End();
  }

  // The connection is done with: the engine forgets it.
  void End() {
    if (cancel_) {
      cancel_();
      cancel_ = nullptr;
    }
    beast::error_code ec;
    stream_.socket().close(ec);
    std::lock_guard lock(state_->sync->mu);
    state_->sessions.erase(shared_from_this());
    state_->sync->changed.notify_all();
  }

  State* state_;  // outlives every session
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  tcp::endpoint peer_;
  std::optional<Parser> parser_;
  Request request_;
  Response response_;
  std::optional<Message> message_;
  std::optional<http::response_serializer<http::span_body<const char>>> serializer_;
  base::Context::CancelFunc cancel_;
  bool keep_alive_ = false;
  bool head_only_ = false;
  bool idle_ = false;       // waiting for the first byte of a request
  bool closing_ = false;    // the server shuts down
  bool lingering_ = false;  // the reply is out; what still comes is dropped
  bool watching_ = false;   // the handler runs and the socket is watched for the peer leaving
};

void State::Accept() {
  acceptor.async_accept(asio::make_strand(ioc), [self = this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return;
    if (ec) {
      // Out of descriptors or memory, or a connection that died in the backlog: try again
      // shortly; anything else ends serving.
      if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
          ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
          ec == asio::error::connection_reset) {
        self->log->Warn("server: accept failed; trying again", {{"err", ec.message()}});
        auto timer =
            std::make_shared<asio::steady_timer>(self->acceptor.get_executor(), std::chrono::milliseconds(100));
        timer->async_wait([self, timer](beast::error_code) {
          if (!self->ShuttingDown()) self->Accept();
        });
        return;
      }
      self->Stop(base::Errorf("server: accept: %s", ec.message()));
      return;
    }
    // Asio accepts without close-on-exec: a program the lane starts must not inherit it.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto session = std::make_shared<Session>(self, std::move(socket));
    {
      std::lock_guard lock(self->sync->mu);
      if (self->shutting_down) return;
      self->sessions.insert(session);
    }
    asio::post(session->Executor(), [session] { session->Start(); });
    self->Accept();
  });
}

Engine::Engine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Engine> Engine::New(std::shared_ptr<Handler> handler, EngineOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->state = std::make_unique<State>(std::move(handler), std::move(options));
  return std::unique_ptr<Engine>(new Engine(std::move(impl)));
}

Engine::~Engine() {
  (void)Shutdown(base::Duration::zero());
  State& st = *impl_->state;
  st.pool.join();
  std::lock_guard lock(st.sync->mu);
  st.sessions.clear();  // what the stopped context still holds goes with it
}

base::Status Engine::Serve(Listener listener) {
  State& st = *impl_->state;
  {
    std::lock_guard lock(st.sync->mu);
    if (st.serving) return base::Fail(base::Error::New("server: Serve called twice"));
    st.serving = true;
    if (st.shutting_down) return base::Fail(ErrServerClosed());
  }
  int fd = listener.Release();
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
  beast::error_code ec;
  st.acceptor.assign(bound.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return base::Fail(base::Errorf("server: accept: %s", ec.message()));
  }
  asio::post(st.acceptor.get_executor(), [self = &st] { self->Accept(); });
  {
    std::lock_guard lock(st.sync->mu);
    for (int i = 0; i < std::max(1, st.options.io_threads); ++i) st.io.emplace_back([&st] { st.ioc.run(); });
  }
  std::unique_lock lock(st.sync->mu);
  st.sync->changed.wait(lock, [&] { return st.stopped.has_value(); });
  return base::Fail(*st.stopped);
}

base::Status Engine::Shutdown(base::Duration limit) {
  State* st = impl_->state.get();
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard lock(st->sync->mu);
    bool first = !st->shutting_down;
    st->shutting_down = true;
    if (first) sessions.assign(st->sessions.begin(), st->sessions.end());
  }
  asio::post(st->acceptor.get_executor(), [st] {
    beast::error_code ec;
    st->acceptor.close(ec);
  });
  st->cancel_upgrades();
  for (const auto& session : sessions) asio::post(session->Executor(), [session] { session->OnShutdown(); });

  base::Status result;
  {
    std::unique_lock lock(st->sync->mu);
    bool drained =
        st->sync->changed.wait_for(lock, limit, [&] { return st->sessions.empty() && st->sync->upgraded == 0; });
    if (!drained) {
      result = base::Fail(base::Errorf("server: shutdown did not finish within %s", base::FormatDuration(limit)));
      sessions.assign(st->sessions.begin(), st->sessions.end());
    } else {
      sessions.clear();
    }
    if (!st->stopped) st->stopped = ErrServerClosed();
    st->sync->changed.notify_all();
  }
  if (!result) {
    st->cancel_requests();
    for (const auto& session : sessions) asio::post(session->Executor(), [session] { session->Close(); });
  }
  std::vector<std::thread> io;
  {
    std::lock_guard lock(st->sync->mu);
    io.swap(st->io);
  }
  st->work.reset();
  if (!result) st->ioc.stop();
  for (std::thread& thread : io) thread.join();
  return result;
}

// --- Without a socket ---

std::string ServeBytes(Handler& handler, std::string_view raw, size_t head_limit) {
  std::string out;
  size_t pos = 0;
  while (pos < raw.size()) {
    Parser parser;
    parser.header_limit(static_cast<uint32_t>(std::min<size_t>(head_limit, UINT32_MAX)));
    parser.body_limit(boost::none);
    parser.eager(false);
    beast::error_code ec;
    while (!parser.is_header_done() && pos < raw.size()) {
      size_t used = parser.put(asio::buffer(raw.data() + pos, raw.size() - pos), ec);
      pos += used;
      if (ec == http::error::need_more) {
        ec = {};
        if (used == 0) return out;  // the rest of the head never comes: the deadline closes it
        continue;
      }
      if (ec) break;
    }
    auto write = [&out](const Response& response, bool keep_alive, bool head_only) {
      Message message = ToMessage(response, keep_alive);
      std::ostringstream text;
      text << message.base();
      out += text.str();
      if (!head_only) out += response.Body();
    };
    if (ec) {
      if (std::optional<Response> failure = HeadFailure(ec)) write(*failure, false, false);
      return out;
    }
    if (!parser.is_header_done()) return out;
    Request request = FromHead(parser);
    request.remote = "127.0.0.1";
    request.loopback = true;
    bool keep_alive = parser.get().keep_alive();
    bool head_only = parser.get().method() == http::verb::head;
    size_t limit = handler.BodyLimit(request);
    boost::optional<uint64_t> length = parser.content_length();
    if (!parser.is_done()) {
      if (length && *length > limit) {
        request.body_cut = true;
        keep_alive = false;
      } else {
        parser.body_limit(limit);
        while (!parser.is_done()) {
          if (pos >= raw.size()) return out;  // the body never ends: the deadline closes it
          size_t used = parser.put(asio::buffer(raw.data() + pos, raw.size() - pos), ec);
          pos += used;
          if (ec == http::error::need_more) {
            ec = {};
            if (used == 0) return out;
            continue;
          }
          if (ec == http::error::body_limit) {
            request.body_cut = true;
            keep_alive = false;
            break;
          }
          if (ec) {
            if (std::optional<Response> failure = HeadFailure(ec)) write(*failure, false, false);
            return out;
          }
        }
        request.body = std::move(parser.get().body());
      }
    }
    Response response = handler.Serve(request);
    if (response.upgrade) return out;
    if (response.close) keep_alive = false;
    write(response, keep_alive, head_only);
    if (!keep_alive) return out;
  }
  return out;
}

}  // namespace server
