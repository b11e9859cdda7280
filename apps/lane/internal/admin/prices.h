// Price texts as the manager's edits compare them: whether a price sells, and the summary of
// the prices an edit changes that the audit journal records. Internal to the store.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/products/product.h"

namespace admin {

// How many changes a summary lists before it only counts the rest.
inline constexpr size_t kListedPriceChanges = 8;

// The trimmed price is not empty and holds a digit from 1 to 9: "120" is priced, "0", "0.00"
// and "" are not.
bool Priced(std::string_view price);

// "SKU old→new" for every article of after whose SKU is in before with another price text
// (compared as text, so "100" to "100.00" is a change), sorted by byte order and joined with
// ", "; beyond kListedPriceChanges, the first ones and " and %d more". New and removed
// articles are not listed; "" when nothing changed.
std::string PriceSummary(const std::vector<products::Product>& before, const std::vector<products::Product>& after);

}  // namespace admin
