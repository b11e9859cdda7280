// The JSON forms of the ledger's records, in the documented order (sales.h). The database keeps
// them and the shop server reads them, so neither a key nor its place may change. Constant
// values: safe from any thread.
#pragma once

#include "core/base/json_form.h"
#include "core/sales/sales.h"

namespace sales {

// Field writes its key whatever the value, while OmitEmpty drops it for an empty one. The index
// must stay a Field: 0 is the first line's real position, and refunds name lines by it. A zero
// discount leaves no key, but a zero vatAmount is written.
inline constexpr auto kLineJSON = base::JSONRecord<Line>(
    base::Field("index", &Line::index), base::Field("sku", &Line::sku), base::OmitEmpty("ntin", &Line::ntin),
    base::OmitEmpty("gtin", &Line::gtin), base::Field("name", &Line::name), base::Field("unit", &Line::unit),
    base::Field("qty", &Line::qty), base::Field("unitPrice", &Line::unit_price),
    base::OmitEmpty("discount", &Line::discount), base::Field("total", &Line::total),
    base::Field("vatRate", &Line::vat_rate), base::Field("vatAmount", &Line::vat_amount),
    base::OmitEmpty("markingCodes", &Line::marking_codes));

// A cash payment comes out as just {"kind":1,"amount":500}. Kind and amount are written even when
// 0; a method of 0 means none and is left out.
inline constexpr auto kPaymentJSON = base::JSONRecord<Payment>(
    base::Field("kind", &Payment::kind), base::Field("amount", &Payment::amount), base::OmitEmpty("rrn", &Payment::rrn),
    base::OmitEmpty("authCode", &Payment::auth_code), base::OmitEmpty("cardMask", &Payment::card_mask),
    base::OmitEmpty("orderNumber", &Payment::order_number), base::OmitEmpty("method", &Payment::method));

// An unfinished refund still has finishedAt, written as the zero time 0001-01-01T00:00:00Z, so its
// presence does not show that the refund ended. Empty lines become null instead of disappearing.
inline constexpr auto kRefundJSON = base::JSONRecord<Refund>(
    base::Field("requestId", &Refund::request_id), base::Field("fiscalId", &Refund::fiscal_id),
    base::Field("laneId", &Refund::lane_id), base::Field("by", &Refund::by),
    base::OmitEmpty("byName", &Refund::by_name), base::Field("state", &Refund::state),
    base::Field("startedAt", &Refund::started_at), base::Field("finishedAt", &Refund::finished_at),
    base::Field("amount", &Refund::amount), base::NullIfEmpty("lines", &Refund::lines),
    base::OmitEmpty("reason", &Refund::reason), base::OmitEmpty("refundFiscalId", &Refund::refund_fiscal_id),
    base::OmitEmpty("rrn", &Refund::rrn), base::OmitEmpty("note", &Refund::note));

// Nested records use the forms above, which must therefore be defined before this one. With no
// entries, lines and payments are written as null, but refunds has no key at all. A false offline
// is left out too, so a missing key reads back as false into a fresh Sale.
inline constexpr auto kSaleJSON = base::JSONRecord<Sale>(
    base::Field("fiscalId", &Sale::fiscal_id), base::Field("laneId", &Sale::lane_id),
    base::Field("transactionId", &Sale::transaction_id), base::Field("shiftId", &Sale::shift_id),
    base::Field("issuedAt", &Sale::issued_at), base::OmitEmpty("docNumber", &Sale::doc_number),
    base::Field("total", &Sale::total), base::NullIfEmpty("lines", &Sale::lines, kLineJSON),
    base::NullIfEmpty("payments", &Sale::payments, kPaymentJSON),
    base::OmitEmpty("refunds", &Sale::refunds, kRefundJSON),
    base::OmitEmpty("registrationNumber", &Sale::registration_number), base::OmitEmpty("offline", &Sale::offline));

// Here shiftId is dropped when empty, unlike in the shift summary below. The map's int keys put
// byKind in number order, 2 before 10.
inline constexpr auto kTotalsJSON = base::JSONRecord<Totals>(
    base::OmitEmpty("shiftId", &Totals::shift_id), base::Field("sales", &Totals::sales),
    base::Field("salesTotal", &Totals::sales_total), base::Field("refunds", &Totals::refunds),
    base::Field("refundsTotal", &Totals::refunds_total), base::OmitEmpty("byKind", &Totals::by_kind));

// netTotal and averageCheck are written as the record holds them; nothing here derives them from
// the other totals, so whoever fills the record must keep them consistent.
inline constexpr auto kShiftSummaryJSON = base::JSONRecord<ShiftSummary>(
    base::Field("shiftId", &ShiftSummary::shift_id), base::Field("laneId", &ShiftSummary::lane_id),
    base::Field("startedAt", &ShiftSummary::started_at), base::Field("lastSaleAt", &ShiftSummary::last_sale_at),
    base::Field("sales", &ShiftSummary::sales), base::Field("salesTotal", &ShiftSummary::sales_total),
    base::Field("refunds", &ShiftSummary::refunds), base::Field("refundsTotal", &ShiftSummary::refunds_total),
    base::Field("netTotal", &ShiftSummary::net_total), base::Field("averageCheck", &ShiftSummary::average_check),
    base::OmitEmpty("byKind", &ShiftSummary::by_kind));

}  // namespace sales
