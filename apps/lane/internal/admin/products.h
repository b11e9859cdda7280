// The documents and edits of the manager console's product list: the products document with
// the vocabularies of its editor, the product list edit and its strict decoder, and the
// category entry that the products and mapping documents share. Plain values with their JSON
// forms; safe to copy between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json_form.h"
#include "core/config/config.h"
#include "core/products/product.h"
#include "core/products/product_json.h"

namespace admin {

// A sale-rule category as the editors list it: its id, its Russian name (the id when it has
// none) and its minimum age.
struct CategoryEntry {
  std::string id{};
  std::string name{};
  int min_age = 0;

  bool operator==(const CategoryEntry&) const = default;
};

inline constexpr auto kCategoryEntryJSON =
    base::JSONRecord<CategoryEntry>(base::Field("id", &CategoryEntry::id), base::Field("name", &CategoryEntry::name),
                                    base::Field("minAge", &CategoryEntry::min_age));

// The categories of the rules, in their order.
std::vector<CategoryEntry> CategoryEntries(const config::Config& cfg);

// What the product editor reads: every article in catalogue order ([] when none), the
// photograph address of each article that has one ({} without a photo store), the categories,
// the VAT rates, marking types and units it may choose from, and the distinct shelf groups in
// byte order (null when no article has one).
struct ProductsDocument {
  std::vector<products::Product> products{};
  std::map<std::string, std::string> photos{};
  std::vector<CategoryEntry> categories{};
  std::vector<std::string> vat_rates{};
  std::vector<std::string> marking_types{};
  std::vector<std::string> units{};
  std::vector<std::string> groups{};

  bool operator==(const ProductsDocument&) const = default;
};

inline constexpr auto kProductsDocumentJSON = base::JSONRecord<ProductsDocument>(
    base::Field("products", &ProductsDocument::products, products::kProductJSON),
    base::Field("photos", &ProductsDocument::photos),
    base::Field("categories", &ProductsDocument::categories, kCategoryEntryJSON),
    base::Field("vatRates", &ProductsDocument::vat_rates),
    base::Field("markingTypes", &ProductsDocument::marking_types), base::Field("units", &ProductsDocument::units),
    base::NullIfEmpty("groups", &ProductsDocument::groups));

// The document's JSON text, written without building a tree.
std::string ProductsJSON(const ProductsDocument& document);

// The product list edit: {"products": [...]}, the whole new list.
struct ProductsEdit {
  std::vector<products::Product> products{};

  bool operator==(const ProductsEdit&) const = default;
};

inline constexpr auto kProductsEditJSON =
    base::JSONRecord<ProductsEdit>(base::Field("products", &ProductsEdit::products, products::kProductJSON));

// A decoder's refusal as an edit gives it: what, ": " and the decoder's message without any
// value the message quotes (the JSON readers name a number they could not take, as Go's do),
// so that a PIN or a badge sent as a number never reaches a screen or the log.
base::Error EditRefusal(std::string_view what, const base::Error& decoder);

// Decodes the whole body strictly: a key no record defines, at any depth, a wrong type or
// anything after the document is refused with "admin: could not read the price file: %w", the
// decoder's message naming the field and the type it expected, never a value. A key given
// twice keeps its last value and invalid UTF-8 in a text is read as U+FFFD, as every JSON
// reader of the lane does. The list is not checked here.
base::Result<ProductsEdit> DecodeProductsEdit(std::string_view body);

}  // namespace admin
