// The JSON forms of the shop link's records: attendant responses, the receipt e-mail and the
// shop server's shared configuration (whose lane settings carry config's records in their own
// forms). The shop server reads and writes these keys, so neither a key nor its place may change.
// Constant values: safe from any thread.
#pragma once

#include "core/base/json_form.h"
#include "core/config/config_json.h"
#include "core/hub/receipt_email.h"
#include "core/hub/response.h"
#include "core/hub/shared.h"

namespace hub {

// row_id is the database's, never in the document.
inline constexpr auto kResponseJSON = base::JSONRecord<Response>(
    base::OmitEmpty("requestId", &Response::request_id), base::Field("laneId", &Response::lane_id),
    base::Field("kind", &Response::kind), base::Field("staffId", &Response::staff_id),
    base::OmitEmpty("staffName", &Response::staff_name), base::Field("action", &Response::action),
    base::Field("waitedMs", &Response::waited), base::Field("at", &Response::at));

// A row always carries name, qty and total, so a free item still shows its "0.00". The forms are
// defined from the inside out: this one must stand before kReceiptDocumentJSON, which takes it as
// an argument.
inline constexpr auto kReceiptRowJSON = base::JSONRecord<ReceiptRow>(
    base::Field("name", &ReceiptRow::name), base::Field("qty", &ReceiptRow::qty),
    base::OmitEmpty("unitPrice", &ReceiptRow::unit_price), base::Field("total", &ReceiptRow::total),
    base::OmitEmpty("vatRate", &ReceiptRow::vat_rate), base::OmitEmpty("vatAmount", &ReceiptRow::vat_amount));

// Both keys are written even when empty, so a payment never shrinks to an object without a sum.
inline constexpr auto kReceiptPaidJSON =
    base::JSONRecord<ReceiptPaid>(base::Field("name", &ReceiptPaid::name), base::Field("sum", &ReceiptPaid::sum));

// Emptiness is judged by the member's type: shift_number 0 and offline false are left out, but a
// rounding of "0.00" is non-empty text and would be written. Reading leaves a member as it was
// when its key is absent, so start from a fresh record, or an old vat_note could outlive a
// document that has none.
inline constexpr auto kReceiptDocumentJSON = base::JSONRecord<ReceiptDocument>(
    base::Field("fiscalId", &ReceiptDocument::fiscal_id), base::Field("total", &ReceiptDocument::total),
    base::OmitEmpty("issuedAt", &ReceiptDocument::issued_at),
    base::OmitEmpty("taxpayerName", &ReceiptDocument::taxpayer_name),
    base::OmitEmpty("taxpayerIn", &ReceiptDocument::taxpayer_in),
    base::OmitEmpty("registrationNumber", &ReceiptDocument::registration_number),
    base::OmitEmpty("cashboxNumber", &ReceiptDocument::cashbox_number),
    base::OmitEmpty("shiftNumber", &ReceiptDocument::shift_number),
    base::OmitEmpty("docNumber", &ReceiptDocument::doc_number), base::OmitEmpty("rounding", &ReceiptDocument::rounding),
    base::OmitEmpty("vatTotal", &ReceiptDocument::vat_total), base::OmitEmpty("vatNote", &ReceiptDocument::vat_note),
    base::OmitEmpty("verifyUrl", &ReceiptDocument::verify_url), base::OmitEmpty("offline", &ReceiptDocument::offline),
    base::OmitEmpty("lines", &ReceiptDocument::lines, kReceiptRowJSON),
    base::OmitEmpty("payments", &ReceiptDocument::payments, kReceiptPaidJSON));

// The receipt is a required key with its own form, so an empty e-mail still carries
// {"fiscalId":"","total":""} inside it.
inline constexpr auto kReceiptEmailJSON =
    base::JSONRecord<ReceiptEmail>(base::Field("to", &ReceiptEmail::to), base::OmitEmpty("store", &ReceiptEmail::store),
                                   base::OmitEmpty("language", &ReceiptEmail::language),
                                   base::Field("receipt", &ReceiptEmail::receipt, kReceiptDocumentJSON));

// The kkm object is written even when nothing in it is set; terminals and payButtons disappear
// when empty. Its payButtons use the same element form as the shared list in kSharedConfigJSON, so
// a change to config::kPayButtonJSON reaches both places.
inline constexpr auto kLaneSettingsJSON =
    base::JSONRecord<LaneSettings>(base::Field("kkm", &LaneSettings::kkm, config::kKKMJSON),
                                   base::OmitEmpty("terminals", &LaneSettings::terminals, config::kTerminalJSON),
                                   base::OmitEmpty("payButtons", &LaneSettings::pay_buttons, config::kPayButtonJSON));

// Empty members are treated in three ways, and swapping one for another changes the document:
// staff and languages stay as keys holding null, store, rules, maxBasketItems and manualWeight are
// written whatever they hold, and the rest, from revision to lanes, are left out. The lanes use
// kLaneSettingsJSON, which therefore has to be defined above.
inline constexpr auto kSharedConfigJSON = base::JSONRecord<SharedConfig>(
    base::OmitEmpty("revision", &SharedConfig::revision),
    base::Field("store", &SharedConfig::store, config::kStoreJSON),
    base::Field("rules", &SharedConfig::rules, config::kRulesJSON),
    base::NullIfEmpty("staff", &SharedConfig::staff, config::kStaffJSON),
    base::NullIfEmpty("languages", &SharedConfig::languages),
    base::Field("maxBasketItems", &SharedConfig::max_basket_items),
    base::Field("manualWeight", &SharedConfig::manual_weight), base::OmitEmpty("pickerAll", &SharedConfig::picker_all),
    base::OmitEmpty("bagSkus", &SharedConfig::bag_skus),
    base::OmitEmpty("payButtons", &SharedConfig::pay_buttons, config::kPayButtonJSON),
    base::OmitEmpty("opensAt", &SharedConfig::opens_at), base::OmitEmpty("closesAt", &SharedConfig::closes_at),
    base::OmitEmpty("lanes", &SharedConfig::lanes, kLaneSettingsJSON));

}  // namespace hub
