// The identity index of the stored catalogue, which lets a feed row recognise an article whose
// SKU the back office has changed.
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/catalog/gtin.h"
#include "core/store/catalog_image.h"
#include "core/store/catalog_internal.h"

namespace store::detail {

// Both indexing and lookup go through this function, so spellings that normalise to the same GTIN
// meet under one key. A code that does not normalise keeps its trimmed text and matches only
// exactly.
std::string BarcodeKey(std::string_view code) {
  std::string_view trimmed = base::TrimSpace(code);
  auto gtin = catalog::NormalizeLenient(trimmed);
  if (gtin) return gtin->Code.String();
  return std::string(trimmed);
}

// When two rows share a key, the later one in image order owns it, because Put overwrites.
CatalogueIdentity CatalogueIdentity::Of(const CatalogueImage& image) {
  CatalogueIdentity index;
  const std::vector<const CatalogueImage::Row*> rows = image.RowsInOrder();
  for (const CatalogueImage::Row* r : rows) {
    const products::Product& p = r->article;
    if (p.pos_id.empty()) continue;
    index.pos_of_[p.sku] = p.pos_id;
    index.Put(kPos, p.pos_id, p.sku);
  }
  for (const CatalogueImage::Row* r : rows) {
    const products::Product& p = r->article;
    if (std::string plu(base::TrimSpace(p.plu)); !plu.empty()) index.Put(kPLU, std::move(plu), p.sku);
  }
  for (const auto& [code, c] : image.CodesInOrder()) index.Put(kBarcode, BarcodeKey(*code), c->sku);
  return index;
}

void CatalogueIdentity::Put(Kind kind, std::string key, const std::string& sku) {
  // The key is copied here before the next line moves it away. A previous owner keeps its own list
  // entry, which Move has to filter out.
  keys_of_[sku].emplace_back(kind, key);
  by_[kind][std::move(key)] = sku;
}

// The first hit wins: POS id, then barcodes in the order given, then PLU. Without a POS id nothing
// is tried, even if a barcode would match.
std::optional<std::string> CatalogueIdentity::Resolve(std::string_view pos_id, const std::vector<std::string>& barcodes,
                                                      std::string_view plu) const {
  if (pos_id.empty()) return std::nullopt;
  if (auto it = by_[kPos].find(std::string(pos_id)); it != by_[kPos].end()) return it->second;
  for (const std::string& code : barcodes) {
    if (auto it = by_[kBarcode].find(BarcodeKey(code)); it != by_[kBarcode].end()) return it->second;
  }
  if (!plu.empty()) {
    if (auto it = by_[kPLU].find(std::string(plu)); it != by_[kPLU].end()) return it->second;
  }
  return std::nullopt;
}

// Only adds or reassigns keys; those the article held earlier still resolve to it.
void CatalogueIdentity::Remember(const products::Product& article) {
  if (std::string pos(base::TrimSpace(article.pos_id)); !pos.empty()) {
    pos_of_[article.sku] = pos;
    Put(kPos, std::move(pos), article.sku);
  }
  for (const std::string& code : article.barcodes) {
    if (std::string key = BarcodeKey(code); !key.empty()) Put(kBarcode, std::move(key), article.sku);
  }
  if (std::string plu(base::TrimSpace(article.plu)); !plu.empty()) Put(kPLU, std::move(plu), article.sku);
}

void CatalogueIdentity::Move(const std::string& from, const std::string& to) {
  if (from == to) return;
  auto keys = keys_of_.find(from);
  if (keys != keys_of_.end()) {
    std::vector<std::pair<Kind, std::string>> moved = std::move(keys->second);
    // The list is already moved out, so keys_of_[to] can insert without touching it.
    keys_of_.erase(keys);
    std::vector<std::pair<Kind, std::string>>& target = keys_of_[to];
    for (auto& [kind, key] : moved) {
      auto it = by_[kind].find(key);
      // Skips keys since taken over: if A and then B put barcode X, moving A to C leaves X with B.
      if (it == by_[kind].end() || it->second != from) continue;
      it->second = to;
      target.emplace_back(kind, std::move(key));
    }
  }
  if (auto pos = pos_of_.find(from); pos != pos_of_.end()) {
    std::string id = std::move(pos->second);
    pos_of_.erase(pos);
    // Replaces any POS id the target had; if the source has none, the target keeps its own.
    pos_of_[to] = std::move(id);
  }
}

// Empty means no POS id is recorded, since empty ids are not stored.
std::string CatalogueIdentity::PosOf(const std::string& sku) const {
  auto it = pos_of_.find(sku);
  return it == pos_of_.end() ? std::string() : it->second;
}

}  // namespace store::detail
