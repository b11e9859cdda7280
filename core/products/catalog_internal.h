// Helpers that the catalogue's own files share (names and checks, the builder, the items, the
// queries); not for other modules.
#pragma once

#include <string>

#include "core/base/error.h"
#include "core/catalog/embedded.h"
#include "core/money/money.h"
#include "core/policy/policy.h"
#include "core/products/catalog.h"

namespace products::internal {

// What the checks of an article read from its texts.
struct Parsed {
  money::Amount price;
  money::VATRate vat;
  policy::Restriction restrictions;
  policy::MarkingType marking = policy::MarkingType::kNone;
};

// Checks an article's price, VAT, unit, names, categories, marking and bounds, in that order
// (catalog_names.cpp).
base::Result<Parsed> Check(const Product& p, const Categories& categories);
// The value kind a label template names: "products: embedded barcode %q: unknown value kind %q
// (weight-grams, price-tenge, price-tiyn)" for none (catalog_names.cpp).
base::Result<catalog::ValueKind> ValueKindOf(const EmbeddedBarcode& barcode);

}  // namespace products::internal
