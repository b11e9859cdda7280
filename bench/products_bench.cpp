// The product catalogue at shop scale, at 10,000, 100,000 and 200,000 articles so that growth
// shows: building, ranked search by kind of query, barcode look-ups and the picker, each
// beside its floor in the same run through bench::Compare (lower-casing the names and hashing
// the barcodes; one memmem over all lower-cased names laid end to end; the bare hash-map find;
// copying prepared entries). Memory is reported as counters.
#include <benchmark/benchmark.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/compare.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/catalog/gtin.h"
#include "core/products/catalog.h"
#include "core/products/search_index.h"

namespace {

constexpr int kMemoryArticles = 100000;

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

products::File Document(int articles) {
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
  f.products.reserve(static_cast<size_t>(articles));
  for (int i = 0; i < articles; ++i) {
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

const products::File& SharedDocument(int articles) {
  static std::map<int, std::unique_ptr<products::File>> docs;
  auto& doc = docs[articles];
  if (!doc) doc = std::make_unique<products::File>(Document(articles));
  return *doc;
}

std::shared_ptr<const products::Catalog> SharedCatalog(int articles) {
  static std::map<int, std::shared_ptr<const products::Catalog>> catalogs;
  auto& c = catalogs[articles];
  if (!c) {
    auto built = products::New(SharedDocument(articles), Categories(), base::SystemClock());
    if (!built) {
      std::fprintf(stderr, "%s\n", built.error().Message().c_str());
      std::abort();
    }
    c = *built;
  }
  return c;
}

int Articles(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {10000, 100000, 200000}) b->Arg(n);
}

double ResidentMiB() {
  long size = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Runs first, before other benchmarks have grown the heap. Resident memory of the document, what building the
// catalogue from it adds (the catalogue keeps its own compact copy of the articles, so the growth is all it holds),
// and what looking every article up once adds on top (the items the look-ups hand out).
void BM_Memory(benchmark::State& state) {
  for (auto _ : state) {
    double start = ResidentMiB();
    products::File doc = Document(kMemoryArticles);
    double with_doc = ResidentMiB();
    auto built = products::New(doc, Categories(), base::SystemClock());
    double with_catalog = ResidentMiB();
    benchmark::DoNotOptimize(built);
    // Items are made at an article's first look-up: the most they can add is every article
    // looked up once, under its SKU and each of its barcodes.
    const products::Catalog& c = **built;
    for (const products::Product& p : doc.products) {
      benchmark::DoNotOptimize(c.BySKU(p.sku));
      for (const std::string& code : p.barcodes) {
        if (auto gtin = catalog::Normalize(code)) benchmark::DoNotOptimize(c.ByGTIN(*gtin));
      }
    }
    double looked_up = ResidentMiB();
    state.counters["document_MiB"] = with_doc - start;
    state.counters["catalogue_growth_MiB"] = with_catalog - with_doc;
    state.counters["catalogue_total_MiB"] = with_catalog - start;
    state.counters["items_of_every_article_MiB"] = looked_up - with_catalog;
  }
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Floor of the build: the same documents' names lower-cased and barcodes hashed, nothing else.
void BuildFloorOnce(const products::File& doc) {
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

// Building from the document (which the catalogue reads without taking it over) and its floor
// alternately in one loop; freeing the catalogue is timed by neither.
void BM_BuildCatalog(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const products::File& doc = SharedDocument(Articles(state));
  bench::CompareMeasured(
      state, "lowercase_and_hash",
      [&] {
        auto t0 = Clock::now();
        auto built = products::New(doc, Categories(), base::SystemClock());
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(built);
        return t1 - t0;
      },
      [&] {
        auto t0 = Clock::now();
        BuildFloorOnce(doc);
        return Clock::now() - t0;
      });
}
BENCHMARK(BM_BuildCatalog)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(7);

// Building the search index alone from the sellable articles of the document (their names
// and codes as the catalogue hands them over), with the index's heap bytes per row and the
// time of Finish on its own, against the floor of lower-casing the same names; apart, untimed,
// the postings for short queries, which the first such query builds: their time and bytes per row.
void BM_SearchIndexBuild(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const products::File& doc = SharedDocument(Articles(state));
  size_t bytes = 0, short_bytes = 0, rows = 0;
  double finish = 0, short_build = 0;  // ms
  int runs = 0;
  std::vector<std::string_view> barcodes, names;
  // The index's own build, up to and with Finish: the measured part.
  auto build = [&] {
    const auto start = Clock::now();
    products::SearchIndex index;
    for (size_t i = 0; i < doc.products.size(); ++i) {
      const products::Product& p = doc.products[i];
      if (p.disabled || p.needs_review) continue;
      barcodes.assign(p.barcodes.begin(), p.barcodes.end());
      names.clear();
      for (const auto& [lang, name] : p.names) {
        if (!name.empty()) names.push_back(name);
      }
      index.Add(static_cast<uint32_t>(i), p.sku, p.plu, barcodes, names);
    }
    const auto finishing = Clock::now();
    index.Finish();
    const auto finished = Clock::now();
    finish += std::chrono::duration<double, std::milli>(finished - finishing).count();
    bytes = index.MemoryBytes();
    rows = index.Rows();
    short_bytes = index.ShortMemoryBytes();
    short_build += std::chrono::duration<double, std::milli>(Clock::now() - finished).count();
    ++runs;
    benchmark::DoNotOptimize(index);
    return finished - start;
  };
  // Floor of the index build: the same names lower-cased into one string.
  auto floor = [&] {
    const auto start = Clock::now();
    std::string lowered;
    for (const products::Product& p : doc.products) {
      if (p.disabled || p.needs_review) continue;
      for (const auto& [lang, name] : p.names) lowered += base::ToLower(name);
    }
    benchmark::DoNotOptimize(lowered);
    return Clock::now() - start;
  };
  bench::CompareMeasured(state, "lowercase_names", build, floor);
  const double iterations = static_cast<double>(runs);
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / static_cast<double>(rows);
  state.counters["finish_ms"] = finish / iterations;
  state.counters["short_bytes_per_row"] = static_cast<double>(short_bytes) / static_cast<double>(rows);
  state.counters["short_ms"] = short_build / iterations;
}
BENCHMARK(BM_SearchIndexBuild)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Query {
  const char* name;
  const char* text;
};
// 0: a rare word (about two hundred names); 1: no hit at all; 2: a common word inside the
// names (the limit fills early); 3: a common name prefix in upper-case Kazakh; 4: a SKU typed
// in upper case (one hit); 5: a barcode as written (one hit, the middle article's); 6: a short common query of one
// Cyrillic letter; 7: a short rare query of two Latin letters (only inside the marshmallows' English names).
const Query kQueries[] = {{"rare", "зефир"},     {"none", "ананасовый"}, {"common", "молоко"}, {"prefix_kk", "ЖАҢА"},
                          {"sku", "SKU-050000"}, {"barcode", nullptr},   {"letter", "Ж"},      {"rare_short", "hm"}};
constexpr int kQueryKinds = sizeof(kQueries) / sizeof(kQueries[0]);

void QueryArgs(benchmark::internal::Benchmark* b) {
  for (int n : {10000, 100000, 200000}) {
    for (int q = 0; q < kQueryKinds; ++q) b->Args({n, q});
  }
}

// A ranked search against the floor of a search without an index: every article's lower-cased
// names laid end to end (NUL between names), and memmem over all of it counting the occurrences
// of the lower-cased query; no ranking, no entries.
void BM_Search(benchmark::State& state) {
  auto c = SharedCatalog(Articles(state));
  const products::File& doc = SharedDocument(Articles(state));
  std::string all_names;
  for (const products::Product& p : doc.products) {
    for (const auto& [lang, name] : p.names) {
      all_names += base::ToLower(name);
      all_names.push_back('\0');
    }
  }
  const Query& q = kQueries[state.range(1)];
  const std::string text = q.text != nullptr ? q.text : Barcode(Articles(state) / 2);
  policy::RuleSet rules;
  size_t hits = 0, matches = 0;
  bench::Compare(
      state, "memmem_names",
      [&] {
        auto found = c->Search(text, "ru", rules, 40);
        hits = found.size();
        benchmark::DoNotOptimize(found);
      },
      [&] {
        std::string lower = base::ToLower(text);
        size_t n = 0;
        const char* end = all_names.data() + all_names.size();
        for (const char* at = all_names.data(); at < end;) {
          const void* found = memmem(at, static_cast<size_t>(end - at), lower.data(), lower.size());
          if (found == nullptr) break;
          ++n;
          at = static_cast<const char*>(found) + lower.size();
        }
        matches = n;
        benchmark::DoNotOptimize(matches);
      });
  state.SetLabel(q.name);
  state.counters["results"] = static_cast<double>(hits);
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_Search)->Apply(QueryArgs)->Unit(benchmark::kMicrosecond);

// A barcode look-up against the floor of the bare hash-map find of the GTIN, without the item
// and promotion check; each iteration looks up 1,024 codes.
void BM_ByGTIN(benchmark::State& state) {
  const int articles = Articles(state);
  auto c = SharedCatalog(articles);
  std::vector<catalog::GTIN> codes;
  std::unordered_map<std::string, size_t> index;
  for (int i = 0; i < articles; ++i) index.emplace(catalog::Normalize(Barcode(i))->String(), static_cast<size_t>(i));
  std::vector<std::string> texts;
  for (int i = 0; i < 1024; ++i) {
    codes.push_back(*catalog::Normalize(Barcode((i * 7919) % articles)));
    texts.push_back(codes.back().String());
  }
  size_t found = 0, asked = 0;
  bench::Compare(
      state, "hash_map_find",
      [&] {
        for (const catalog::GTIN& code : codes) {
          auto item = c->ByGTIN(code);
          found += item.has_value();
          ++asked;
          benchmark::DoNotOptimize(item);
        }
      },
      [&] {
        for (const std::string& text : texts) {
          auto it = index.find(text);
          benchmark::DoNotOptimize(it);
        }
      });
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(asked);
}
BENCHMARK(BM_ByGTIN)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

// The picker of a catalogue where every tenth article is in it (10,000 entries at 100,000),
// against the floor of copying the same entries, made in advance, into their groups.
void BM_Picker(benchmark::State& state) {
  auto c = SharedCatalog(Articles(state));
  policy::RuleSet rules;
  const std::vector<products::Group> made = c->Picker("ru", rules);
  size_t entries = 0;
  bench::Compare(
      state, "copy_entries",
      [&] {
        auto groups = c->Picker("ru", rules);
        entries = 0;
        for (const auto& g : groups) entries += g.entries.size();
        benchmark::DoNotOptimize(groups);
      },
      [&] {
        std::vector<products::Group> groups;
        groups.reserve(made.size());
        for (const products::Group& g : made) {
          products::Group& copy = groups.emplace_back();
          copy.name = g.name;
          copy.entries.reserve(g.entries.size());
          for (const products::Entry& e : g.entries) copy.entries.push_back(e);
        }
        benchmark::DoNotOptimize(groups);
      });
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Picker)->Apply(Sizes)->Unit(benchmark::kMillisecond);

}  // namespace
