// The basket's JSON forms: the journal's events and their payloads (each key, its member and
// whether it is left out when empty, in the order the journal stores them; the stored logs are
// read back by later builds, so neither a key nor its place may change) and the article to add
// as the shop server sends it. Constant values: safe from any thread.
#pragma once

#include "core/base/json_form.h"
#include "core/basket/event.h"
#include "core/basket/item.h"

namespace basket {

// The capitalised keys are the shop server's spelling and differ from the journal's keys for the
// same values. There is no line id, because the basket assigns it. MinWeight and MaxWeight have no
// place in kItemJSON, so a replayed line cannot supply them.
inline constexpr auto kItemToAddJSON = base::JSONRecord<ItemToAdd>(
    base::Field("SKU", &ItemToAdd::sku), base::Field("NTIN", &ItemToAdd::ntin), base::Field("GTIN", &ItemToAdd::gtin),
    base::Field("Name", &ItemToAdd::name), base::Field("Unit", &ItemToAdd::unit), base::Field("Qty", &ItemToAdd::qty),
    base::Field("UnitPrice", &ItemToAdd::unit_price), base::Field("ListPrice", &ItemToAdd::list_price),
    base::Field("Discount", &ItemToAdd::discount), base::Field("VATRate", &ItemToAdd::vat_rate),
    base::Field("Restrictions", &ItemToAdd::restrictions), base::Field("Marking", &ItemToAdd::marking),
    base::Field("MaxQty", &ItemToAdd::max_qty), base::Field("MinWeight", &ItemToAdd::min_weight),
    base::Field("MaxWeight", &ItemToAdd::max_weight), base::Field("Packaging", &ItemToAdd::packaging),
    base::Field("Weighed", &ItemToAdd::weighed), base::Field("EmbeddedTemplate", &ItemToAdd::embedded_template),
    base::Field("ScannedCode", &ItemToAdd::scanned_code), base::Field("WeightSource", &ItemToAdd::weight_source));

// All three keys are written even when empty. Apply copies them into the basket's public members,
// and Replay refuses a log that leaves transaction_id empty, so losing that key would make a
// stored log unusable.
inline constexpr auto kStartedJSON = base::JSONRecord<StartedPayload>(
    base::Field("transaction_id", &StartedPayload::transaction_id), base::Field("lane_id", &StartedPayload::lane_id),
    base::Field("rule_set_version", &StartedPayload::rule_set_version));

// The key is written even for an empty value. Apply replaces the basket's language with it, so the
// last such event in a log decides.
inline constexpr auto kLanguageJSON =
    base::JSONRecord<LanguagePayload>(base::Field("language", &LanguagePayload::language));

// The identity, quantity, price and VAT rate are written even when empty, and so is ntin, although
// gtin is left out. Apply copies each of these members into the Line, so an absent key has to
// stand for the member's empty value. Here weighed comes before packaging and weight_source before
// scanned_code, the reverse of kItemToAddJSON; do not align the two lists.
inline constexpr auto kItemJSON = base::JSONRecord<ItemPayload>(
    base::Field("line_id", &ItemPayload::line_id), base::Field("sku", &ItemPayload::sku),
    base::Field("ntin", &ItemPayload::ntin), base::OmitEmpty("gtin", &ItemPayload::gtin),
    base::Field("name", &ItemPayload::name), base::Field("unit", &ItemPayload::unit),
    base::Field("qty", &ItemPayload::qty), base::Field("unit_price", &ItemPayload::unit_price),
    base::OmitEmpty("list_price", &ItemPayload::list_price), base::OmitEmpty("discount", &ItemPayload::discount),
    base::Field("vat_rate", &ItemPayload::vat_rate), base::OmitEmpty("restrictions", &ItemPayload::restrictions),
    base::OmitEmpty("marking", &ItemPayload::marking), base::OmitEmpty("max_qty", &ItemPayload::max_qty),
    base::OmitEmpty("weighed", &ItemPayload::weighed), base::OmitEmpty("packaging", &ItemPayload::packaging),
    base::OmitEmpty("embedded_template", &ItemPayload::embedded_template),
    base::OmitEmpty("weight_source", &ItemPayload::weight_source),
    base::OmitEmpty("scanned_code", &ItemPayload::scanned_code));

// Replay needs just line_id to mark the line removed. The reason and by are a record for readers
// of the log and do not reach the Line.
inline constexpr auto kLineRefJSON = base::JSONRecord<LineRefPayload>(
    base::Field("line_id", &LineRefPayload::line_id), base::OmitEmpty("reason", &LineRefPayload::reason),
    base::OmitEmpty("by", &LineRefPayload::by));

inline constexpr auto kQtyJSON =
    base::JSONRecord<QtyPayload>(base::Field("line_id", &QtyPayload::line_id), base::Field("qty", &QtyPayload::qty),
                                 base::OmitEmpty("source", &QtyPayload::source), base::OmitEmpty("by", &QtyPayload::by),
                                 base::OmitEmpty("from_scale", &QtyPayload::from_scale));

// An empty mrp is left out, so has_mrp is what separates a price of zero from no price: has_mrp
// without mrp means the code carried a zero price. The key must survive storage, since it is
// copied to the line's marking_keys, against which a repeated code is recognised.
inline constexpr auto kMarkingJSON = base::JSONRecord<MarkingPayload>(
    base::Field("line_id", &MarkingPayload::line_id), base::Field("raw", &MarkingPayload::raw),
    base::Field("gtin", &MarkingPayload::gtin), base::Field("serial", &MarkingPayload::serial),
    base::Field("key", &MarkingPayload::key), base::OmitEmpty("mrp", &MarkingPayload::mrp),
    base::OmitEmpty("has_mrp", &MarkingPayload::has_mrp));

// Age approvals and unmarked-package confirmations share this form. The payload alone does not
// tell them apart; the event's type does. The reason is not folded into the line.
inline constexpr auto kStaffJSON = base::JSONRecord<StaffPayload>(base::Field("line_id", &StaffPayload::line_id),
                                                                  base::Field("staff_id", &StaffPayload::staff_id),
                                                                  base::OmitEmpty("reason", &StaffPayload::reason));

// The amount is stored rather than worked out again on replay, so the intent keeps what was asked
// for even if the lines change later. The idempotency_key is what a later auth payload is matched
// by.
inline constexpr auto kIntentJSON = base::JSONRecord<IntentPayload>(
    base::Field("idempotency_key", &IntentPayload::idempotency_key), base::Field("amount", &IntentPayload::amount),
    base::Field("method", &IntentPayload::method));

// Used by both resolved and reversed payments, which are matched to their intent by
// idempotency_key. The outcome, amount and method are written even when empty, so a declined or
// unknown answer still shows them. The order_number key stands last, away from the other terminal
// references, and has to stay there.
inline constexpr auto kAuthJSON = base::JSONRecord<AuthPayload>(
    base::Field("idempotency_key", &AuthPayload::idempotency_key), base::Field("outcome", &AuthPayload::outcome),
    base::OmitEmpty("process_id", &AuthPayload::process_id), base::Field("amount", &AuthPayload::amount),
    base::Field("method", &AuthPayload::method), base::OmitEmpty("rrn", &AuthPayload::rrn),
    base::OmitEmpty("auth_code", &AuthPayload::auth_code), base::OmitEmpty("card_mask", &AuthPayload::card_mask),
    base::OmitEmpty("decline_code", &AuthPayload::decline_code),
    base::OmitEmpty("decline_reason", &AuthPayload::decline_reason),
    base::OmitEmpty("order_number", &AuthPayload::order_number));

// The key style changes at printUrl: the keys before it use underscores and those from it on use
// inner capitals, while the members keep one style. Both spellings are in stored logs, so do not
// unify them. Apply does not copy error into the receipt.
inline constexpr auto kFiscalJSON = base::JSONRecord<FiscalPayload>(
    base::Field("fiscal_id", &FiscalPayload::fiscal_id),
    base::Field("shift_doc_number", &FiscalPayload::shift_doc_number),
    base::OmitEmpty("ofd_marker", &FiscalPayload::ofd_marker),
    base::OmitEmpty("verify_url", &FiscalPayload::verify_url), base::OmitEmpty("offline", &FiscalPayload::offline),
    base::OmitEmpty("error", &FiscalPayload::error), base::OmitEmpty("printUrl", &FiscalPayload::print_url),
    base::OmitEmpty("shiftNumber", &FiscalPayload::shift_number),
    base::OmitEmpty("registrationNumber", &FiscalPayload::registration_number),
    base::OmitEmpty("cashboxNumber", &FiscalPayload::cashbox_number),
    base::OmitEmpty("taxpayerName", &FiscalPayload::taxpayer_name),
    base::OmitEmpty("taxpayerIn", &FiscalPayload::taxpayer_in));

// Apply does not read this payload, so a note explains an event in the log without changing the
// replayed state. Both keys may be absent, because a reason and a name are optional.
inline constexpr auto kNoteJSON = base::JSONRecord<NotePayload>(base::OmitEmpty("reason", &NotePayload::reason),
                                                                base::OmitEmpty("by", &NotePayload::by));

// seq, type, at, then each present payload under its key.
inline constexpr auto kEventJSON = base::JSONRecord<Event>(
    base::Field("seq", &Event::seq), base::Field("type", &Event::type), base::Field("at", &Event::at),
    base::OmitEmpty("started", &Event::started, kStartedJSON),
    base::OmitEmpty("language", &Event::language, kLanguageJSON), base::OmitEmpty("item", &Event::item, kItemJSON),
    base::OmitEmpty("line_ref", &Event::line_ref, kLineRefJSON), base::OmitEmpty("qty", &Event::qty, kQtyJSON),
    base::OmitEmpty("marking", &Event::marking, kMarkingJSON), base::OmitEmpty("staff", &Event::staff, kStaffJSON),
    base::OmitEmpty("intent", &Event::intent, kIntentJSON), base::OmitEmpty("auth", &Event::auth, kAuthJSON),
    base::OmitEmpty("fiscal", &Event::fiscal, kFiscalJSON), base::OmitEmpty("note", &Event::note, kNoteJSON));

}  // namespace basket
