/*
 * Tests quantity sources against the fixed texts and passes both JSON directions to one table,
 * kItemToAddJSON, so writer and reader share their keys.
 */
#include "core/basket/item.h"

#include <cstdint>

#include "core/basket/basket_json.h"

namespace basket {

bool Measured(std::string_view source) { return source == kQtyScale || source == kQtyLabel; }

// Each source Measured accepts is accepted here too.
bool Weighed(std::string_view source) {
  return source == kQtyScale || source == kQtyLabel || source == kQtyAttendant || source == kQtyCustomer;
}

base::json::value ItemToAddJSON(const ItemToAdd& item) { return kItemToAddJSON.Tree(item); }

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ItemToAdd& out) {
  return kItemToAddJSON.Read(value, path, mode, out);
}

}  // namespace basket
