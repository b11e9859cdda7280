// The items of a sellable article as the look-ups hand them out, made at its first look-up.
#include <memory>
#include <optional>

#include "core/products/catalog_internal.h"

namespace products {

namespace {

// Unit-of-measure codes of the national classifier, as the fiscal receipt wants them.
constexpr std::string_view kUnitKilogram = "166";
constexpr std::string_view kUnitPiece = "796";

}  // namespace

Catalog::~Catalog() {
  for (size_t g = 0; g < gtins_.size(); ++g) delete[] gtins_[g].items.load(std::memory_order_acquire);
}

std::unique_ptr<basket::ItemToAdd[]> Catalog::MakeItems(const GTINKey& first) const {
  const Article& a = articles_[first.article];
  const ProductView view(a.packed);
  basket::ItemToAdd item;
  item.sku = view.sku;
  item.ntin = view.ntin;
  item.name = view.Name("ru");
  item.unit = std::string(view.ByWeight() ? kUnitKilogram : kUnitPiece);
  item.qty = money::Units(1);
  item.unit_price = a.price;
  item.vat_rate = a.vat;
  item.restrictions = a.restrictions;
  item.marking = a.marking;
  item.max_qty = money::Units(view.max_qty);
  item.min_weight = money::Qty(view.min_weight);  // grams are thousandths of a kilogram
  item.max_weight = money::Qty(view.max_weight);
  item.weighed = view.ByWeight();
  const bool coded = view.barcode_count == 0 || !view.item_code.empty();
  const size_t stride = a.promoted ? 2 : 1;
  auto out = std::make_unique<basket::ItemToAdd[]>((view.barcode_count + (coded ? 1 : 0)) * stride);
  size_t n = 0;
  auto add = [&](const basket::ItemToAdd& made) {
    out[n++] = made;
    if (!a.promoted) return;
    basket::ItemToAdd& twin = out[n++];
    twin = made;
    twin.list_price = made.unit_price;
    twin.unit_price = promotions_[a.promotion].price;
  };
  for (uint32_t k = 0; k < view.barcode_count; ++k) {
    item.gtin = catalog::GTIN(std::string(gtins_[first.first + k].Digits()));
    add(item);
  }
  if (coded) {
    item.gtin = catalog::GTIN();
    add(item);
  }
  return out;
}

const basket::ItemToAdd* Catalog::ItemsOf(const GTINKey& first) const {
  const basket::ItemToAdd* made = first.items.load(std::memory_order_acquire);
  if (made != nullptr) return made;
  std::unique_ptr<basket::ItemToAdd[]> fresh = MakeItems(first);
  // The first to publish wins; a reader that lost the race drops its own and takes that one.
  if (first.items.compare_exchange_strong(made, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return fresh.release();
  }
  return made;
}

bool Catalog::Live(bool promoted, uint32_t promotion, std::optional<Date>& today) const {
  if (!promoted) return false;
  if (!today) today = DateOf(clock_());
  return promotions_[promotion].LiveOn(*today);
}

const basket::ItemToAdd& Catalog::Priced(const GTINKey& key, uint32_t slot) const {
  // An article's keys lie together, the first one under its first barcode.
  const basket::ItemToAdd* items = ItemsOf(key.barcode == 0 ? key : gtins_[key.first]);
  if (!key.promoted) return items[slot];
  std::optional<Date> today;
  return items[2 * slot + (Live(true, key.promotion, today) ? 1 : 0)];
}

}  // namespace products
