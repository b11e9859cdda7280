// The manager's product edits, in one run (bench::Compare):
// - SaveProducts of 10k and 50k articles on a real database and a real lane service, every
//   call changing prices, against its floor: products::New and store::DB::ReplaceAll of the
//   same list alone (the decoding, the staff badge check, the release of held articles, the
//   price summary, the installation in the lane and the audit entry are what it adds);
// - the products document of 50k articles (Products and ProductsJSON: the copy under the read
//   lock and the text) against Boost.JSON's bare serialisation of the same document built
//   beforehand as a tree.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "apps/lane/internal/admin/admin.h"
#include "apps/lane/internal/lanestore/lanestore.h"
#include "apps/lane/internal/lanetest/lanetest.h"
#include "bench/compare.h"
#include "core/base/temp_dir.h"
#include "core/config/config.h"
#include "core/testsupport/fiscal.h"
#include "core/testsupport/terminal.h"

namespace {

const lane::Staff kManager{.id = "manager-1", .name = "Bench", .role = "manager"};

std::string EAN13(int n) {
  std::string body = "48" + std::string(10 - std::to_string(n).size(), '0') + std::to_string(n);
  int sum = 0;
  for (size_t i = 0; i < body.size(); ++i) sum += (body[i] - '0') * (i % 2 ? 3 : 1);
  return body + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// n sellable articles with three names, a barcode, a shelf group of 50 and, for every second
// price list, prices one tenge higher.
std::vector<products::Product> Articles(int n, int bump) {
  std::vector<products::Product> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    products::Product p;
    p.sku = "sku-" + std::to_string(i);
    p.names = {{"kk", "Тауар " + std::to_string(i)},
               {"ru", "Товар " + std::to_string(i)},
               {"en", "Article " + std::to_string(i)}};
    p.barcodes = {EAN13(i)};
    p.price = std::to_string(100 + i % 900 + bump) + ".50";
    p.vat = "16";
    p.unit = i % 10 == 0 ? "kg" : "piece";
    p.group = "Группа " + std::to_string(i % 50);
    p.in_picker = i % 10 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

products::Categories CategoriesOf(const config::Config& cfg) {
  products::Categories categories;
  for (const auto& [id, bit] : cfg.CategoryBits()) categories.emplace(id, policy::Restriction(bit));
  return categories;
}

// A lane in a fresh folder: the database, the lane service over fakes and the store, its
// catalogue the first list.
struct Lane {
  explicit Lane(int n) : cfg(config::Default()) {
    cfg.lane.id = "lane-1";
    auto opened = store::DB::Open(dir.File("store.db"));
    if (!opened) std::abort();
    db = std::move(*opened);
    if (!db->ReplaceAll(Articles(n, 0), std::vector<products::EmbeddedBarcode>{})) std::abort();
    auto built = products::FromRows(*db->Products(), {}, CategoriesOf(cfg), base::SystemClock());
    if (!built) std::abort();
    std::shared_ptr<const products::Catalog> cat = *built;
    svc = lane::Service::New(cfg.lane.id, *cfg.RuleSet(), lanestore::Catalog::New(cat),
                             std::make_shared<testsupport::FakeTerminal>(base::SystemClock()),
                             std::make_shared<testsupport::FakeFiscal>(base::SystemClock()),
                             std::make_shared<lanetest::FakeStore>(), base::SystemClock());
    svc->UseLog(base::DiscardLogger());
    admin = admin::Store::New(dir.File("config.json"), dir.File("products.json"), cfg, cat, svc, nullptr);
    admin->UseDatabase(db);
  }

  base::TempDir dir{"admin-bench"};
  config::Config cfg;
  std::shared_ptr<store::DB> db;
  std::shared_ptr<lane::Service> svc;
  std::shared_ptr<admin::Store> admin;
};

void BM_SaveProductsAgainstBuildAndReplace(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Lane lane(n);
  const std::vector<products::Product> lists[2] = {Articles(n, 1), Articles(n, 0)};
  const std::string bodies[2] = {admin::kProductsEditJSON.Text(admin::ProductsEdit{.products = lists[0]}),
                                 admin::kProductsEditJSON.Text(admin::ProductsEdit{.products = lists[1]})};
  const products::Categories categories = CategoriesOf(lane.cfg);
  const std::vector<products::EmbeddedBarcode> templates;
  size_t turn = 0;
  bool failed = false;
  bench::Compare(
      state, "new_and_replace_all", [&] { failed = failed || !lane.admin->SaveProducts(bodies[turn % 2], kManager); },
      [&] {
        products::File file{.version = 1, .embedded_barcodes = templates, .products = lists[turn % 2]};
        auto built = products::New(file, categories, base::SystemClock());
        failed = failed || !built || !lane.db->ReplaceAll(file.products, file.embedded_barcodes);
        benchmark::DoNotOptimize(built);
        ++turn;
      },
      bodies[0].size());
  if (failed) state.SkipWithError("a save failed");
}
BENCHMARK(BM_SaveProductsAgainstBuildAndReplace)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_ProductsDocumentAgainstBoostJSON(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Lane lane(n);
  const boost::json::value tree = admin::kProductsDocumentJSON.Tree(lane.admin->Products());
  size_t bytes = 0;
  bench::Compare(
      state, "boost_json",
      [&] {
        std::string text = admin::ProductsJSON(lane.admin->Products());
        bytes = text.size();
        benchmark::DoNotOptimize(text);
      },
      [&] {
        std::string text = boost::json::serialize(tree);
        benchmark::DoNotOptimize(text);
      });
  if (bytes == 0) state.SkipWithError("no document");
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProductsDocumentAgainstBoostJSON)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
