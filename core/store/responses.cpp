// Attendant responses: the waiting times behind the statistics screen, and which of them the
// shop server has been told about.
#include <algorithm>
#include <map>

#include "core/base/format.h"
#include "core/store/db.h"

namespace store {

namespace {

// A second response to the same request is dropped without an error, and the first stays. Rows
// with an empty request_id do not conflict with one another. The sent column is not set here: a
// new row starts out unsent, where kUnsent finds it.
constexpr std::string_view kRecordResponse =
    "INSERT INTO responses (request_id, lane_id, kind, staff_id, staff_name, action, waited_ms, at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";
// Oldest first, so that a member's name is the first one given in the period.
constexpr std::string_view kResponsesBetween =
    "SELECT at, kind, staff_id, staff_name, waited_ms FROM responses WHERE at >= ? AND at < ? ORDER BY at, id";
constexpr std::string_view kUnsent =
    "SELECT id, request_id, lane_id, kind, staff_id, staff_name, action, waited_ms, at FROM responses "
    "WHERE sent = 0 ORDER BY id LIMIT ?";
constexpr std::string_view kMarkRow = "UPDATE responses SET sent = 1 WHERE id = ?";
constexpr std::string_view kMarkRequest = "UPDATE responses SET sent = 1 WHERE request_id = ?";

// The wait at index floor(share × (n − 1)) of sorted waits.
int64_t At(const std::vector<int64_t>& sorted, double share) {
  // Rounds down to a wait that really occurred, without interpolating. For ten waits, 0.5 × 9 =
  // 4.5 gives index 4 and 0.9 × 9 = 8.1 gives index 8. The list must be sorted and must not be
  // empty, as size() - 1 would wrap around.
  return sorted[static_cast<size_t>(share * static_cast<double>(sorted.size() - 1))];
}

}  // namespace

// Success does not mean a new row: a repeated request id also returns Ok. The request id may be
// empty, the kind may not.
base::Status DB::RecordResponse(const hub::Response& response) {
  if (response.kind.empty()) return base::Fail(base::Error::New("store: a response needs a kind"));
  std::lock_guard lock(mu_);
  const std::string at = response.at.IsZero() ? StampNowLocked() : Stamp(response.at);
  auto stmt = conn_->Cached(kRecordResponse);
  base::Status recorded = stmt ? stmt->BindAll(response.request_id, response.lane_id, response.kind, response.staff_id,
                                               response.staff_name, response.action, response.waited, at)
                                     .Run()
                               : base::Status(base::Fail(stmt.error()));
  if (!recorded) return base::Fail(base::Errorf("store: recording a response: %w", recorded.error()));
  return base::Ok();
}

// Covers start up to but not including end. The query fetches a slightly wider range, the loop
// filters it by instant, and the figures are worked out after the lock is released.
base::Result<ResponseStats> DB::Responses(const base::Time& start, const base::Time& end) {
  struct Person {
    std::string name;
    std::vector<int64_t> waits;
  };
  ResponseStats out;
  std::vector<int64_t> waits;
  std::map<std::string, Person> people;
  {
    // One second wider on each side: stamps of one second do not compare by fraction as text.
    const std::string from = Stamp(start.Add(-base::seconds(1)));
    const std::string to = Stamp(end.Add(base::seconds(1)));
    std::lock_guard lock(mu_);
    auto stmt = conn_->Cached(kResponsesBetween);
    if (!stmt) return base::Fail(base::Errorf("store: reading responses: %w", stmt.error()));
    stmt->BindAll(from, to);
    // first marks the opening step: a failure there gets this method's message, a later one is
    // passed on as it came.
    for (bool first = true;; first = false) {
      auto row = stmt->Step();
      if (!row) {
        if (first) return base::Fail(base::Errorf("store: reading responses: %w", row.error()));
        return base::Fail(row.error());
      }
      if (!*row) break;
      const base::Time at = ParseStamp(stmt->Text(0));
      // The exact test, which removes what the widened query let in at either end.
      if (at.Before(start) || !at.Before(end)) continue;
      const int64_t wait = stmt->Int(4);
      ++out.by_kind[stmt->Text(1)];
      waits.push_back(wait);
      // A response without a staff id counts in the totals and in by_kind, but belongs to no
      // member.
      if (std::string staff_id = stmt->Text(2); !staff_id.empty()) {
        Person& p = people[staff_id];
        // Keeps looking until a row has a name, then holds on to it; with the rows in time order,
        // that is the earliest one given.
        if (p.name.empty()) p.name = stmt->Text(3);
        p.waits.push_back(wait);
      }
    }
  }
  // Leaves every figure at zero and keeps the empty list away from At and back().
  if (waits.empty()) return out;
  std::sort(waits.begin(), waits.end());
  out.count = static_cast<int64_t>(waits.size());
  out.median_ms = At(waits, 0.5);
  out.p90_ms = At(waits, 0.9);
  out.worst_ms = waits.back();
  // The map supplies the staff id order that the stable sort relies on. No member's list is empty,
  // because an entry is created only when a wait is added to it.
  for (auto& [staff_id, p] : people) {
    std::sort(p.waits.begin(), p.waits.end());
    out.by_staff.push_back({.staff_id = staff_id,
                            .name = p.name,
                            .count = static_cast<int64_t>(p.waits.size()),
                            .median_ms = At(p.waits, 0.5)});
  }
  // Slowest first; equal medians stay in staff id order.
  std::stable_sort(out.by_staff.begin(), out.by_staff.end(),
                   [](const StaffResponses& a, const StaffResponses& b) { return a.median_ms > b.median_ms; });
  return out;
}

base::Result<std::vector<hub::Response>> DB::UnsentResponses(int n) {
  // Anything outside 1 to 200 means 50, so 201 asks for fewer rows than 200.
  if (n < 1 || n > 200) n = 50;
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached(kUnsent);
  if (!stmt) return base::Fail(base::Errorf("store: reading unsent responses: %w", stmt.error()));
  stmt->Bind(1, n);
  std::vector<hub::Response> out;
  for (bool first = true;; first = false) {
    auto row = stmt->Step();
    if (!row) {
      if (first) return base::Fail(base::Errorf("store: reading unsent responses: %w", row.error()));
      return base::Fail(row.error());
    }
    if (!*row) break;
    // row_id goes along so that MarkResponsesSent can find this very row, even when it has no
    // request id.
    out.push_back({.request_id = stmt->Text(1),
                   .lane_id = stmt->Text(2),
                   .kind = stmt->Text(3),
                   .staff_id = stmt->Text(4),
                   .staff_name = stmt->Text(5),
                   .action = stmt->Text(6),
                   .waited = stmt->Int(7),
                   .at = ParseStamp(stmt->Text(8)),
                   .row_id = stmt->Int(0)});
  }
  return out;
}

// Marks by row id where there is one, else by request id. It opens no transaction: on a failure
// the records before it stay marked, and calling again with the same list is harmless.
base::Status DB::MarkResponsesSent(const std::vector<hub::Response>& responses) {
  std::lock_guard lock(mu_);
  for (const hub::Response& r : responses) {
    // Starts out as success, so a record with neither id is passed over.
    base::Status marked;
    if (r.row_id > 0) {
      auto stmt = conn_->Cached(kMarkRow);
      marked = stmt ? stmt->Bind(1, r.row_id).Run() : base::Status(base::Fail(stmt.error()));
    } else if (!r.request_id.empty()) {
      auto stmt = conn_->Cached(kMarkRequest);
      marked = stmt ? stmt->Bind(1, r.request_id).Run() : base::Status(base::Fail(stmt.error()));
    }
    if (!marked) return base::Fail(base::Errorf("store: marking a response sent: %w", marked.error()));
  }
  return base::Ok();
}

}  // namespace store
