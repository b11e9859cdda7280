// Fuzzes the feed import: a document that decodes is previewed and applied to a small stored
// catalogue, and after every successful import the product catalogue builds from the stored
// rows; a preview and the import it precedes give the same account.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/temp_dir.h"
#include "core/base/text.h"
#include "core/products/catalog.h"
#include "core/store/db.h"

namespace {

void Check(bool ok, const char* what, std::string_view input, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s (%s); input %s\n", what, detail.c_str(), base::Quote(input).c_str());
  std::abort();
}

std::vector<products::Product> Seed() {
  std::vector<products::Product> out;
  const char* codes[] = {"4870000000012", "4870000000029", "4870000000036", "", ""};
  for (int i = 0; i < 5; ++i) {
    products::Product p;
    p.sku = "A" + std::to_string(i + 1);
    p.names = {{"ru", "Товар"}};
    p.price = "100";
    p.vat = "16";
    p.unit = i == 3 ? "kg" : "piece";
    if (codes[i][0] != '\0') p.barcodes = {codes[i]};
    if (i == 0) p.pos_id = "P1";
    if (i == 3) p.plu = "101";
    if (i == 4) p.item_code = "2001";
    out.push_back(p);
  }
  return out;
}

struct Store {
  base::TempDir dir{"feed-fuzz"};
  std::unique_ptr<store::DB> db;  // closed before the folder goes
};

Store& Shared() {
  static Store s;
  if (!s.db) {
    auto db = store::DB::Open(s.dir.File("store.db"), [] { return base::Time::FromUnix(1785567600, 0, 5 * 3600); });
    if (!db) std::abort();
    s.db = std::move(*db);
    if (!s.db->SetMapping("Пиво", {"alcohol-light"}, "fuzz")) std::abort();
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto feed = store::DecodeFeed(input);
  if (!feed) return 0;
  store::DB& db = *Shared().db;
  // Without a stored configuration the catalogue is built with no categories; the mapping to
  // a category the lane does not know is the refusal the import must catch.
  if (!db.ReplaceAll(Seed(), std::vector<products::EmbeddedBarcode>{})) std::abort();
  for (bool known_only : {false, true}) {
    feed->update_known_only = known_only;
    auto previewed = db.Preview(*feed);
    auto applied = db.Apply(*feed);
    Check(previewed.has_value() == applied.has_value(), "preview and apply disagree on success", input);
    if (!applied) continue;
    Check(*previewed == *applied, "preview and apply disagree on the result", input);
    auto rows = db.Products();
    Check(rows.has_value(), "stored rows do not read back", input);
    auto built = products::FromRows(*rows, {}, {}, [] { return base::Time::FromUnix(1785567600, 0, 5 * 3600); });
    Check(built.has_value(), "the stored catalogue does not build", input, built ? "" : built.error().Message());
    Check(applied->created + applied->updated + static_cast<int64_t>(applied->rejected.size()) <= applied->items,
          "more rows accounted for than sent", input);
  }
  return 0;
}
