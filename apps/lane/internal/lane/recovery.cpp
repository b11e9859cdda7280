// Recovery of the transactions a stopped lane left unfinished: each journal is replayed and
// the basket's own recovery plan carried out.
#include "apps/lane/internal/lane/internal.h"
#include "apps/lane/internal/lane/service.h"
#include "core/base/format.h"

namespace lane {

base::Result<std::vector<RecoveryOutcome>> Service::Recover(const base::Context& ctx) {
  std::shared_ptr<Store> store;
  {
    base::MutexLock lock(mu_);
    store = store_;
  }
  std::vector<RecoveryOutcome> outcomes;
  if (!store) return outcomes;
  base::Result<UnfinishedJournals> journals = store->Unfinished();
  if (!journals) return base::Fail(journals.error());
  for (auto& [transaction_id, events] : journals->logs) {
    base::Result<basket::Basket> replayed = basket::Basket::Replay(std::move(events));
    if (!replayed) {
      // A journal that cannot be rebuilt may hide money taken: a person must look at it.
      outcomes.push_back(
          RecoveryOutcome{.transaction_id = transaction_id, .needs_human = true, .err = replayed.error()});
      continue;
    }
    outcomes.push_back(RecoverOne(ctx, *std::move(replayed)));
  }
  for (const UnreadableJournal& row : journals->unreadable) {
    outcomes.push_back(RecoveryOutcome{
        .transaction_id = row.transaction_id,
        .needs_human = true,
        .detail = "the stored journal cannot be read",
        .err = base::Errorf("lane: the journal of %s cannot be read: %s", row.transaction_id, row.reason)});
  }
  return outcomes;
}

RecoveryOutcome Service::RecoverOne(const base::Context& ctx, basket::Basket basket) {
  basket::RecoveryPlan plan = basket.Recover();
  RecoveryOutcome outcome{.transaction_id = basket.transaction_id, .kind = plan.kind, .detail = plan.reason};
  base::MutexLock lock(mu_);
  BasketSwap working(current_, std::make_shared<basket::Basket>(std::move(basket)));
  auto settle = [&outcome](base::Status status) {
    if (status) {
      outcome.resolved = true;
    } else {
      outcome.needs_human = true;
      outcome.err = status.error();
    }
  };
  switch (plan.kind) {
    case basket::RecoveryKind::kNone:
    case basket::RecoveryKind::kDiscard:
      // Nothing is written: the journal stays among the unfinished ones.
      outcome.resolved = true;
      break;
    case basket::RecoveryKind::kResolvePayment: {
      if (plan.process_id.empty()) {
        settle(base::Fail(base::Error::New("no ProcessID; the acquirer cannot be queried")));
        break;
      }
      base::Status status = ResolveLocked(ctx, plan.idempotency_key, plan.process_id);
      if (status && current_->Phase() == basket::Phase::kFiscalizing) status = CompleteLocked(ctx);
      settle(status);
      break;
    }
    case basket::RecoveryKind::kFiscalize:
      settle(CompleteLocked(ctx));
      break;
    case basket::RecoveryKind::kReprint: {
      base::Status printed = current_->MarkPrinted(Now());
      if (!printed) {
        settle(printed);
        break;
      }
      // The lane may have stopped between the receipt and the ledger write; recording a sale
      // replaces an existing row, so writing it again is harmless.
      base::Result<fiscal::SaleRequest> request = current_->ToFiscalSale(shift_.id, Now());
      if (request && current_->Fiscal()) {
        RecordSaleLocked(*request, *current_->Fiscal());
      } else if (!request) {
        ShoutLocked(base::Fail(request.error()), "could not rebuild the sale of a recovered basket");
      }
      ShoutLocked(current_->Complete(Now()), "could not complete a recovered basket");
      ShoutLocked(PersistLocked(), "could not write a recovered basket to disk");
      outcome.resolved = true;
      break;
    }
  }
  return outcome;
}

}  // namespace lane
