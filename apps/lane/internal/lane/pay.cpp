// Payment and fiscalization of the current basket, and the two ways a basket is dropped before
// payment: void and suspend.
#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

namespace {

// The error is built once, on first use, and initialization of a local static is thread-safe.
const base::Error& ErrPaymentInFlight() {
  static const base::Error err =
      base::Error::New("lane: a payment is in progress at the terminal; wait for it to finish");
  return err;
}

// The payment kind a sale record keeps: QR for a mobile payment, else card.
int SaleMethod(fiscal::PaymentKind kind) {
  return static_cast<int>(kind == fiscal::PaymentKind::kMobile ? payment::Method::kQR : payment::Method::kCard);
}

}  // namespace

// The payment runs under its own limit, kPayLimit, and not under the request's lifetime, so a
// customer screen that drops its request does not break off a purchase at the terminal. The caller
// receives the cancel function along with the context.
std::pair<base::Context, base::Context::CancelFunc> PayContext(const base::Context& request) {
  return base::Context::WithTimeout(request.Detached(), kPayLimit);
}

// PayWith takes mu_ itself, so the button is copied out under the lock and the lock is released
// before the call.
base::Status Service::PayBy(const base::Context& ctx, const std::string& button_id) {
  std::optional<PayButton> button;
  {
    base::MutexLock lock(mu_);
    button = FindButtonLocked(button_id);
  }
  if (!button) return base::Fail(base::Errorf("lane: no payment button %q", button_id));
  return PayWith(ctx, *button);
}

// Pays without a configured button: the terminal name stays empty, and TerminalForLocked decides
// which terminal that means.
base::Status Service::Pay(const base::Context& ctx, payment::Method method) {
  return PayWith(ctx, PayButton{.id = payment::String(method), .method = method});
}

// An exact id wins. Failing that, a lane with a single button uses it whatever id was sent; with
// no buttons or several, the result is empty and PayBy refuses. The button is returned by value
// because the list is local.
std::optional<PayButton> Service::FindButtonLocked(const std::string& id) const {
  std::vector<PayButton> buttons = PayButtonsLocked();
  for (const PayButton& button : buttons) {
    if (button.id == id) return button;
  }
  if (buttons.size() == 1) return buttons.front();
  return std::nullopt;
}

// The first method a terminal lists counts as its preferred one; a terminal that lists none is
// taken as a card terminal.
payment::Method Service::MethodFor(const payment::Terminal& terminal) {
  payment::Capabilities capabilities = terminal.Capabilities();
  return capabilities.methods.empty() ? payment::Method::kCard : capabilities.methods.front();
}

// Runs one payment attempt: checks the lane and the basket, writes the intent to disk, asks the
// terminal with mu_ released, then records the answer and goes on to the fiscal receipt. A
// declined payment is a normal result and returns Ok with a notice; errors mean the attempt could
// not be made, recorded, decided or fiscalized.
base::Status Service::PayWith(const base::Context& ctx, const PayButton& button) {
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  if (!health_.online) return base::Fail(RefuseOfflineLocked());
  if (shift_.id.empty()) {
    SetNoticeLocked(kNoShift);
    return base::Fail(ErrNoShift());
  }
  if (current_->Blocked(Now(), rules_)) {
    RefuseBasketLocked();
    return base::Fail(Refusal("lane: basket has unresolved compliance blocks"));
  }
  base::Result<std::shared_ptr<payment::Terminal>> terminal = TerminalForLocked(button.terminal);
  if (!terminal) {
    SetNoticeLocked(kTerminalUnavailable);
    return base::Fail(terminal.error());
  }
  payment::Method method = button.method != payment::Method::kNone ? button.method : MethodFor(**terminal);
  // The number is one more than the intents the basket already holds, so a retry gets a new key:
  // transaction "t1" with one earlier attempt gives "t1-pay-2". The same key later finds the
  // intent when the answer arrives.
  std::string key = base::Sprintf("%s-pay-%d", current_->transaction_id, current_->Intents().size() + 1);
  base::Result<basket::PaymentIntent> intent = current_->BeginPayment(Now(), key, method);
  if (!intent) return base::Fail(intent.error());
  // The intent must be on disk before the terminal is asked. If the write fails, no purchase is
  // sent, so money is never requested for an attempt the journal does not know.
  if (base::Status stored = PersistLocked(); !stored) return stored;

  // From here the payment works on the basket it started with; a void is refused meanwhile,
  // since an approval arriving after it would be money taken with no record.
  std::shared_ptr<basket::Basket> started = current_;
  // While paying_ is set, EndBasket refuses a void and stage reports are accepted. It is compared
  // by pointer, so reports for another basket do not match.
  paying_ = started;
  pay_stage_ = payment::kStageDialling;
  NotifyLocked();
  payment::PurchaseRequest request{
      .idempotency_key = key,
      .amount = intent->amount,
      .method = method,
      .lane_id = lane_id_,
      .receipt_hint = started->transaction_id,
      .on_stage =
          [this, started](const payment::Stage& stage) {
            // The callback takes mu_ itself, which is one reason Purchase has to run with the lock
            // released. It holds its own reference to the basket, so the comparison stays valid
            // after the lane has let that basket go.
            base::MutexLock stage_lock(mu_);
            if (paying_ != started) return;  // the call has returned; a late report changes nothing
            pay_stage_ = stage;
            NotifyLocked();
          },
  };
  // Takes over the shared pointer, so the terminal object lives until Purchase returns, even if
  // the lane's terminals change while mu_ is free.
  std::shared_ptr<payment::Terminal> chosen = *std::move(terminal);
  lock.Unlock();
  payment::AuthResult answer = chosen->Purchase(ctx, request);
  lock.Lock();
  // The payment is marked as finished before the answer is handled. The lock is held from here on,
  // so a void that was waiting for it sees the basket only after the outcome has been dealt with.
  pay_stage_.clear();
  paying_.reset();
  NotifyLocked();
  // EndBasket allows a suspend during a payment, so current_ may by now be empty or a different
  // basket. The steps below all work through current_ and must reach the basket that was paid for.
  BasketSwap working(current_, started);

  // An answer that claims success without an outcome is as undecided as the indeterminate error.
  bool undecided = answer.ok() ? answer.auth.outcome == payment::Outcome::kUnknown
                               : base::Is(answer.status.error(), payment::ErrIndeterminate());
  if (undecided) {
    // The open outcome is written down with its process id before the terminal is asked again, so
    // a stop during that query still leaves a trace. Failures here are only reported, because
    // asking the terminal matters more than giving up early.
    ShoutLocked(current_->ResolvePayment(Now(), key, answer.auth), "could not record an indeterminate payment");
    ShoutLocked(PersistLocked(), "could not write an indeterminate payment to disk");
    if (base::Status resolved = ResolveLocked(ctx, key, answer.auth.process_id); !resolved) {
      SetNoticeLocked(kPaymentNeedsAttendant);
      return resolved;
    }
  } else if (!answer.ok()) {
    SetNoticeLocked(kTerminalUnavailable);
    return answer.status;
  } else {
    if (base::Status recorded = RecordAnswerLocked(key, answer.auth); !recorded) return recorded;
    if (base::Status stored = PersistLocked(); !stored) return stored;
  }
  // Both a direct answer and one obtained by ResolveLocked arrive here. The basket's phase, not
  // the terminal's answer, decides: only a basket that accepted the approval moves on to
  // fiscalization.
  if (current_->Phase() == basket::Phase::kFiscalizing) return CompleteLocked(ctx);
  SetNoticeLocked(kPaymentDeclined);
  return base::Ok();
}

// Gives the terminal's answer to the basket and returns the basket's verdict. A refused answer
// that is not an approval is just an error. A refused approval is logged in full, noted as unknown
// where possible and passed to an attendant, and the caller still receives the original refusal.
base::Status Service::RecordAnswerLocked(const std::string& key, const payment::Auth& auth) {
  base::Status recorded = current_->ResolvePayment(Now(), key, auth);
  if (recorded || auth.outcome != payment::Outcome::kApproved) return recorded;
  // Money may have been taken: the approval is kept in the log and the journal, never dropped.
  money::Amount owed{};
  // owed stays zero when no intent has this key, so the log tells a wrong amount from an unknown
  // attempt.
  for (const basket::PaymentIntent& intent : current_->Intents()) {
    if (intent.idempotency_key == key) owed = intent.amount;
  }
  log_->Err("the basket refused an approved payment; it needs an attendant", {{"lane", lane_id_},
                                                                              {"transaction", current_->transaction_id},
                                                                              {"key", key},
                                                                              {"process", auth.process_id},
                                                                              {"rrn", auth.rrn},
                                                                              {"approved", auth.amount},
                                                                              {"owed", owed},
                                                                              {"err", recorded.error()}});
  if (!auth.process_id.empty()) {
    // The same answer is offered again with its outcome set to unknown, which keeps the process id
    // on the intent for a later query. Without a process id there would be nothing to ask the
    // terminal about, so this step is skipped.
    payment::Auth unknown = auth;
    unknown.outcome = payment::Outcome::kUnknown;
    ShoutLocked(current_->ResolvePayment(Now(), key, unknown), "could not record a refused approval");
    ShoutLocked(PersistLocked(), "could not write a refused approval to disk");
  }
  SetNoticeLocked(kPaymentNeedsAttendant);
  return recorded;
}

// Asks the terminal what became of an undecided payment, with mu_ held by the caller. Ok means
// that the outcome is known and stored, not that it was approved; PayWith reads the basket's phase
// to tell the two apart.
base::Status Service::ResolveLocked(const base::Context& ctx, const std::string& key, const std::string& process_id) {
  if (process_id.empty()) {
    return base::Fail(
        Refusal("lane: payment outcome unknown and no ProcessID was captured; this needs manual reconciliation"));
  }
  if (!terminal_) {
    // The cause is wrapped with %w, so callers can still recognize it with base::Is behind the
    // added process id.
    return base::Fail(base::Errorf("lane: could not resolve payment %s: %w", process_id,
                                   Refusal("lane: this lane has no payment terminal")));
  }
  payment::AuthResult answer = terminal_->Status(ctx, process_id);
  if (!answer.ok()) {
    return base::Fail(base::Errorf("lane: could not resolve payment %s: %w", process_id, answer.status.error()));
  }
  // A second unknown answer becomes ErrIndeterminate, the same error an undecided purchase gives,
  // so it is not mistaken for a decline.
  if (answer.auth.outcome == payment::Outcome::kUnknown) {
    return base::Fail(base::Errorf("lane: could not resolve payment %s: %w", process_id, payment::ErrIndeterminate()));
  }
  if (base::Status recorded = RecordAnswerLocked(key, answer.auth); !recorded) return recorded;
  return PersistLocked();
}

// Registers the paid basket as a fiscal sale and closes it. PayWith calls it straight after an
// approval and RetryFiscalization after an earlier failure, both with mu_ held, and it never
// contacts the payment terminal.
base::Status Service::CompleteLocked(const base::Context& ctx) {
  base::Result<fiscal::SaleRequest> request = current_->ToFiscalSale(shift_.id, Now());
  if (!request) return base::Fail(request.error());
  // A lane without a fiscal service takes the same path as one whose service fails: the failure is
  // recorded in the basket, written to disk and shown to the customer.
  base::Result<fiscal::Receipt> receipt =
      fiscal_ ? fiscal_->Sale(ctx, *request) : base::Result<fiscal::Receipt>(base::Fail(ErrNoFiscal()));
  if (!receipt) {
    ShoutLocked(current_->RecordFiscalFailure(Now(), receipt.error().Message()), "could not record a fiscal failure");
    ShoutLocked(PersistLocked(), "could not write a fiscal failure to disk");
    SetNoticeLocked(kFiscalFailed);
    return base::Fail(receipt.error());
  }
  // Each step runs only if the one before it succeeded, so step holds the first error and the
  // basket is never completed without its receipt.
  base::Status step = current_->RecordFiscalReceipt(Now(), *receipt);
  if (step) step = current_->MarkPrinted(Now());
  if (step) step = current_->Complete(Now());
  if (!step) {
    // Keep what the basket accepted, the receipt above all, in the journal.
    ShoutLocked(PersistLocked(), "could not write a registered receipt to disk");
    return step;
  }
  // Reached only once the basket has accepted the receipt and is complete, so the ledger gets no
  // sale whose closing steps failed.
  RecordSaleLocked(*request, *receipt);
  SetNoticeLocked(kThankYou);
  return PersistLocked();
}

// Copies the fiscal request and its receipt into the sales ledger, if the lane has one. It returns
// nothing, since the sale is already registered and a ledger error must not undo it.
void Service::RecordSaleLocked(const fiscal::SaleRequest& request, const fiscal::Receipt& receipt) {
  if (!ledger_) return;
  // With an empty request shift and receipt shift number 57, shift_id becomes "57"; if the receipt
  // has no number either, it stays empty. A receipt without an issue time is dated with the
  // current time.
  sales::Sale sale{.fiscal_id = receipt.fiscal_id,
                   .lane_id = lane_id_,
                   .transaction_id = request.client_request_id,
                   // A sale registered at start-up carries no lane shift; it belongs to the
                   // register's shift that the receipt names (its id is its number).
                   .shift_id = !request.shift_id.empty() || receipt.shift_number == 0
                                   ? request.shift_id
                                   : std::to_string(receipt.shift_number),
                   .issued_at = receipt.issued_at.IsZero() ? Now() : receipt.issued_at,
                   .doc_number = receipt.shift_doc_number,
                   .registration_number = receipt.registration_number,
                   .offline = receipt.offline};
  for (size_t i = 0; i < request.lines.size(); ++i) {
    const fiscal::SaleLine& line = request.lines[i];
    // The sale total is the sum of the line totals, not of the payments.
    sale.total = sale.total + line.total;
    sale.lines.push_back(sales::Line{.index = static_cast<int>(i),
                                     .sku = line.sku,
                                     .ntin = line.ntin,
                                     .gtin = line.gtin,
                                     .name = line.name,
                                     .unit = line.unit,
                                     .qty = line.qty,
                                     .unit_price = line.unit_price,
                                     .discount = line.discount,
                                     .total = line.total,
                                     .vat_rate = line.vat_rate,
                                     .vat_amount = line.vat_amount,
                                     .marking_codes = line.marking_codes});
  }
  for (const fiscal::Payment& paid : request.payments) {
    sale.payments.push_back(sales::Payment{.kind = static_cast<int>(paid.kind),
                                           .amount = paid.amount,
                                           .rrn = paid.rrn,
                                           .auth_code = paid.auth_code,
                                           .card_mask = paid.card_mask,
                                           .order_number = paid.order_number,
                                           .method = SaleMethod(paid.kind)});
  }
  base::Status recorded = ledger_->RecordSale(sale);
  if (recorded) return;
  // The receipt stands and the basket completes; the sale is only missing from the ledger.
  log_->Err("the sales ledger did not record a completed sale", {{"lane", lane_id_},
                                                                 {"transaction", sale.transaction_id},
                                                                 {"fiscal_id", sale.fiscal_id},
                                                                 {"err", recorded.error()}});
  // The journal entry carries the fiscal id, the total and the error, which is enough to find the
  // receipt and add the sale by hand.
  if (audit_) {
    audit_->Record(AuditEntry{.at = Now(),
                              .lane_id = lane_id_,
                              .transaction_id = sale.transaction_id,
                              .action = "sale_unindexed",
                              .item = "чек " + sale.fiscal_id,
                              .amount = sale.total,
                              .reason = recorded.error().Message()});
  }
}

// Chooses the notice for a basket that PayWith found blocked. One refused line is enough for the
// prompt to resolve blocks; if every line is allowed, the block has another source, and the old
// notice is cleared because that prompt would mislead.
void Service::RefuseBasketLocked() {
  basket::Evaluation evaluation = current_->Evaluate(Now(), rules_);
  for (const auto& [line_id, decision] : evaluation.decisions) {
    if (!decision.Allowed()) {
      SetNoticeLocked(kResolveBlocksFirst);
      return;
    }
  }
  ClearNoticeLocked();
}

// Repeats only the fiscal step for a basket already in the fiscalizing phase, so the customer is
// not charged again. The sale request is built anew, with the shift and time of the retry.
base::Status Service::RetryFiscalization(const base::Context& ctx) {
  base::MutexLock lock(mu_);
  if (!current_ || current_->Phase() != basket::Phase::kFiscalizing) {
    return base::Fail(Refusal("lane: nothing to fiscalize"));
  }
  return CompleteLocked(ctx);
}

base::Status Service::Void(const std::string& reason, const std::string& by) { return EndBasket(true, reason, by); }

base::Status Service::Suspend(const std::string& reason, const std::string& by) { return EndBasket(false, reason, by); }

// Shared end of Void and Suspend: true voids the basket, false suspends it. The basket itself may
// refuse, and then nothing is written and the lane keeps it.
base::Status Service::EndBasket(bool void_it, const std::string& reason, const std::string& by) {
  base::MutexLock lock(mu_);
  if (!current_) return base::Fail(ErrNoTransaction());
  // Only a void is refused during a payment. A suspended basket can leave the lane, because
  // PayWith holds its own reference and finishes the payment on it.
  if (void_it && paying_) {
    SetNoticeLocked(kPaymentInProgress);
    return base::Fail(ErrPaymentInFlight());
  }
  base::Status ended = void_it ? current_->Void(Now(), reason, by) : current_->Suspend(Now(), reason, by);
  if (!ended) return ended;
  SetNoticeLocked(void_it ? kCancelled : kGoToStaffedLane);
  // The write has to come before ForgetBasketLocked, while the ended basket is still the current
  // one. If it fails, the basket is not forgotten.
  if (base::Status stored = PersistLocked(); !stored) return stored;
  ForgetBasketLocked();
  NotifyLocked();
  return base::Ok();
}

base::Status Service::StaffVoid(const Staff& staff, const std::string& reason) { return StaffEnd(true, staff, reason); }

base::Status Service::StaffSuspend(const Staff& staff, const std::string& reason) {
  return StaffEnd(false, staff, reason);
}

// Ends a basket on behalf of an attendant and adds a journal entry, which is written only after
// the end has succeeded. Void and Suspend take mu_ themselves, so this method must not hold it
// while calling them.
base::Status Service::StaffEnd(bool void_it, const Staff& staff, const std::string& reason) {
  if (!staff.Valid()) {
    return base::Fail(Refusal(void_it ? "lane: cancelling a basket needs a signed-in attendant"
                                      : "lane: parking a basket needs a signed-in attendant"));
  }
  // The id is read first, because a successful end makes the lane forget the basket and the
  // journal entry still has to name it.
  std::string transaction_id = EndedBasketID();
  // An empty reason is replaced by a standard one, and the basket and the journal both receive the
  // same text.
  std::string why = !reason.empty() ? reason : void_it ? "cancelled by attendant" : "sent to a staffed lane";
  base::Status ended = void_it ? Void(why, staff.id) : Suspend(why, staff.id);
  if (!ended) return ended;
  base::MutexLock lock(mu_);
  AuditLocked(staff, AuditEntry{.transaction_id = transaction_id,
                                .action = void_it ? "basket_voided" : "basket_suspended",
                                .reason = why});
  return base::Ok();
}

// Returns a copy of the id made under the lock, or an empty string when there is no basket; in
// that case the void or suspend that follows reports the missing transaction.
std::string Service::EndedBasketID() const {
  base::MutexLock lock(mu_);
  return current_ ? current_->transaction_id : std::string();
}

}  // namespace lane
