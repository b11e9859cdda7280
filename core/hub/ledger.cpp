/*
 * Writes sales and refunds to a local and a remote ledger and keeps what the remote refuses in an
 * outbox. RecordSale and FinishRefund write locally first and pass a remote failure to Queue;
 * BeginRefund asks the remote first and queues nothing. Drain reads the outbox in order, has Send
 * turn each item back into a remote call, and clears it once it is settled. Recover compares local
 * receipts with the remote, queues the missing ones and calls Drain. The kinds "sale" and "refund"
 * tie the writers of the queue to Send.
 */
#include "core/hub/ledger.h"

#include "core/base/format.h"
#include "core/base/json.h"
#include "core/hub/client.h"

namespace hub {

using base::Attr;

namespace {

// The most one Drain handles: 250 queued records need three rounds even when the server takes them
// all.
constexpr int kDrainBatch = 100;
// How far back Recover looks, in receipts. It may queue more than its one Drain can send: of 300
// missing receipts at most 100 go out at once, and the rest wait for later rounds.
constexpr int kRecoverWindow = 500;

base::Result<std::string> SaleText(const sales::Sale& sale) { return base::EncodeJSON(sales::SaleJSON(sale)); }
base::Result<std::string> RefundText(const sales::Refund& refund) {
  return base::EncodeJSON(sales::RefundJSON(refund));
}

}  // namespace

// A null log is replaced by one that discards, so the methods can log without a check.
Ledger::Ledger(std::shared_ptr<sales::Ledger> local, std::shared_ptr<Outbox> outbox,
               std::shared_ptr<sales::Ledger> remote, std::shared_ptr<base::Logger> log)
    : local_(std::move(local)),
      outbox_(std::move(outbox)),
      remote_(std::move(remote)),
      log_(log ? std::move(log) : base::DiscardLogger()) {}

// Returns nothing on purpose: by now the local ledger has the record, so a failure to encode or to
// queue is logged and does not turn the caller's success into an error. The payload comes as a
// Result so that a failed encoding is handled here for both kinds.
void Ledger::Queue(const std::string& kind, const std::string& ref, base::Result<std::string> payload,
                   const base::Error& cause) {
  if (!payload) {
    log_->Err("could not encode something for the shop server; it is only on this lane",
              {{"kind", kind}, {"ref", ref}, {"err", payload.error()}});
    return;
  }
  OutboxItem item;
  item.kind = kind;
  item.ref = ref;
  item.payload = std::move(*payload);
  item.note = cause.Message();
  if (base::Status queued = outbox_->Enqueue(item); !queued) {
    log_->Err("could not queue for the shop server; it is only on this lane",
              {{"kind", kind}, {"ref", ref}, {"err", queued.error()}});
    return;
  }
  // Read only for the log line; a failed count shows as 0 there, and the item stays queued.
  base::Result<int64_t> count = outbox_->Queued();
  log_->Warn("the shop server did not take it; queued for retry",
             {{"kind", kind}, {"ref", ref}, {"queued", count.value_or(0)}, {"err", cause}});
}

// The local write decides the outcome. If it fails, the remote is not asked; if only the remote
// fails, the sale is queued under its fiscal id and the caller still gets success.
base::Status Ledger::RecordSale(const sales::Sale& sale) {
  if (base::Status local = local_->RecordSale(sale); !local) return local;
  if (base::Status remote = remote_->RecordSale(sale); !remote) {
    Queue("sale", sale.fiscal_id, SaleText(sale), remote.error());
  }
  return base::Ok();
}

base::Status Ledger::FinishRefund(const sales::Refund& refund) {
  if (base::Status local = local_->FinishRefund(refund); !local) return local;
  if (base::Status remote = remote_->FinishRefund(refund); !remote) {
    Queue("refund", refund.request_id, RefundText(refund), remote.error());
  }
  return base::Ok();
}

// The reverse order of the other writes: a refusal by the remote is returned at once, and the
// local ledger holds no pending refund for it.
base::Status Ledger::BeginRefund(const sales::Refund& refund) {
  if (base::Status remote = remote_->BeginRefund(refund); !remote) return remote;
  return local_->BeginRefund(refund);
}

base::Result<std::optional<sales::Sale>> Ledger::Sale(const std::string& fiscal_id) {
  base::Result<std::optional<sales::Sale>> sale = remote_->Sale(fiscal_id);
  // A shop server that does not keep the register of a receipt or its offline flag answers
  // without them; this lane's own record of a receipt it registered still has them.
  if (sale && sale->has_value() && ((*sale)->registration_number.empty() || !(*sale)->offline)) {
    base::Result<std::optional<sales::Sale>> own = local_->Sale(fiscal_id);
    // A local failure is ignored: the remote's answer is still good without the two fields.
    if (own && own->has_value()) {
      if ((*sale)->registration_number.empty()) (*sale)->registration_number = (*own)->registration_number;
      // The flag is only ever raised: a local false does not clear a true from the remote.
      if ((*own)->offline) (*sale)->offline = true;
    }
  }
  return sale;
}

base::Result<std::vector<sales::Sale>> Ledger::RecentSales(int n) { return remote_->RecentSales(n); }

base::Result<sales::Totals> Ledger::ShiftTotals(const std::string& shift_id) { return remote_->ShiftTotals(shift_id); }

base::Result<std::vector<sales::Refund>> Ledger::UnfinishedRefunds() { return local_->UnfinishedRefunds(); }

// A failed count gives 0 and the zero time; if only the age cannot be read, the count is still
// reported.
std::pair<int64_t, base::Time> Ledger::Queued() {
  base::Result<int64_t> count = outbox_->Queued();
  if (!count) return {0, base::Time{}};
  base::Result<base::Time> oldest = outbox_->OldestQueued();
  return {*count, oldest.value_or(base::Time{})};
}

// The error tells Drain what to do next. One that wraps ErrUnsendable means that trying again is
// pointless; the remote's own errors are passed on unchanged. A new kind given to Queue needs a
// branch here, or Drain will drop its records.
base::Status Ledger::Send(const OutboxItem& item) {
  if (item.kind == "sale") {
    sales::Sale sale;
    if (base::Status read = base::DecodeJSON(item.payload, base::DecodeMode::kLenient, sale); !read) {
      return base::Fail(
          base::Errorf("%w: unreadable queued receipt %s: %v", ErrUnsendable(), item.ref, read.error().Message()));
    }
    return remote_->RecordSale(sale);
  }
  if (item.kind == "refund") {
    sales::Refund refund;
    if (base::Status read = base::DecodeJSON(item.payload, base::DecodeMode::kLenient, refund); !read) {
      return base::Fail(
          base::Errorf("%w: unreadable queued refund %s: %v", ErrUnsendable(), item.ref, read.error().Message()));
    }
    return remote_->FinishRefund(refund);
  }
  return base::Fail(base::Errorf("%w: nothing knows how to send a %q", ErrUnsendable(), item.kind));
}

// Each item ends in one of three ways: accepted and cleared, unsendable and cleared, or refused,
// which ends the round with the item still queued.
void Ledger::Drain() {
  base::Result<std::vector<OutboxItem>> pending = outbox_->Pending(kDrainBatch);
  if (!pending) {
    log_->Err("could not read the outbox", {{"err", pending.error()}});
    return;
  }
  for (const OutboxItem& item : *pending) {
    base::Status sent = Send(item);
    if (sent) {
      // Cleared only after the remote accepted it, so a stop between the two steps leads to a
      // second sending and not to a lost record.
      if (base::Status cleared = outbox_->Sent(item.id); !cleared) {
        log_->Err("could not clear an outbox item that was accepted",
                  {{"kind", item.kind}, {"ref", item.ref}, {"err", cleared.error()}});
        return;
      }
      log_->Info("a queued record reached the shop server", {{"kind", item.kind}, {"ref", item.ref}});
      continue;
    }
    if (base::Is(sent.error(), ErrUnsendable())) {
      log_->Err(
          "a queued record cannot be sent and was dropped from the queue; it is still in this lane's ledger and must "
          "be reconciled by hand",
          {{"kind", item.kind}, {"ref", item.ref}, {"err", sent.error()}});
      if (base::Status cleared = outbox_->Sent(item.id); !cleared) {
        log_->Err("could not clear the unsendable item", {{"ref", item.ref}, {"err", cleared.error()}});
        return;
      }
      // Going on matters here: an unsendable item left at the head would hold up everything behind
      // it.
      continue;
    }
    log_->Warn("the shop server is still not taking the queue",
               {{"kind", item.kind}, {"ref", item.ref}, {"tries", item.tries}, {"err", sent.error()}});
    // Stops instead of trying the next item, to keep the order. With A, B and C queued and B
    // refused, A is gone and B and C wait.
    return;
  }
}

base::Status Ledger::Recover(const base::Time& since, base::Duration budget) {
  // A steady clock, so setting the system time does not stretch or cut the budget.
  const auto started = steady_();
  base::Result<std::vector<sales::Sale>> recent = local_->RecentSales(kRecoverWindow);
  if (!recent) return base::Fail(recent.error());
  int queued = 0;
  for (const sales::Sale& sale : *recent) {
    // Skips instead of stopping, so nothing here depends on the order of the list. A sale issued
    // exactly at since is compared.
    if (sale.issued_at.Before(since)) continue;
    // Tested before each look-up, not during it, so the last look-up may run past the budget.
    if (steady_() - started >= budget) {
      log_->Warn(
          "stopped comparing this lane's receipts with the shop server for now; the rest follow at the next start",
          {{"receipts", queued}});
      break;
    }
    base::Result<std::optional<sales::Sale>> remote = remote_->Sale(sale.fiscal_id);
    // What was queued before the failure stays in the outbox for a later Drain; this call sends
    // nothing.
    if (!remote) {
      return base::Fail(
          base::Errorf("hub: could not compare this lane's receipts with the shop server: %w", remote.error()));
    }
    if (remote->has_value()) continue;
    base::Result<std::string> payload = SaleText(sale);
    // A sale that cannot be encoded is passed over so that the others are still compared.
    if (!payload) continue;
    OutboxItem item;
    item.kind = "sale";
    item.ref = sale.fiscal_id;
    item.payload = std::move(*payload);
    item.note = "found missing from the shop server at startup";
    if (base::Status enq = outbox_->Enqueue(item); !enq) return enq;
    ++queued;
  }
  // Also reached when the budget ran out, so the receipts found until then are sent now.
  if (queued > 0) {
    log_->Warn("receipts on this lane were missing from the shop server; sending them", {{"receipts", queued}});
    Drain();
  }
  return base::Ok();
}

}  // namespace hub
