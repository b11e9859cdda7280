// Loading the price file at 10,000, 100,000 and 200,000 articles: the streaming load (decoding
// and building the catalogue), the stream's decoding alone and the whole-tree load it
// replaced, each beside its floor in the same run (bench::CompareMeasured): reading the file's
// bytes, or reading them and parsing them into a JSON tree. Peak memory is measured in a fresh child process for each
// (the high-water mark of resident memory, reset before the work, less the resident size
// before it) and reported relative to the file's size, as is what the loaded catalogue holds;
// the floor's figures beside them.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/memory.h"
#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/base/temp_dir.h"
#include "core/base/time.h"
#include "core/products/catalog.h"
#include "core/products/price_file.h"

namespace {

products::Categories Categories() {
  return {{"alcohol-strong", policy::Restriction(1)},
          {"alcohol-light", policy::Restriction(2)},
          {"tobacco", policy::Restriction(4)},
          {"energy-drinks", policy::Restriction(256)}};
}

// A barcode with a valid EAN-13 check digit.
std::string Barcode(int i) {
  std::string body = base::Sprintf("48%010d", i);
  int sum = 0;
  for (size_t k = 0; k < body.size(); ++k) sum += (body[k] - '0') * (k % 2 == 0 ? 1 : 3);
  return body + static_cast<char>('0' + (10 - sum % 10) % 10);
}

products::File Document(int articles) {
  static const std::vector<std::string> ru = {"Молоко", "Хлеб", "Сыр",  "Кефир",   "Масло",  "Чай",
                                              "Кофе",   "Сок",  "Вода", "Печенье", "Колбаса"};
  static const std::vector<std::string> kk = {"Сүт",  "Нан",   "Ірімшік", "Айран",   "Май",  "Шай",
                                              "Кофе", "Шырын", "Су",      "Печенье", "Шұжық"};
  static const std::vector<std::string> en = {"Milk",   "Bread", "Cheese", "Kefir",    "Butter", "Tea",
                                              "Coffee", "Juice", "Water",  "Biscuits", "Sausage"};
  static const std::vector<std::string> groups = {"Молочное", "Выпечка", "Бакалея", "Напитки", "Сладости", "Мясное"};
  products::File f;
  f.version = 1;
  f.embedded_barcodes = {{"weight-22", "22IIIIIVVVVVC", "weight-grams"}, {"price-21", "21IIIIIVVVVVC", "price-tenge"}};
  f.products.reserve(static_cast<size_t>(articles));
  for (int i = 0; i < articles; ++i) {
    size_t k = static_cast<size_t>(i) % ru.size();
    std::string size = std::to_string((i % 97) * 10 + 50) + " г";
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.ntin = base::Sprintf("KZ-NTIN-%06d", i);
    p.names = {
        {"ru", "Свежий " + ru[k] + " " + size}, {"kk", "Жаңа " + kk[k] + " " + size}, {"en", en[k] + " " + size}};
    p.barcodes = {Barcode(i)};
    if (i % 50 == 0) p.plu = std::to_string(10000 + i / 50);
    if (i % 40 == 1) p.item_code = base::Sprintf("%05d", i / 40);
    p.price = base::Sprintf("%d.%02d", 100 + i % 5000, i % 100);
    if (i % 30 == 0) {
      p.promo_price = "99";
      p.promo_from = "2026-01-01";
      p.promo_to = "2026-12-31";
    }
    p.vat = i % 17 == 0 ? "exempt" : "16";
    p.unit = i % 9 == 0 ? "kg" : "piece";
    if (i % 200 == 3) p.categories = {"alcohol-light"};
    if (i % 9 != 0) p.max_qty = 24;
    p.group = groups[static_cast<size_t>(i) % groups.size()];
    p.in_picker = i % 10 == 0;
    p.disabled = i % 500 == 499;
    f.products.push_back(std::move(p));
  }
  return f;
}

// The price file of that many articles, written once into a temporary folder.
const std::string& PriceFile(int articles) {
  static base::TempDir dir("products-load-bench");  // removed with the files at exit
  static std::map<int, std::string> paths;
  std::string& path = paths[articles];
  if (path.empty()) {
    path = dir.File("products-" + std::to_string(articles) + ".json");
    if (!products::SaveFile(path, Document(articles))) std::abort();
    malloc_trim(0);
  }
  return path;
}

int Articles(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10000, 100000, 200000}) b->Arg(n);
}

using bench::MeasureInChild;
using bench::Peak;

// Peak and held memory of ours and of its floor, each in a fresh child, relative to the file.
void Report(benchmark::State& state, const std::string& path, const std::function<void()>& ours,
            const std::function<void()>& floor) {
  double file = static_cast<double>(std::filesystem::file_size(path));
  Peak o = MeasureInChild(ours);
  Peak f = MeasureInChild(floor);
  state.counters["file_MiB"] = file / (1024.0 * 1024.0);
  state.counters["peak_x_file"] = o.peak / file;
  state.counters["held_x_file"] = o.held / file;
  state.counters["floor_peak_x_file"] = f.peak / file;
  state.counters["floor_held_x_file"] = f.held / file;
}

using Clock = std::chrono::steady_clock;

// Times fn's call alone: what it returns is freed after the clock stops.
template <typename F>
Clock::duration Timed(F fn) {
  auto t0 = Clock::now();
  auto made = fn();
  auto t1 = Clock::now();
  benchmark::DoNotOptimize(made);
  return t1 - t0;
}

// Above the largest file here (200,000 articles make some 75 MiB, past ReadWhole's usual limit).
constexpr size_t kWholeFileLimit = size_t{1} << 30;

// Floor: the file's bytes read whole, nothing parsed.
std::string ReadOnce(const std::string& path) {
  auto bytes = base::file::ReadWhole(path, kWholeFileLimit);
  if (!bytes) std::abort();
  return std::move(*bytes);
}

// Floor: the file's bytes read and parsed into a JSON tree, nothing decoded or built.
base::json::value ReadParseOnce(const std::string& path) {
  auto value = base::ParseJSON(ReadOnce(path));
  if (!value) std::abort();
  return std::move(*value);
}

// What the product's own load does: decode the file as it is read and build the catalogue.
std::shared_ptr<products::Catalog> LoadOnce(const std::string& path) {
  auto loaded = products::Load(path, Categories(), base::SystemClock());
  if (!loaded || loaded->created) std::abort();
  return loaded->catalog;
}

// Against reading and parsing the file into a JSON tree.
void BM_Load(benchmark::State& state) {
  const std::string& path = PriceFile(Articles(state));
  bench::CompareMeasured(
      state, "read_parse", [&] { return Timed([&] { return LoadOnce(path); }); },
      [&] { return Timed([&] { return ReadParseOnce(path); }); });
  std::shared_ptr<products::Catalog> kept;
  base::json::value kept_floor;
  Report(
      state, path, [&] { kept = LoadOnce(path); }, [&] { kept_floor = ReadParseOnce(path); });
}
BENCHMARK(BM_Load)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The stream's decoding alone, into the document, without building the catalogue.
products::File StreamOnce(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  products::FileStream stream;
  std::vector<char> buffer(64 * 1024);
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    if (!stream.Write(std::string_view(buffer.data(), n))) std::abort();
  }
  std::fclose(f);
  if (!stream.Finish()) std::abort();
  return stream.Take();
}

// Against reading the file's bytes whole.
void BM_StreamDecode(benchmark::State& state) {
  const std::string& path = PriceFile(Articles(state));
  bench::CompareMeasured(
      state, "read", [&] { return Timed([&] { return StreamOnce(path); }); },
      [&] { return Timed([&] { return ReadOnce(path); }); });
  products::File kept;
  std::string kept_floor;
  Report(
      state, path, [&] { kept = StreamOnce(path); }, [&] { kept_floor = ReadOnce(path); });
}
BENCHMARK(BM_StreamDecode)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The load as it was: the whole file read, parsed into a tree, decoded from the tree, built.
std::shared_ptr<products::Catalog> TreeLoadOnce(const std::string& path) {
  base::json::value value = ReadParseOnce(path);
  products::File doc;
  if (!base::ReadJSONValue(value, {}, base::DecodeMode::kStrict, doc)) std::abort();
  auto built = products::New(std::move(doc), Categories(), base::SystemClock());
  if (!built) std::abort();
  return *built;
}

// Against reading and parsing the file into a JSON tree.
void BM_TreeLoad(benchmark::State& state) {
  const std::string& path = PriceFile(Articles(state));
  bench::CompareMeasured(
      state, "read_parse", [&] { return Timed([&] { return TreeLoadOnce(path); }); },
      [&] { return Timed([&] { return ReadParseOnce(path); }); });
  std::shared_ptr<products::Catalog> kept;
  base::json::value kept_floor;
  Report(
      state, path, [&] { kept = TreeLoadOnce(path); }, [&] { kept_floor = ReadParseOnce(path); });
}
BENCHMARK(BM_TreeLoad)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
