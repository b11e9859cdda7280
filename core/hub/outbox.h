// The outbox: the durable queue of records on their way to the shop server. The shop ledger
// queues what the shop server did not take, drains the queue in order and reports its backlog;
// the queue itself knows nothing of what its records mean. The database implements Outbox.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"

namespace hub {

// One queued record. A plain value, safe to copy between threads.
struct OutboxItem {
  int64_t id = 0;       // given by the queue on first queueing; ignored by Enqueue
  std::string kind;     // "sale" or "refund" for the shop ledger
  std::string ref;      // the record's identity within its kind (fiscal id, refund request id)
  std::string payload;  // the record as JSON bytes
  base::Time at;        // first queueing; the zero time asks Enqueue for the clock's now
  int64_t tries = 0;    // how often the same record was queued again; ignored by Enqueue
  std::string note;     // why it is queued (the last send failure)

  bool operator==(const OutboxItem&) const = default;
};

// The queue the shop ledger holds. At most one record per (kind, ref): queueing it again
// refreshes its payload and note, counts a try, and keeps its place, id and time. The queue's
// order is the order of first queueing. Implementations are safe from any thread.
class Outbox {
 public:
  virtual ~Outbox();
  // Adds the record or refreshes the queued one of the same kind and reference.
  virtual base::Status Enqueue(const OutboxItem& item) = 0;
  // The time of the oldest queued record (to the whole second); the zero time when empty.
  virtual base::Result<base::Time> OldestQueued() = 0;
  // The oldest records, oldest first, at most limit (a limit outside 1 to 500 means 100).
  virtual base::Result<std::vector<OutboxItem>> Pending(int limit) = 0;
  // The number of queued records.
  virtual base::Result<int64_t> Queued() = 0;
  // Removes the record with that id; an id not queued is no error.
  virtual base::Status Sent(int64_t id) = 0;
};

}  // namespace hub
