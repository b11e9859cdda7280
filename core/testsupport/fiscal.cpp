/*
 * Imitates a fiscal register in memory, with the public operations taking mu_ and the helpers
 * ending in Locked relying on their caller to hold it. An operation first lets TakeErrorLocked
 * fail it, then reads or changes the shift, the receipts and the running totals. A new sale goes
 * through OpenLocked, NewReceiptLocked and the totals in that order, because a receipt takes its
 * numbers from the open shift. The X and Z reports hand out copies of those totals, and the Z
 * report also ends the shift.
 */
#include "core/testsupport/fiscal.h"

#include <string>
#include <utility>

#include "core/base/format.h"

namespace testsupport {

FakeFiscal::FakeFiscal(base::Clock clock) : clock_(std::move(clock)) {}

void FakeFiscal::QueueError(Op op, base::Error err) {
  std::lock_guard lock(mu_);
  errors_[op].push_back(std::move(err));
}

void FakeFiscal::SetOffline(bool offline) {
  std::lock_guard lock(mu_);
  // Only the step from online to offline stamps the time, so a second call with true keeps the
  // first moment.
  if (offline && !offline_) offline_since_ = clock_();
  if (!offline) offline_since_ = base::Time();
  offline_ = offline;
}

std::vector<fiscal::SaleRequest> FakeFiscal::SaleRequests() const {
  std::lock_guard lock(mu_);
  return sale_requests_;
}

std::vector<fiscal::RefundRequest> FakeFiscal::RefundRequests() const {
  std::lock_guard lock(mu_);
  return refund_requests_;
}

std::vector<fiscal::Receipt> FakeFiscal::Receipts() const {
  std::lock_guard lock(mu_);
  return receipts_;
}

std::optional<fiscal::Shift> FakeFiscal::OpenedShift() const {
  std::lock_guard lock(mu_);
  return shift_;
}

// The caller holds mu_. A context that has already ended wins over a queued error and leaves that
// error waiting for the next call of op; otherwise each call takes one error, oldest first.
base::Status FakeFiscal::TakeErrorLocked(Op op, const base::Context& ctx) {
  if (base::Status s = ctx.Err(); !s) {
    return base::Fail(base::Errorf("fake fiscal: %w: %w", fiscal::ErrKKMUnreachable(), s.error()));
  }
  auto it = errors_.find(op);
  if (it == errors_.end() || it->second.empty()) return base::Ok();
  base::Error err = std::move(it->second.front());
  it->second.pop_front();
  return base::Fail(std::move(err));
}

// Hands back the shift already open, ignoring lane_id, or starts the next: numbers run 1, 2, 3
// across closings. Document numbers and totals start over with the shift, while sequence_ and
// by_request_ carry on, so fiscal ids do not repeat.
fiscal::Shift FakeFiscal::OpenLocked(const std::string& lane_id) {
  if (shift_) return *shift_;
  ++last_shift_number_;
  shift_ = fiscal::Shift{.id = std::to_string(last_shift_number_),
                         .number = last_shift_number_,
                         .opened_at = clock_(),
                         .lane_id = lane_id,
                         .kkm_serial = "FAKE-KKM"};
  doc_number_ = 0;
  totals_ = fiscal::Report{.shift_id = shift_->id, .shift_number = shift_->number};
  return *shift_;
}

// Sales and refunds share both counters: in a new register a sale and then its refund give FAKE-1
// with document 1 and FAKE-R2 with document 2.
fiscal::Receipt FakeFiscal::NewReceiptLocked(const std::string& fiscal_id) {
  fiscal::Receipt r{.fiscal_id = fiscal_id,
                    .shift_doc_number = ++doc_number_,
                    .ofd_marker = offline_ ? "" : "OFD-" + fiscal_id,
                    .verify_url = "https://ofd.example/check?i=" + fiscal_id,
                    .issued_at = clock_(),
                    .offline = offline_,
                    .print_url = "https://ofd.example/print?i=" + fiscal_id,
                    .shift_number = shift_ ? shift_->number : 0,
                    .registration_number = "FAKE-REG",
                    .cashbox_number = "FAKE-CB",
                    .taxpayer_name = "ТОО «Тест»",
                    .taxpayer_in = "123456789012"};
  if (offline_) ++offline_receipts_;
  receipts_.push_back(r);
  return r;
}

fiscal::Report FakeFiscal::ReportLocked() const {
  fiscal::Report out = totals_;
  out.generated_at = clock_();
  out.offline_backlog = offline_receipts_;
  return out;
}

base::Result<fiscal::Shift> FakeFiscal::OpenShift(const base::Context& ctx, const fiscal::OpenShiftRequest& request) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kOpenShift, ctx); !s) return base::Fail(s.error());
  return OpenLocked(request.lane_id);
}

base::Result<fiscal::Receipt> FakeFiscal::Refund(const base::Context& ctx, const fiscal::RefundRequest& request) {
  std::lock_guard lock(mu_);
  refund_requests_.push_back(request);
  if (base::Status s = TakeErrorLocked(Op::kRefund, ctx); !s) return base::Fail(s.error());
  // Looked up before the shift check, so a refund already registered is still answered after a Z
  // report. Sales fill the same map, so an id first used by a sale brings back that sale's
  // receipt.
  if (auto it = by_request_.find(request.client_request_id); it != by_request_.end()) return it->second;
  if (!shift_) return base::Fail(base::Errorf("fake fiscal: no open shift"));
  fiscal::Receipt r = NewReceiptLocked(base::Sprintf("FAKE-R%d", ++sequence_));
  by_request_[request.client_request_id] = r;
  ++totals_.refunds_count;
  for (const fiscal::Payment& p : request.payments) {
    totals_.refunds_total += p.amount;
  }
  return r;
}

base::Result<fiscal::Receipt> FakeFiscal::Sale(const base::Context& ctx, const fiscal::SaleRequest& request) {
  // Comes before the error queue, so a malformed sale does not use up an error meant for the next
  // one.
  if (base::Status s = request.Validate(); !s) return base::Fail(s.error());
  std::lock_guard lock(mu_);
  sale_requests_.push_back(request);
  if (base::Status s = TakeErrorLocked(Op::kSale, ctx); !s) return base::Fail(s.error());
  // A repeat leaves before OpenLocked, so resending a sale after a Z report neither opens a shift
  // nor adds to the totals.
  if (auto it = by_request_.find(request.client_request_id); it != by_request_.end()) return it->second;
  OpenLocked(request.lane_id);
  fiscal::Receipt r = NewReceiptLocked(base::Sprintf("FAKE-%d", ++sequence_));
  by_request_[request.client_request_id] = r;
  ++totals_.sales_count;
  for (const fiscal::Payment& p : request.payments) {
    totals_.sales_total += p.amount;
    totals_.by_payment_kind[p.kind] += p.amount;
  }
  for (const fiscal::SaleLine& l : request.lines) totals_.vat_by_rate[l.vat_rate] += l.vat_amount;
  return r;
}

base::Result<fiscal::Status> FakeFiscal::Status(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kStatus, ctx); !s) return base::Fail(s.error());
  return fiscal::Status{.online = !offline_,
                        .offline_since = offline_since_,
                        .queued_receipts = offline_receipts_,
                        .shift_known = true,
                        .shift_open = shift_.has_value(),
                        .shift_number = shift_ ? shift_->number : 0,
                        .kkm_serial = "FAKE-KKM",
                        .registry_number = "FAKE-REG"};
}

base::Result<fiscal::Report> FakeFiscal::XReport(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kXReport, ctx); !s) return base::Fail(s.error());
  if (!shift_) return base::Fail(base::Errorf("fake fiscal: no open shift"));
  return ReportLocked();
}

base::Result<fiscal::Report> FakeFiscal::ZReport(const base::Context& ctx) {
  std::lock_guard lock(mu_);
  if (base::Status s = TakeErrorLocked(Op::kZReport, ctx); !s) return base::Fail(s.error());
  if (!shift_) return base::Fail(base::Errorf("fake fiscal: no open shift"));
  // Closing leaves totals_ as it is; the next OpenLocked replaces it, and until then both reports
  // refuse for want of a shift.
  fiscal::Report out = ReportLocked();
  out.closed_shift = true;
  shift_.reset();
  return out;
}

}  // namespace testsupport
