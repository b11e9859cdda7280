// JSON writing and reading of a price-file and sale-journal document (1,000 products with
// names in three languages, 200 sales with lines and payments; about 400 KB): our writer against
// Boost.JSON's own serializer, our strict reader (DecodeJSON, which parses into a scratch arena
// and reads every record into plain structures; and ParseJSON then the same read, for callers
// that keep the tree) against Boost.JSON's parser into its default storage. Each pair is timed
// in the same benchmark on the same text, the two operations alternating; the counters
// "ours_us" and "boost_json_us" are the mean time of one operation (what it builds destroyed
// included) and "ratio" is ours divided by Boost's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "core/base/json.h"

namespace {

namespace json = base::json;

// The strict-decode benchmark checks its decoded counts against these two, and a sale's line picks
// its product modulo kProducts, so every sold sku is among the products.
constexpr int kProducts = 1000;
constexpr int kSales = 200;

// Every value comes from the loop indices, with no clock or random source, so each run measures
// the same document.
json::value Document() {
  static const char* const ru[] = {"Молоко",          "Хлеб пшеничный", "Сыр «Российский»", "Кефир",
                                   "Масло сливочное", "Чай чёрный",     "Кофе молотый",     "Сок яблочный",
                                   "Вода питьевая",   "Печенье"};
  static const char* const kk[] = {"Сүт",      "Бидай наны", "Ірімшік",     "Айран",   "Сары май",
                                   "Қара шай", "Ұнтақ кофе", "Алма шырыны", "Ауыз су", "Печенье"};
  static const char* const en[] = {"Milk",      "Wheat bread",   "Cheese",      "Kefir", "Butter",
                                   "Black tea", "Ground coffee", "Apple juice", "Water", "Biscuits"};
  json::array products;
  for (int i = 0; i < kProducts; ++i) {
    // One index picks the same product from all three name tables. Each table has ten entries; a
    // table of another length needs this modulus changed, and the one in the sale lines too.
    size_t k = static_cast<size_t>(i) % 10;
    // Sizes run from 50 to 1010 in steps of 10 and start again every 97 products: i = 96 gives
    // 1010, i = 97 gives 50.
    std::string size = std::to_string((i % 97) * 10 + 50) + " г";
    json::object p;
    p["sku"] = "sku-" + std::to_string(100000 + i);
    p["ntin"] = "KZ-NTIN-" + std::to_string(100000 + i);
    p["names"] = json::object{{"ru", std::string(ru[k]) + " " + size},
                              {"kk", std::string(kk[k]) + " " + size},
                              {"en", std::string(en[k]) + " " + std::to_string((i % 97) * 10 + 50) + " g"}};
    // Three digits and a ten-digit number make 13 characters; the step of 7 keeps the barcodes
    // distinct.
    p["barcodes"] = json::array{"487" + std::to_string(1000000000 + i * 7)};
    // With 1,000 products i * 37 reaches at most 36963, so prices run from 10000 to 46963; the
    // modulus takes effect only from i = 13514.
    p["price"] = 10000 + (i * 37) % 500000;  // tiyn
    p["vat"] = i % 17 == 0 ? "exempt" : "16";
    p["unit"] = i % 9 == 0 ? "kg" : "piece";
    // The "&" gives HTML escaping something to do in every product, which is what separates the
    // two encoding benchmarks.
    p["group"] = "Бакалея & напитки";
    p["inPicker"] = i % 10 == 0;
    products.push_back(std::move(p));
  }
  json::array sales;
  for (int s = 0; s < kSales; ++s) {
    json::array lines;
    int64_t total = 0;
    for (int l = 0; l < 5; ++l) {
      // Steps of 101 keep the five products of a sale distinct: sale 0 takes 0, 101, 202, 303 and
      // 404. Later sales pass 1000 and wrap around.
      int i = (s * 13 + l * 101) % kProducts;
      // The same formula as the product's price above; change both together, or the lines no
      // longer agree with the price file.
      int64_t price = 10000 + (i * 37) % 500000;
      int64_t qty = 1 + (s + l) % 3;
      // Sale 0 adds 10000 * 1, 13737 * 2, 17474 * 3, 21211 * 1 and 24948 * 2, which makes 161003.
      total += price * qty;
      lines.push_back(json::object{{"sku", "sku-" + std::to_string(100000 + i)},
                                   {"name", std::string(ru[static_cast<size_t>(i) % 10]) + " 500 г"},
                                   {"qty", qty},
                                   {"price", price},
                                   {"sum", price * qty}});
    }
    json::object sale;
    sale["id"] = "lane-07-" + std::to_string(500000 + s);
    // The minutes stay between 10 and 59, so they need no zero padding. They repeat every 50
    // sales; only the id tells such sales apart.
    sale["at"] = "2026-12-18T17:" + std::to_string(10 + s % 50) + ":05.123+05:00";
    sale["cashier"] = "Айгерім Нұрланқызы";
    sale["lines"] = std::move(lines);
    // One payment covers the whole total, which suits Sale, whose fields hold a single payment.
    sale["payments"] =
        json::array{json::object{{"type", "card"}, {"amount", total}, {"rrn", "6012" + std::to_string(s)}}};
    sale["total"] = total;
    sales.push_back(std::move(sale));
  }
  return json::object{{"version", 1}, {"products", std::move(products)}, {"sales", std::move(sales)}};
}

// Built at the first call and kept for the life of the process, so both writers work on one tree
// that neither changes.
const json::value& SharedDocument() {
  static const json::value doc = Document();
  return doc;
}

// The text that both readers parse, encoded once from the shared tree. Its size is also handed to
// every comparison, so the writing benchmarks build it as well.
const std::string& SharedText() {
  static const std::string text = base::MustEncodeJSON(SharedDocument());
  return text;
}

struct Names {
  std::string ru, kk, en;
};

// The strings are owned copies, so a decoded record stays valid after the tree or arena it was
// read from is gone.
struct Product {
  std::string sku, ntin, vat, unit, group;
  Names names;
  std::vector<std::string> barcodes;
  int64_t price = 0;
  bool in_picker = false;
};

struct Line {
  std::string sku, name;
  int64_t qty = 0, price = 0, sum = 0;
};

// Flatter than the JSON: the "payments" array has no field of its own, and the first payment's
// values go into payment_type, paid and rrn.
struct Sale {
  std::string id, at, cashier;
  std::vector<Line> lines;
  std::string payment_type, rrn;
  int64_t paid = 0, total = 0;
};

struct Journal {
  int64_t version = 0;
  std::vector<Product> products;
  std::vector<Sale> sales;
};

// The benchmark's records, read through the same extension point as the lane's own.
base::Status ReadJSON(const json::value& v, const base::JSONPath& path, base::DecodeMode mode, Names& out) {
  // The lambda only names the keys and their targets and returns nothing; whether the read
  // succeeded is told by the Status from ReadJSONObject.
  return base::ReadJSONObject(v, path, mode, out, [](base::ObjectReader& r, Names& n) {
    r.Read("ru", n.ru).Read("kk", n.kk).Read("en", n.en);
  });
}

base::Status ReadJSON(const json::value& v, const base::JSONPath& path, base::DecodeMode mode, Product& out) {
  return base::ReadJSONObject(v, path, mode, out, [](base::ObjectReader& r, Product& p) {
    r.Read("sku", p.sku).Read("ntin", p.ntin).Read("barcodes", p.barcodes).Read("price", p.price);
    r.Read("vat", p.vat).Read("unit", p.unit).Read("group", p.group).Read("inPicker", p.in_picker);
    r.Read("names", p.names);
  });
}

base::Status ReadJSON(const json::value& v, const base::JSONPath& path, base::DecodeMode mode, Line& out) {
  return base::ReadJSONObject(v, path, mode, out, [](base::ObjectReader& r, Line& l) {
    r.Read("sku", l.sku).Read("name", l.name).Read("qty", l.qty).Read("price", l.price).Read("sum", l.sum);
  });
}

// A temporary for reading a sale; no Payment is left in the finished Journal.
struct Payment {
  std::string type, rrn;
  int64_t amount = 0;
};

base::Status ReadJSON(const json::value& v, const base::JSONPath& path, base::DecodeMode mode, Payment& out) {
  return base::ReadJSONObject(v, path, mode, out, [](base::ObjectReader& r, Payment& p) {
    r.Read("type", p.type).Read("amount", p.amount).Read("rrn", p.rrn);
  });
}

base::Status ReadJSON(const json::value& v, const base::JSONPath& path, base::DecodeMode mode, Sale& out) {
  return base::ReadJSONObject(v, path, mode, out, [](base::ObjectReader& r, Sale& s) {
    r.Read("id", s.id).Read("at", s.at).Read("cashier", s.cashier).Read("total", s.total).Read("lines", s.lines);
    // Allocated anew for each sale and freed when the lambda ends, a cost that counts in our time.
    std::vector<Payment> payments;
    r.Read("payments", payments);
    // front() on an empty vector is undefined, so a sale without payments leaves the three payment
    // fields as they were: empty strings and 0 in a fresh Sale.
    if (!payments.empty()) {
      s.payment_type = payments.front().type;
      s.paid = payments.front().amount;
      s.rrn = payments.front().rrn;
    }
  });
}

// The root of the read: the two arrays lead to the Product and Sale overloads, and those to Names,
// Line and Payment.
base::Status ReadJSON(const json::value& v, const base::JSONPath& path, base::DecodeMode mode, Journal& out) {
  return base::ReadJSONObject(v, path, mode, out, [](base::ObjectReader& r, Journal& j) {
    r.Read("version", j.version).Read("products", j.products).Read("sales", j.sales);
  });
}

// On failure the partly filled Journal is dropped and only the error is returned.
base::Result<Journal> DecodeJournal(std::string_view text) {
  Journal j;
  if (auto st = base::DecodeJSON(text, base::DecodeMode::kStrict, j); !st) return base::Fail(st.error());
  return j;
}

// The same read from a tree the caller keeps (ParseJSON, then ReadJSONValue).
base::Result<Journal> ParseThenReadJournal(std::string_view text) {
  auto v = base::ParseJSON(text);
  if (!v) return base::Fail(v.error());
  Journal j;
  // The empty path stands for the document's root. The tree is destroyed on return, after its
  // strings have been copied into the Journal.
  if (auto st = base::ReadJSONValue(*v, {}, base::DecodeMode::kStrict, j); !st) return base::Fail(st.error());
  return j;
}

// Times ours() and boost() alternately, one call each per iteration, and reports their means
// and ratio.
template <typename Ours, typename Boost>
void Compare(benchmark::State& state, Ours ours, Boost boost) {
  // SharedText() is evaluated before bench::Compare is entered, so the first call's building of
  // the text stays out of the timing.
  bench::Compare(state, "boost_json", ours, boost, SharedText().size());
}

void BM_EncodeJSON_vs_BoostSerialize(benchmark::State& state) {
  // Fetching the reference here builds the tree before the timed loop starts.
  const json::value& doc = SharedDocument();
  Compare(
      state,
      [&] {
        auto text = base::EncodeJSON(doc);
        // The text is otherwise unused; this keeps the compiler from dropping the work being
        // measured.
        benchmark::DoNotOptimize(text);
      },
      [&] {
        std::string text = json::serialize(doc);
        benchmark::DoNotOptimize(text);
      });
}
BENCHMARK(BM_EncodeJSON_vs_BoostSerialize)->Unit(benchmark::kMicrosecond);

// Without HTML escaping, as Boost.JSON writes "<", ">" and "&".
void BM_EncodeJSONNoHTML_vs_BoostSerialize(benchmark::State& state) {
  const json::value& doc = SharedDocument();
  base::EncodeOptions options;
  options.escape_html = false;
  Compare(
      state,
      [&] {
        auto text = base::EncodeJSON(doc, options);
        benchmark::DoNotOptimize(text);
      },
      [&] {
        std::string text = json::serialize(doc);
        benchmark::DoNotOptimize(text);
      });
}
BENCHMARK(BM_EncodeJSONNoHTML_vs_BoostSerialize)->Unit(benchmark::kMicrosecond);

void BM_DecodeStrict_vs_BoostParse(benchmark::State& state) {
  const std::string& text = SharedText();
  // One untimed decode comes first, so that a document rejected early or read short aborts the run
  // instead of being timed as a fast read.
  if (auto j = DecodeJournal(text); !j || j->products.size() != kProducts || j->sales.size() != kSales) {
    std::fprintf(stderr, "the document does not decode: %s\n", j ? "wrong counts" : j.error().Message().c_str());
    std::abort();
  }
  Compare(
      state,
      [&] {
        auto j = DecodeJournal(text);
        benchmark::DoNotOptimize(j);
      },
      [&] {
        // Boost's side stops at the tree while ours also fills the Journal, so the ratio includes
        // the cost of the structures.
        json::value v = json::parse(text);
        benchmark::DoNotOptimize(v);
      });
}
BENCHMARK(BM_DecodeStrict_vs_BoostParse)->Unit(benchmark::kMicrosecond);

// The strict read for callers that keep the parsed tree: no scratch arena.
void BM_ParseThenRead_vs_BoostParse(benchmark::State& state) {
  // The baseline is the same as in the strict-decode benchmark, so the two "ours_us" figures side
  // by side show what the scratch arena changes.
  const std::string& text = SharedText();
  Compare(
      state,
      [&] {
        auto j = ParseThenReadJournal(text);
        benchmark::DoNotOptimize(j);
      },
      [&] {
        json::value v = json::parse(text);
        benchmark::DoNotOptimize(v);
      });
}
BENCHMARK(BM_ParseThenRead_vs_BoostParse)->Unit(benchmark::kMicrosecond);

// The parse alone, without reading the records into structures.
void BM_ParseJSON_vs_BoostParse(benchmark::State& state) {
  // Both sides end with a tree here, the closest match of work among the reading benchmarks. The
  // gap between this "ours_us" and that of parse-then-read is the cost of filling the Journal.
  const std::string& text = SharedText();
  Compare(
      state,
      [&] {
        auto v = base::ParseJSON(text);
        benchmark::DoNotOptimize(v);
      },
      [&] {
        json::value v = json::parse(text);
        benchmark::DoNotOptimize(v);
      });
}
BENCHMARK(BM_ParseJSON_vs_BoostParse)->Unit(benchmark::kMicrosecond);

}  // namespace
