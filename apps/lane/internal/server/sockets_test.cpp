/*
 * Runs a real lane server on loopback and talks to its kiosk and staff WebSockets as the screens
 * would, checking frames, refusals, close codes and clean-up. Each test builds its own ServedLane
 * and connects a blocking Client, or sends a raw handshake through testing::Call where the HTTP
 * status matters. Server and test share one process, so a test can also look straight into the
 * service, the sessions, the fake terminal and the log. The server's clean-up after a socket
 * closes may come later than the client sees the close, so it is polled with Eventually, unless
 * Stop has already returned.
 */
#include "apps/lane/internal/server/sockets.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/server/sockets_testing.h"
#include "core/base/json.h"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using testing::ServedLane;

// A screen's end of a socket: a blocking Beast WebSocket client.
class Client {
 public:
  // Connects and shakes hands at once. A failure does not throw but stays in error_, so a test
  // must ask Open() or check its first read.
  Client(uint16_t port, std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) : ws_(ioc_) {
    beast::error_code ec;
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) {
      error_ = ec;
      return;
    }
    // The decorator must be set before the handshake, which builds the request it edits. The
    // headers are captured by copy.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    // Zero lifts Beast's own limit on incoming messages, so a large frame cannot end the
    // connection from this side.
    ws_.read_message_max(0);
    ws_.handshake("127.0.0.1:" + std::to_string(port), path, ec);
    error_ = ec;
  }

  bool Open() const { return !error_; }
  // The next message; none once the socket is closed (Reason() tells why).
  std::optional<std::string> Read() {
    // Blocks until one whole message has arrived; there is no timeout. Beast handles control
    // frames inside the read, so the server's close frame is taken in here, and Reason() has its
    // code only after a read has failed.
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      error_ = ec;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  // The next message as JSON; none once closed.
  std::optional<base::json::object> ReadFrame() {
    std::optional<std::string> text = Read();
    if (!text) return std::nullopt;
    EXPECT_TRUE(text->ends_with("\n"));
    // EXPECT does not leave the function, so the check is repeated below. A frame that is not a
    // JSON object fails the test and then reads as none, which also ends the callers' loops.
    auto value = base::ParseJSON(*text);
    EXPECT_TRUE(value && value->is_object()) << *text;
    if (!value || !value->is_object()) return std::nullopt;
    return value->as_object();
  }
  // Frames until one carries an error; that one.
  std::optional<base::json::object> ReadError() {
    // Frames without an error are dropped, periodic refreshes included. Call it only after sending
    // something the server refuses, as otherwise it goes on reading for as long as the socket
    // lives.
    while (auto frame = ReadFrame()) {
      if (frame->contains("error")) return frame;
    }
    return std::nullopt;
  }
  // True means that the message was written, not that the server has acted on it; only a later
  // frame shows that.
  bool Send(std::string_view text) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(asio::buffer(text.data(), text.size()), ec);
    return !ec;
  }
  void Close() {
    beast::error_code ec;
    // Beast's blocking close sends the close frame and then reads until the peer's close arrives,
    // discarding any frames still on the way.
    ws_.close(websocket::close_code::normal, ec);
  }
  // Drops the connection without the closing handshake.
  void Drop() {
    beast::error_code ec;
    ws_.next_layer().close(ec);
  }
  // The close code the server sent.
  int Reason() const { return static_cast<int>(ws_.reason().code); }

 private:
  // Must stay declared before ws_, which is built on it and has to be destroyed first. It is never
  // run, as the client makes only blocking calls.
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  beast::error_code error_;
};

std::string Type(const base::json::object& frame) { return std::string(frame.at("type").as_string()); }
std::string Error(const base::json::object& frame) {
  return frame.contains("error") ? std::string(frame.at("error").as_string()) : std::string();
}
std::string Phase(const base::json::object& frame) {
  return std::string(frame.at("snapshot").as_object().at("phase").as_string());
}

// Linux lists one directory per thread under this path; the names starting with a dot are not
// threads. The server's threads count too, since it runs in this process.
int Threads() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// Waits, up to a long bound, until done() holds; its last answer.
bool Eventually(const std::function<bool()>& done) {
  // 3000 rounds of 10 ms allow about 30 s. done() is asked once more after the loop, so it must
  // bear repeated calls.
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Signs in directly through Sessions rather than over HTTP and gives the name=id pair a Cookie
// header takes. Callers cut the id out again after the equals sign.
std::string Cookie(ServedLane& lane, std::string_view uid, std::string_view pin) {
  auto signed_in = lane.lane.sessions->SignIn(uid, pin, "127.0.0.1");
  EXPECT_TRUE(signed_in);
  return signed_in ? "orvel_session=" + signed_in->id : std::string();
}

size_t Subscribers(ServedLane& lane) { return lane::ServicePeer::Subscribers(*lane.lane.service); }

TEST(KioskSocket, FramesAtConnectOnChangesAndEveryFiveSeconds) {
  ServedLane lane;
  Client kiosk(lane.Port(), "/ws");
  ASSERT_TRUE(kiosk.Open());
  auto first = kiosk.ReadFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(Type(*first), "snapshot");
  // Two fields are the type and the snapshot, so the first frame carries no error.
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(Phase(*first), "idle");

  // A burst of changes gives one refresh, at most one more if the writer woke within it.
  lane::ServicePeer::NotifyBurst(*lane.lane.service, 10000);
  ASSERT_TRUE(kiosk.ReadFrame());
  // This message works as a fence: it is answered with an error, so the plain frames counted
  // before that answer are what the burst of 10,000 changes still had to deliver.
  ASSERT_TRUE(kiosk.Send(R"({"action":"mark"})"));
  int more = 0;
  for (auto frame = kiosk.ReadFrame(); frame && Error(*frame).empty(); frame = kiosk.ReadFrame()) ++more;
  EXPECT_LE(more, 1);

  // A command's change reaches the screen.
  ASSERT_TRUE(kiosk.Send(R"({"action":"start"})"));
  std::optional<base::json::object> frame;
  // Frames written before the command took effect may still show the old phase, so they are
  // skipped. A closed socket ends the loop with no frame, which the next assertion catches.
  while ((frame = kiosk.ReadFrame()) && Phase(*frame) != "scanning") {
  }
  ASSERT_TRUE(frame);

  // Nothing changes from here: the next frame is the 5 s refresh.
  auto refresh = kiosk.ReadFrame();
  ASSERT_TRUE(refresh);
  EXPECT_EQ(Phase(*refresh), "scanning");
  EXPECT_EQ(Error(*refresh), "");
}

TEST(KioskSocket, RefusedCommandsAnswerWithTheDocumentAndKeepTheSocket) {
  ServedLane lane;
  Client kiosk(lane.Port(), "/ws");
  ASSERT_TRUE(kiosk.ReadFrame());
  struct Case {
    std::string message, error;  // empty error: any decoder error
  };
  // The cases share one socket, so each also proves that the refusal before it left the socket
  // open. None starts a transaction, which is why the last gets "no transaction"; the zero weight
  // and zero quantity are refused for their values although no transaction is open either.
  const std::vector<Case> cases = {
      {"not json", ""},
      {R"({"action":"setQty","lineId":"one"})", ""},
      {R"({"action":"dance\u0001"})", R"(lane: unknown action "dance\x01")"},
      {R"({"action":"setQty","lineId":1,"grams":0})", "lane: weight must be positive"},
      {R"({"action":"changeQty","lineId":1,"delta":0})", "lane: quantity change of zero"},
      {R"({"action":"remove","lineId":1})", "lane: no transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(kiosk.Send(c.message));
    auto frame = kiosk.ReadError();
    ASSERT_TRUE(frame);
    EXPECT_EQ(Type(*frame), "snapshot");
    EXPECT_TRUE(frame->at("snapshot").is_object());
    if (c.error.empty()) {
      EXPECT_TRUE(Error(*frame).starts_with("json: ")) << Error(*frame);
    } else {
      EXPECT_EQ(Error(*frame), c.error);
    }
  }
  EXPECT_FALSE(
      testing::LinesHolding(*lane.lane.log_sink, {"msg=\"command rejected\" err=\"lane: quantity change of zero\""})
          .empty());
  // A message of exactly 65,536 bytes is read; one byte more closes the socket (1009).
  std::string padded = R"({"action":"x","reason":")";
  // The opening text is 24 bytes and the closing quote and brace are 2, so 65,510 filler letters
  // bring the message to exactly 65,536.
  padded += std::string(65536 - padded.size() - 2, 'r') + "\"}";
  ASSERT_EQ(padded.size(), 65536u);
  ASSERT_TRUE(kiosk.Send(padded));
  auto frame = kiosk.ReadError();
  ASSERT_TRUE(frame);
  EXPECT_EQ(Error(*frame), R"(lane: unknown action "x")");
  // Counted after the kiosk has been answered, so its own subscription is included and must be the
  // one that goes.
  size_t subscribed = Subscribers(lane);
  // The result of this send is ignored: what matters is the close code, which is there once the
  // reads below have run dry.
  kiosk.Send(padded + " ");
  while (kiosk.Read()) {
  }
  EXPECT_EQ(kiosk.Reason(), 1009);
  EXPECT_TRUE(Eventually([&] { return Subscribers(lane) == subscribed - 1; }));
}

TEST(KioskSocket, ClosingDuringAPaymentDoesNotCancelIt) {
  ServedLane lane;
  // Declared after lane and so destroyed before it. If an assertion returns early, the abandoned
  // promise wakes the waiting hook, and tearing down the lane does not hang on a held payment.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // Holds the purchase inside the terminal until the test releases it. A second purchase would set
  // entered twice, which throws, so the test must make only one.
  lane.lane.terminal->SetPurchaseHook([&, released](const payment::PurchaseRequest&) {
    entered.set_value();
    released.wait();
  });
  size_t before = Subscribers(lane);
  {
    Client kiosk(lane.Port(), "/ws");
    ASSERT_TRUE(kiosk.ReadFrame());
    ASSERT_TRUE(kiosk.Send(R"({"action":"start"})"));
    ASSERT_TRUE(kiosk.Send(R"({"action":"addPLU","plu":"101"})"));
    ASSERT_TRUE(kiosk.Send(R"({"action":"pay","method":"card"})"));
    // From here the payment is surely in the terminal, so dropping the connection below falls in
    // the middle of it.
    entered.get_future().wait();
    // The reader is held by the payment; the writer still sends the payment's progress.
    std::optional<base::json::object> frame;
    while ((frame = kiosk.ReadFrame()) && Phase(*frame) != "paying") {
    }
    ASSERT_TRUE(frame);
    kiosk.Drop();
  }
  release.set_value();
  // The payment finishes on the server's side after the release, with no client left to report it,
  // so the service itself is asked.
  ASSERT_TRUE(Eventually([&] { return lane.lane.service->Snapshot().phase != "paying"; }));
  EXPECT_EQ(lane.lane.service->Snapshot().phase, "complete");
  // The terminal notes one entry after each purchase. A single false therefore says that there was
  // one purchase and that its context had not ended when the socket went away.
  EXPECT_EQ(lane.lane.terminal->Ended(), std::vector<bool>{false});
  ASSERT_EQ(lane.lane.terminal->Deadlines().size(), 1u);
  EXPECT_TRUE(lane.lane.terminal->Deadlines()[0].has_value());
  EXPECT_TRUE(Eventually([&] { return Subscribers(lane) == before; }));
}

TEST(StaffSocket, SessionRoleAndTheCheckBeforeEachCommand) {
  ServedLane lane;
  // Uses a raw request because Client keeps only an error code, while these checks need the
  // status, body and headers of the refusal.
  auto upgrade = [&](std::string cookie) {
    std::vector<std::pair<std::string, std::string>> headers = {{"Connection", "Upgrade"},
                                                                {"Upgrade", "websocket"},
                                                                {"Sec-WebSocket-Version", "13"},
                                                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    if (!cookie.empty()) headers.push_back({"Cookie", cookie});
    return testing::Call(lane.Port(), "GET", "/ws/attendant", {}, headers);
  };
  testing::Reply anonymous = upgrade("");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "sign in first\n");
  EXPECT_EQ(anonymous.Header("Content-Type"), "text/plain; charset=utf-8");
  testing::Reply unknown = upgrade("orvel_session=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(unknown.status, 401);
  // A valid session with the wrong role gets 403, while a missing or unknown session gets 401.
  testing::Reply cleaner = upgrade(Cookie(lane, "CLNRST", testing::kCleanerPIN));
  EXPECT_EQ(cleaner.status, 403);
  EXPECT_EQ(cleaner.body, "not permitted\n");

  std::string manager = Cookie(lane, "MGRABC", testing::kManagerPIN);
  Client console(lane.Port(), "/ws/attendant", {{"Cookie", manager}});
  ASSERT_TRUE(console.Open());
  auto first = console.ReadFrame();
  ASSERT_TRUE(first);
  EXPECT_EQ(Type(*first), "attendant");
  EXPECT_TRUE(first->at("attendant").is_object());
  EXPECT_FALSE(first->contains("snapshot"));

  std::string attendant = Cookie(lane, "ATTXYZ", testing::kAttendantPIN);
  Client floor(lane.Port(), "/ws/attendant", {{"Cookie", attendant}});
  ASSERT_TRUE(floor.ReadFrame());
  ASSERT_TRUE(floor.Send(R"({"action":"dance"})"));
  auto refused = floor.ReadError();
  ASSERT_TRUE(refused);
  EXPECT_EQ(Error(*refused), R"(lane: unknown staff action "dance")");
  // Valid JSON, but not an object, so it must be refused as well.
  ASSERT_TRUE(floor.Send("[]"));
  ASSERT_TRUE(floor.ReadError());
  ASSERT_TRUE(floor.Send(R"({"action":"setWeight","lineId":1,"grams":0})"));
  EXPECT_EQ(Error(*floor.ReadError()), "lane: weight must be positive");

  // The session ends: the next command is refused and the socket closes.
  lane.lane.sessions->SignOut(attendant.substr(attendant.find('=') + 1));
  // Signing out does not break the connection by itself, so this send still succeeds. The session
  // is checked when the command arrives, and the refusal comes as an ordinary error frame ahead of
  // the close.
  ASSERT_TRUE(floor.Send(R"({"action":"answerCall"})"));
  auto ended = floor.ReadError();
  ASSERT_TRUE(ended);
  EXPECT_EQ(Error(*ended), "sign in first");
  while (floor.Read()) {
  }
  // 1008 is the WebSocket code for a policy violation.
  EXPECT_EQ(floor.Reason(), 1008);
  // The manager's console is not affected.
  ASSERT_TRUE(console.Send(R"({"action":"answerCall"})"));
  // The accepted answerCall brings no error, so the first error read must belong to this message.
  // Had the other sign-out touched this session, "sign in first" would come up instead.
  ASSERT_TRUE(console.Send(R"({"action":"dance"})"));
  EXPECT_EQ(Error(*console.ReadError()), R"(lane: unknown staff action "dance")");
  // No session id or PIN in any line the sockets and the sign-ins wrote.
  const std::string prefix = "orvel_session=";
  EXPECT_EQ(testing::LinesHolding(*lane.lane.log_sink,
                                  {manager.substr(prefix.size()), attendant.substr(prefix.size()),
                                   std::string(testing::kManagerPIN), std::string(testing::kAttendantPIN)}),
            std::vector<std::string>{});
}

TEST(Sockets, HandshakeChecks) {
  ServedLane lane;
  // The same text that Call writes into the Host header, port included, so the own-origin case
  // below really matches.
  const std::string host = "127.0.0.1:" + std::to_string(lane.Port());
  const std::vector<std::pair<std::string, std::string>> handshake = {
      {"Connection", "keep-alive, Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
    auto headers = handshake;
    headers.insert(headers.end(), extra.begin(), extra.end());
    return headers;
  };
  struct Case {
    std::string name, method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Refusals are expected as plain HTTP statuses, and 101 means that the upgrade went through. The
  // version case leaves the version header out altogether.
  const std::vector<Case> cases = {
      {"a plain request", "GET", {}, 400},
      {"a wrong version",
       "GET",
       {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Key", "a"}},
       400},
      {"another method", "POST", handshake, 405},
      {"a foreign origin", "GET", with({{"Origin", "http://evil.example"}}), 403},
      {"an unreadable origin", "GET", with({{"Origin", "%%"}}), 403},
      {"no origin", "GET", handshake, 101},
      {"the lane's own origin", "GET", with({{"Origin", "http://" + host}}), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Reply reply = testing::Call(lane.Port(), c.method, "/ws", {}, c.headers);
    EXPECT_EQ(reply.status, c.status);
  }
  EXPECT_FALSE(testing::LinesHolding(*lane.lane.log_sink, {"level=WARN msg=\"websocket upgrade failed\""}).empty());
}

TEST(Sockets, AThousandConnectionsLeaveNothingBehind) {
  ServedLane lane;
  {
    // One connection is made and closed before the threads are counted, so that whatever the first
    // one starts is already in the baseline.
    Client warm(lane.Port(), "/ws");
    ASSERT_TRUE(warm.ReadFrame());
    warm.Close();
  }
  ASSERT_TRUE(Eventually([&] { return Subscribers(lane) == 0; }));
  int threads = Threads();
  std::string manager = Cookie(lane, "MGRABC", testing::kManagerPIN);
  for (int i = 0; i < 1000; ++i) {
    // The two paths alternate. As 2 and 3 share no factor, both paths see both endings: 666
    // connections close properly and 334 are dropped.
    Client client(lane.Port(), i % 2 ? "/ws" : "/ws/attendant", {{"Cookie", manager}});
    ASSERT_TRUE(client.Open()) << i;
    ASSERT_TRUE(client.ReadFrame()) << i;
    if (i % 3) {
      client.Close();
    } else {
      client.Drop();
    }
  }
  EXPECT_TRUE(Eventually([&] { return Subscribers(lane) == 0; }));
  // A thread of the warm-up may still be ending when the count is taken, so the count may fall;
  // a thread left behind by any of the thousand connections would raise it.
  EXPECT_TRUE(Eventually([&] { return Threads() <= threads; })) << Threads() << " threads, " << threads << " before";
}

TEST(Sockets, ShutdownSaysGoingAway) {
  ServedLane lane;
  Client kiosk(lane.Port(), "/ws");
  ASSERT_TRUE(kiosk.ReadFrame());
  // Stop runs on its own thread so that this one can go on reading and take in the server's close
  // frame. No ASSERT may stand before the join, because returning with a joinable thread ends the
  // process.
  std::thread stop([&] { EXPECT_TRUE(lane.serving->Stop()); });
  while (kiosk.Read()) {
  }
  stop.join();
  EXPECT_EQ(kiosk.Reason(), 1001);
  // Asked without waiting: once Stop has returned, the subscriptions must already be gone.
  EXPECT_EQ(Subscribers(lane), 0u);
}

}  // namespace
}  // namespace server
