// Internal to the store: what a feed's rows are checked against, and the check of every row by
// the product catalogue's own rules, worked out before the import touches the database.
#pragma once

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/products/catalog.h"
#include "core/store/catalog_records.h"
#include "core/store/feed_rows.h"
#include "core/store/sqlite.h"

namespace store::detail {

// The group mappings and the categories the lane builds its catalogue with (those of the stored
// configuration, none when no configuration is stored).
struct Inputs {
  MappingIndex mappings;
  products::Categories categories;
};

// Errors: the mapping reader's, "store: reading the configuration's categories: %w".
base::Result<Inputs> ReadInputs(sqlite::Connection& conn);

// Each row's article and, when the row or the product catalogue refuses it on its own, the
// reason in the catalogue's words (promotion, price, VAT, unit, names, categories, marking,
// bounds and, for a sellable article, its barcodes).
struct Checked {
  Inputs inputs;
  std::vector<products::Product> articles;  // one per row
  std::vector<std::string> refusals;        // one per row, empty when accepted
};

// Fills articles and refusals of out for every row of feed, against out.inputs.
void CheckRows(const Feed& feed, const base::Clock& clock, Checked& out);

}  // namespace store::detail
