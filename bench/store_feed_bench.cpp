// The feed import against its raw baselines, in one run:
// - Apply of a synthetic 1k, 10k and 100k-row feed into an empty catalogue (every row created,
//   one barcode each), and the trial build alone (reading the stored rows and building the
//   product catalogue) so that Apply without it is the difference; against bare bound inserts
//   of the same products and barcode rows in one transaction through the SQLite C API.
// - The peak heap of DecodeFeed over a 64 MiB feed, against the peak of parsing the same text
//   into a JSON value alone.
// - Apply of a 100k-row full feed onto the 100k articles it stored before (every one updated);
//   the figure set beside the same benchmark built from the code before the import was sliced.
// - The journal Appends of a lane while that import runs on another thread, against as many
//   Appends on the same database idle: the worst and the 99th percentile of each.
// After the table the ratios are printed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/store/db.h"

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

namespace fs = std::filesystem;

std::string TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "feed-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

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

void BM_Apply(benchmark::State& state) {
  const std::string dir = TempFolder();
  auto db = OpenStore(dir);
  const store::Feed feed = Synthetic(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    if (!db->ReplaceAll({}, std::nullopt)) std::abort();
    state.ResumeTiming();
    auto result = db->Apply(feed);
    if (!result || result->created != state.range(0)) std::abort();
  }
  db.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_Apply)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrialBuild(benchmark::State& state) {
  const std::string dir = TempFolder();
  auto db = OpenStore(dir);
  if (!db->Apply(Synthetic(static_cast<int>(state.range(0))))) std::abort();
  for (auto _ : state) {
    auto rows = db->Products();
    auto templates = db->EmbeddedBarcodes();
    if (!rows || !templates) std::abort();
    auto built = products::FromRows(std::move(*rows), std::move(*templates), {}, Noon);
    if (!built) std::abort();
  }
  db.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_TrialBuild)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareInserts(benchmark::State& state) {
  const std::string dir = TempFolder();
  { OpenStore(dir); }  // the same tables, created by the store
  sqlite3* conn = nullptr;
  if (sqlite3_open_v2((dir + "/store.db").c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(conn, 5000);
  if (sqlite3_exec(conn, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_stmt* product = nullptr;
  sqlite3_stmt* barcode = nullptr;
  if (sqlite3_prepare_v2(conn,
                         "INSERT INTO products (sku, pos_id, ntin, names, item_code, plu, price, promo_price, "
                         "promo_from, promo_to, vat, unit, categories, marking, max_qty, min_weight, max_weight, "
                         "shelf_group, in_picker, disabled, source_group, needs_review, review_reason, position, "
                         "updated_at) VALUES (?, '', '', ?, '', '', '450', '', '', '', '16', 'piece', '[]', '', 0, 0, "
                         "0, ?, 0, 0, ?, 0, '', ?, ?)",
                         -1, &product, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(conn, "INSERT INTO barcodes (code, sku) VALUES (?, ?)", -1, &barcode, nullptr) != SQLITE_OK) {
    std::abort();
  }
  const store::Feed feed = Synthetic(static_cast<int>(state.range(0)));
  const std::string stamp = "2026-12-18T07:00:00Z";
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_exec(conn, "DELETE FROM barcodes; DELETE FROM products;", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(conn, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    int64_t position = 0;
    for (const store::Item& item : feed.items) {
      std::string names = R"({"ru":")" + item.name + R"("})";
      sqlite3_bind_text(product, 1, item.sku.data(), static_cast<int>(item.sku.size()), SQLITE_STATIC);
      sqlite3_bind_text(product, 2, names.data(), static_cast<int>(names.size()), SQLITE_STATIC);
      sqlite3_bind_text(product, 3, item.group.data(), static_cast<int>(item.group.size()), SQLITE_STATIC);
      sqlite3_bind_text(product, 4, item.group.data(), static_cast<int>(item.group.size()), SQLITE_STATIC);
      sqlite3_bind_int64(product, 5, position++);
      sqlite3_bind_text(product, 6, stamp.data(), static_cast<int>(stamp.size()), SQLITE_STATIC);
      if (sqlite3_step(product) != SQLITE_DONE) std::abort();
      sqlite3_reset(product);
      const std::string& code = item.barcodes[0];
      sqlite3_bind_text(barcode, 1, code.data(), static_cast<int>(code.size()), SQLITE_STATIC);
      sqlite3_bind_text(barcode, 2, item.sku.data(), static_cast<int>(item.sku.size()), SQLITE_STATIC);
      if (sqlite3_step(barcode) != SQLITE_DONE) std::abort();
      sqlite3_reset(barcode);
    }
    if (sqlite3_exec(conn, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  sqlite3_finalize(product);
  sqlite3_finalize(barcode);
  sqlite3_close(conn);
  fs::remove_all(dir);
}
BENCHMARK(BM_BareInserts)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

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

template <typename F>
void PeakOf(benchmark::State& state, F&& decode) {
  const std::string& text = BigFeed();
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base_heap = g_heap.load();
    g_peak.store(base_heap);
    decode(text);
    peak = std::max(peak, g_peak.load() - base_heap);
  }
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void BM_DecodeFeedPeak(benchmark::State& state) {
  PeakOf(state, [](const std::string& text) {
    auto feed = store::DecodeFeed(text);
    if (!feed) std::abort();
    benchmark::DoNotOptimize(feed->items.size());
  });
}
BENCHMARK(BM_DecodeFeedPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParseJSONPeak(benchmark::State& state) {
  PeakOf(state, [](const std::string& text) {
    auto value = base::ParseJSON(text);
    if (!value) std::abort();
    benchmark::DoNotOptimize(value->is_object());
  });
}
BENCHMARK(BM_ParseJSONPeak)->Unit(benchmark::kMillisecond)->Iterations(1);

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
// updated (the catalogue as a daily price list finds it).
void BM_ApplyOnto(benchmark::State& state) {
  base::TempDir dir("feed-bench");
  auto db = OpenStore(dir.Path());
  const store::Feed feed = Synthetic(static_cast<int>(state.range(0)));
  if (!db->Apply(feed)) std::abort();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const store::Feed next = Priced(feed, std::to_string(500 + ++round));
    state.ResumeTiming();
    auto result = db->Apply(next);
    if (!result || result->updated != state.range(0)) std::abort();
  }
}
BENCHMARK(BM_ApplyOnto)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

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

// Journal Appends back to back, one basket growing by an event each time, until stop says so.
template <typename Stop>
Latencies Appends(store::DB& db, int& basket, Stop&& stop) {
  Latencies out;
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
    auto start = std::chrono::steady_clock::now();
    if (!db.Append(id, events)) std::abort();
    out.ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return out;
}

// The Appends of a lane while a 100k-row full feed is applied onto the 100k articles stored
// (the whole catalogue staged and switched in), against as many Appends on the same database
// idle just before, in one run: the worst and the 99th percentile of each.
void BM_AppendDuringImport(benchmark::State& state) {
  base::TempDir dir("feed-bench");
  auto db = OpenStore(dir.Path());
  const store::Feed feed = Synthetic(100000);
  if (!db->Apply(feed)) std::abort();
  int basket = 0, round = 0;
  Latencies idle, busy;
  double import_ms = 0;
  for (auto _ : state) {
    const store::Feed next = Priced(feed, std::to_string(500 + ++round));
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    std::thread import([&] {
      if (!db->Apply(next)) std::abort();
      import_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      done = true;
    });
    busy = Appends(*db, basket, [&](int) { return done.load(); });
    import.join();
    idle = Appends(*db, basket, [&](int n) { return n >= static_cast<int>(busy.ms.size()); });
  }
  state.counters["busy_worst_ms"] = busy.Worst();
  state.counters["busy_p99_ms"] = busy.P99();
  state.counters["idle_worst_ms"] = idle.Worst();
  state.counters["idle_p99_ms"] = idle.P99();
  state.counters["appends"] = static_cast<double>(busy.ms.size());
  state.counters["import_ms"] = import_ms;
}
BENCHMARK(BM_AppendDuringImport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Prints the table, then the ratios: wall time (what the aims are stated in) and CPU time of the
// calling thread, which a busy machine disturbs less; with --benchmark_repetitions, of the
// medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.str();
      if (medians_.contains(name) && !median) continue;
      if (median) medians_.insert(name);
      times_[name] = run.GetAdjustedRealTime();
      cpu_[name] = run.GetAdjustedCPUTime();
      for (const auto& [key, counter] : run.counters) counters_[name + " " + key] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* n : {"1000", "10000", "100000"}) {
      for (auto* table : {&times_, &cpu_}) {
        double apply = Time(*table, "BM_Apply/", n), trial = Time(*table, "BM_TrialBuild/", n),
               bare = Time(*table, "BM_BareInserts/", n);
        if (apply <= 0 || bare <= 0) continue;
        std::printf("Apply/%s (%s): %.2fx the bare inserts, %.2fx without the trial build (trial %.1f ms)\n", n,
                    table == &times_ ? "wall" : "CPU", apply / bare, (apply - trial) / bare, trial);
      }
    }
    auto peak = [&](const std::string& name) { return counters_[name + " peak_MiB"]; };
    if (double raw = peak("BM_ParseJSONPeak/iterations:1"); raw > 0) {
      std::printf("DecodeFeed peak heap over %.0f MiB: %.0f MiB, %.2fx the JSON value alone\n",
                  counters_["BM_DecodeFeedPeak/iterations:1 input_MiB"], peak("BM_DecodeFeedPeak/iterations:1"),
                  peak("BM_DecodeFeedPeak/iterations:1") / raw);
    }
    const std::string append = "BM_AppendDuringImport/iterations:1/real_time ";
    if (double idle = counters_[append + "idle_p99_ms"]; idle > 0) {
      std::printf(
          "Append during a 100k import (%.0f appends, import %.0f ms): worst %.1f ms, p99 %.1f ms; idle: "
          "worst %.1f ms, p99 %.1f ms; ratios %.2fx and %.2fx\n",
          counters_[append + "appends"], counters_[append + "import_ms"], counters_[append + "busy_worst_ms"],
          counters_[append + "busy_p99_ms"], counters_[append + "idle_worst_ms"], idle,
          counters_[append + "busy_worst_ms"] / counters_[append + "idle_worst_ms"],
          counters_[append + "busy_p99_ms"] / idle);
    }
  }

 private:
  static double Time(const std::map<std::string, double>& table, const std::string& prefix, const char* n) {
    auto it = table.find(prefix + n + "/real_time");
    return it == table.end() ? 0 : it->second;
  }
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_;
  std::set<std::string> medians_;
  std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
