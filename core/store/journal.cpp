// The basket journal: one row of transaction_logs per transaction, its whole event log as one
// JSON array, rewritten with every change, and the log's length, so that the shrink check does
// not read the stored text back.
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

// The same text as basket::EncodeLog(events). A basket adds its events at the end, so when the
// last log encoded is a prefix of events only the new ones are encoded; equal events have equal
// texts.
std::string DB::EncodeLog(const std::vector<basket::Event>& events) {
  std::lock_guard lock(log_mu_);
  const size_t known = last_log_.size();
  if (known == 0 || known > events.size() || !std::equal(last_log_.begin(), last_log_.end(), events.begin())) {
    last_text_ = basket::EncodeLog(events);
    last_log_ = events;
    return last_text_;
  }
  last_text_.pop_back();  // ']'
  std::vector<basket::Event> one(1);
  for (size_t i = known; i < events.size(); ++i) {
    one[0] = events[i];
    std::string text = basket::EncodeLog(one);  // "[{...}]"
    last_text_.push_back(',');
    last_text_.append(text, 1, text.size() - 2);
    last_log_.push_back(events[i]);
  }
  last_text_.push_back(']');
  return last_text_;
}

base::Status DB::Append(const std::string& transaction_id, const std::vector<basket::Event>& events) {
  if (transaction_id.empty()) return base::Fail(base::Error::New("store: a transaction log needs an id"));
  // Encoded before the lock is taken: the connection is not needed for it.
  std::string text = EncodeLog(events);
  bool terminal = Ends(events);

  std::lock_guard lock(mu_);
  int64_t stored = 0;
  {
    auto stmt = conn_->Cached(
        "SELECT coalesce(event_count, json_array_length(events)) FROM transaction_logs WHERE transaction_id = ?");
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
      "INSERT INTO transaction_logs (transaction_id, events, terminal, updated_at, event_count) "
      "VALUES (?, ?, ?, ?, ?) "
      "ON CONFLICT (transaction_id) DO UPDATE SET events = excluded.events, terminal = excluded.terminal, "
      "updated_at = excluded.updated_at, event_count = excluded.event_count");
  if (!stmt) return base::Fail(base::Errorf("store: saving transaction %s: %w", transaction_id, stmt.error()));
  stmt->BindAll(transaction_id, text, terminal ? 1 : 0, StampNowLocked(), events.size());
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
