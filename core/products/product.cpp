#include "core/products/product.h"

#include <utility>

#include "core/base/format.h"

namespace products {

namespace json = base::json;

std::string Product::Name(std::string_view language) const {
  if (auto it = names.find(std::string(language)); it != names.end() && !it->second.empty()) return it->second;
  if (auto it = names.find("ru"); it != names.end() && !it->second.empty()) return it->second;
  for (const auto& [lang, name] : names) {
    if (!name.empty()) return name;
  }
  return sku;
}

json::value ProductJSON(const Product& p) {
  json::object o;
  o["sku"] = p.sku;
  base::PutOmitEmpty(o, "ntin", json::value(p.ntin));
  base::PutOmitEmpty(o, "posId", json::value(p.pos_id));
  json::object names;
  for (const auto& [lang, name] : p.names) names[lang] = name;  // std::map: ascending keys
  o["names"] = std::move(names);
  base::PutOmitEmpty(o, "barcodes", base::StringsJSON(p.barcodes));
  base::PutOmitEmpty(o, "itemCode", json::value(p.item_code));
  base::PutOmitEmpty(o, "plu", json::value(p.plu));
  o["price"] = p.price;
  base::PutOmitEmpty(o, "promoPrice", json::value(p.promo_price));
  base::PutOmitEmpty(o, "promoFrom", json::value(p.promo_from));
  base::PutOmitEmpty(o, "promoTo", json::value(p.promo_to));
  o["vat"] = p.vat;
  o["unit"] = p.unit;
  base::PutOmitEmpty(o, "categories", base::StringsJSON(p.categories));
  base::PutOmitEmpty(o, "marking", json::value(p.marking));
  base::PutOmitEmpty(o, "maxQty", json::value(p.max_qty));
  base::PutOmitEmpty(o, "minWeight", json::value(p.min_weight));
  base::PutOmitEmpty(o, "maxWeight", json::value(p.max_weight));
  base::PutOmitEmpty(o, "group", json::value(p.group));
  base::PutOmitEmpty(o, "inPicker", json::value(p.in_picker));
  base::PutOmitEmpty(o, "disabled", json::value(p.disabled));
  base::PutOmitEmpty(o, "sourceGroup", json::value(p.source_group));
  base::PutOmitEmpty(o, "needsReview", json::value(p.needs_review));
  base::PutOmitEmpty(o, "reviewReason", json::value(p.review_reason));
  return o;
}

json::value EmbeddedBarcodeJSON(const EmbeddedBarcode& b) {
  json::object o;
  o["name"] = b.name;
  o["pattern"] = b.pattern;
  o["value"] = b.value;
  return o;
}

json::value FileJSON(const File& f) {
  json::object o;
  o["version"] = f.version;
  json::array templates;
  for (const EmbeddedBarcode& b : f.embedded_barcodes) templates.push_back(EmbeddedBarcodeJSON(b));
  o["embeddedBarcodes"] = std::move(templates);
  json::array items;
  items.reserve(f.products.size());
  for (const Product& p : f.products) items.push_back(ProductJSON(p));
  o["products"] = std::move(items);
  return o;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Product& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Product& p) {
    r.Read("sku", p.sku)
        .Read("ntin", p.ntin)
        .Read("posId", p.pos_id)
        .Read("names", p.names)
        .Read("barcodes", p.barcodes)
        .Read("itemCode", p.item_code)
        .Read("plu", p.plu)
        .Read("price", p.price)
        .Read("promoPrice", p.promo_price)
        .Read("promoFrom", p.promo_from)
        .Read("promoTo", p.promo_to)
        .Read("vat", p.vat)
        .Read("unit", p.unit)
        .Read("categories", p.categories)
        .Read("marking", p.marking)
        .Read("maxQty", p.max_qty)
        .Read("minWeight", p.min_weight)
        .Read("maxWeight", p.max_weight)
        .Read("group", p.group)
        .Read("inPicker", p.in_picker)
        .Read("disabled", p.disabled)
        .Read("sourceGroup", p.source_group)
        .Read("needsReview", p.needs_review)
        .Read("reviewReason", p.review_reason);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      EmbeddedBarcode& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, EmbeddedBarcode& b) {
    r.Read("name", b.name).Read("pattern", b.pattern).Read("value", b.value);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, File& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, File& f) {
    r.Read("version", f.version).Read("embeddedBarcodes", f.embedded_barcodes).Read("products", f.products);
  });
}

}  // namespace products
