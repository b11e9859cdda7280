// The feed import against its raw baselines, in one run, each pair alternating in one loop:
// - Apply of a synthetic 1k, 10k and 100k-row feed into an empty catalogue (every row created,
//   one barcode each), against bare bound inserts of the same products and barcode rows in one
//   transaction through the SQLite C API; the trial build alone (reading the stored rows and
//   building the product catalogue) is a counter, so that Apply without it is the difference.
// - The peak heap of DecodeFeed over a 64 MiB feed, against the peak of parsing the same text
//   into a JSON value alone.
// - Apply of a 100k-row full feed onto the 100k articles it stored before (every one updated),
//   against bare bound updates of the same prices in one transaction.
// - The journal Appends of a lane while that import runs on another thread, followed by the
//   catalogue's rebuild from the stored rows as the lane does it, against as many Appends on the
//   same database idle: the worst and the 99th percentile of each, of the whole Append and of
//   its wait for the database's mutex.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/store/db.h"
#include "core/store/fair_mutex.h"

namespace {

std::atomic<int64_t> g_heap{0};
std::atomic<int64_t> g_peak{0};

}  // namespace

// Heap accounting for the peak-memory figures: each block carries its size in front.
[[gnu::noinline]] void* operator new(size_t size) {
  void* block = std::malloc(size + 16);
  if (!block) throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  int64_t now = g_heap.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + 16;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - 16;
  g_heap.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)));
  std::free(block);
}
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

base::Time Noon() { return base::Time::FromCivil(2026, 12, 18, 12, 0, 0, 0, 5 * 3600); }

std::string Code(int i) {
  std::string body = base::Sprintf("46%010d", i);
  return body + *catalog::CheckDigit(body);
}

store::Feed Synthetic(int n) {
  store::Feed feed{"partial", "bench", {}};
  feed.items.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    store::Item item;
    item.sku = base::Sprintf("S%07d", i);
    item.name = base::Sprintf("Молоко 2,5%% 1 л №%d", i);
    item.group = "Бакалея";
    item.barcodes = {Code(i)};
    item.price = "450";
    feed.items.push_back(std::move(item));
  }
  return feed;
}

std::unique_ptr<store::DB> OpenStore(const std::string& dir) {
  auto db = store::DB::Open(dir + "/store.db", Noon);
  if (!db) std::abort();
  if (!(*db)->SetMapping("Бакалея", {}, "bench")) std::abort();
  return std::move(*db);
}

using Clock = std::chrono::steady_clock;

// A connection of our own to the store's file, with the store's settings.
class Bare {
 public:
  explicit Bare(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &conn_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(conn_, 5000);
    Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  }
  ~Bare() {
    for (sqlite3_stmt* stmt : stmts_) sqlite3_finalize(stmt);
    sqlite3_close(conn_);
  }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;

  void Exec(const char* sql) {
    if (sqlite3_exec(conn_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn_, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmts_.emplace_back(stmt);
  }
  static void Text(sqlite3_stmt* stmt, int at, const std::string& text) {
    sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  static void Step(sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
    sqlite3_reset(stmt);
  }

 private:
  sqlite3* conn_ = nullptr;
  std::vector<sqlite3_stmt*> stmts_;
};

// The trial build alone: the stored rows read and the product catalogue built from them.
Clock::duration TrialBuild(store::DB& db) {
  auto start = Clock::now();
  auto rows = db.Products();
  auto templates = db.EmbeddedBarcodes();
  if (!rows || !templates) std::abort();
  auto built = products::FromRows(std::move(*rows), std::move(*templates), {}, Noon);
  if (!built) std::abort();
  return Clock::now() - start;
}

void BM_Apply(benchmark::State& state) {
  base::TempDir ours_dir("feed-bench"), bare_dir("feed-bench");
  auto db = OpenStore(ours_dir.Path());
  { OpenStore(bare_dir.Path()); }  // the same tables, created by the store
  Bare bare(bare_dir.File("store.db"));
  sqlite3_stmt* product = bare.Prepare(
      "INSERT INTO products (sku, pos_id, ntin, names, item_code, plu, price, promo_price, "
      "promo_from, promo_to, vat, unit, categories, marking, max_qty, min_weight, max_weight, "
      "shelf_group, in_picker, disabled, source_group, needs_review, review_reason, position, "
      "updated_at) VALUES (?, '', '', ?, '', '', '450', '', '', '', '16', 'piece', '[]', '', 0, 0, "
      "0, ?, 0, 0, ?, 0, '', ?, ?)");
  sqlite3_stmt* barcode = bare.Prepare("INSERT INTO barcodes (code, sku) VALUES (?, ?)");
  const store::Feed feed = Synthetic(static_cast<int>(state.range(0)));
  const std::string stamp = "2026-12-18T07:00:00Z";
  bench::CompareMeasured(
      state, "sqlite_inserts",
      [&] {
        if (!db->ReplaceAll({}, std::nullopt)) std::abort();
        auto start = Clock::now();
        auto result = db->Apply(feed);
        auto took = Clock::now() - start;
        if (!result || result->created != state.range(0)) std::abort();
        return took;
      },
      [&] {
        bare.Exec("DELETE FROM barcodes; DELETE FROM products;");
        auto start = Clock::now();
        bare.Exec("BEGIN IMMEDIATE");
        int64_t position = 0;
        for (const store::Item& item : feed.items) {
          std::string names = R"({"ru":")" + item.name + R"("})";
          Bare::Text(product, 1, item.sku);
          Bare::Text(product, 2, names);
          Bare::Text(product, 3, item.group);
          Bare::Text(product, 4, item.group);
          sqlite3_bind_int64(product, 5, position++);
          Bare::Text(product, 6, stamp);
          Bare::Step(product);
          Bare::Text(barcode, 1, item.barcodes[0]);
          Bare::Text(barcode, 2, item.sku);
          Bare::Step(barcode);
        }
        bare.Exec("COMMIT");
        return Clock::now() - start;
      });
  // Apply less its trial build, against the same inserts.
  double trial_us = 0;
  constexpr int kTrials = 3;
  for (int i = 0; i < kTrials; ++i) trial_us += std::chrono::duration<double, std::micro>(TrialBuild(*db)).count();
  trial_us /= kTrials;
  state.counters["trial_build_us"] = trial_us;
  state.counters["ratio_without_trial"] =
      (state.counters["ours_us"].value - trial_us) / state.counters["sqlite_inserts_us"].value;
}
BENCHMARK(BM_Apply)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A feed of at least 64 MiB.
const std::string& BigFeed() {
  static const std::string text = [] {
    store::Feed feed = Synthetic(1);
    std::string out = base::MustEncodeJSON(store::FeedJSON(feed));
    out.resize(out.size() - 2);  // "]}"
    std::string row = base::MustEncodeJSON(store::ItemJSON(feed.items[0]));
    for (int i = 1; out.size() < (64u << 20); ++i) {
      store::Item item = feed.items[0];
      item.sku = base::Sprintf("S%07d", i);
      item.barcodes = {Code(i)};
      out += ',';
      out += base::MustEncodeJSON(store::ItemJSON(item));
    }
    out += "]}";
    return out;
  }();
  return text;
}

// The heap at its highest, above where it stood, while decode ran once.
template <typename F>
int64_t PeakOf(F&& decode) {
  const int64_t base_heap = g_heap.load();
  g_peak.store(base_heap);
  decode(BigFeed());
  return g_peak.load() - base_heap;
}

void BM_DecodeFeedPeak(benchmark::State& state) {
  int64_t ours = 0, bare = 0;
  for (auto _ : state) {
    ours = std::max(ours, PeakOf([](const std::string& text) {
                      auto feed = store::DecodeFeed(text);
                      if (!feed) std::abort();
                      benchmark::DoNotOptimize(feed->items.size());
                    }));
    bare = std::max(bare, PeakOf([](const std::string& text) {
                      auto value = base::ParseJSON(text);
                      if (!value) std::abort();
                      benchmark::DoNotOptimize(value->is_object());
                    }));
  }
  state.counters["input_MiB"] = static_cast<double>(BigFeed().size()) / (1 << 20);
  state.counters["ours_peak_MiB"] = static_cast<double>(ours) / (1 << 20);
  state.counters["json_value_peak_MiB"] = static_cast<double>(bare) / (1 << 20);
  state.counters["ratio"] = static_cast<double>(ours) / static_cast<double>(bare);
}
BENCHMARK(BM_DecodeFeedPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

std::vector<basket::Event> Log(int n) {
  std::vector<basket::Event> events;
  for (int i = 1; i <= n; ++i) {
    basket::Event e;
    e.seq = i;
    e.at = Noon();
    e.type = std::string(i == 1 ? basket::kTransactionStarted : basket::kItemAdded);
    if (i == 1) e.started = basket::StartedPayload{"lane-1-1766034000-1", "lane-1", "rules-1"};
    events.push_back(std::move(e));
  }
  return events;
}

store::Feed Priced(store::Feed feed, const std::string& price) {
  feed.mode = "full";
  for (store::Item& item : feed.items) item.price = price;
  return feed;
}

// Apply of a 100k-row full feed onto the 100k articles it stored before, every one of them
// updated (the catalogue as a daily price list finds it), against bare bound updates of the
// same prices on a copy of the same rows.
void BM_ApplyOnto(benchmark::State& state) {
  base::TempDir ours_dir("feed-bench"), bare_dir("feed-bench");
  auto db = OpenStore(ours_dir.Path());
  const store::Feed feed = Synthetic(static_cast<int>(state.range(0)));
  if (!db->Apply(feed)) std::abort();
  {
    auto copy = OpenStore(bare_dir.Path());
    if (!copy->Apply(feed)) std::abort();
  }
  Bare bare(bare_dir.File("store.db"));
  sqlite3_stmt* update = bare.Prepare("UPDATE products SET price = ?, updated_at = ? WHERE sku = ?");
  const std::string stamp = "2026-12-18T07:00:00Z";
  int round = 0;
  bench::CompareMeasured(
      state, "sqlite_updates",
      [&] {
        const store::Feed next = Priced(feed, std::to_string(500 + ++round));
        auto start = Clock::now();
        auto result = db->Apply(next);
        auto took = Clock::now() - start;
        if (!result || result->updated != state.range(0)) std::abort();
        return took;
      },
      [&] {
        const std::string price = std::to_string(500 + round);
        auto start = Clock::now();
        bare.Exec("BEGIN IMMEDIATE");
        for (const store::Item& item : feed.items) {
          Bare::Text(update, 1, price);
          Bare::Text(update, 2, stamp);
          Bare::Text(update, 3, item.sku);
          Bare::Step(update);
        }
        bare.Exec("COMMIT");
        return Clock::now() - start;
      });
}
BENCHMARK(BM_ApplyOnto)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

struct Latencies {
  std::vector<double> ms;
  double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double P99() const {
    if (ms.empty()) return 0;
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
  }
  void Add(const Latencies& more) { ms.insert(ms.end(), more.ms.begin(), more.ms.end()); }
};

// The time the calls of this thread waited for the database's mutex, added up.
thread_local Clock::duration t_waited{};
void AddWait(Clock::duration waited) { t_waited += waited; }

// What journal Appends took, and how long each of them waited for the database's mutex.
struct AppendTimes {
  Latencies took, waited;
  void Add(const AppendTimes& more) {
    took.Add(more.took);
    waited.Add(more.waited);
  }
};

// Journal Appends back to back, one basket growing by an event each time, until stop says so.
template <typename Stop>
AppendTimes Appends(store::DB& db, int& basket, Stop&& stop) {
  AppendTimes out;
  std::vector<basket::Event> events;
  std::string id;
  for (int n = 0; !stop(n); ++n) {
    if (n % 40 == 0) {
      id = base::Sprintf("lane-1-1766034000-%d", ++basket);
      events = Log(1);
      events[0].started->transaction_id = id;
    } else {
      events.push_back(Log(2)[1]);
      events.back().seq = static_cast<int64_t>(events.size());
    }
    t_waited = {};
    auto start = Clock::now();
    if (!db.Append(id, events)) std::abort();
    out.took.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    out.waited.ms.push_back(std::chrono::duration<double, std::milli>(t_waited).count());
  }
  return out;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The import as the lane runs it from the manager console or the back office's post: Apply, then
// the catalogue rebuilt from what is stored (read whole and built) before it is installed.
struct ImportTimes {
  Clock::duration apply{}, rebuild{};
};
ImportTimes ImportAsTheLaneDoes(store::DB& db, const store::Feed& feed) {
  ImportTimes out;
  auto start = Clock::now();
  if (!db.Apply(feed)) std::abort();
  auto applied = Clock::now();
  out.apply = applied - start;
  auto rows = db.Products();
  auto templates = db.EmbeddedBarcodes();
  if (!rows || !templates) std::abort();
  auto built = products::FromRows(std::move(*rows), std::move(*templates), {}, Noon);
  if (!built) std::abort();
  out.rebuild = Clock::now() - applied;
  return out;
}

// The Appends of a lane while a 100k-row full feed is imported onto the 100k articles stored
// (the whole catalogue staged and switched in, then read back whole for the lane's catalogue),
// against as many Appends on the same database idle just after, in one run: the worst and the
// 99th percentile of each, both of the whole Append and of its wait for the database's mutex
// (which the disk's own flushes do not lengthen). Also the import's time, its Apply and its
// rebuild apart.
void BM_AppendDuringImport(benchmark::State& state) {
  base::TempDir dir("feed-bench");
  auto db = OpenStore(dir.Path());
  const store::Feed feed = Synthetic(100000);
  if (!db->Apply(feed)) std::abort();
  store::detail::lock_waited = AddWait;
  int basket = 0, round = 0;
  AppendTimes idle, busy;
  Clock::duration apply{}, rebuild{};
  for (auto _ : state) {
    const store::Feed next = Priced(feed, std::to_string(500 + ++round));
    std::atomic<bool> done{false};
    std::thread import([&] {
      ImportTimes took = ImportAsTheLaneDoes(*db, next);
      apply += took.apply;
      rebuild += took.rebuild;
      done = true;
    });
    AppendTimes during = Appends(*db, basket, [&](int) { return done.load(); });
    import.join();
    AppendTimes after = Appends(*db, basket, [&](int n) { return n >= static_cast<int>(during.took.ms.size()); });
    busy.Add(during);
    idle.Add(after);
  }
  store::detail::lock_waited = nullptr;
  const auto n = static_cast<double>(state.iterations());
  state.counters["busy_worst_ms"] = busy.took.Worst();
  state.counters["busy_p99_ms"] = busy.took.P99();
  state.counters["idle_worst_ms"] = idle.took.Worst();
  state.counters["idle_p99_ms"] = idle.took.P99();
  state.counters["worst_ratio"] = busy.took.Worst() / idle.took.Worst();
  state.counters["p99_ratio"] = busy.took.P99() / idle.took.P99();
  state.counters["busy_wait_worst_ms"] = busy.waited.Worst();
  state.counters["busy_wait_p99_ms"] = busy.waited.P99();
  state.counters["idle_wait_worst_ms"] = idle.waited.Worst();
  state.counters["idle_wait_p99_ms"] = idle.waited.P99();
  state.counters["appends"] = static_cast<double>(busy.took.ms.size());
  state.counters["import_ms"] = Ms(apply + rebuild) / n;
  state.counters["apply_ms"] = Ms(apply) / n;
  state.counters["rebuild_ms"] = Ms(rebuild) / n;
}
BENCHMARK(BM_AppendDuringImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
