/*
 * Drives the HTTP engine through real loopback sockets and, in one test, through ServeBytes with
 * no socket at all. Serving runs an engine around a handler, RawConnection plays the peer that
 * sends raw bytes, and the assertions look at the reply text and at whether the connection closes.
 * Handlers are small lambdas wrapped in FuncHandler, which report what they saw in the reply body
 * or through atomics, promises and the Gate. Handler code runs on the engine's tasks while the
 * test body runs on its own thread, so state shared between them is synchronized and declared
 * before the Serving that uses it, so that it is destroyed after it.
 */
#include "apps/lane/internal/server/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "apps/lane/internal/server/test_util.h"
#include "apps/lane/internal/server/upgrade.h"

namespace server {
namespace {

// A handler made of two functions.
class FuncHandler : public Handler {
 public:
  // The engine may call Serve from many tasks at once, so whatever the function captures must be
  // fit for concurrent use.
  explicit FuncHandler(std::function<Response(Request&)> serve, size_t limit = 1024)
      : serve_(std::move(serve)), limit_(limit) {}
  // Decides without looking at the head: every request to this handler gets the same limit.
  size_t BodyLimit(const Request&) const override { return limit_; }
  Response Serve(Request& request) override { return serve_(request); }

 private:
  std::function<Response(Request&)> serve_;
  size_t limit_;
};

// Answers with what it saw: method, path, query, body length and whether the body was cut.
std::shared_ptr<Handler> Echo(size_t limit = 1024) {
  // The "?" is printed even without a query, so a POST to /c with three bytes from this machine
  // gives "POST /c ? 3 local" and the line feed that Text adds. Tests compare the ends of replies
  // with this form, so a change here changes their expected strings.
  return std::make_shared<FuncHandler>(
      [](Request& r) {
        return Text(200, r.method + " " + r.path + " ?" + r.query + " " + std::to_string(r.body.size()) +
                             (r.body_cut ? " cut" : "") + (r.loopback ? " local" : ""));
      },
      limit);
}

// A gate a handler waits at until the test opens it.
class Gate {
 public:
  // The flag stays set once opened, so a Wait that comes later passes straight through.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Announces the arrival before blocking, which lets the test know that the handler is really
  // running. Waiting on the condition variable gives up the mutex, so AwaitArrival and Open can
  // get in meanwhile.
  void Wait() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    // One condition variable carries both flags, so everyone is woken and each waiter checks its
    // own predicate; waking a single one could pick a waiter whose flag has not changed.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void AwaitArrival() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return arrived_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false, arrived_ = false;
};

TEST(Listen, RefusesWhatCannotBeListenedOn) {
  // Port 0 lets the system choose a free port. The listener stays alive through the loop below,
  // which is what makes its address busy for the first case.
  base::Result<Listener> first = Listen("127.0.0.1:0");
  ASSERT_TRUE(first.has_value());
  struct Case {
    std::string address;
    std::string error_start;
  } cases[] = {
      {first->Address(), "server: listen tcp " + first->Address() + ": Address already in use"},
      {"127.0.0.1", "server: listen tcp 127.0.0.1: missing port in address"},
      {"127.0.0.1:", "server: listen tcp 127.0.0.1:: missing port in address"},
      {"127.0.0.1:http", "server: listen tcp 127.0.0.1:http: "},
  };
  for (const Case& c : cases) {
    base::Result<Listener> listener = Listen(c.address);
    ASSERT_FALSE(listener.has_value()) << c.address;
    // Compared by prefix because the end of the message can be the system's own wording, as for
    // the port "http".
    EXPECT_TRUE(listener.error().Message().starts_with(c.error_start)) << listener.error().Message();
  }
  base::Result<Listener> v6 = Listen("[::1]:0");
  // A machine without IPv6 loopback cannot bind this address, so a refusal here is accepted and
  // the address form is checked just when the bind succeeds.
  if (v6) {
    EXPECT_TRUE(v6->Address().starts_with("[::1]:")) << v6->Address();
  }
}

// Sends five requests over one connection, so each reply must end exactly where its length says or
// the next read would start in the wrong place.
TEST(Engine, KeepAliveHeadAndPipelining) {
  Serving serving(Echo());
  RawConnection conn(serving.Port());
  ASSERT_TRUE(conn.Connected());
  ASSERT_TRUE(conn.Send("GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string first = conn.ReadReply();
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n")) << first;
  EXPECT_TRUE(first.ends_with("GET /a ?x=1 0 local\n")) << first;
  // HEAD: the head with the body's length and no body; then two pipelined requests.
  ASSERT_TRUE(conn.Send("HEAD /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  // True marks a reply without a body: the Content-Length announces the 18 bytes of "HEAD /b ? 0
  // local" and its line feed, but they do not follow.
  std::string head = conn.ReadReply(true);
  EXPECT_NE(head.find("Content-Length: 18\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
  ASSERT_TRUE(
      conn.Send("POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabcGET /d HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The two requests went out in one write. Content-Length 3 takes "abc" as the body, and the
  // bytes right after it must be kept and read as the head of GET /d.
  EXPECT_TRUE(conn.ReadReply().ends_with("POST /c ? 3 local\n"));
  EXPECT_TRUE(conn.ReadReply().ends_with("GET /d ? 0 local\n"));
  ASSERT_TRUE(conn.Send("GET /e HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
  std::string last = conn.ReadReply();
  EXPECT_NE(last.find("Connection: close"), std::string::npos) << last;
  EXPECT_TRUE(conn.ClosedByPeer());
}

TEST(Engine, BoundsOfHeadAndBody) {
  EngineOptions options;
  // Small enough that the 2000-byte field in the first case overruns it, while the other heads fit
  // easily.
  options.head_limit = 1024;
  Serving serving(Echo(10), options);
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    std::string body_end;  // empty: not looked at
  } cases[] = {
      {"head over the bound", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n", "431 Request Header Fields Too Large"},
      {"malformed head", "GET / HTTP/1.1\r\nHost h\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n", "400 Bad Request"},
      {"body at the limit", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\n0123456789",
       "HTTP/1.1 200 OK\r\n", "POST /p ? 10 local\n"},
      {"announced body over the limit", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n0123456789a",
       "HTTP/1.1 200 OK\r\n", "POST /p ? 0 cut local\n"},
      {"chunked body over the limit",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n6\r\n6789ab\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\n", " cut local\n"},
  };
  for (const Case& c : cases) {
    RawConnection conn(serving.Port());
    ASSERT_TRUE(conn.Send(c.request)) << c.name;
    std::string reply = conn.ReadReply();
    EXPECT_TRUE(reply.starts_with(c.status_line)) << c.name << ": " << reply;
    // The engine's own 431 and 400 texts end without a line feed, unlike bodies made by Text. For
    // the chunked case, 6 + 6 = 12 bytes against a limit of 10, the expected end leaves out the
    // byte count, since a cut body may hold anything from nothing up to the limit.
    EXPECT_TRUE(reply.ends_with(c.body_end)) << c.name << ": " << reply;
    // Refused heads and cut bodies must close the connection, because the engine has not read to a
    // point where a next request could start. The body of exactly 10 bytes is within the limit and
    // is left out of this check.
    if (c.status_line != "HTTP/1.1 200 OK\r\n" || c.body_end.find("cut") != std::string::npos) {
      EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
      EXPECT_TRUE(conn.ClosedByPeer()) << c.name;
    }
  }
}

// A reply to a body that is too long reaches its peer even while the peer is still sending.
TEST(Engine, AReplyToACutBodyIsNotLostToTheRestOfIt) {
  // The 10-byte limit is far below the 4 MiB (4 << 20) that the peer announces, so the reply is
  // due long before the body has been sent.
  Serving serving(Echo(10));
  RawConnection conn(serving.Port());
  const std::string body(4 << 20, 'x');
  // Sending happens on its own thread because a body of this size can fill the socket buffers and
  // block, while the reply has to be read at the same time. The results are dropped since the
  // engine may close the connection in the middle of the send.
  std::thread sender([&] {
    (void)conn.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    (void)conn.Send(body);
  });
  std::string reply = conn.ReadReply();
  EXPECT_TRUE(reply.ends_with("POST /p ? 0 cut local\n")) << reply;
  ::shutdown(conn.fd(), SHUT_RDWR);
  // The shutdown of the socket just before makes a send that is still blocked return, so the join
  // cannot hang on it.
  sender.join();
}

// The body is held back until the interim reply has been read, so an engine that waited for the
// body first would fail here instead of answering.
TEST(Engine, ContinueIsSentBeforeAnAwaitedBody) {
  Serving serving(Echo());
  RawConnection conn(serving.Port());
  ASSERT_TRUE(conn.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(conn.ReadReply(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(conn.Send("body"));
  EXPECT_TRUE(conn.ReadReply().ends_with("POST /p ? 4 local\n"));
}

TEST(Engine, DefaultsBoundTheHeadAtFiveSeconds) { EXPECT_EQ(EngineOptions{}.head_timeout, base::seconds(5)); }

// A head that never completes, and a connection that sends nothing, are closed once the head
// deadline passes, without an answer; a kept connection once the idle deadline passes.
TEST(Engine, SlowHeadAndIdleConnectionAreClosed) {
  EngineOptions options;
  // Both deadlines are cut to 100 ms to keep the test short; with the defaults it would wait 5 s
  // for a head and 120 s for an idle connection.
  options.head_timeout = base::milliseconds(100);
  options.idle_timeout = base::milliseconds(100);
  Serving serving(Echo(), options);
  RawConnection slow(serving.Port());
  // The blank line that ends a head is missing, so the request stays incomplete however long the
  // engine waits.
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: h\r\n"));
  EXPECT_EQ(slow.ReadAll(), "");
  RawConnection silent(serving.Port());
  EXPECT_EQ(silent.ReadAll(), "");
  RawConnection kept(serving.Port());
  ASSERT_TRUE(kept.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_FALSE(kept.ReadReply().empty());
  // The first request was answered in full, so it is the idle deadline that closes this
  // connection, not the head deadline.
  EXPECT_TRUE(kept.ClosedByPeer());
}

TEST(Engine, AHandlerThatThrowsGets500) {
  // The return type is spelled out because the lambda has no return statement to deduce it from
  // and would otherwise give void.
  Serving serving(std::make_shared<FuncHandler>([](Request&) -> Response { throw std::runtime_error("boom"); }));
  RawConnection conn(serving.Port());
  ASSERT_TRUE(conn.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  std::string reply = conn.ReadReply();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << reply;
  EXPECT_TRUE(conn.ClosedByPeer());
}

// Sets up one connection waiting for its next request and one whose handler is held at the gate,
// then stops the engine and checks that each is treated in its own way.
TEST(Engine, ShutdownLetsRequestsInProgressFinish) {
  Gate gate;
  std::atomic<bool> ctx_ended{false};
  Serving serving(std::make_shared<FuncHandler>([&](Request& r) {
    if (r.path == "/slow") gate.Wait();
    // Read after the gate opens, when the shutdown has already begun, so for /slow it tells
    // whether a graceful stop leaves a running request's context alone.
    ctx_ended = r.ctx.Done();
    return Text(200, "done");
  }));
  RawConnection idle(serving.Port());
  ASSERT_TRUE(idle.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Reading the whole reply makes sure this connection is between requests when the stop comes.
  ASSERT_FALSE(idle.ReadReply().empty());
  RawConnection busy(serving.Port());
  ASSERT_TRUE(busy.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Without this wait the stop could come before the request reaches the handler, and the test
  // would no longer cover a request in progress.
  gate.AwaitArrival();
  // Stop waits for the busy connection, which waits for the gate that this thread opens, so
  // calling it here directly would hold everything up until its limit.
  auto stopped = std::async(std::launch::async, [&] { return serving.Stop(); });
  // The waiting connection is closed at once; the busy one gets its answer, then is closed.
  EXPECT_TRUE(idle.ClosedByPeer());
  // Opened after the idle connection was seen to close, which shows that closing it does not
  // depend on the busy request finishing.
  gate.Open();
  std::string reply = busy.ReadReply();
  EXPECT_TRUE(reply.ends_with("done\n")) << reply;
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(busy.ClosedByPeer());
  EXPECT_TRUE(stopped.get().has_value());
  EXPECT_FALSE(ctx_ended);
  ASSERT_FALSE(serving.Served().has_value());
  EXPECT_TRUE(base::Is(serving.Served().error(), ErrServerClosed()));
  RawConnection late(serving.Port());
  EXPECT_FALSE(late.Connected());
}

TEST(Engine, ShutdownPastItsLimitEndsTheRequestsContexts) {
  std::promise<bool> ended;
  std::promise<void> running;
  Serving serving(std::make_shared<FuncHandler>([&](Request& r) {
    // A promise can be set just once, so this handler is good for a single request; a second would
    // throw here.
    running.set_value();
    // The five minutes are far longer than the 50 ms given to Stop, so a true result means that
    // the context was ended and the wait did not simply run out.
    ended.set_value(r.ctx.WaitFor(std::chrono::minutes(5)));
    return Text(200, "late");
  }));
  RawConnection busy(serving.Port());
  ASSERT_TRUE(busy.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  running.get_future().wait();
  std::future<bool> done = ended.get_future();
  base::Status shut = serving.Stop(base::milliseconds(50));
  ASSERT_FALSE(shut.has_value());
  EXPECT_EQ(shut.error().Message(), "server: shutdown did not finish within 50ms");
  EXPECT_TRUE(done.get());
}

// The peer sends "first-frame" together with the upgrade request. Those bytes were read along with
// the head, so they must reach the new owner as pending or they would be lost.
TEST(Engine, UpgradeHandsTheConnectionOver) {
  std::promise<void> released;
  std::atomic<bool> shutdown_seen{false};
  Serving serving(std::make_shared<FuncHandler>([&](Request&) {
    Response response;
    response.upgrade = [&](Upgraded& up) {
      // Upgraded is moved into shared ownership because this function returns while the connection
      // lives on; the callback below holds the copy of the pointer that keeps it alive.
      auto kept = std::make_shared<Upgraded>(std::move(up));
      std::string greeting = "pending=" + kept->pending + " path=" + kept->request.path + "\n";
      boost::asio::write(kept->socket, boost::asio::buffer(greeting));
      // The connection lives until the server shuts down, then lets go.
      (void)kept->shutdown.AfterDone([kept, &shutdown_seen, &released] {
        // Set before the connection is let go, so that a Stop that succeeds, having waited for
        // upgraded connections to be gone, finds it true.
        shutdown_seen = true;
        boost::system::error_code ec;
        kept->socket.close(ec);
        kept->hold.reset();
        released.set_value();
      });
    };
    return response;
  }));
  RawConnection conn(serving.Port());
  ASSERT_TRUE(conn.Send("GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n\r\nfirst-frame"));
  std::string line;
  while (line.find('\n') == std::string::npos) {
    char c;
    // Read byte by byte up to the line feed, as there is no HTTP reply to frame the greeting; a
    // closed or failed socket ends the loop and leaves the comparison to fail.
    if (::recv(conn.fd(), &c, 1, 0) <= 0) break;
    line.push_back(c);
  }
  EXPECT_EQ(line, "pending=first-frame path=/ws\n");
  EXPECT_TRUE(serving.Stop().has_value());
  EXPECT_TRUE(shutdown_seen);
  EXPECT_TRUE(conn.ClosedByPeer());
}

TEST(Engine, ServeTwiceAndShutdownBeforeServe) {
  auto engine = Engine::New(Echo());
  // With nothing being served there is nothing to wait for, so this succeeds, and the engine
  // remembers that it was stopped.
  EXPECT_TRUE(engine->Shutdown(base::seconds(1)).has_value());
  base::Result<Listener> listener = Listen("127.0.0.1:0");
  ASSERT_TRUE(listener.has_value());
  base::Status served = engine->Serve(std::move(*listener));
  ASSERT_FALSE(served.has_value());
  EXPECT_TRUE(base::Is(served.error(), ErrServerClosed()));
  base::Result<Listener> again = Listen("127.0.0.1:0");
  ASSERT_TRUE(again.has_value());
  // The earlier Serve counts as the one allowed call although it returned at once, so this message
  // wins over ErrServerClosed.
  EXPECT_EQ(engine->Serve(std::move(*again)).error().Message(), "server: Serve called twice");
}

TEST(ServeBytes, AnswersAsTheEngineWould) {
  // With a limit of 4, the 5-byte body in the third case is cut. The exchange stops after that
  // reply, so the GET /b behind it gets no answer.
  auto echo = Echo(4);
  struct Case {
    std::string name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"two requests", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "GET /a ? 0 local\n|GET /b ? 0 local\n"},
      {"incomplete head", "GET /a HTTP/1.1\r\nHost", ""},
      {"body cut", "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\n12345GET /b HTTP/1.1\r\n\r\n",
       "POST /a ? 0 cut local\n"},
      {"bad head", "GET\r\n\r\n", "400 Bad Request"},
  };
  for (const Case& c : cases) {
    std::string out = ServeBytes(*echo, c.raw);
    std::string bodies;
    // Takes each body out of the joined replies: it starts 4 bytes after the start of a head's
    // blank line and runs to the next "HTTP/1.1 " or to the end. This relies on no body holding
    // either of these texts.
    for (size_t at = out.find("\r\n\r\n"); at != std::string::npos; at = out.find("\r\n\r\n", at + 4)) {
      size_t next = out.find("HTTP/1.1 ", at);
      if (!bodies.empty()) bodies += "|";
      bodies += out.substr(at + 4, next == std::string::npos ? std::string::npos : next - at - 4);
    }
    EXPECT_EQ(bodies, c.want) << c.name << ": " << out;
  }
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// A handler that waits up to wait for its request's context to end and says whether it did.
struct ContextWatch {
  std::promise<bool> ended;  // of the first request
  std::atomic<bool> entered{false};
  std::atomic<bool> answered{false};
  // The returned handler keeps a pointer to this object, so the ContextWatch has to outlive the
  // engine that runs it.
  std::shared_ptr<server::Handler> Make(std::chrono::milliseconds wait) {
    return std::make_shared<FuncHandler>([this, wait](Request& r) {
      entered = true;
      bool done = r.ctx.WaitFor(wait);
      // The exchange lets just the first request to finish set the promise; a second set_value
      // would throw.
      if (!answered.exchange(true)) ended.set_value(done);
      return Text(200, done ? "ended" : "went on");
    });
  }
  void AwaitEntered() {
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// A peer that closes its connection while its request is being served ends the request's
// context at once, so that the handler's long work stops.
TEST(Engine, APeerLeavingEndsItsRequestsContext) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    ContextWatch watch;
    Serving serving(watch.Make(std::chrono::seconds(10)));
    {
      RawConnection conn(serving.Port());
      ASSERT_TRUE(conn.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nPK"));
      watch.AwaitEntered();
      if (reset) {
        // Lingering with a time of zero makes closing the socket send a reset instead of the
        // normal end of stream, so both ways of leaving are covered.
        linger off{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &off, sizeof off);
      }
    }
    auto start = std::chrono::steady_clock::now();
    std::future<bool> ended = watch.ended.get_future();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    // The handler would wait 10 s by itself, so ending within 5 s shows that the peer's leaving
    // woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// A next request that arrives while the first is served, or the unread rest of a cut body,
// leaves the first request's context alone, and both requests are answered in turn.
TEST(Engine, BytesWhileServingLeaveTheRequestAlone) {
  ContextWatch watch;
  Serving serving(watch.Make(std::chrono::milliseconds(300)));
  RawConnection conn(serving.Port());
  ASSERT_TRUE(conn.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nPK"));
  watch.AwaitEntered();
  // Sent while the first handler is still in its 300 ms wait, so the engine sees incoming bytes on
  // a connection that is being served and must not take them for the peer leaving.
  ASSERT_TRUE(conn.Send("GET /q HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(conn.ReadReply().ends_with("went on\n"));
  EXPECT_FALSE(watch.ended.get_future().get());

  ContextWatch cut;
  Serving cut_serving(cut.Make(std::chrono::milliseconds(300)));
  RawConnection cut_conn(cut_serving.Port());
  // 5000 bytes are over FuncHandler's default limit of 1024, so the handler runs with a cut body
  // while the rest of it may still be arriving.
  ASSERT_TRUE(cut_conn.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x')));
  EXPECT_TRUE(cut_conn.ReadReply().ends_with("went on\n"));
  EXPECT_FALSE(cut.ended.get_future().get());
}

}  // namespace
}  // namespace server
