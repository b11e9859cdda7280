// The outbox: records waiting for the shop server, one row per (kind, ref), in the order of
// their first queueing.
#include "core/base/format.h"
#include "core/store/db.h"

namespace store {

// Inserts the item, or refreshes the row that already holds its (kind, ref). A refresh replaces
// payload and note and adds one to tries, but leaves id and at alone, so the item keeps its place
// and its age. The caller's id and tries are not read: a new row starts at 0 tries, and queueing
// it twice more makes 2.
base::Status DB::Enqueue(const hub::OutboxItem& item) {
  if (item.kind.empty() || item.ref.empty()) {
    return base::Fail(base::Error::New("store: an outbox item needs a kind and a reference"));
  }
  std::lock_guard lock(mu_);
  // Runs after mu_ is taken, since StampNowLocked works under the lock. On a refresh this stamp is
  // bound but not stored.
  std::string at = item.at.IsZero() ? StampNowLocked() : Stamp(item.at);
  auto stmt = conn_->Cached(
      "INSERT INTO outbox (kind, ref, payload, at, tries, note) VALUES (?, ?, ?, ?, 0, ?) "
      "ON CONFLICT (kind, ref) DO UPDATE SET payload = excluded.payload, note = excluded.note, "
      "tries = outbox.tries + 1");
  // A statement that could not be prepared and one that failed to run end in the same status, so
  // both errors name the kind and reference.
  base::Status queued = stmt ? stmt->BindAll(item.kind, item.ref, item.payload, at, item.note).Run()
                             : base::Status(base::Fail(stmt.error()));
  if (!queued) {
    return base::Fail(
        base::Errorf("store: queueing %s %s for the shop server: %w", item.kind, item.ref, queued.error()));
  }
  return base::Ok();
}

base::Result<std::vector<hub::OutboxItem>> DB::Pending(int limit) {
  // Out of range means the default, not the nearest bound: 501 gives 100 rows, while 500 gives up
  // to 500.
  if (limit < 1 || limit > 500) limit = 100;
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached("SELECT id, kind, ref, payload, at, tries, note FROM outbox ORDER BY id LIMIT ?");
  if (!stmt) return base::Fail(base::Errorf("store: reading the outbox: %w", stmt.error()));
  stmt->Bind(1, limit);
  std::vector<hub::OutboxItem> items;
  for (;;) {
    // Step has three outcomes: an error, false after the last row, true with a row to read. An
    // error midway gives up the items already collected.
    auto row = stmt->Step();
    if (!row) return base::Fail(base::Errorf("store: reading the outbox: %w", row.error()));
    if (!*row) break;
    hub::OutboxItem item;
    item.id = stmt->Int(0);
    item.kind = stmt->Text(1);
    item.ref = stmt->Text(2);
    item.payload = stmt->Text(3);
    // A stamp that cannot be parsed becomes the zero time, so one bad row does not block the
    // queue.
    item.at = ParseStamp(stmt->Text(4));
    item.tries = stmt->Int(5);
    item.note = stmt->Text(6);
    items.push_back(std::move(item));
  }
  return items;
}

// An id that matches no row still succeeds, so clearing an item twice is harmless.
base::Status DB::Sent(int64_t id) {
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached("DELETE FROM outbox WHERE id = ?");
  if (!stmt) return base::Fail(base::Errorf("store: clearing outbox item %d: %w", id, stmt.error()));
  stmt->Bind(1, id);
  if (auto cleared = stmt->Run(); !cleared) {
    return base::Fail(base::Errorf("store: clearing outbox item %d: %w", id, cleared.error()));
  }
  return base::Ok();
}

base::Result<int64_t> DB::Queued() {
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached("SELECT count(*) FROM outbox");
  if (!stmt) return base::Fail(base::Errorf("store: counting the outbox: %w", stmt.error()));
  auto row = stmt->Step();
  if (!row) return base::Fail(base::Errorf("store: counting the outbox: %w", row.error()));
  return *row ? stmt->Int(0) : 0;
}

base::Result<base::Time> DB::OldestQueued() {
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached("SELECT min(at) FROM outbox");
  if (!stmt) return base::Fail(base::Errorf("store: reading the outbox: %w", stmt.error()));
  auto row = stmt->Step();
  if (!row) return base::Fail(base::Errorf("store: reading the outbox: %w", row.error()));
  // min() over an empty table still yields one row, holding NULL. The zero time therefore stands
  // for an empty queue.
  if (!*row || stmt->IsNull(0)) return base::Time{};
  return ParseStamp(stmt->Text(0));
}

}  // namespace store
