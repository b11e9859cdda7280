// The basket journal: one row of transaction_logs per transaction, its whole event log as one
// JSON array, rewritten with every change.
#include <algorithm>

#include "core/base/format.h"
#include "core/store/db.h"

namespace store {

namespace {

bool Ends(const std::vector<basket::Event>& events) {
  return std::any_of(events.rbegin(), events.rend(), [](const basket::Event& e) {
    return e.type == basket::kTransactionCompleted || e.type == basket::kTransactionSuspended ||
           e.type == basket::kTransactionVoided;
  });
}

}  // namespace

base::Status DB::Append(const std::string& transaction_id, const std::vector<basket::Event>& events) {
  if (transaction_id.empty()) return base::Fail(base::Error::New("store: a transaction log needs an id"));
  // Encoded before the lock is taken: the connection is not needed for it.
  std::string text = basket::EncodeLog(events);
  bool terminal = Ends(events);

  std::lock_guard lock(mu_);
  int64_t stored = 0;
  {
    auto stmt = conn_->Cached("SELECT json_array_length(events) FROM transaction_logs WHERE transaction_id = ?");
    if (!stmt) return base::Fail(base::Errorf("store: reading transaction %s: %w", transaction_id, stmt.error()));
    stmt->Bind(1, transaction_id);
    auto row = stmt->Step();
    if (!row) return base::Fail(base::Errorf("store: reading transaction %s: %w", transaction_id, row.error()));
    if (*row) stored = stmt->Int(0);
  }
  if (static_cast<int64_t>(events.size()) < stored) {
    return base::Fail(base::Error::Wrap(
        base::Sprintf("store: transaction %s shrank from %d events to %d", transaction_id, stored, events.size()),
        {ErrShrank()}));
  }
  auto stmt = conn_->Cached(
      "INSERT INTO transaction_logs (transaction_id, events, terminal, updated_at) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (transaction_id) DO UPDATE SET events = excluded.events, terminal = excluded.terminal, "
      "updated_at = excluded.updated_at");
  if (!stmt) return base::Fail(base::Errorf("store: saving transaction %s: %w", transaction_id, stmt.error()));
  stmt->BindAll(transaction_id, text, terminal ? 1 : 0, StampNowLocked());
  if (auto saved = stmt->Run(); !saved) {
    return base::Fail(base::Errorf("store: saving transaction %s: %w", transaction_id, saved.error()));
  }
  return base::Ok();
}

base::Result<UnfinishedLogs> DB::Unfinished() {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    std::lock_guard lock(mu_);
    auto stmt =
        conn_->Prepare("SELECT transaction_id, events FROM transaction_logs WHERE terminal = 0 ORDER BY updated_at");
    if (!stmt) return base::Fail(base::Errorf("store: reading unfinished transactions: %w", stmt.error()));
    for (;;) {
      auto row = stmt->Step();
      if (!row) return base::Fail(base::Errorf("store: reading unfinished transactions: %w", row.error()));
      if (!*row) break;
      rows.emplace_back(stmt->Text(0), stmt->Text(1));
    }
  }
  // Decoded after the rows are read, so the connection is free for others meanwhile.
  UnfinishedLogs result;
  for (auto& [id, text] : rows) {
    auto events = basket::DecodeLog(text);
    if (!events) {
      result.bad.push_back({id, base::Errorf("store: decoding transaction %s: %w", id, events.error())});
      continue;
    }
    result.logs[id] = std::move(*events);
  }
  return result;
}

}  // namespace store
