// The JSON forms of the lane's records: the two screen documents with their parts (snapshot.h),
// the attendant requests, the bag offers and the shift as staff see it. The screens, the scanner
// bridge and the shop server read these keys, so neither a key nor its place may change.
// Constant values: safe from any thread.
#pragma once

#include "apps/lane/internal/lane/bag.h"
#include "apps/lane/internal/lane/lane.h"
#include "apps/lane/internal/lane/request.h"
#include "apps/lane/internal/lane/shift.h"
#include "apps/lane/internal/lane/snapshot.h"
#include "core/base/json_form.h"

namespace lane {

// Kind, time and the two permissions are always written, so a screen reads a plain false for a
// request that staff cannot approve or deny. The other keys depend on the request, and a reader
// must take a missing one as empty. Lane cards embed this form for their requests.
inline constexpr auto kRequestJSON = base::JSONRecord<Request>(
    base::Field("kind", &Request::kind), base::OmitEmpty("lineId", &Request::line_id),
    base::OmitEmpty("item", &Request::item), base::OmitEmpty("photo", &Request::photo),
    base::OmitEmpty("minAge", &Request::min_age), base::OmitEmpty("category", &Request::category),
    base::OmitEmpty("code", &Request::code), base::OmitEmpty("detail", &Request::detail),
    base::Field("since", &Request::since), base::OmitEmpty("waiting", &Request::waiting),
    base::OmitEmpty("until", &Request::until), base::OmitEmpty("amount", &Request::amount),
    base::Field("canApprove", &Request::can_approve), base::Field("canDeny", &Request::can_deny),
    base::OmitEmpty("urgent", &Request::urgent));

// With sku "b", name "n", price "1.00" and no photo this gives
// {"sku":"b","name":"n","price":"1.00"}, a text that quantity_test.cpp compares exactly, key order
// included.
inline constexpr auto kBagOfferJSON =
    base::JSONRecord<BagOffer>(base::Field("sku", &BagOffer::sku), base::Field("name", &BagOffer::name),
                               base::Field("price", &BagOffer::price), base::OmitEmpty("photo", &BagOffer::photo));

// The open flag and both times are written in every state, so a reader finds them for a closed
// shift too. The remaining keys may be missing and then stand for their empty values.
inline constexpr auto kShiftStateJSON = base::JSONRecord<ShiftState>(
    base::Field("open", &ShiftState::open), base::OmitEmpty("ready", &ShiftState::ready),
    base::OmitEmpty("id", &ShiftState::id), base::OmitEmpty("number", &ShiftState::number),
    base::Field("openedAt", &ShiftState::opened_at), base::OmitEmpty("source", &ShiftState::source),
    base::Field("checkedAt", &ShiftState::checked_at));

// Shared by the blocks of a single line and those of the whole snapshot, so a change here shows in
// both places, and on the lane cards through their lines. The age and the end time appear only
// when the block has them.
inline constexpr auto kBlockViewJSON = base::JSONRecord<BlockView>(
    base::Field("code", &BlockView::code), base::Field("resolution", &BlockView::resolution),
    base::Field("message", &BlockView::message), base::Field("detail", &BlockView::detail),
    base::Field("attendantMayOverride", &BlockView::attendant_may_override), base::Field("alert", &BlockView::alert),
    base::OmitEmpty("minAge", &BlockView::min_age), base::OmitEmpty("until", &BlockView::until));

// Used by the customer's snapshot and by the attendant's lane card alike, so a key added here
// reaches both screens. Flags such as restricted, needsMarking, marked and ageApproved are written
// even when false. A line without blocks has no "blocks" key, unlike the snapshot, which keeps its
// own. It must stay below the form for blocks, which it takes as an argument.
inline constexpr auto kLineViewJSON = base::JSONRecord<LineView>(
    base::Field("id", &LineView::id), base::Field("name", &LineView::name), base::Field("qty", &LineView::qty),
    base::Field("unit", &LineView::unit), base::Field("unitPrice", &LineView::unit_price),
    base::OmitEmpty("listPrice", &LineView::list_price), base::Field("total", &LineView::total),
    base::Field("weighed", &LineView::weighed), base::OmitEmpty("weightSource", &LineView::weight_source),
    base::OmitEmpty("weightBy", &LineView::weight_by), base::OmitEmpty("photo", &LineView::photo),
    base::OmitEmpty("sku", &LineView::sku), base::Field("restricted", &LineView::restricted),
    base::OmitEmpty("minAge", &LineView::min_age), base::OmitEmpty("categories", &LineView::categories),
    base::Field("needsMarking", &LineView::needs_marking), base::Field("marked", &LineView::marked),
    base::Field("ageApproved", &LineView::age_approved), base::OmitEmpty("blocks", &LineView::blocks, kBlockViewJSON));

// Kind and message are always present; a notice without a code drops that key. When there is no
// notice, the snapshot leaves out the whole object.
inline constexpr auto kNoticeViewJSON =
    base::JSONRecord<NoticeView>(base::Field("kind", &NoticeView::kind), base::Field("message", &NoticeView::message),
                                 base::OmitEmpty("code", &NoticeView::code));

// Only the id is certain to be there, so a screen must cope with a button that has no label,
// method or colour.
inline constexpr auto kPayButtonViewJSON = base::JSONRecord<PayButtonView>(
    base::Field("id", &PayButtonView::id), base::OmitEmpty("label", &PayButtonView::label),
    base::OmitEmpty("method", &PayButtonView::method), base::OmitEmpty("color", &PayButtonView::color));

// Name, quantity and total are on each line. Unit price and the two VAT values are independent of
// one another here: each is left out when it is empty, so a reader should not infer one from
// another.
inline constexpr auto kReceiptLineJSON = base::JSONRecord<ReceiptLine>(
    base::Field("name", &ReceiptLine::name), base::Field("qty", &ReceiptLine::qty),
    base::OmitEmpty("unitPrice", &ReceiptLine::unit_price), base::Field("total", &ReceiptLine::total),
    base::OmitEmpty("vatRate", &ReceiptLine::vat_rate), base::OmitEmpty("vatAmount", &ReceiptLine::vat_amount));

// Both keys are always written, even for an empty sum. Must be defined before the receipt form,
// which uses it for the items of "payments".
inline constexpr auto kReceiptPaymentJSON = base::JSONRecord<ReceiptPayment>(base::Field("name", &ReceiptPayment::name),
                                                                             base::Field("sum", &ReceiptPayment::sum));

// Carries both "payment", a value of its own, and "payments", a list of names and sums; either may
// be missing without the other. The fiscal id, the offline flag, the total and the time of issue
// are always written, so a reader can rely on those four keys alone.
inline constexpr auto kReceiptViewJSON = base::JSONRecord<ReceiptView>(
    base::Field("fiscalId", &ReceiptView::fiscal_id), base::OmitEmpty("ofdMarker", &ReceiptView::ofd_marker),
    base::OmitEmpty("verifyUrl", &ReceiptView::verify_url), base::Field("offline", &ReceiptView::offline),
    base::Field("total", &ReceiptView::total), base::OmitEmpty("printUrl", &ReceiptView::print_url),
    base::OmitEmpty("shiftNumber", &ReceiptView::shift_number), base::OmitEmpty("docNumber", &ReceiptView::doc_number),
    base::OmitEmpty("registrationNumber", &ReceiptView::registration_number),
    base::OmitEmpty("cashboxNumber", &ReceiptView::cashbox_number),
    base::OmitEmpty("taxpayerName", &ReceiptView::taxpayer_name),
    base::OmitEmpty("taxpayerIn", &ReceiptView::taxpayer_in), base::Field("issuedAt", &ReceiptView::issued_at),
    base::OmitEmpty("lines", &ReceiptView::lines, kReceiptLineJSON), base::OmitEmpty("payment", &ReceiptView::payment),
    base::OmitEmpty("payments", &ReceiptView::payments, kReceiptPaymentJSON),
    base::OmitEmpty("vatTotal", &ReceiptView::vat_total), base::OmitEmpty("vatNote", &ReceiptView::vat_note),
    base::OmitEmpty("rounding", &ReceiptView::rounding));

// All three keys are written for each code; it is the snapshot that leaves out the whole list when
// there are no codes.
inline constexpr auto kDemoCodeJSON =
    base::JSONRecord<DemoCode>(base::Field("label", &DemoCode::label), base::Field("code", &DemoCode::code),
                               base::Field("symbology", &DemoCode::symbology));

// Three ways of writing an empty value meet here. Lines and blocks keep their keys and become
// null, so an empty basket still has a "lines" key. Values such as the receipt, the notice or the
// bags vanish with their keys. Plain fields such as canPay, online and opensAt are written
// whatever they hold. Moving a member from one way to another changes what a screen receives even
// though the key keeps its name.
inline constexpr auto kSnapshotJSON = base::JSONRecord<Snapshot>(
    base::Field("laneId", &Snapshot::lane_id), base::OmitEmpty("transactionId", &Snapshot::transaction_id),
    base::OmitEmpty("storeName", &Snapshot::store_name), base::Field("phase", &Snapshot::phase),
    base::Field("language", &Snapshot::language), base::OmitEmpty("languages", &Snapshot::languages),
    base::Field("shiftOpen", &Snapshot::shift_open), base::Field("now", &Snapshot::now),
    base::NullIfEmpty("lines", &Snapshot::lines, kLineViewJSON), base::Field("total", &Snapshot::total),
    base::Field("itemCount", &Snapshot::item_count), base::NullIfEmpty("blocks", &Snapshot::blocks, kBlockViewJSON),
    base::OmitEmpty("payStage", &Snapshot::pay_stage), base::OmitEmpty("rounding", &Snapshot::rounding),
    base::OmitEmpty("payButtons", &Snapshot::pay_buttons, kPayButtonViewJSON),
    base::Field("canPay", &Snapshot::can_pay), base::Field("needsAttendant", &Snapshot::needs_attendant),
    base::OmitEmpty("attendantCalled", &Snapshot::attendant_called),
    base::OmitEmpty("notice", &Snapshot::notice, kNoticeViewJSON),
    base::OmitEmpty("receipt", &Snapshot::receipt, kReceiptViewJSON),
    base::OmitEmpty("canBrowse", &Snapshot::can_browse), base::OmitEmpty("setup", &Snapshot::setup),
    base::OmitEmpty("bags", &Snapshot::bags, kBagOfferJSON), base::OmitEmpty("canWeigh", &Snapshot::can_weigh),
    base::OmitEmpty("receiptEmail", &Snapshot::receipt_email), base::Field("online", &Snapshot::online),
    base::OmitEmpty("offlineFor", &Snapshot::offline_for), base::OmitEmpty("closed", &Snapshot::closed),
    base::Field("opensAt", &Snapshot::opens_at), base::OmitEmpty("logo", &Snapshot::logo),
    base::OmitEmpty("consoleUrl", &Snapshot::console_url), base::OmitEmpty("theme", &Snapshot::theme),
    base::OmitEmpty("recovery", &Snapshot::recovery), base::OmitEmpty("demo", &Snapshot::demo),
    base::OmitEmpty("demoCodes", &Snapshot::demo_codes, kDemoCodeJSON));

// Requests are a plain field and lines turn to null when empty, so both keys are there for an idle
// lane, but the two empty lists need not look alike. Lines take the same form as in the snapshot,
// which keeps both screens in step.
inline constexpr auto kLaneCardJSON = base::JSONRecord<LaneCard>(
    base::Field("laneId", &LaneCard::lane_id), base::Field("phase", &LaneCard::phase),
    base::Field("shiftOpen", &LaneCard::shift_open), base::Field("online", &LaneCard::online),
    base::Field("total", &LaneCard::total), base::Field("itemCount", &LaneCard::item_count),
    base::OmitEmpty("language", &LaneCard::language), base::Field("requests", &LaneCard::requests, kRequestJSON),
    base::NullIfEmpty("lines", &LaneCard::lines, kLineViewJSON), base::OmitEmpty("recovery", &LaneCard::recovery));

// The outermost document for staff: it nests lane cards, which nest requests and lines, so it has
// to come after all those forms. The pending value is written even when it is zero; only the theme
// may be missing.
inline constexpr auto kAttendantViewJSON = base::JSONRecord<AttendantView>(
    base::Field("now", &AttendantView::now), base::Field("lanes", &AttendantView::lanes, kLaneCardJSON),
    base::OmitEmpty("theme", &AttendantView::theme), base::Field("pending", &AttendantView::pending));

}  // namespace lane
