// The product catalogue at shop scale: building a 100,000-article catalogue, ranked search and
// barcode look-ups, each beside a raw baseline in the same run (a linear substring scan over
// names lower-cased in advance; a bare hash-map look-up). Memory is reported as counters: the
// resident set of the document, and its growth while the catalogue is built from it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"

namespace {

constexpr int kArticles = 100000;

products::Categories Categories() {
  return {{"alcohol-strong", policy::Restriction(1)},
          {"alcohol-light", policy::Restriction(2)},
          {"tobacco", policy::Restriction(4)},
          {"energy-drinks", policy::Restriction(256)}};
}

std::string Barcode(int i) {
  std::string body = base::Sprintf("48%010d", i);
  return body + *catalog::CheckDigit(body);
}

products::File Document() {
  static const std::vector<std::string> ru_nouns = {"Молоко", "Хлеб", "Сыр",     "Кефир",   "Масло",  "Чай", "Кофе",
                                                    "Сок",    "Вода", "Печенье", "Колбаса", "Йогурт", "Рис", "Гречка",
                                                    "Сахар",  "Соль", "Мука",    "Конфеты", "Шоколад"};
  static const std::vector<std::string> ru_adjectives = {"Свежий",     "Домашний", "Отборный", "Классический",
                                                         "Фермерский", "Новый",    "Детский"};
  static const std::vector<std::string> kk_nouns = {"Сүт",   "Нан", "Ірімшік", "Айран",  "Май",    "Шай",   "Кофе",
                                                    "Шырын", "Су",  "Печенье", "Шұжық",  "Йогурт", "Күріш", "Қарақұмық",
                                                    "Қант",  "Тұз", "Ұн",      "Кәмпит", "Шоколад"};
  static const std::vector<std::string> kk_adjectives = {"Жаңа",      "Үй",   "Таңдаулы", "Классикалық",
                                                         "Фермерлік", "Жаңа", "Балалар"};
  static const std::vector<std::string> en_nouns = {
      "Milk",    "Bread",   "Cheese", "Kefir",     "Butter", "Tea",  "Coffee", "Juice",  "Water",    "Biscuits",
      "Sausage", "Yoghurt", "Rice",   "Buckwheat", "Sugar",  "Salt", "Flour",  "Sweets", "Chocolate"};
  static const std::vector<std::string> groups = {"Молочное", "Выпечка",        "Бакалея", "Напитки",    "Сладости",
                                                  "Мясное",   "Фрукты и овощи", "Детское", "Чай и кофе", "Разное"};
  products::File f;
  f.version = 1;
  f.embedded_barcodes = {{"weight-22", "22IIIIIVVVVVC", "weight-grams"}, {"price-21", "21IIIIIVVVVVC", "price-tenge"}};
  f.products.reserve(kArticles);
  for (int i = 0; i < kArticles; ++i) {
    size_t noun = static_cast<size_t>(i) % ru_nouns.size();
    size_t adjective = (static_cast<size_t>(i) / ru_nouns.size()) % ru_adjectives.size();
    std::string size = std::to_string((i % 97) * 10 + 50) + " г";
    products::Product p;
    p.sku = base::Sprintf("sku-%06d", i);
    p.ntin = base::Sprintf("KZ-NTIN-%06d", i);
    bool rare = i % 1000 == 7;  // about a hundred marshmallows
    p.names = {{"ru", ru_adjectives[adjective] + " " + (rare ? "зефир" : base::ToLower(ru_nouns[noun])) + " " + size},
               {"kk", kk_adjectives[adjective] + " " + (rare ? "зефир" : kk_nouns[noun]) + " " + size},
               {"en", (rare ? "Marshmallow" : en_nouns[noun]) + " " + size}};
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
    p.group = groups[static_cast<size_t>(i) % groups.size()];
    p.in_picker = i % 10 == 0;
    p.disabled = i % 500 == 499;
    f.products.push_back(std::move(p));
  }
  return f;
}

const products::File& SharedDocument() {
  static const products::File doc = Document();
  return doc;
}

std::shared_ptr<const products::Catalog> SharedCatalog() {
  static const std::shared_ptr<const products::Catalog> c = [] {
    auto built = products::New(SharedDocument(), Categories(), base::SystemClock());
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().Message().c_str());
      std::abort();
    }
    return std::shared_ptr<const products::Catalog>(*built);
  }();
  return c;
}

double ResidentMiB() {
  long size = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs first, before other benchmarks have grown the heap. Resident memory of the document, and what building the
// catalogue from it adds (the catalogue takes the document's products over, so the growth is the indexes and the
// prepared items).
void BM_Memory(benchmark::State& state) {
  for (auto _ : state) {
    double start = ResidentMiB();
    products::File doc = Document();
    double with_doc = ResidentMiB();
    auto built = products::New(std::move(doc), Categories(), base::SystemClock());
    double with_catalog = ResidentMiB();
    benchmark::DoNotOptimize(built);
    state.counters["document_MiB"] = with_doc - start;
    state.counters["catalogue_growth_MiB"] = with_catalog - with_doc;
    state.counters["catalogue_total_MiB"] = with_catalog - start;
  }
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Building from a copy of the document (the copy is not timed).
void BM_BuildCatalog(benchmark::State& state) {
  const products::File& doc = SharedDocument();
  for (auto _ : state) {
    state.PauseTiming();
    products::File copy = doc;
    state.ResumeTiming();
    auto built = products::New(std::move(copy), Categories(), base::SystemClock());
    benchmark::DoNotOptimize(built);
    state.PauseTiming();
    built = base::Fail(base::Error::New("released"));  // freeing is not timed either
    state.ResumeTiming();
  }
  state.counters["articles"] = kArticles;
}
BENCHMARK(BM_BuildCatalog)->Unit(benchmark::kMillisecond)->Iterations(5);

// Raw baseline of the build: the same documents' names lower-cased and barcodes hashed, nothing else.
void BM_BuildBaseline(benchmark::State& state) {
  const products::File& doc = SharedDocument();
  for (auto _ : state) {
    std::vector<std::vector<std::string>> names;
    std::unordered_map<std::string, size_t> by_barcode;
    names.reserve(doc.products.size());
    by_barcode.reserve(doc.products.size());
    for (size_t i = 0; i < doc.products.size(); ++i) {
      auto& lowered = names.emplace_back();
      for (const auto& [lang, name] : doc.products[i].names) lowered.push_back(base::ToLower(name));
      for (const std::string& code : doc.products[i].barcodes) by_barcode.emplace(code, i);
    }
    benchmark::DoNotOptimize(names);
    benchmark::DoNotOptimize(by_barcode);
  }
}
BENCHMARK(BM_BuildBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Query {
  const char* name;
  const char* text;
};
// 0: a rare word (about 200 hits, every row tested in full); 1: no hit at all (the worst case);
// 2: a common word inside the names (the limit fills early); 3: a common name prefix in
// upper-case Kazakh; 4: a SKU typed in upper case (one hit, every row tested).
const Query kQueries[] = {
    {"rare", "зефир"}, {"none", "ананасовый"}, {"common", "молоко"}, {"prefix_kk", "ЖАҢА"}, {"sku", "SKU-050000"}};

void BM_Search(benchmark::State& state) {
  auto c = SharedCatalog();
  const Query& q = kQueries[state.range(0)];
  policy::RuleSet rules;
  size_t hits = 0;
  for (auto _ : state) {
    auto found = c->Search(q.text, "ru", rules, 40);
    hits = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(q.name);
  state.counters["results"] = static_cast<double>(hits);
}
BENCHMARK(BM_Search)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Raw baseline: a linear substring scan over names lower-cased in advance, collecting the
// indexes of every article whose name contains the lower-cased query, without ranking.
void BM_SearchBaseline(benchmark::State& state) {
  const products::File& doc = SharedDocument();
  std::vector<std::vector<std::string>> names;
  names.reserve(doc.products.size());
  for (const products::Product& p : doc.products) {
    auto& lowered = names.emplace_back();
    for (const auto& [lang, name] : p.names) lowered.push_back(base::ToLower(name));
  }
  const Query& q = kQueries[state.range(0)];
  size_t hits = 0;
  for (auto _ : state) {
    std::string lower = base::ToLower(q.text);
    std::vector<size_t> found;
    for (size_t i = 0; i < names.size(); ++i) {
      for (const std::string& name : names[i]) {
        if (name.find(lower) != std::string::npos) {
          found.push_back(i);
          break;
        }
      }
    }
    hits = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel(q.name);
  state.counters["matches"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchBaseline)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_ByGTIN(benchmark::State& state) {
  auto c = SharedCatalog();
  std::vector<catalog::GTIN> codes;
  for (int i = 0; i < 1024; ++i) codes.push_back(*catalog::Normalize(Barcode((i * 7919) % kArticles)));
  size_t n = 0, found = 0;
  for (auto _ : state) {
    auto item = c->ByGTIN(codes[n++ & 1023]);
    found += item.has_value();
    benchmark::DoNotOptimize(item);
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(n);
}
BENCHMARK(BM_ByGTIN);

// Raw baseline: the bare hash-map find of the GTIN, without the item copy and promotion check.
void BM_ByGTINBaseline(benchmark::State& state) {
  std::unordered_map<std::string, size_t> index;
  for (int i = 0; i < kArticles; ++i) index.emplace(catalog::Normalize(Barcode(i))->String(), static_cast<size_t>(i));
  std::vector<std::string> codes;
  for (int i = 0; i < 1024; ++i) codes.push_back(catalog::Normalize(Barcode((i * 7919) % kArticles))->String());
  size_t n = 0;
  for (auto _ : state) {
    auto it = index.find(codes[n++ & 1023]);
    benchmark::DoNotOptimize(it);
  }
}
BENCHMARK(BM_ByGTINBaseline);

void BM_Picker(benchmark::State& state) {
  auto c = SharedCatalog();
  policy::RuleSet rules;
  for (auto _ : state) benchmark::DoNotOptimize(c->Picker("ru", rules));
  state.counters["entries"] = kArticles / 10;
}
BENCHMARK(BM_Picker)->Unit(benchmark::kMillisecond);

}  // namespace
