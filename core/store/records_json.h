// The JSON forms of the catalogue tables' and the feed import's records (catalog_records.h) and
// of the figures of the statistics (stats.h), keys in the order the manager console and the
// back office know. Constant values: safe from any thread.
#pragma once

#include "core/base/json_form.h"
#include "core/store/catalog_records.h"
#include "core/store/stats.h"

namespace store {

// The strings are the document's keys and the member pointers say where the values live, so
// renaming a member leaves the JSON as it was, while changing a string changes the format. A
// member added to Item stays out of the JSON until it is listed here. Only sku, name and price are
// plain fields; the others drop out when empty. Must stand before kFeedJSON, which uses it for its
// elements.
inline constexpr auto kItemJSON = base::JSONRecord<Item>(
    base::Field("sku", &Item::sku), base::OmitEmpty("posId", &Item::pos_id), base::OmitEmpty("ntin", &Item::ntin),
    base::Field("name", &Item::name), base::OmitEmpty("nameKk", &Item::name_kk),
    base::OmitEmpty("nameEn", &Item::name_en), base::OmitEmpty("group", &Item::group),
    base::OmitEmpty("barcodes", &Item::barcodes), base::OmitEmpty("plu", &Item::plu),
    base::OmitEmpty("itemCode", &Item::item_code), base::Field("price", &Item::price),
    base::OmitEmpty("promoPrice", &Item::promo_price), base::OmitEmpty("promoFrom", &Item::promo_from),
    base::OmitEmpty("promoTo", &Item::promo_to), base::OmitEmpty("vat", &Item::vat),
    base::OmitEmpty("unit", &Item::unit), base::OmitEmpty("marking", &Item::marking),
    base::OmitEmpty("maxQty", &Item::max_qty), base::OmitEmpty("minWeight", &Item::min_weight),
    base::OmitEmpty("maxWeight", &Item::max_weight), base::OmitEmpty("shelf", &Item::shelf),
    base::OmitEmpty("delisted", &Item::delisted));

// update_known_only is the caller's, never in the document.
inline constexpr auto kFeedJSON = base::JSONRecord<Feed>(
    base::Field("mode", &Feed::mode), base::Field("source", &Feed::source),
    base::Field("items", &Feed::items, kItemJSON), base::OmitEmpty("confirmTruncation", &Feed::confirm_truncation),
    base::OmitEmpty("holdWithoutPrice", &Feed::hold_without_price));

// Declared ahead of kResultJSON, which passes it as the element form of rejected. Both keys are
// written even when empty.
inline constexpr auto kRejectionJSON =
    base::JSONRecord<Rejection>(base::Field("sku", &Rejection::sku), base::Field("reason", &Rejection::reason));

// The element form of renamed in kResultJSON, and so declared before it.
inline constexpr auto kRenameJSON =
    base::JSONRecord<Rename>(base::Field("from", &Rename::from), base::Field("to", &Rename::to));

// The counts are plain fields, so an import that changed nothing still shows its zeros. The three
// lists at the end appear only when they have entries. Unlike in kFeedJSON, items has no element
// form here: it is a plain value, not the articles themselves.
inline constexpr auto kResultJSON = base::JSONRecord<Result>(
    base::Field("mode", &Result::mode), base::Field("items", &Result::items), base::Field("created", &Result::created),
    base::Field("updated", &Result::updated), base::Field("delisted", &Result::delisted),
    base::Field("review", &Result::review), base::OmitEmpty("newGroups", &Result::new_groups),
    base::OmitEmpty("rejected", &Result::rejected, kRejectionJSON),
    base::OmitEmpty("renamed", &Result::renamed, kRenameJSON));

// categories is written even when empty, whereas decidedBy and decidedAt are left out while they
// are unset. A reader has to accept a mapping without them.
inline constexpr auto kMappingJSON = base::JSONRecord<Mapping>(
    base::Field("sourceGroup", &Mapping::source_group), base::Field("categories", &Mapping::categories),
    base::OmitEmpty("decidedBy", &Mapping::decided_by), base::OmitEmpty("decidedAt", &Mapping::decided_at));

// Names the group by the same key as kMappingJSON, so the two can be matched on sourceGroup.
inline constexpr auto kGroupWaitingJSON = base::JSONRecord<GroupWaiting>(
    base::Field("sourceGroup", &GroupWaiting::source_group), base::Field("articles", &GroupWaiting::articles));

// Repeats the six figures of kResultJSON, from mode to review, under the same keys, and adds when
// and from where the import came. A key renamed in one of the two has to be renamed in the other
// to keep them alike. The lists of the result are not part of this form.
inline constexpr auto kImportRecordJSON = base::JSONRecord<ImportRecord>(
    base::Field("at", &ImportRecord::at), base::Field("source", &ImportRecord::source),
    base::Field("mode", &ImportRecord::mode), base::Field("items", &ImportRecord::items),
    base::Field("created", &ImportRecord::created), base::Field("updated", &ImportRecord::updated),
    base::Field("delisted", &ImportRecord::delisted), base::Field("review", &ImportRecord::review),
    base::OmitEmpty("note", &ImportRecord::note));

// Only sku is certain to be present. A reader must treat path, sourceUrl, fetchedAt and note as
// optional.
inline constexpr auto kPhotoRecordJSON = base::JSONRecord<PhotoRecord>(
    base::Field("sku", &PhotoRecord::sku), base::OmitEmpty("path", &PhotoRecord::path),
    base::OmitEmpty("sourceUrl", &PhotoRecord::source_url), base::OmitEmpty("fetchedAt", &PhotoRecord::fetched_at),
    base::OmitEmpty("note", &PhotoRecord::note));

inline constexpr auto kArticleSalesJSON =
    base::JSONRecord<ArticleSales>(base::Field("sku", &ArticleSales::sku), base::Field("name", &ArticleSales::name),
                                   base::Field("count", &ArticleSales::count), base::Field("qty", &ArticleSales::qty),
                                   base::Field("total", &ArticleSales::total));

// name is a plain field because DB::Responses can return a member for whom no name was recorded;
// the key then holds an empty string. Stands before kResponseStatsJSON, which uses it.
inline constexpr auto kStaffResponsesJSON = base::JSONRecord<StaffResponses>(
    base::Field("staffId", &StaffResponses::staff_id), base::Field("name", &StaffResponses::name),
    base::Field("count", &StaffResponses::count), base::Field("medianMs", &StaffResponses::median_ms));

// A period without responses is written as four zeros, with byStaff and byKind left out. byStaff
// keeps the order DB::Responses gives it, slowest median first. byKind maps a kind to its count
// and so needs no element form.
inline constexpr auto kResponseStatsJSON = base::JSONRecord<ResponseStats>(
    base::Field("count", &ResponseStats::count), base::Field("medianMs", &ResponseStats::median_ms),
    base::Field("p90Ms", &ResponseStats::p90_ms), base::Field("worstMs", &ResponseStats::worst_ms),
    base::OmitEmpty("byStaff", &ResponseStats::by_staff, kStaffResponsesJSON),
    base::OmitEmpty("byKind", &ResponseStats::by_kind));

}  // namespace store
