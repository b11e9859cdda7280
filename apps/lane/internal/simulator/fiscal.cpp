/*
 * Simulates a fiscal register in memory: shifts, numbered receipts, running totals and reports. A
 * sale or refund first looks for a receipt under its client request id, and only a new one takes a
 * document number and adds to the totals. Sales and refunds draw on one document counter that
 * outlives shifts, so a sale, a refund and a sale in the next shift give f-1-1, r-2 and f-2-3.
 * Reports read the totals, and closing a shift clears them but not the kept receipts, the counters
 * or the offline queue.
 */
#include "apps/lane/internal/simulator/simulator.h"
#include "core/base/format.h"

namespace simulator {

namespace {

constexpr char kSerial[] = "SIM-0001";
constexpr char kRegistryNumber[] = "257";
// The fiscal data operator's public receipt-check page.
constexpr char kVerifyBase[] = "https://consumer.oofd.kz";

base::Error ErrNoShift() { return base::Error::New("simulator: no shift is open"); }

}  // namespace

std::shared_ptr<Fiscal> NewFiscal(base::Clock clock) { return std::make_shared<Fiscal>(std::move(clock)); }

Fiscal::Fiscal(base::Clock clock) : now_(base::RequireClock(std::move(clock), "simulator: the fiscal register")) {}

void Fiscal::SetBehavior(FiscalBehavior behavior) {
  std::lock_guard lock(mu_);
  behavior_ = behavior;
}

base::Time Fiscal::Now() const { return now_(); }

base::Result<fiscal::Shift> Fiscal::OpenShift(const base::Context&, const fiscal::OpenShiftRequest& request) {
  std::lock_guard lock(mu_);
  // An open shift is handed back before the counter moves, so opening twice uses up no shift
  // number.
  if (shift_) return *shift_;
  ++seq_;
  // The id is the shift number in decimal, as the operator client gives it and as the lane
  // derives it from the register's status, so one shift never carries two ids.
  shift_ = fiscal::Shift{.id = std::to_string(seq_),
                         .number = seq_,
                         .opened_at = Now(),
                         .lane_id = request.lane_id,
                         .kkm_serial = kSerial};
  return *shift_;
}

base::Result<fiscal::Receipt> Fiscal::Sale(const base::Context&, const fiscal::SaleRequest& request) {
  if (base::Status valid = request.Validate(); !valid) return base::Fail(valid.error());
  std::lock_guard lock(mu_);
  // The lookup comes before the behaviour and shift checks, so a retry of a registered sale gets
  // its receipt even when the register is now unreachable or the shift closed.
  if (auto it = receipts_.find(request.client_request_id); it != receipts_.end()) return it->second;
  base::Time now = Now();
  if (behavior_ == FiscalBehavior::kUnreachable) {
    // Only the first failure sets the time, and going back online does not clear it. Returning
    // here also leaves the document number unused and keeps no receipt, so the same request id can
    // still be registered later.
    if (offline_at_.IsZero()) offline_at_ = now;
    return base::Fail(fiscal::ErrKKMUnreachable());
  }
  if (!shift_) return base::Fail(ErrNoShift());
  ++doc_no_;
  fiscal::Receipt receipt{
      .fiscal_id = base::Sprintf("f-%d-%d", shift_->number, doc_no_), .shift_doc_number = doc_no_, .issued_at = now};
  if (behavior_ == FiscalBehavior::kOffline) {
    receipt.offline = true;
    if (offline_at_.IsZero()) offline_at_ = now;
    ++queued_;
  } else {
    // The document number padded to 16 digits: document 1 gives 0000000000000001.
    receipt.ofd_marker = base::Sprintf("%016d", doc_no_);
    receipt.verify_url = std::string(kVerifyBase) + "/ticket/" + receipt.fiscal_id;
  }
  for (const fiscal::SaleLine& line : request.lines) {
    sales_total_ += line.total;
    by_rate_[line.vat_rate] += line.vat_amount;
  }
  for (const fiscal::Payment& payment : request.payments) by_kind_[payment.kind] += payment.amount;
  ++sales_count_;
  receipts_[request.client_request_id] = receipt;
  return receipt;
}

base::Result<fiscal::Receipt> Fiscal::Refund(const base::Context&, const fiscal::RefundRequest& request) {
  std::lock_guard lock(mu_);
  // Sales and refunds share this map, so a refund needs a request id that no sale has used.
  if (auto it = receipts_.find(request.client_request_id); it != receipts_.end()) return it->second;
  ++doc_no_;
  fiscal::Receipt receipt{.fiscal_id = base::Sprintf("r-%d", doc_no_), .shift_doc_number = doc_no_, .issued_at = Now()};
  receipts_[request.client_request_id] = receipt;
  for (const fiscal::SaleLine& line : request.lines) refunds_total_ += line.total;
  ++refunds_count_;
  return receipt;
}

// The caller must hold mu_. The totals are copied into the report before closing clears them, so a
// closing report still shows the full shift.
base::Result<fiscal::Report> Fiscal::ReportLocked(bool closing) {
  if (!shift_) return base::Fail(ErrNoShift());
  fiscal::Report report{.shift_id = shift_->id,
                        .shift_number = shift_->number,
                        .generated_at = Now(),
                        .sales_count = sales_count_,
                        .sales_total = sales_total_,
                        .refunds_count = refunds_count_,
                        .refunds_total = refunds_total_,
                        .by_payment_kind = by_kind_,
                        .vat_by_rate = by_rate_,
                        .closed_shift = closing,
                        .offline_backlog = queued_};
  if (closing) {
    shift_.reset();
    sales_total_ = refunds_total_ = money::Amount{};
    sales_count_ = refunds_count_ = 0;
    by_kind_.clear();
    by_rate_.clear();
  }
  return report;
}

base::Result<fiscal::Report> Fiscal::XReport(const base::Context&) {
  std::lock_guard lock(mu_);
  return ReportLocked(false);
}

base::Result<fiscal::Report> Fiscal::ZReport(const base::Context&) {
  std::lock_guard lock(mu_);
  return ReportLocked(true);
}

base::Result<fiscal::Status> Fiscal::Status(const base::Context&) {
  std::lock_guard lock(mu_);
  return fiscal::Status{.online = behavior_ == FiscalBehavior::kOnline,
                        .offline_since = offline_at_,
                        .queued_receipts = queued_,
                        .shift_known = true,
                        .shift_open = shift_.has_value(),
                        .shift_number = shift_ ? shift_->number : 0,
                        .kkm_serial = kSerial,
                        .registry_number = kRegistryNumber};
}

}  // namespace simulator
