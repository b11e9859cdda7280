// The live screens under load, on loopback against the real lane service: one kiosk socket and
// twenty staff sockets while the lane changes 10,000 times within one second. Counters: frames
// per socket (kiosk_frames, staff_frames), the delay from a change to the first frame on each
// socket that shows it (p50_ms, p99_ms, over every socket and change), and floor_us, the least a
// frame can cost: the customer document encoded and its bytes written by a bare Beast WebSocket
// to a loopback reader, measured in the same run; p99_over_floor is the ratio. A second
// benchmark pairs one change reaching the kiosk screen with that floor through bench::Compare.
//
// A change moves the lane's clock on by one minute before waking the screens, so the document's
// "now" (HH:MM) tells which change a frame shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/lane/service.h"
#include "apps/lane/internal/lane/snapshot.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/server.h"
#include "bench/compare.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;

// 2026-03-10 00:00 in Almaty: a frame's "now" is the number of minutes since, modulo a day.
const base::Time kMidnight = base::Time::FromCivil(2026, 3, 10, 0, 0, 0, 0, 5 * 3600);

// The minute of the day a frame shows; -1 when it shows none.
int MinuteOf(const std::string& frame) {
  size_t at = frame.find("\"now\":\"");
  if (at == std::string::npos || at + 12 > frame.size()) return -1;
  const char* p = frame.data() + at + 7;
  return ((p[0] - '0') * 10 + (p[1] - '0')) * 60 + (p[3] - '0') * 10 + (p[4] - '0');
}

struct Lane {
  Lane() : clock(kMidnight) {
    policy::RuleSet rules{.version = "rules-1", .location = *base::Zone::Load("Asia/Almaty"), .min_age = 18};
    auto catalog = std::make_shared<lanetest::FakeCatalog>();
    service = lane::Service::New("lane-1", rules, catalog, std::make_shared<testsupport::FakeTerminal>(clock.Func()),
                                 std::make_shared<testsupport::FakeFiscal>(clock.Func()),
                                 std::make_shared<lanetest::FakeStore>(), clock.Func());
    service->UseLog(base::DiscardLogger());
    service->SetConnectivity(true, true, "");
    (void)service->OpenShift(base::Context::Background(), "orvel");
    directory = std::make_shared<Directory>();
    sessions = server::Sessions::New(directory, server::NewSessionStore(clock.Func()));
    lane_server = server::Server::New(*service, nullptr, nullptr);
    lane_server->UseSessions(sessions);
    auto listener = server::Listen("127.0.0.1:0");
    port = static_cast<uint16_t>(std::stoi(listener->Address().substr(listener->Address().rfind(':') + 1)));
    engine = server::Engine::New(lane_server->Handler(), {});
    serving = std::thread([this, l = std::move(*listener)]() mutable { (void)engine->Serve(std::move(l)); });
  }
  ~Lane() {
    (void)engine->Shutdown(base::seconds(10));
    serving.join();
  }

  struct Directory : server::Directory {
    std::optional<lane::Staff> ByCredentials(std::string_view uid, std::string_view) override {
      return lane::Staff{.id = std::string(uid), .uid = std::string(uid), .name = "x", .role = "attendant"};
    }
  };

  base::SettableClock clock;
  std::shared_ptr<lane::Service> service;
  std::shared_ptr<Directory> directory;
  std::shared_ptr<server::Sessions> sessions;
  std::unique_ptr<server::Server> lane_server;
  std::unique_ptr<server::Engine> engine;
  std::thread serving;
  uint16_t port = 0;
};

// One screen: reads frames on its own thread and notes when each arrived and what it showed.
class Screen {
 public:
  Screen(uint16_t port, const std::string& path, const std::string& cookie) : ws_(ioc_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([cookie](websocket::request_type& request) {
      if (!cookie.empty()) request.set("Cookie", cookie);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    beast::flat_buffer first;
    ws_.read(first);  // the frame at connect
  }
  void Start() {
    reader_ = std::thread([this] {
      for (;;) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return;
        int minute = MinuteOf(beast::buffers_to_string(buffer.data()));
        std::lock_guard lock(mu_);
        frames_.push_back({Steady::now(), minute});
      }
    });
  }
  void Stop() {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    reader_.join();
  }
  struct Frame {
    Steady::time_point at;
    int minute;
  };
  std::vector<Frame> Frames() {
    std::lock_guard lock(mu_);
    return frames_;
  }
  websocket::stream<tcp::socket>& ws() { return ws_; }

 private:
  asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  std::thread reader_;
  std::mutex mu_;
  std::vector<Frame> frames_;
};

// A bare Beast WebSocket pair on loopback: what the floor writes to and reads from.
struct BarePair {
  BarePair() : acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), server(ioc), client(ioc) {
    std::thread accept([this] {
      server.next_layer() = acceptor.accept();
      server.accept();
    });
    client.next_layer().connect(acceptor.local_endpoint());
    client.handshake("127.0.0.1", "/");
    accept.join();
    server.text(true);
  }
  // Encodes the document, writes it and reads it at the other end.
  void Frame(lane::Service& service) {
    std::string frame = "{\"type\":\"snapshot\",\"snapshot\":" + lane::EncodeSnapshot(service.Snapshot()) + "}\n";
    server.write(asio::buffer(frame));
    beast::flat_buffer buffer;
    client.read(buffer);
    benchmark::DoNotOptimize(buffer.size());
  }
  asio::io_context ioc;
  tcp::acceptor acceptor;
  websocket::stream<tcp::socket> server, client;
};

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[at];
}

void BM_TenThousandChangesTwentyOneScreens(benchmark::State& state) {
  constexpr int kChanges = 10000;
  constexpr int kStaffScreens = 20;
  for (auto _ : state) {
    Lane lane;
    std::vector<std::unique_ptr<Screen>> screens;
    screens.push_back(std::make_unique<Screen>(lane.port, "/ws", ""));
    for (int i = 0; i < kStaffScreens; ++i) {
      auto signed_in = lane.sessions->SignIn("STAFF" + std::to_string(i), "0000", "10.0.1." + std::to_string(i));
      screens.push_back(std::make_unique<Screen>(lane.port, "/ws/attendant", "orvel_session=" + signed_in->id));
    }
    for (auto& s : screens) s->Start();

    std::vector<Steady::time_point> changed(kChanges);
    Steady::time_point begin = Steady::now();
    for (int i = 0; i < kChanges; ++i) {
      std::this_thread::sleep_until(begin + std::chrono::microseconds(100) * i);
      lane.clock.Set(kMidnight.Add(base::minutes(i + 1)));
      changed[i] = Steady::now();
      lane.service->Wake();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& s : screens) s->Stop();

    std::vector<double> delays;
    double kiosk_frames = 0, staff_frames = 0;
    for (size_t n = 0; n < screens.size(); ++n) {
      std::vector<Screen::Frame> frames = screens[n]->Frames();
      (n == 0 ? kiosk_frames : staff_frames) += static_cast<double>(frames.size());
      // Each frame's change number, from its minute of the day and the frames before it.
      std::vector<int> shown;
      int last = 0;
      for (const auto& f : frames) {
        if (f.minute >= 0) last += (f.minute - last % 1440 + 1440) % 1440;
        shown.push_back(last);
      }
      size_t next = 0;
      for (int i = 1; i <= kChanges; ++i) {
        while (next < frames.size() && shown[next] < i) ++next;
        if (next == frames.size()) break;
        delays.push_back(std::chrono::duration<double, std::milli>(frames[next].at - changed[i - 1]).count());
      }
    }
    BarePair bare;
    const int kFloor = 2000;
    Steady::time_point t0 = Steady::now();
    for (int i = 0; i < kFloor; ++i) bare.Frame(*lane.service);
    double floor_us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / kFloor;

    double p99 = Percentile(delays, 0.99);
    state.counters["kiosk_frames"] = kiosk_frames;
    state.counters["staff_frames"] = staff_frames / kStaffScreens;
    state.counters["p50_ms"] = Percentile(delays, 0.50);
    state.counters["p99_ms"] = p99;
    state.counters["floor_us"] = floor_us;
    state.counters["p99_over_floor"] = p99 * 1000 / floor_us;
  }
}
BENCHMARK(BM_TenThousandChangesTwentyOneScreens)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_OneChangeToTheKioskScreen(benchmark::State& state) {
  Lane lane;
  Screen kiosk(lane.port, "/ws", "");
  BarePair bare;
  auto ours = [&] {
    lane.service->Wake();
    beast::flat_buffer buffer;
    kiosk.ws().read(buffer);
    benchmark::DoNotOptimize(buffer.size());
  };
  auto floor = [&] { bare.Frame(*lane.service); };
  bench::Compare(state, "bare_websocket", ours, floor);
}
BENCHMARK(BM_OneChangeToTheKioskScreen)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
