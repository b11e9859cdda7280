// The JSON forms of the spreadsheet import's records (sheetimport.h), keys in the order the
// manager console knows. Constant values: safe from any thread.
#pragma once

#include "core/base/json_form.h"
#include "core/sheetimport/sheetimport.h"
#include "core/store/records_json.h"

namespace sheetimport {

// A Rejection with an empty name is written with row and reason alone. Inside this namespace the
// bare name kRejectionJSON means this form, although store has one of the same name; kReportJSON
// uses both.
inline constexpr auto kRejectionJSON =
    base::JSONRecord<Rejection>(base::Field("row", &Rejection::row), base::Field("reason", &Rejection::reason),
                                base::OmitEmpty("name", &Rejection::name));

// was and now are plain fields, so a repair shows both values even when one of them is empty.
inline constexpr auto kRepairJSON =
    base::JSONRecord<Repair>(base::Field("row", &Repair::row), base::Field("was", &Repair::was),
                             base::Field("now", &Repair::now), base::OmitEmpty("name", &Repair::name));

inline constexpr auto kPhotoRefJSON =
    base::JSONRecord<PhotoRef>(base::Field("sku", &PhotoRef::sku), base::Field("url", &PhotoRef::url));

// Without a reason the object has the same two keys as a PhotoRef, so the presence of reason is
// what sets a failure's entry apart.
inline constexpr auto kPhotoOutcomeJSON =
    base::JSONRecord<PhotoOutcome>(base::Field("sku", &PhotoOutcome::sku), base::Field("url", &PhotoOutcome::url),
                                   base::OmitEmpty("reason", &PhotoOutcome::reason));

// Has to stand below kPhotoOutcomeJSON, which it takes as the form of each element of failed.
inline constexpr auto kReportPhotosJSON = base::JSONRecord<ReportPhotos>(
    base::Field("linked", &ReportPhotos::linked), base::Field("fetched", &ReportPhotos::fetched),
    base::Field("skipped", &ReportPhotos::skipped),
    base::OmitEmpty("failed", &ReportPhotos::failed, kPhotoOutcomeJSON));

// rejected takes this namespace's kRejectionJSON and refused takes the store's. Without the
// store:: qualifier the local form would be picked, which is made for another record type.
inline constexpr auto kReportJSON = base::JSONRecord<Report>(
    base::Field("dry", &Report::dry), base::Field("sheet", &Report::sheet),
    base::Field("headerRow", &Report::header_row), base::Field("created", &Report::created),
    base::Field("updated", &Report::updated), base::Field("held", &Report::held),
    base::Field("sellable", &Report::sellable), base::OmitEmpty("needDecision", &Report::need_decision),
    base::OmitEmpty("recognised", &Report::recognised), base::OmitEmpty("ignored", &Report::ignored),
    base::OmitEmpty("repaired", &Report::repaired, kRepairJSON),
    base::OmitEmpty("rejected", &Report::rejected, kRejectionJSON), base::OmitEmpty("categories", &Report::categories),
    base::Field("photos", &Report::photos, kReportPhotosJSON),
    base::OmitEmpty("refused", &Report::refused, store::kRejectionJSON));

}  // namespace sheetimport
