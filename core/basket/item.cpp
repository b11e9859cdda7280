#include "core/basket/item.h"

#include <cstdint>

namespace basket {

bool Measured(std::string_view source) { return source == kQtyScale || source == kQtyLabel; }

bool Weighed(std::string_view source) {
  return source == kQtyScale || source == kQtyLabel || source == kQtyAttendant || source == kQtyCustomer;
}

base::json::value ItemToAddJSON(const ItemToAdd& item) {
  base::json::object o;
  o["SKU"] = item.sku;
  o["NTIN"] = item.ntin;
  o["GTIN"] = item.gtin.String();
  o["Name"] = item.name;
  o["Unit"] = item.unit;
  o["Qty"] = item.qty.Milli();
  o["UnitPrice"] = item.unit_price.Tiyn();
  o["ListPrice"] = item.list_price.Tiyn();
  o["Discount"] = item.discount.Tiyn();
  o["VATRate"] = item.vat_rate.Value();
  o["Restrictions"] = item.restrictions.Bits();
  o["Marking"] = static_cast<int32_t>(item.marking);
  o["MaxQty"] = item.max_qty.Milli();
  o["MinWeight"] = item.min_weight.Milli();
  o["MaxWeight"] = item.max_weight.Milli();
  o["Packaging"] = item.packaging;
  o["Weighed"] = item.weighed;
  o["EmbeddedTemplate"] = item.embedded_template;
  o["ScannedCode"] = item.scanned_code;
  o["WeightSource"] = item.weight_source;
  return o;
}

base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ItemToAdd& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, ItemToAdd& item) {
    r.Read("SKU", item.sku)
        .Read("NTIN", item.ntin)
        .Read("GTIN", item.gtin)
        .Read("Name", item.name)
        .Read("Unit", item.unit)
        .Read("Qty", item.qty)
        .Read("UnitPrice", item.unit_price)
        .Read("ListPrice", item.list_price)
        .Read("Discount", item.discount)
        .Read("VATRate", item.vat_rate)
        .Read("Restrictions", item.restrictions)
        .Read("Marking", item.marking)
        .Read("MaxQty", item.max_qty)
        .Read("MinWeight", item.min_weight)
        .Read("MaxWeight", item.max_weight)
        .Read("Packaging", item.packaging)
        .Read("Weighed", item.weighed)
        .Read("EmbeddedTemplate", item.embedded_template)
        .Read("ScannedCode", item.scanned_code)
        .Read("WeightSource", item.weight_source);
  });
}

}  // namespace basket
