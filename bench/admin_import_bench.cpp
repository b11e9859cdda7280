// The catalogue's bulk imports through the lane server on loopback, in one run:
// - a 100k-row back-office feed posted to /api/import/products onto the 100k articles stored
//   (every one updated; the body read, decoded, applied, the catalogue rebuilt and installed,
//   audited), against DecodeFeed and store::DB::Apply of the same feed alone on the same
//   database (bench::CompareMeasured); meanwhile a basket's journal Appends on the same
//   database back to back, their worst and 99th percentile beside as many Appends idle;
// - the peak memory of one 64 MiB feed through the endpoint (on a lane that knows none of its
//   rows, so that nothing is written), and of one 32 MiB workbook's dry run through the
//   spreadsheet route, each in a child process against the floor the route cannot go below:
//   the body held once and the decoder's own peak over it (DecodeFeed, sheetimport::Parse);
//   also what each leaves resident afterwards.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/admin/manager.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "apps/lane/internal/server/engine.h"
#include "apps/lane/internal/server/server.h"
#include "apps/lane/internal/server/signin.h"
#include "bench/compare.h"
#include "bench/memory.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"
#include "core/config/config.h"
#include "core/sheetimport/sheetimport.h"
#include "core/store/db.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"
#include "core/xlsx/xlsxtest/xlsxtest.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kToken = "bench-import-token";

base::Time Noon() { return base::Time::FromCivil(2026, 12, 18, 12, 0, 0, 0, 5 * 3600); }

std::string Code(int i) {
  std::string body = base::Sprintf("46%010d", i);
  return body + *catalog::CheckDigit(body);
}

// n articles S0000000... of one decided group, one barcode each, at price.
store::Feed Synthetic(int n, const std::string& price, int first = 0) {
  store::Feed feed{"partial", "bench", {}};
  feed.items.reserve(static_cast<size_t>(n));
  for (int i = first; i < first + n; ++i) {
    store::Item item;
    item.sku = base::Sprintf("S%07d", i);
    item.name = base::Sprintf("Молоко 2,5%% 1 л №%d", i);
    item.group = "Бакалея";
    item.barcodes = {Code(i)};
    item.price = price;
    feed.items.push_back(std::move(item));
  }
  return feed;
}

// A lane in a fresh folder with its server on loopback: the database (holding stored articles
// first), the lane service over fakes, the manager console store and a manager's session.
class Lane {
 public:
  explicit Lane(int stored) {
    auto opened = store::DB::Open(dir_.File("store.db"), Noon);
    if (!opened) std::abort();
    db = std::move(*opened);
    if (!db->SetMapping("Бакалея", {}, "bench")) std::abort();
    if (stored > 0 && !db->Apply(Synthetic(stored, "450"))) std::abort();
    config::Config cfg = config::Default();
    cfg.lane.id = "lane-1";
    cfg.staff.clear();
    auto built = products::FromRows(*db->Products(), {}, {}, Noon);
    if (!built) std::abort();
    std::shared_ptr<const products::Catalog> cat = *built;
    svc = lane::Service::New(
        cfg.lane.id, *cfg.RuleSet(), lanestore::Catalog::New(cat), std::make_shared<testsupport::FakeTerminal>(Noon),
        std::make_shared<testsupport::FakeFiscal>(Noon), std::make_shared<lanetest::FakeStore>(), Noon);
    svc->UseLog(base::DiscardLogger());
    admin = admin::Store::New(dir_.File("config.json"), dir_.File("products.json"), cfg, cat, svc, nullptr);
    admin->UseDatabase(db);
    auto sessions = server::NewSessionStore(Noon);
    cookie = "orvel_session=" + *sessions->Start(lane::Staff{.id = "m-1", .name = "Bench", .role = "manager"});
    lane_server = server::Server::New(*svc, nullptr, base::DiscardLogger());
    lane_server->UseSessions(server::Sessions::New(nullptr, sessions));
    lane_server->UseAdmin(admin::AdminOf(admin));
    lane_server->UseImportToken(std::string(kToken));
    auto listener = server::Listen("127.0.0.1:0");
    if (!listener) std::abort();
    port = static_cast<uint16_t>(std::stoi(listener->Address().substr(listener->Address().rfind(':') + 1)));
    engine = server::Engine::New(lane_server->Handler(), {.log = base::DiscardLogger()});
    serving = std::thread([this, l = std::move(*listener)]() mutable { (void)engine->Serve(std::move(l)); });
  }
  ~Lane() {
    (void)engine->Shutdown(base::seconds(10));
    serving.join();
  }

  // One request on a fresh connection, the body sent from where it lies; the reply's status.
  int Post(std::string_view path, const std::string& headers, std::string_view body) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
    std::string head = "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
                       "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    for (std::string_view part : {std::string_view(head), body}) {
      while (!part.empty()) {
        ssize_t n = ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        part.remove_prefix(static_cast<size_t>(n));
      }
    }
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (reply.size() < 12) std::abort();
    return std::stoi(reply.substr(9, 3));
  }
  int PostFeed(std::string_view body) {
    return Post("/api/import/products", "Authorization: Bearer " + std::string(kToken) + "\r\n", body);
  }

 private:
  base::TempDir dir_{"import-bench"};

 public:
  std::shared_ptr<store::DB> db;
  std::shared_ptr<lane::Service> svc;
  std::shared_ptr<admin::Store> admin;
  std::string cookie;
  std::unique_ptr<server::Server> lane_server;
  uint16_t port = 0;
  std::unique_ptr<server::Engine> engine;
  std::thread serving;
};

struct Latencies {
  std::vector<double> ms;
  double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double P99() const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  }
};

std::vector<basket::Event> Started(const std::string& id) {
  basket::Event e;
  e.seq = 1;
  e.at = Noon();
  e.type = std::string(basket::kTransactionStarted);
  e.started = basket::StartedPayload{id, "lane-1", "rules-1"};
  return {e};
}

// A basket's journal Appends back to back, its log growing by an event each time (a new basket
// every 40), until stop says so.
template <typename Stop>
Latencies Appends(store::DB& db, int& basket, Stop&& stop) {
  Latencies out;
  std::vector<basket::Event> events;
  std::string id;
  for (int n = 0; !stop(n); ++n) {
    if (n % 40 == 0) {
      id = base::Sprintf("lane-1-1766034000-%d", ++basket);
      events = Started(id);
    } else {
      basket::Event e;
      e.seq = static_cast<int64_t>(events.size()) + 1;
      e.at = Noon();
      e.type = std::string(basket::kItemAdded);
      events.push_back(std::move(e));
    }
    auto start = Clock::now();
    if (!db.Append(id, events)) std::abort();
    out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return out;
}

std::string FeedText(const store::Feed& feed) { return base::MustEncodeJSON(store::FeedJSON(feed)); }

void BM_FeedThroughEndpoint(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Lane lane(n);
  int round = 0, basket = 0;
  Latencies busy, idle;
  bench::CompareMeasured(
      state, "decode_and_apply",
      [&] {
        const std::string body = FeedText(Synthetic(n, std::to_string(500 + ++round)));
        std::atomic<bool> done{false};
        Latencies appends;
        std::thread journal([&] { appends = Appends(*lane.db, basket, [&](int) { return done.load(); }); });
        auto start = Clock::now();
        if (lane.PostFeed(body) != 200) std::abort();
        auto took = Clock::now() - start;
        done = true;
        journal.join();
        busy.ms.insert(busy.ms.end(), appends.ms.begin(), appends.ms.end());
        return took;
      },
      [&] {
        const std::string body = FeedText(Synthetic(n, std::to_string(500 + ++round)));
        auto start = Clock::now();
        auto feed = store::DecodeFeed(body);
        if (!feed) std::abort();
        feed->update_known_only = true;
        auto result = lane.db->Apply(*feed);
        if (!result || result->updated != n) std::abort();
        return Clock::now() - start;
      });
  idle = Appends(*lane.db, basket, [&](int i) { return i >= static_cast<int>(busy.ms.size()); });
  state.counters["append_busy_worst_ms"] = busy.Worst();
  state.counters["append_busy_p99_ms"] = busy.P99();
  state.counters["append_idle_worst_ms"] = idle.Worst();
  state.counters["append_idle_p99_ms"] = idle.P99();
  state.counters["appends"] = static_cast<double>(busy.ms.size());
}
BENCHMARK(BM_FeedThroughEndpoint)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A feed of at least 64 MiB less a little, all of its rows unknown to the lane.
const std::string& BigFeed() {
  static const std::string text = [] {
    std::string out = FeedText(Synthetic(1, "450", 5000000));
    out.resize(out.size() - 2);  // "]}"
    const std::string row = base::MustEncodeJSON(store::ItemJSON(Synthetic(1, "450", 5000000).items[0]));
    for (int i = 1; out.size() + row.size() + 3 < (64u << 20); ++i) {
      store::Item item = Synthetic(1, "450", 5000000 + i).items[0];
      out += ',';
      out += base::MustEncodeJSON(store::ItemJSON(item));
    }
    out += "]}";
    return out;
  }();
  return text;
}

void ReportPeak(benchmark::State& state, const bench::Peak& ours, const bench::Peak& floor, size_t body) {
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["body_MiB"] = static_cast<double>(body) / kMiB;
  state.counters["ours_peak_MiB"] = ours.peak / kMiB;
  state.counters["body_and_decoder_peak_MiB"] = floor.peak / kMiB;
  state.counters["peak_ratio"] = ours.peak / floor.peak;
  state.counters["ours_held_MiB"] = ours.held / kMiB;
}

void BM_FeedPeak(benchmark::State& state) {
  const std::string& body = BigFeed();
  bench::Peak ours, floor;
  for (auto _ : state) {
    ours = bench::MeasureInChild([&] {
      Lane lane(0);
      if (lane.PostFeed(body) != 200) std::abort();
    });
    floor = bench::MeasureInChild([&] {
      std::string held = body;  // what the server reads
      auto feed = store::DecodeFeed(held);
      if (!feed) std::abort();
      benchmark::DoNotOptimize(feed->items.size());
    });
  }
  ReportPeak(state, ours, floor, body.size());
}
BENCHMARK(BM_FeedPeak)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A price list of rows articles (deflated), brought to just under 32 MiB by a stored picture the
// reader never opens, as a price list with pictures pasted in is.
const std::string& BigWorkbook() {
  static const std::string bytes = [] {
    xlsxtest::Grid grid = {{"Артикул", "Штрихкод", "Наименование", "Цена", "Категория"}};
    for (int i = 0; i < 100000; ++i) {
      grid.push_back({base::Sprintf("W%07d", i), Code(i), base::Sprintf("Товар номер %d", i),
                      std::to_string(100 + i % 9000), "Группа " + std::to_string(i % 50)});
    }
    xlsxtest::Workbook book;
    book.SheetGrid("Прайс", grid);
    xlsxtest::Zip zip;
    book.AddTo(zip);
    std::string sized = zip.Bytes();
    const size_t target = 32u << 20;
    std::string picture(target - sized.size() - 200, '\x5a');
    zip.Add("xl/media/image1.png", picture, true);
    std::string out = zip.Bytes();
    while (out.size() > target) {  // the entry's own headers
      picture.resize(picture.size() - (out.size() - target));
      xlsxtest::Zip again;
      book.AddTo(again);
      again.Add("xl/media/image1.png", picture, true);
      out = again.Bytes();
    }
    return out;
  }();
  return bytes;
}

void BM_WorkbookPeak(benchmark::State& state) {
  const std::string& body = BigWorkbook();
  bench::Peak ours, floor;
  for (auto _ : state) {
    ours = bench::MeasureInChild([&] {
      Lane lane(0);
      if (lane.Post("/api/manager/import/sheet?dry=1", "Cookie: " + lane.cookie + "\r\n", body) != 200) std::abort();
    });
    floor = bench::MeasureInChild([&] {
      std::string held = body;
      auto plan = sheetimport::Parse(held, "", "Excel");
      if (!plan) std::abort();
      benchmark::DoNotOptimize(plan->feed.items.size());
    });
  }
  ReportPeak(state, ours, floor, body.size());
}
BENCHMARK(BM_WorkbookPeak)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
