// Internal to the store: a feed row converted into an article, the rule that refuses a full
// feed delisting too much, and the note of the import history.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/products/product.h"
#include "core/store/catalog_records.h"

namespace store::detail {

// The decided groups: source group -> its category list.
using MappingIndex = std::unordered_map<std::string, std::vector<std::string>>;

// Converts a row into p; returns why the row is refused ("no sku", "no name", "no price"), empty
// when it is not. A row without a price is held at "0" when hold_without_price; a row of a group
// no mapping decides is held too.
std::string ConvertRow(const Item& row, const MappingIndex& mappings, bool hold_without_price, products::Product& p);

// True when delisting would_delist of the have active articles is more than a feed may do
// without confirmTruncation: more than 0.4 of them.
bool DelistsTooMany(int64_t have, int64_t would_delist);

// The import history's note: "%d rows rejected", then "new groups: " and the groups.
std::string ImportNote(const Result& r);

}  // namespace store::detail
