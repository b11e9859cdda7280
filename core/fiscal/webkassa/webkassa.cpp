/*
 * Turns the lane's sales, returns, report requests and state queries into calls on the operator's
 * Client, and the decoded answers into fiscal records. Sale and Refund each fill a Check and hand
 * it to Send, which builds the document, posts it and makes the receipt; the X and Z reports share
 * Report, and Status and OpenShift share ReadState. Two values outlive a call: the registration
 * number, kept for a return that names no register, and the offline flag, kept for Status.
 */
#include "core/fiscal/webkassa/webkassa.h"

#include <utility>

#include "core/base/format.h"
#include "core/base/text.h"

namespace webkassa {

base::Result<std::unique_ptr<Fiscal>> Fiscal::New(std::shared_ptr<Client> client, TaxSettings tax, base::Clock now) {
  if (!client) return base::Fail(base::Error::New("webkassa: no client"));
  if (!now) return base::Fail(base::Error::New("webkassa: no clock"));
  return std::unique_ptr<Fiscal>(new Fiscal(std::move(client), tax, std::move(now)));
}

Fiscal::Fiscal(std::shared_ptr<Client> client, TaxSettings tax, base::Clock now)
    : client_(std::move(client)), tax_(tax), now_(std::move(now)) {}

base::Time Fiscal::TimeOr(std::initializer_list<std::string_view> texts, const base::Zone& zone) const {
  // The caller lists its preferred text first. One that does not read as a time, such as "soon",
  // is passed over instead of failing an answer that is otherwise good.
  for (std::string_view text : texts) {
    if (std::optional<base::Time> t = AnswerTime(text, zone)) return *t;
  }
  return now_();
}

namespace {

// Maps a report section's payment type to the lane's kind. A number without a case gives the
// value-initialised kind, which Report takes as none and leaves out of its split.
fiscal::PaymentKind KindOf(int32_t type) {
  switch (type) {
    case 0:
      return fiscal::PaymentKind::kCash;
    case 1:
      return fiscal::PaymentKind::kCard;
    case 4:
      return fiscal::PaymentKind::kMobile;
    default:
      return fiscal::PaymentKind{};
  }
}

}  // namespace

base::Result<fiscal::Receipt> Fiscal::Sale(const base::Context& ctx, const fiscal::SaleRequest& request) {
  if (base::Status valid = request.Validate(); !valid) return base::Fail(valid.error());
  Check check;
  check.cashbox = client_->Cashbox();
  check.operation = OperationType::kSale;
  // The check points into the request instead of copying it, so it must not outlive this call;
  // Send is done with it on return.
  check.lines = &request.lines;
  check.payments = &request.payments;
  check.external_number = request.client_request_id;
  return Send(ctx, check);
}

base::Result<fiscal::Receipt> Fiscal::Refund(const base::Context& ctx, const fiscal::RefundRequest& request) {
  if (base::TrimSpace(request.original_fiscal_id).empty()) {
    return base::Fail(base::Error::New("webkassa: возврат без номера исходного чека"));
  }
  // The basis describes the sale as it was registered; a request that does not name the sale's
  // time and total falls back to the refund's own, one that does not name its register to this
  // one.
  ReturnBasis basis;
  basis.check_number = request.original_fiscal_id;
  basis.occurred_at = request.original_issued_at.IsZero() ? request.occurred_at : request.original_issued_at;
  if (!base::TrimSpace(request.original_registration_number).empty()) {
    basis.registration_number = request.original_registration_number;
  } else {
    // The number comes from the latest receipt or state answer that carried one and is empty
    // before that. The lock has to end with this block, because Send locks the same non-recursive
    // mutex.
    std::lock_guard lock(mu_);
    basis.registration_number = registration_number_;
  }
  basis.total = request.original_total;
  // Zero counts as not given: card payments of 50000 and 39000 then make a basis total of 89000.
  if (basis.total.IsZero()) {
    for (const fiscal::Payment& payment : request.payments) basis.total += payment.amount;
  }
  basis.offline = request.original_offline;

  Check check;
  check.cashbox = client_->Cashbox();
  check.operation = OperationType::kReturn;
  check.lines = &request.lines;
  check.payments = &request.payments;
  check.external_number = request.client_request_id;
  check.return_basis = std::move(basis);
  return Send(ctx, check);
}

base::Result<fiscal::Receipt> Fiscal::Send(const base::Context& ctx, const Check& check) {
  base::Result<json::object> document = CheckDocument(check, tax_);
  if (!document) return base::Fail(document.error());
  CheckReply reply;
  // kRegisters sets this call apart from the reports, which leave the effect out: a dropped answer
  // here is expected to give ErrOutcomeUnknown, a report's ErrKKMUnreachable.
  base::Status sent = client_->Call(
      ctx, "/api/check", *document, [&reply](const json::value& data) { return DecodeCheckReply(data, reply); },
      Client::Effect::kRegisters);
  if (!sent) return base::Fail(sent.error());
  // The call itself succeeded, so a check may well exist. The wrapped error keeps the caller from
  // taking the missing number for a sale that did not happen.
  if (base::TrimSpace(reply.check_number).empty()) {
    return base::Fail(base::Errorf("%w: чек зарегистрирован без фискального номера", fiscal::ErrOutcomeUnknown()));
  }
  // An answer without the number must not wipe the one already learnt, which a later Refund may
  // need.
  if (!reply.registration_number.empty()) {
    std::lock_guard lock(mu_);
    registration_number_ = reply.registration_number;
  }
  fiscal::Receipt receipt;
  receipt.fiscal_id = reply.check_number;
  receipt.shift_doc_number = reply.check_order_number;
  receipt.ofd_marker = reply.check_number;
  receipt.verify_url = reply.ticket_url;
  // DateTimeUTC where given; DateTime is the operator's local time.
  std::optional<base::Time> utc = AnswerTime(reply.date_time_utc, base::Zone());
  // A DateTime of 18.12.2026 17:30:05 is read in the operator's zone and means 12:30:05 UTC. If
  // neither text reads as a time, the clock gives it.
  receipt.issued_at = utc ? *utc : TimeOr({reply.date_time}, OperatorZone());
  receipt.offline = reply.offline_mode || reply.cashbox_offline_mode;
  receipt.print_url = reply.ticket_print_url;
  receipt.shift_number = reply.shift_number;
  receipt.registration_number = reply.registration_number;
  receipt.cashbox_number = reply.unique_number;
  receipt.taxpayer_name = reply.taxpayer_name;
  receipt.taxpayer_in = reply.taxpayer_in;
  return receipt;
}

base::Result<fiscal::Report> Fiscal::XReport(const base::Context& ctx) { return Report(ctx, "/api/xreport", false); }

base::Result<fiscal::Report> Fiscal::ZReport(const base::Context& ctx) { return Report(ctx, "/api/zreport", true); }

// Both reports send the same body. closes ends up in closed_shift as passed; it is not read from
// the answer.
base::Result<fiscal::Report> Fiscal::Report(const base::Context& ctx, std::string_view path, bool closes) {
  json::object body;
  body["CashboxUniqueNumber"] = client_->Cashbox();
  ReportReply reply;
  base::Status done =
      client_->Call(ctx, path, body, [&reply](const json::value& data) { return DecodeReportReply(data, reply); });
  if (!done) return base::Fail(done.error());
  fiscal::Report report;
  report.shift_id = std::to_string(reply.shift_number);
  report.shift_number = reply.shift_number;
  report.generated_at = TimeOr({reply.report_on, reply.close_on, reply.date_time}, OperatorZone());
  // A section that is present wins over the flat count and sum, and sales and returns make this
  // choice separately.
  if (reply.sell.present) {
    report.sales_count = reply.sell.count;
    report.sales_total = reply.sell.Net();
    for (const PaymentSum& paid : reply.sell.payments) {
      // Sums are added, so two entries of one kind join. An unmapped type is missing from the
      // split, which may then come to less than sales_total.
      if (fiscal::PaymentKind kind = KindOf(paid.type); kind != fiscal::PaymentKind{}) {
        report.by_payment_kind[kind] += paid.sum;
      }
    }
  } else {
    report.sales_count = reply.sell_count;
    report.sales_total = ReportAmount(reply.sell_sum);
  }
  if (reply.return_sell.present) {
    report.refunds_count = reply.return_sell.count;
    report.refunds_total = reply.return_sell.Net();
  } else {
    report.refunds_count = reply.return_sell_count;
    report.refunds_total = ReportAmount(reply.return_sell_sum);
  }
  report.closed_shift = closes;
  return report;
}

// The state query has to succeed. The list only adds to it: when it fails, shift_known stays
// false, offline_ keeps its last value and the call still succeeds.
base::Result<Fiscal::State> Fiscal::ReadState(const base::Context& ctx) {
  json::object body;
  body["CashboxUniqueNumber"] = client_->Cashbox();
  State state;
  base::Status read = client_->Call(ctx, "/api-portal/cashbox/state", body,
                                    [&state](const json::value& data) { return DecodeStateReply(data, state.reply); });
  if (!read) return base::Fail(read.error());
  if (!state.reply.registration_number.empty()) {
    std::lock_guard lock(mu_);
    registration_number_ = state.reply.registration_number;
  }

  std::vector<CashboxEntry> list;
  base::Status listed = client_->Call(ctx, "/api/Cashboxes", json::object{},
                                      [&list](const json::value& data) { return DecodeCashboxList(data, list); });
  if (listed) {
    for (const CashboxEntry& entry : list) {
      if (entry.unique_number != client_->Cashbox()) continue;
      state.shift_known = true;
      state.shift_number = entry.shift;
      std::lock_guard lock(mu_);
      offline_ = entry.is_offline;
      break;
    }
  }
  return state;
}

base::Result<fiscal::Status> Fiscal::Status(const base::Context& ctx) {
  base::Result<State> state = ReadState(ctx);
  if (!state) return base::Fail(state.error());
  fiscal::Status status;
  {
    std::lock_guard lock(mu_);
    status.online = !offline_;
  }
  status.shift_known = state->shift_known;
  // A listed register with number 0 is known to have no open shift; an unlisted one also gives
  // false here, so shift_known tells the two apart.
  status.shift_open = state->shift_known && state->shift_number > 0;
  status.shift_number = state->shift_number;
  status.kkm_serial = state->reply.unique_number;
  status.registry_number = state->reply.registration_number;
  return status;
}

base::Result<fiscal::Shift> Fiscal::OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& request) {
  base::Result<State> state = ReadState(ctx);
  if (!state) return base::Fail(state.error());
  fiscal::Shift shift;
  shift.id = state->shift_number == 0 ? "pending" : std::to_string(state->shift_number);
  shift.number = state->shift_number;
  // This is the time of the call, also when the shift was already open.
  shift.opened_at = now_();
  shift.lane_id = request.lane_id;
  shift.kkm_serial = client_->Cashbox();
  return shift;
}

}  // namespace webkassa
