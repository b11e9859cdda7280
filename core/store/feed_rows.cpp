// Feed rows into articles, by the back office's fields and the shop's group decisions.
#include "core/store/feed_rows.h"

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/store/catalog_internal.h"

namespace store::detail {

namespace {

std::string Trimmed(std::string_view text) { return std::string(base::TrimSpace(text)); }

}  // namespace

std::string ConvertRow(const Item& row, const MappingIndex& mappings, bool hold_without_price, products::Product& p) {
  p.sku = Trimmed(row.sku);
  if (p.sku.empty()) return "no sku";
  // Trimming serves only this test; the name itself is stored below as the row writes it, spaces
  // included.
  if (base::TrimSpace(row.name).empty()) return "no name";
  std::vector<std::string> reasons;
  p.price = Trimmed(row.price);
  if (p.price.empty()) {
    if (!hold_without_price) return "no price";
    // The zero only stands in for the missing price. The reason added with it sets needs_review at
    // the end, which keeps the article from counting as sellable.
    p.price = "0";
    reasons.emplace_back(kNoPriceReason);
  }
  p.pos_id = Trimmed(row.pos_id);
  p.ntin = row.ntin;
  p.names["ru"] = row.name;
  if (!row.name_kk.empty()) p.names["kk"] = row.name_kk;
  if (!row.name_en.empty()) p.names["en"] = row.name_en;
  p.source_group = Trimmed(row.group);
  p.barcodes = row.barcodes;
  p.plu = row.plu;
  p.item_code = row.item_code;
  p.promo_price = Trimmed(row.promo_price);
  p.promo_from = Trimmed(row.promo_from);
  p.promo_to = Trimmed(row.promo_to);
  p.vat = Trimmed(row.vat);
  if (p.vat.empty()) p.vat = "16";
  p.unit = Trimmed(row.unit);
  if (p.unit.empty()) p.unit = "piece";
  p.marking = row.marking;
  p.max_qty = row.max_qty;
  p.min_weight = row.min_weight;
  p.max_weight = row.max_weight;
  // The shelf wins over the source group. Trimming only tests for blanks, so " Напитки " stays
  // untrimmed as the picker group while source_group is trimmed for the lookup.
  if (!base::TrimSpace(row.shelf).empty()) {
    p.group = row.shelf;
  } else if (!base::TrimSpace(row.group).empty()) {
    p.group = row.group;
  }
  p.disabled = row.delisted;
  p.in_picker = !row.plu.empty() || row.unit == "kg";
  if (!p.source_group.empty()) {
    // A mapping with an empty list is a decision too: the article gets no categories and is not
    // held for it.
    if (auto it = mappings.find(p.source_group); it != mappings.end()) {
      p.categories = it->second;
    } else {
      reasons.push_back(
          base::Sprintf("группа «%s» не сопоставлена ни с одной категорией — решите, есть ли возрастное ограничение",
                        p.source_group));
    }
  }
  p.needs_review = !reasons.empty();
  for (size_t i = 0; i < reasons.size(); ++i) {
    if (i > 0) p.review_reason += "; ";
    p.review_reason += reasons[i];
  }
  return {};
}

bool DelistsTooMany(int64_t have, int64_t would_delist) {
  constexpr double kMostDelisted = 0.4;
  // The test for have comes first and avoids dividing by zero. The limit itself is allowed: 4 of
  // 10 gives 0.4 and passes, 5 of 10 gives 0.5 and is refused.
  return have > 0 && static_cast<double>(would_delist) / static_cast<double>(have) > kMostDelisted;
}

std::string ImportNote(const Result& r) {
  std::string note;
  // With both parts the note reads "2 rows rejected; new groups: Напитки"; with neither it stays
  // empty.
  if (!r.rejected.empty()) note = base::Sprintf("%d rows rejected", r.rejected.size());
  if (!r.new_groups.empty()) {
    if (!note.empty()) note += "; ";
    note += "new groups: ";
    for (size_t i = 0; i < r.new_groups.size(); ++i) {
      if (i > 0) note += ", ";
      note += r.new_groups[i];
    }
  }
  return note;
}

}  // namespace store::detail
