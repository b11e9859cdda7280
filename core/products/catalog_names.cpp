// The names an article's texts and a label template's value kind are read by, and the checks
// of an article's texts.
#include <algorithm>
#include <array>

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/products/catalog_internal.h"

namespace products {

namespace {

struct VATName {
  std::string_view name;
  // Hundredths of a percent, so "16" is 1600; -1 marks an exempt article and stays distinct from
  // the zero rate.
  int32_t rate;
};
// Names must be lower-case and trimmed, or a key from TableKey could not match them. VATNames
// returns them in this order, and the refusal text in Check repeats them by hand.
constexpr std::array<VATName, 5> kVATNames = {{{"16", 1600}, {"10", 1000}, {"5", 500}, {"0", 0}, {"exempt", -1}}};

struct MarkingName {
  std::string_view name;
  policy::MarkingType type;
};
constexpr std::array<MarkingName, 5> kMarkingNames = {{{"none", policy::MarkingType::kNone},
                                                       {"tobacco", policy::MarkingType::kTobacco},
                                                       {"beer", policy::MarkingType::kBeer},
                                                       {"motor-oil", policy::MarkingType::kMotorOil},
                                                       {"textile", policy::MarkingType::kTextile}}};

struct KindName {
  std::string_view name;
  catalog::ValueKind kind;
};
// ValueKindOf repeats these names in its refusal text, so the two have to change together.
constexpr std::array<KindName, 3> kKindNames = {{{"weight-grams", catalog::ValueKind::kWeightGrams},
                                                 {"price-tenge", catalog::ValueKind::kPriceTenge},
                                                 {"price-tiyn", catalog::ValueKind::kPriceTiyn}}};

// The names of the module's tables are read lower-cased and trimmed.
std::string TableKey(std::string_view text) { return base::ToLower(base::TrimSpace(text)); }

// The entry of a table whose name is text read as TableKey reads it; the name as written is
// tried first, which spares the lower-casing for the usual text.
template <class Table>
auto FindName(const Table& table, std::string_view text) {
  // A miss gives the table's own end(), which callers must test for before they read the entry.
  auto match = [&](std::string_view key) {
    return std::find_if(table.begin(), table.end(), [&](const auto& entry) { return entry.name == key; });
  };
  // " Exempt " misses as written, then matches as "exempt".
  auto it = match(text);
  return it != table.end() ? it : match(TableKey(text));
}

}  // namespace

std::vector<std::string> VATNames() {
  std::vector<std::string> out;
  for (const VATName& v : kVATNames) out.emplace_back(v.name);
  return out;
}

namespace internal {

base::Result<Parsed> Check(const Product& p, const Categories& categories) {
  // The first fault found is the one reported, so the order of the checks decides the message.
  // Zero is a valid price; only negative ones are refused.
  auto price = money::ParseTenge(p.price);
  if (!price) return base::Fail(base::Errorf("products: %s: price: %w", p.sku, price.error()));
  if (*price < money::Amount{0}) return base::Fail(base::Errorf("products: %s: negative price %s", p.sku, *price));

  auto vat = FindName(kVATNames, p.vat);
  if (vat == kVATNames.end()) {
    return base::Fail(
        base::Errorf("products: %s: %w", p.sku, base::Errorf("unknown VAT rate %q (16, 10, 5, 0, exempt)", p.vat)));
  }

  // Unlike VAT and marking, the unit is compared as written, so "KG" is refused.
  if (p.unit.empty()) return base::Fail(base::Errorf("products: %s: unit is required (piece, kg)", p.sku));
  if (p.unit != "piece" && p.unit != "kg") {
    return base::Fail(base::Errorf("products: %s: unknown unit %q (piece, kg)", p.sku, p.unit));
  }
  if (p.names.empty()) return base::Fail(base::Errorf("products: %s: has no names", p.sku));

  policy::Restriction restrictions;
  // Category ids are matched exactly, and the article gets the union of the restrictions of its
  // categories. An article without categories passes.
  for (const std::string& id : p.categories) {
    auto it = categories.find(id);
    if (it == categories.end()) {
      return base::Fail(
          base::Errorf("products: %s: unknown category %q — add it to config.json or fix the spelling", p.sku, id));
    }
    restrictions |= it->second;
  }

  policy::MarkingType marking = policy::MarkingType::kNone;
  // An empty marking means none, while an empty VAT is refused above.
  if (!p.marking.empty()) {
    auto it = FindName(kMarkingNames, p.marking);
    if (it == kMarkingNames.end()) {
      return base::Fail(
          base::Errorf("products: %s: %w", p.sku,
                       base::Errorf("unknown marking %q (none, tobacco, beer, motor-oil, textile)", p.marking)));
    }
    marking = it->type;
  }

  if (p.max_qty < 0) return base::Fail(base::Errorf("products: %s: negative maxQty", p.sku));
  if (p.min_weight < 0 || p.max_weight < 0) {
    return base::Fail(base::Errorf("products: %s: negative weight bound", p.sku));
  }
  // A max_weight of 0 sets no upper bound: a minimum of 500 with a maximum of 0 passes, 500 with
  // 200 is refused. Equal bounds pass.
  if (p.max_weight > 0 && p.max_weight < p.min_weight) {
    return base::Fail(
        base::Errorf("products: %s: minWeight %d is above maxWeight %d", p.sku, p.min_weight, p.max_weight));
  }

  // Reading vat here relies on the end() check above.
  return Parsed{*price, money::VATRate(vat->rate), restrictions, marking};
}

base::Result<catalog::ValueKind> ValueKindOf(const EmbeddedBarcode& b) {
  std::string key = TableKey(b.value);
  auto kind = std::find_if(kKindNames.begin(), kKindNames.end(), [&](const KindName& k) { return k.name == key; });
  if (kind == kKindNames.end()) {
    // The message quotes the value as the template wrote it, not the lowered key.
    return base::Fail(
        base::Errorf("products: embedded barcode %q: %w", b.name,
                     base::Errorf("unknown value kind %q (weight-grams, price-tenge, price-tiyn)", b.value)));
  }
  return kind->kind;
}

}  // namespace internal

}  // namespace products
