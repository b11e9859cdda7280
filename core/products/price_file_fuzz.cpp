// Fuzzes the price file readers and the catalogue built from it: the streaming reader either
// gives up or reads what the tree reader reads, wherever the text is cut; a document that
// decodes either builds or is refused (alike when built as the stream reads it), a built catalogue keeps
// its articles whole and writes back to a document that reads the same, and
// every look-up and search over it answers without fault.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/fuzz.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/products/catalog.h"
#include "core/products/price_file.h"

namespace {

void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s; input %s\n", what, base::Quote(input).c_str());
  std::abort();
}

products::Categories FuzzCategories() {
  return {{"alcohol-strong", policy::Restriction(1)},
          {"alcohol-light", policy::Restriction(2)},
          {"tobacco", policy::Restriction(4)},
          {"energy-drinks", policy::Restriction(256)}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<products::File> streamed = products::StreamFile(input);
  // The same text in two writes, cut where its first byte says.
  products::FileStream stream;
  size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  bool split_read = stream.Write(input.substr(0, cut)) && stream.Write(input.substr(cut)) && stream.Finish();
  Check(split_read == streamed.has_value(), "a cut changes whether the stream reads the text", input);
  if (split_read) Check(stream.Take() == *streamed, "a cut changes what the stream reads", input);

  auto value = base::ParseJSON(input);
  products::File doc;
  bool tree_read = value && base::ReadJSONValue(*value, {}, base::DecodeMode::kStrict, doc);
  if (streamed) {
    Check(tree_read, "the stream reads a text the tree reader refuses", input);
    Check(*streamed == doc, "the stream reads otherwise than the tree reader", input);
  }
  if (!tree_read) return 0;
  const base::Clock clock = [] { return base::Time::FromUnix(1785567600, 0, 5 * 3600); };
  auto built = products::New(doc, FuzzCategories(), clock);
  if (streamed) {
    // Built as the stream hands each product on, the catalogue is New's, or New's refusal.
    products::Builder builder(FuzzCategories(), clock);
    products::FileStream each([&](const products::Product& p) { builder.Add(p); });
    Check(each.Write(input) && each.Finish(), "handing products on changes whether the stream reads", input);
    products::File rest = each.Take();
    builder.SetVersion(rest.version);
    for (products::EmbeddedBarcode& b : rest.embedded_barcodes) builder.AddTemplate(std::move(b));
    auto as_read = builder.Finish();
    Check(as_read.has_value() == built.has_value(), "building as read changes the verdict", input);
    if (as_read) {
      Check((*as_read)->File() == (*built)->File(), "building as read changes the catalogue", input);
      Check((*as_read)->Picker("ru", policy::RuleSet()) == (*built)->Picker("ru", policy::RuleSet()),
            "building as read changes the picker", input);
    } else {
      Check(as_read.error().Message() == built.error().Message(), "building as read changes the refusal", input);
    }
  }
  if (!built) return 0;
  const products::Catalog& c = **built;

  products::File back = c.File();
  Check(back.products == doc.products, "the catalogue does not keep its articles whole", input);
  auto reread = base::ParseJSON(base::MustEncodeJSON(products::FileJSON(back)));
  Check(reread.has_value(), "written document does not parse", input);
  products::File again;
  Check(base::ReadJSONValue(*reread, {}, base::DecodeMode::kStrict, again).has_value(),
        "written document does not decode", input);
  Check(again == back, "written document reads back differently", input);

  policy::RuleSet rules;
  size_t sellable = 0;
  for (const products::Product& p : c.All()) {
    auto item = c.BySKU(p.sku);
    bool offered = !p.disabled && !p.needs_review;
    Check(item.has_value() == offered, "BySKU disagrees with the article's state", input);
    if (!offered) continue;
    ++sellable;
    Check(item->list_price.IsZero() || item->unit_price < item->list_price, "promotion raised the price", input);
    // A PLU stored with white space around it is never found: the typed PLU is trimmed.
    if (!p.plu.empty() && base::TrimSpace(p.plu) == p.plu) Check(c.ByPLU(p.plu).has_value(), "PLU not found", input);
    if (base::TrimSpace(p.sku) == p.sku)
      Check(!c.Search(p.sku, "ru", rules, 0).empty(), "SKU not found by search", input);
  }
  Check(sellable == c.Count(), "Count disagrees", input);
  c.Picker("en", rules);
  c.Barcodes("kk");
  return 0;
}
