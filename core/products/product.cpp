/*
 * Chooses a product's display name and connects the price file records to their JSON forms. Each
 * JSON function only passes its value to the matching constant in product_json.h, so a key is
 * added or renamed there and the writer and reader change together.
 */
#include "core/products/product.h"

#include <utility>

#include "core/base/format.h"
#include "core/products/product_json.h"

namespace products {

namespace json = base::json;

std::string Product::Name(std::string_view language) const {
  // An entry with an empty text counts as missing: names {"en": "Bread", "kk": ""} asked for "kk"
  // fall through to "Bread".
  if (auto it = names.find(std::string(language)); it != names.end() && !it->second.empty()) return it->second;
  if (auto it = names.find("ru"); it != names.end() && !it->second.empty()) return it->second;
  // The map iterates by key, so this choice does not depend on the order in which names were
  // added.
  for (const auto& [lang, name] : names) {
    if (!name.empty()) return name;
  }
  return sku;
}

json::value ProductJSON(const Product& p) { return kProductJSON.Tree(p); }

json::value EmbeddedBarcodeJSON(const EmbeddedBarcode& b) { return kEmbeddedBarcodeJSON.Tree(b); }

json::value FileJSON(const File& f) { return kFileJSON.Tree(f); }

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Product& out) {
  return kProductJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      EmbeddedBarcode& out) {
  return kEmbeddedBarcodeJSON.Read(value, path, mode, out);
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, File& out) {
  return kFileJSON.Read(value, path, mode, out);
}

}  // namespace products
