// The JSON forms of the price file (File, its templates and products) and of the picker's groups
// and entries. The price file's tree reader and writer come from these, and its streaming reader
// (FileStream) takes its keys from them. Constant values: safe from any thread.
#pragma once

#include "core/base/json_form.h"
#include "core/products/catalog.h"
#include "core/products/product.h"

namespace products {

// Binds every JSON key to the struct member that holds its value, with one constant per record.
// ProductJSON, FileJSON and the ReadJSON overloads go through these constants, so one edit here
// changes both directions. The record constants nest: kFileJSON uses the template and product
// forms and kGroupJSON uses the entry form, so the inner ones must be defined first.
inline constexpr auto kProductJSON = base::JSONRecord<Product>(
    base::Field("sku", &Product::sku), base::OmitEmpty("ntin", &Product::ntin),
    base::OmitEmpty("posId", &Product::pos_id), base::Field("names", &Product::names),
    base::OmitEmpty("barcodes", &Product::barcodes), base::OmitEmpty("itemCode", &Product::item_code),
    base::OmitEmpty("plu", &Product::plu), base::Field("price", &Product::price),
    base::OmitEmpty("promoPrice", &Product::promo_price), base::OmitEmpty("promoFrom", &Product::promo_from),
    base::OmitEmpty("promoTo", &Product::promo_to), base::Field("vat", &Product::vat),
    base::Field("unit", &Product::unit), base::OmitEmpty("categories", &Product::categories),
    base::OmitEmpty("marking", &Product::marking), base::OmitEmpty("maxQty", &Product::max_qty),
    base::OmitEmpty("minWeight", &Product::min_weight), base::OmitEmpty("maxWeight", &Product::max_weight),
    base::OmitEmpty("group", &Product::group), base::OmitEmpty("inPicker", &Product::in_picker),
    base::OmitEmpty("disabled", &Product::disabled), base::OmitEmpty("sourceGroup", &Product::source_group),
    base::OmitEmpty("needsReview", &Product::needs_review), base::OmitEmpty("reviewReason", &Product::review_reason));

// All three keys use Field rather than OmitEmpty, so a template is written with its full set of
// keys even when a text is empty.
inline constexpr auto kEmbeddedBarcodeJSON = base::JSONRecord<EmbeddedBarcode>(
    base::Field("name", &EmbeddedBarcode::name), base::Field("pattern", &EmbeddedBarcode::pattern),
    base::Field("value", &EmbeddedBarcode::value));

// The third argument is the form of one element, applied to each item of the vector. The version
// is a plain Field, so a document holding 0 still shows it.
inline constexpr auto kFileJSON =
    base::JSONRecord<File>(base::Field("version", &File::version),
                           base::Field("embeddedBarcodes", &File::embedded_barcodes, kEmbeddedBarcodeJSON),
                           base::Field("products", &File::products, kProductJSON));

// byWeight is written even when false, while restricted and minAge disappear when false or zero;
// whoever reads an entry has to take their absence as "not restricted" and "no age".
inline constexpr auto kEntryJSON = base::JSONRecord<Entry>(
    base::Field("sku", &Entry::sku), base::Field("name", &Entry::name), base::Field("price", &Entry::price),
    base::OmitEmpty("wasPrice", &Entry::was_price), base::Field("unit", &Entry::unit),
    base::Field("byWeight", &Entry::by_weight), base::OmitEmpty("group", &Entry::group),
    base::OmitEmpty("plu", &Entry::plu), base::OmitEmpty("photo", &Entry::photo),
    base::OmitEmpty("restricted", &Entry::restricted), base::OmitEmpty("minAge", &Entry::min_age));

// Entries are nested through kEntryJSON, so a key changed there also changes in each group.
inline constexpr auto kGroupJSON =
    base::JSONRecord<Group>(base::Field("name", &Group::name), base::Field("entries", &Group::entries, kEntryJSON));

}  // namespace products
