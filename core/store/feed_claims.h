// Internal to the store: the codes the sellable articles of the catalogue being written hold,
// kept as the feed import writes its rows, so that a row whose codes another sellable article
// holds is refused in the product catalogue's words.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/catalog/gtin.h"
#include "core/products/product.h"

namespace store::detail {

inline bool Sellable(const products::Product& p) { return !p.disabled && !p.needs_review; }

// The codes that the sellable articles of the catalogue being written hold, as the product
// catalogue indexes them: barcodes by GTIN, scale item codes and PLUs exactly.
class Claims {
 public:
  enum Kind { kBarcode = 0, kItemCode = 1, kPLU = 2 };
  struct Conflict {
    Kind kind;
    std::string code;  // as the row writes it
    std::string owner;
  };

  void Add(const std::string& sku, const products::Product& p) {
    for (const std::string& code : p.barcodes) {
      if (auto gtin = catalog::Normalize(code)) Put(kBarcode, gtin->String(), sku);
    }
    if (!p.item_code.empty()) Put(kItemCode, p.item_code, sku);
    if (!p.plu.empty()) Put(kPLU, p.plu, sku);
  }
  void AddStored(Kind kind, std::string key, const std::string& sku) { Put(kind, std::move(key), sku); }

  void Remove(const std::string& sku) {
    auto keys = keys_of_.find(sku);
    if (keys == keys_of_.end()) return;
    for (const auto& [kind, key] : keys->second) {
      if (auto it = by_[kind].find(key); it != by_[kind].end() && it->second == sku) by_[kind].erase(it);
    }
    keys_of_.erase(keys);
  }

  void Move(const std::string& from, const std::string& to) {
    auto keys = keys_of_.find(from);
    if (keys == keys_of_.end()) return;
    auto moved = std::move(keys->second);
    keys_of_.erase(keys);
    auto& target = keys_of_[to];
    for (auto& [kind, key] : moved) {
      auto it = by_[kind].find(key);
      if (it == by_[kind].end() || it->second != from) continue;
      it->second = to;
      target.emplace_back(kind, std::move(key));
    }
  }

  // The first code of a sellable article that another article holds, in the order the
  // catalogue checks them; holders for which free says true do not count.
  template <typename Free>
  std::optional<Conflict> Find(const products::Product& p, Free&& free) const {
    auto owner = [&](Kind kind, const std::string& key) -> const std::string* {
      auto it = by_[kind].find(key);
      if (it == by_[kind].end() || free(it->second)) return nullptr;
      return &it->second;
    };
    for (const std::string& code : p.barcodes) {
      auto gtin = catalog::Normalize(code);
      if (!gtin) continue;
      if (const std::string* o = owner(kBarcode, gtin->String())) return Conflict{kBarcode, code, *o};
    }
    if (!p.item_code.empty()) {
      if (const std::string* o = owner(kItemCode, p.item_code)) return Conflict{kItemCode, p.item_code, *o};
    }
    if (!p.plu.empty()) {
      if (const std::string* o = owner(kPLU, p.plu)) return Conflict{kPLU, p.plu, *o};
    }
    return std::nullopt;
  }

 private:
  void Put(Kind kind, std::string key, const std::string& sku) {
    keys_of_[sku].emplace_back(kind, key);
    by_[kind][std::move(key)] = sku;
  }

  std::unordered_map<std::string, std::string> by_[3];
  std::unordered_map<std::string, std::vector<std::pair<Kind, std::string>>> keys_of_;
};

}  // namespace store::detail
