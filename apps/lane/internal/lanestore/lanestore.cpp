#include "apps/lane/internal/lanestore/lanestore.h"

namespace lanestore {

std::shared_ptr<Journal> Journal::New(std::shared_ptr<store::DB> db) {
  return std::shared_ptr<Journal>(new Journal(std::move(db)));
}

base::Status Journal::Append(const std::string& transaction_id, const std::vector<basket::Event>& events) {
  base::Status stored = db_->Append(transaction_id, events);
  if (stored || !base::Is(stored.error(), store::ErrShrank())) return stored;
  // The service looks for its own sentinel; the database's text and cause stay.
  return base::Fail(base::Error::Wrap(stored.error().Message(), {stored.error(), lane::ErrJournalShrinks()}));
}

base::Result<lane::UnfinishedJournals> Journal::Unfinished() {
  base::Result<store::UnfinishedLogs> found = db_->Unfinished();
  if (!found) return base::Fail(found.error());
  lane::UnfinishedJournals journals{.logs = std::move(found->logs)};
  for (const store::BadLog& bad : found->bad) {
    journals.unreadable.push_back({.transaction_id = bad.transaction_id, .reason = bad.reason.Message()});
  }
  return journals;
}

std::shared_ptr<Responses> Responses::New(std::shared_ptr<store::DB> db) {
  return std::shared_ptr<Responses>(new Responses(std::move(db)));
}

base::Status Responses::RecordResponse(const hub::Response& response) { return db_->RecordResponse(response); }

audit::AuditEntry ToAudit(const lane::AuditEntry& entry) {
  return audit::AuditEntry{.at = entry.at,
                           .lane_id = entry.lane_id,
                           .transaction_id = entry.transaction_id,
                           .staff_id = entry.staff_id,
                           .staff_name = entry.staff_name,
                           .action = entry.action,
                           .line_id = entry.line_id,
                           .item = entry.item,
                           .min_age = entry.min_age,
                           .amount = entry.amount.IsZero() ? std::string() : entry.amount.String(),
                           .reason = entry.reason};
}

std::shared_ptr<Audit> Audit::New(std::shared_ptr<audit::Log> log) {
  return std::shared_ptr<Audit>(new Audit(std::move(log)));
}

void Audit::Record(const lane::AuditEntry& entry) { log_->Record(ToAudit(entry)); }

}  // namespace lanestore
