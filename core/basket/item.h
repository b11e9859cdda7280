// The article record that every catalogue source hands to the basket (ItemToAdd), where a
// measured quantity came from (QtySource), and the record's JSON form on the shop server's
// wire: its keys are the field names SKU to WeightSource, in that order, each always written.
// Plain values: safe to copy between threads; no shared state.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/catalog/gtin.h"
#include "core/money/money.h"
#include "core/policy/policy.h"

namespace basket {

// Where a quantity came from: lower-case text, empty when not stated.
using QtySource = std::string;
inline constexpr char kQtyCount[] = "count";          // counted pieces
inline constexpr char kQtyScale[] = "scale";          // the lane's scale
inline constexpr char kQtyLabel[] = "label";          // an in-store weight label
inline constexpr char kQtyAttendant[] = "attendant";  // entered by staff
inline constexpr char kQtyCustomer[] = "customer";    // entered by the customer

// True for "scale" and "label": a device measured the quantity.
bool Measured(std::string_view source);
// True for "scale", "label", "attendant" and "customer": the quantity is a weight, whoever
// gave it.
bool Weighed(std::string_view source);

// An article as a catalogue look-up gives it, before it becomes a basket line.
struct ItemToAdd {
  std::string sku{};           // required
  std::string ntin{};          // national catalogue code, may be empty
  catalog::GTIN gtin{};        // may be empty
  std::string name{};          // receipt name
  std::string unit{};          // unit-of-measure code ("796" pieces, "166" kilograms)
  money::Qty qty{};            // quantity to add; positive
  money::Amount unit_price{};  // per piece or per kilogram
  money::Amount list_price{};  // the regular price when unit_price is a lower live promotion, else 0
  money::Amount discount{};    // off the line total; catalogue sources leave it 0
  money::VATRate vat_rate{};   // 1600, 1000, 500, 0 or -1
  policy::Restriction restrictions{};
  policy::MarkingType marking = policy::MarkingType::kNone;
  money::Qty max_qty{};             // per-line limit, 0: none
  money::Qty min_weight{};          // lightest plausible weight, 0: no bound
  money::Qty max_weight{};          // heaviest plausible weight, 0: no bound
  bool packaging = false;           // a carrier bag or other packaging
  bool weighed = false;             // sold by weight
  std::string embedded_template{};  // in-store label template the code was read with
  std::string scanned_code{};       // the code as scanned
  QtySource weight_source{};        // origin of a measured quantity, else empty

  bool operator==(const ItemToAdd&) const = default;
};

// The JSON object {"SKU", "NTIN", "GTIN", "Name", "Unit", "Qty", "UnitPrice", "ListPrice",
// "Discount", "VATRate", "Restrictions", "Marking", "MaxQty", "MinWeight", "MaxWeight",
// "Packaging", "Weighed", "EmbeddedTemplate", "ScannedCode", "WeightSource"}: texts as
// strings, amounts, quantities, the rate, the bit set and the marking type as integers.
base::json::value ItemToAddJSON(const ItemToAdd& item);

// The reader of that object, found by base::ObjectReader and base::ReadJSONValue; read in
// lenient mode, keys are matched without regard to letter case and unknown keys are ignored.
// An absent key or null leaves the field as it was; a failed read leaves out unchanged.
// Errors begin "json: ".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ItemToAdd& out);

}  // namespace basket
