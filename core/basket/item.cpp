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

base::Status DecodeItemToAdd(const base::json::value& value, const std::string& path, ItemToAdd& out) {
  std::string gtin = out.gtin.String();
  int64_t qty = out.qty.Milli(), unit_price = out.unit_price.Tiyn(), list_price = out.list_price.Tiyn(),
          discount = out.discount.Tiyn(), max_qty = out.max_qty.Milli(), min_weight = out.min_weight.Milli(),
          max_weight = out.max_weight.Milli();
  int32_t vat_rate = out.vat_rate.Value(), marking = static_cast<int32_t>(out.marking);
  uint32_t restrictions = out.restrictions.Bits();
  base::ObjectReader r(value, base::DecodeMode::kLenient, path);
  r.Read("SKU", out.sku)
      .Read("NTIN", out.ntin)
      .Read("GTIN", gtin)
      .Read("Name", out.name)
      .Read("Unit", out.unit)
      .Read("Qty", qty)
      .Read("UnitPrice", unit_price)
      .Read("ListPrice", list_price)
      .Read("Discount", discount)
      .Read("VATRate", vat_rate)
      .Read("Restrictions", restrictions)
      .Read("Marking", marking)
      .Read("MaxQty", max_qty)
      .Read("MinWeight", min_weight)
      .Read("MaxWeight", max_weight)
      .Read("Packaging", out.packaging)
      .Read("Weighed", out.weighed)
      .Read("EmbeddedTemplate", out.embedded_template)
      .Read("ScannedCode", out.scanned_code)
      .Read("WeightSource", out.weight_source);
  base::Status status = r.Finish();
  if (!status) return status;
  out.gtin = catalog::GTIN(std::move(gtin));
  out.qty = money::Qty(qty);
  out.unit_price = money::Amount(unit_price);
  out.list_price = money::Amount(list_price);
  out.discount = money::Amount(discount);
  out.vat_rate = money::VATRate(vat_rate);
  out.restrictions = policy::Restriction(restrictions);
  out.marking = static_cast<policy::MarkingType>(marking);
  out.max_qty = money::Qty(max_qty);
  out.min_weight = money::Qty(min_weight);
  out.max_weight = money::Qty(max_weight);
  return base::Ok();
}

}  // namespace basket
