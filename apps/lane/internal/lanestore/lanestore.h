// The lane service's journal, response and audit interfaces filled by the lane's own storage:
// the database (store::DB) as lane::Store and lane::ResponseSink, the audit journal
// (audit::Log) as lane::AuditSink. Each adapter only translates records and errors; the
// storage underneath keeps its own guarantees.
//
// Safe from any thread, as the storage underneath is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "apps/lane/internal/audit/audit.h"
#include "apps/lane/internal/lane/lane.h"
#include "core/store/db.h"

namespace lanestore {

// The basket journal on the database.
class Journal : public lane::Store {
 public:
  // db must not be null.
  static std::shared_ptr<Journal> New(std::shared_ptr<store::DB> db);

  // The database's Append. Its refusal of a shorter list wraps both store::ErrShrank() and
  // lane::ErrJournalShrinks(), keeping the database's text.
  base::Status Append(const std::string& transaction_id, const std::vector<basket::Event>& events) override;
  // The database's unfinished logs; each row that does not decode becomes an unreadable
  // journal with the decoding error's text as its reason.
  base::Result<lane::UnfinishedJournals> Unfinished() override;

 private:
  explicit Journal(std::shared_ptr<store::DB> db) : db_(std::move(db)) {}
  const std::shared_ptr<store::DB> db_;
};

// Attendant responses on the database.
class Responses : public lane::ResponseSink {
 public:
  // db must not be null.
  static std::shared_ptr<Responses> New(std::shared_ptr<store::DB> db);
  base::Status RecordResponse(const hub::Response& response) override;

 private:
  explicit Responses(std::shared_ptr<store::DB> db) : db_(std::move(db)) {}
  const std::shared_ptr<store::DB> db_;
};

// The lane's entry in the audit journal's form: the same fields, the amount as money text
// ("12.50"), omitted when zero.
audit::AuditEntry ToAudit(const lane::AuditEntry& entry);

// The audit journal as the service's audit sink.
class Audit : public lane::AuditSink {
 public:
  // log must not be null.
  static std::shared_ptr<Audit> New(std::shared_ptr<audit::Log> log);
  void Record(const lane::AuditEntry& entry) override;

 private:
  explicit Audit(std::shared_ptr<audit::Log> log) : log_(std::move(log)) {}
  const std::shared_ptr<audit::Log> log_;
};

}  // namespace lanestore
