// The lane's start against its floor, and the process logger against bare writes.
//
// BM_Startup/N: the start-up steps (base directory and log, database and stored configuration,
// catalogue with audit journal and photo store, the assembly of the lane service) on a base whose database holds N
// articles, closed again each time; the floor is what no start can skip: products::FromRows of
// the same rows and one SaveConfig of the same configuration on an open database.
// BM_Log8Threads: 8 threads log 1000 lines each through the logger writing two files; the
// baseline writes the same lines, already formatted, to the same two files with one write(2)
// each. The ratio counter is ours against the floor.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "apps/lane/cmd/process.h"
#include "apps/lane/cmd/run.h"
#include "apps/lane/cmd/startup.h"
#include "bench/compare.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/base/temp_dir.h"
#include "core/catalog/gtin.h"

namespace {

class QuietConsole final : public cmd::Console {
 public:
  void Out(std::string_view) override {}
  void Err(std::string_view) override {}
  void ReadByte() override {}
};

template <typename T>
T Must(base::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().Message().c_str());
    std::abort();
  }
  return std::move(*result);
}

void Must(const base::Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().Message().c_str());
    std::abort();
  }
}

std::vector<products::Product> Articles(int n) {
  std::vector<products::Product> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.names = {{"ru", base::Sprintf("Молоко 2,5%% %d мл", 100 + i % 900)},
               {"kk", base::Sprintf("Сүт 2,5%% %d мл", 100 + i % 900)}};
    std::string body = base::Sprintf("48%010d", i);
    p.barcodes = {body + *catalog::CheckDigit(body)};
    p.price = base::Sprintf("%d.%02d", 100 + i % 5000, i % 100);
    p.vat = "16";
    p.unit = i % 9 == 0 ? "kg" : "piece";
    p.group = i % 2 == 0 ? "Молочное" : "Бакалея";
    p.in_picker = i % 10 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

// Runs the start-up steps and closes what they opened.
void StartAndClose(const cmd::Options& options) {
  QuietConsole console;
  cmd::Process p(options, console);
  for (const cmd::Step& step : cmd::LaneProgram().steps) Must(step(p));
  p.Close();
}

void BM_Startup(benchmark::State& state) {
  base::TempDir dir("cmd-bench");
  cmd::Options options;
  options.dir = dir.Path();
  StartAndClose(options);  // the configuration stored, the label templates seeded
  auto db = Must(store::DB::Open(dir.File("data/store.db")));
  db->UseProtector(config::NewKeyFileProtector(dir.File("secret.key")));
  const std::vector<products::Product> articles = Articles(static_cast<int>(state.range(0)));
  Must(db->ReplaceAll(articles, std::nullopt));
  const std::vector<products::Product> rows = Must(db->Products());
  const std::vector<products::EmbeddedBarcode> templates = Must(db->EmbeddedBarcodes());
  const config::Config cfg = *Must(db->LoadConfig());
  const products::Categories categories = cmd::CategoriesOf(cfg);
  const base::Clock clock = base::SystemClock();
  bench::Compare(
      state, "floor", [&] { StartAndClose(options); },
      [&] {
        benchmark::DoNotOptimize(Must(products::FromRows(rows, templates, categories, clock)));
        Must(db->SaveConfig(cfg));
      });
  state.counters["articles"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_Startup)->Arg(0)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Log8Threads(benchmark::State& state) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  base::TempDir dir("cmd-bench-log");
  auto first = Must(base::OpenLogFile(dir.File("a/orvel.log")));
  auto second = Must(base::OpenLogFile(dir.File("b/orvel.log")));
  base::Logger log({first, second}, base::Level::kInfo);
  const int fd_a = ::open(dir.File("a/orvel.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  const int fd_b = ::open(dir.File("b/orvel.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd_a < 0 || fd_b < 0) std::abort();
  const base::Time at = base::Time::NowLocal();
  std::vector<std::vector<std::string>> lines(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      lines[t].push_back(
          base::Logger::FormatLine(at, base::Level::kInfo, "staff sign-in code",
                                   {base::Attr("staff", "Дана Жұмабаева"), base::Attr("role", "attendant"),
                                    base::Attr("code", "K7M2QX"), base::Attr("i", i)}));
    }
  }
  auto in_threads = [](auto body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
  };
  bench::Compare(
      state, "floor",
      [&] {
        in_threads([&](int) {
          for (int i = 0; i < kLines; ++i) {
            log.Info("staff sign-in code", {base::Attr("staff", "Дана Жұмабаева"), base::Attr("role", "attendant"),
                                            base::Attr("code", "K7M2QX"), base::Attr("i", i)});
          }
        });
      },
      [&] {
        in_threads([&](int t) {
          for (const std::string& line : lines[static_cast<size_t>(t)]) {
            if (::write(fd_a, line.data(), line.size()) < 0 || ::write(fd_b, line.data(), line.size()) < 0) {
              std::abort();
            }
          }
        });
      });
  ::close(fd_a);
  ::close(fd_b);
}
BENCHMARK(BM_Log8Threads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
