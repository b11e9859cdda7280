// Refunds of earlier receipts through the terminal and the fiscal operator, and the service's
// plain look-ups in its sales ledger.
#include <algorithm>
#include <set>

#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

namespace {

// Both notes are stored with the refund and shown to staff through the returned error. The second
// ends in a colon because the register's own message is appended to it.
constexpr char kOutcomeUnknownNote[] = "неизвестно, вернулись ли деньги: проверьте в банке по ссылке терминала";
constexpr char kNotPrintedNote[] = "деньги возвращены, чек возврата не пробит: ";

// What the register is sent for the chosen lines, and the sum the terminal is asked to return.
struct ChosenLines {
  std::vector<fiscal::SaleLine> lines;  // in ascending index order
  money::Amount amount;
};

// The fiscal refund lines and their amount for the chosen indexes of sale. Every refusal wraps
// ErrNothingToRefund(); lines are named to people counting from 1.
base::Result<ChosenLines> RefundLines(const std::vector<int>& chosen, const sales::Sale& sale) {
  if (chosen.empty()) return base::Fail(base::Errorf("%w: no lines were chosen", ErrNothingToRefund()));
  // A refund that is pending, done or waiting for a person keeps its lines blocked. A failed one
  // frees them for another try.
  std::set<int> refunded = sale.RefundedLines();
  for (const sales::Refund& refund : sale.refunds) {
    // A refund is never begun without lines, so only a damaged row reads back so: let it cover
    // the whole sale rather than allow a second refund of its money.
    if (refund.Blocking() && refund.lines.empty()) {
      for (const sales::Line& line : sale.lines) refunded.insert(line.index);
    }
  }
  // Sorting a copy puts repeats side by side and fixes the order of the receipt lines, while the
  // caller's order stays in the refund record: {2, 0} is registered as 0, 2 but recorded as {2,
  // 0}.
  std::vector<int> sorted = chosen;
  std::sort(sorted.begin(), sorted.end());
  ChosenLines out;
  for (size_t i = 0; i < sorted.size(); ++i) {
    int index = sorted[i];
    if (i > 0 && sorted[i - 1] == index) {
      return base::Fail(base::Errorf("%w: line %d was chosen twice", ErrNothingToRefund(), index + 1));
    }
    // Looked up by the stored index, not by position in the vector.
    auto line =
        std::find_if(sale.lines.begin(), sale.lines.end(), [index](const sales::Line& l) { return l.index == index; });
    if (line == sale.lines.end()) {
      return base::Fail(base::Errorf("%w: this receipt has no line %d", ErrNothingToRefund(), index + 1));
    }
    if (refunded.contains(index)) {
      return base::Fail(base::Errorf("%w: «%s» has already been refunded", ErrNothingToRefund(), line->name));
    }
    // Price, discount and VAT are copied as sold, not worked out again, so the return matches the
    // original receipt.
    out.lines.push_back(fiscal::SaleLine{.sku = line->sku,
                                         .ntin = line->ntin,
                                         .gtin = line->gtin,
                                         .name = line->name,
                                         .unit = line->unit,
                                         .qty = line->qty,
                                         .unit_price = line->unit_price,
                                         .discount = line->discount,
                                         .total = line->total,
                                         .vat_rate = line->vat_rate,
                                         .vat_amount = line->vat_amount,
                                         .marking_codes = line->marking_codes});
    // Sums the line totals: lines of 10000 and 30000 make a refund of 40000.
    out.amount = out.amount + line->total;
  }
  return out;
}

// The state and note of a refund whose terminal step failed.
std::pair<sales::State, std::string> RefundOutcome(const base::Error& err) {
  if (base::Is(err, payment::ErrIndeterminate())) return {sales::kStateNeedsHuman, kOutcomeUnknownNote};
  if (base::Is(err, ErrRefundDeclined())) return {sales::kStateFailed, ErrRefundDeclined().Message()};
  return {sales::kStateFailed, err.Message()};
}

}  // namespace

// Takes its own reference to the ledger under the lock and queries it after releasing, so a slow
// look-up does not hold up the service and the ledger stays alive even if another is attached
// meanwhile. An empty optional means no such receipt, which is not an error.
base::Result<std::optional<sales::Sale>> Service::FindSale(const std::string& fiscal_id) {
  std::shared_ptr<sales::Ledger> ledger;
  {
    base::MutexLock lock(mu_);
    ledger = ledger_;
  }
  if (!ledger) return base::Fail(ErrNoLedger());
  return ledger->Sale(fiscal_id);
}

// Locks the same way as FindSale: only the pointer is read under mu_, not the sales.
base::Result<std::vector<sales::Sale>> Service::RecentSales(int n) {
  std::shared_ptr<sales::Ledger> ledger;
  {
    base::MutexLock lock(mu_);
    ledger = ledger_;
  }
  if (!ledger) return base::Fail(ErrNoLedger());
  return ledger->RecentSales(n);
}

// The caller holds mu_. The order of the checks decides which reason is reported when several
// apply, and Refund relies on the first one when it uses ledger_ without a test.
base::Status Service::MayRefundLocked(const Staff& staff) const {
  if (!ledger_) return base::Fail(ErrNoLedger());
  if (staff.role != kManager) return base::Fail(Refusal("lane: a refund needs a manager"));
  if (!health_.online) return base::Fail(ErrNoConnection());
  if (shift_.id.empty()) return base::Fail(ErrNoShift());
  // Only a payment or a registration in progress blocks a refund, since both use the same terminal
  // and register. A basket still being scanned does not.
  if (current_) {
    basket::Phase phase = current_->Phase();
    if (phase == basket::Phase::kPaying || phase == basket::Phase::kFiscalizing) return base::Fail(ErrBusy());
  }
  return base::Ok();
}

// Records the refund as pending, returns the money, registers the receipt and closes the record,
// in that order. mu_ is held throughout, device calls included, so the shift and basket checked at
// the start cannot change midway. A refusal before the record is begun returns an empty Refund.
// After that the record comes back with its state even when the status is an error.
std::pair<sales::Refund, base::Status> Service::Refund(const base::Context& ctx, const std::string& fiscal_id,
                                                       const std::vector<int>& lines, const std::string& reason,
                                                       const Staff& staff) {
  base::MutexLock lock(mu_);
  auto refused = [](base::Error err) { return std::pair<sales::Refund, base::Status>({}, base::Fail(std::move(err))); };
  if (base::Status may = MayRefundLocked(staff); !may) return refused(may.error());
  base::Result<std::optional<sales::Sale>> found = ledger_->Sale(fiscal_id);
  if (!found) return refused(found.error());
  if (!*found) return refused(base::Errorf("lane: no receipt %s on this lane", fiscal_id));
  const sales::Sale& sale = **found;
  base::Result<ChosenLines> chosen = RefundLines(lines, sale);
  if (!chosen) return refused(chosen.error());
  std::optional<sales::Payment> paid = sale.CardPayment();
  if (!paid) return refused(base::Errorf("%w: this receipt has no card payment to return", ErrNothingToRefund()));

  // The number counts every earlier refund of the sale, failed ones too, so after one failed
  // attempt on F-1 the next is F-1-refund-2. The same id is the terminal's idempotency key and the
  // register's client request id.
  sales::Refund refund{.request_id = base::Sprintf("%s-refund-%d", sale.fiscal_id, sale.refunds.size() + 1),
                       .fiscal_id = sale.fiscal_id,
                       .lane_id = lane_id_,
                       .by = staff.id,
                       .by_name = staff.name,
                       .state = sales::kStatePending,
                       .started_at = Now(),
                       .amount = chosen->amount,
                       .lines = lines,
                       .reason = reason};
  // Must come before the terminal is asked: if the run stops after the money moved, the pending
  // record still blocks these lines.
  if (base::Status begun = ledger_->BeginRefund(refund); !begun) return refused(begun.error());

  base::Result<payment::Auth> returned = ReturnMoneyLocked(ctx, refund, *paid);
  if (!returned) {
    auto [state, note] = RefundOutcome(returned.error());
    return FailRefundLocked(std::move(refund), state, std::move(note));
  }
  // Kept before the register is called, so a refund whose receipt fails still carries the
  // reference of the returned money.
  refund.rrn = returned->rrn;

  // The return's basis is the sale as registered: its time, the total its payments made, the
  // register that took it and whether it took it offline (the sale may be another lane's).
  money::Amount sale_total{};
  // The basis is the whole sale even for a partial return: 60000 stays the original total when
  // 40000 goes back. If the payments add up to zero, the sale's own total is used.
  for (const sales::Payment& p : sale.payments) sale_total += p.amount;
  fiscal::RefundRequest request{.client_request_id = refund.request_id,
                                .lane_id = lane_id_,
                                .shift_id = shift_.id,
                                .occurred_at = Now(),
                                .original_fiscal_id = sale.fiscal_id,
                                .original_issued_at = sale.issued_at,
                                .original_total = sale_total.IsZero() ? sale.total : sale_total,
                                .original_offline = sale.offline,
                                .original_registration_number = sale.registration_number,
                                .lines = chosen->lines,
                                .payments = {fiscal::Payment{.kind = static_cast<fiscal::PaymentKind>(paid->kind),
                                                             .amount = refund.amount,
                                                             .rrn = returned->rrn,
                                                             .auth_code = returned->auth_code,
                                                             .card_mask = paid->card_mask}}};
  base::Result<fiscal::Receipt> receipt =
      fiscal_ ? fiscal_->Refund(ctx, request) : base::Result<fiscal::Receipt>(base::Fail(ErrNoFiscal()));
  // The money is already back, so this cannot become failed: that would free the lines for a
  // second return. A missing register ends here as well.
  if (!receipt) {
    return FailRefundLocked(std::move(refund), sales::kStateNeedsHuman, kNotPrintedNote + receipt.error().Message());
  }
  refund.state = sales::kStateDone;
  refund.refund_fiscal_id = receipt->fiscal_id;
  refund.finished_at = Now();
  base::Status finished = ledger_->FinishRefund(refund);
  // The money went back: the audit journal and the screens learn of it whatever the ledger said.
  AuditRefundLocked(refund, "refund", base::Sprintf("чек %s → %s", sale.fiscal_id, refund.refund_fiscal_id), reason);
  NotifyLocked();
  return {std::move(refund), finished};
}

// Turns both a terminal error and an answer other than approved into an error for RefundOutcome to
// sort. The terminal's own error is passed on as it is, so an indeterminate one can still be
// recognised.
base::Result<payment::Auth> Service::ReturnMoneyLocked(const base::Context& ctx, const sales::Refund& refund,
                                                       const sales::Payment& paid) {
  if (!terminal_) return base::Fail(Refusal("lane: this lane has no payment terminal"));
  // A payment stored without a method (0) is returned as a card payment.
  payment::Method method = paid.method == 0 ? payment::Method::kCard : static_cast<payment::Method>(paid.method);
  // A QR payment is identified by its order number when it has one. Cards, and QR payments without
  // an order number, go by the RRN of the original payment.
  payment::RefundRequest request{
      .idempotency_key = refund.request_id,
      .transaction_id = method == payment::Method::kQR && !paid.order_number.empty() ? paid.order_number : paid.rrn,
      .method = method,
      .amount = refund.amount};
  payment::AuthResult answer = terminal_->Refund(ctx, request);
  if (!answer.ok()) return base::Fail(answer.status.error());
  if (answer.auth.outcome != payment::Outcome::kApproved) return base::Fail(ErrRefundDeclined());
  return answer.auth;
}

// Closes a begun refund that did not complete, and returns an error in every case: the ledger's if
// the record could not be closed, else the note.
std::pair<sales::Refund, base::Status> Service::FailRefundLocked(sales::Refund refund, sales::State state,
                                                                 std::string note) {
  refund.state = std::move(state);
  refund.note = std::move(note);
  refund.finished_at = Now();
  base::Status finished = ledger_->FinishRefund(refund);
  if (refund.state == sales::kStateNeedsHuman) {
    // Money may have moved: audited and shown whatever the ledger said.
    AuditRefundLocked(refund, "refund_stuck", "чек " + refund.fiscal_id, refund.note);
    NotifyLocked();
  }
  if (!finished) return {std::move(refund), finished};
  // A refund that needs a person was announced above, so this covers the plain failures without a
  // second notice. They are announced only once the ledger has closed the record.
  if (refund.state != sales::kStateNeedsHuman) NotifyLocked();
  base::Error err = base::Error::New("lane: " + refund.note);
  return {std::move(refund), base::Fail(std::move(err))};
}

// Does nothing when no audit journal is attached. The staff member comes from the refund record,
// so the entry names whoever began it.
void Service::AuditRefundLocked(const sales::Refund& refund, std::string action, std::string item, std::string reason) {
  if (!audit_) return;
  audit_->Record(AuditEntry{.at = Now(),
                            .lane_id = lane_id_,
                            .staff_id = refund.by,
                            .staff_name = refund.by_name,
                            .action = std::move(action),
                            .item = std::move(item),
                            .amount = refund.amount,
                            .reason = std::move(reason)});
}

}  // namespace lane
