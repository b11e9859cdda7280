// The audit journal: staff actions appended one JSON line each to audit.jsonl, every line on
// disk before Record returns, and the newest 500 kept in memory for the manager's journal list.
// The file only grows; damaged lines are skipped when it is read and never rewritten.
//
// Safe from any thread: one mutex serialises Record, Recent, Close and UseLogger, so lines never
// interleave. Record holds it through the write and the sync.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/json_form.h"
#include "core/base/log.h"
#include "core/base/time.h"

namespace audit {

// One recorded staff action. Its JSON form is one line of the journal, keys in this order:
// at, lane, transaction (omitted when empty), staffId, staffName (omitted when empty), action,
// lineId (omitted when 0), item, minAge (omitted when 0), amount, reason (each omitted when empty).
struct AuditEntry {
  base::Time at;  // the recording component's clock, written with its own offset
  std::string lane_id;
  std::string transaction_id;
  std::string staff_id;
  std::string staff_name;
  std::string action;  // "age_approved", "refund", "rules_changed", ...
  int64_t line_id = 0;
  std::string item;
  int64_t min_age = 0;
  std::string amount;  // formatted text
  std::string reason;

  bool operator==(const AuditEntry&) const = default;
};

inline constexpr auto kAuditEntryJSON = base::JSONRecord<AuditEntry>(
    base::Field("at", &AuditEntry::at), base::Field("lane", &AuditEntry::lane_id),
    base::OmitEmpty("transaction", &AuditEntry::transaction_id), base::Field("staffId", &AuditEntry::staff_id),
    base::OmitEmpty("staffName", &AuditEntry::staff_name), base::Field("action", &AuditEntry::action),
    base::OmitEmpty("lineId", &AuditEntry::line_id), base::OmitEmpty("item", &AuditEntry::item),
    base::OmitEmpty("minAge", &AuditEntry::min_age), base::OmitEmpty("amount", &AuditEntry::amount),
    base::OmitEmpty("reason", &AuditEntry::reason));

// The entry's JSON line without its line feed. Fails for a time without an RFC 3339 form
// (a year outside 0 to 9999).
base::Result<std::string> EncodeEntry(const AuditEntry& entry);
// Reads one line; keys the entry does not define are ignored, keys match without regard to case.
base::Result<AuditEntry> DecodeEntry(std::string_view line);

class Log {
 public:
  // Opens or creates the journal (folder and missing parents mode 0700, file mode 0600) and loads
  // the entries of its last 256 KiB, skipping the first line there when reading began inside the
  // file, and blank or undecodable lines. Errors: "audit: creating %s: %w", "audit: opening %s:
  // %w", "audit: stat %s: %w", "audit: seek %s: %w", "audit: seek to end of %s: %w".
  static base::Result<std::unique_ptr<Log>> Open(const std::string& path);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Where the journal reports that it could not write, and that it writes again.
  void UseLogger(std::shared_ptr<base::Logger> logger);

  // Records one entry: in memory always, and while open as one synced line of the file. The
  // caller never learns of a failed write: the first failure is logged at error level, the first
  // success after it at info level, and the next line after a failed write starts on a fresh
  // line so that a torn line never swallows it.
  void Record(const AuditEntry& entry);
  // The newest n remembered entries, newest first; all of them when n <= 0 or n exceeds them.
  std::vector<AuditEntry> Recent(int n) const;
  // Closes the file; later entries stay in memory only. A second Close does nothing.
  base::Status Close();

 private:
  Log(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  base::Status LoadTailLocked();
  void RememberLocked(AuditEntry entry);
  base::Status WriteLocked(const std::string& line);

  const std::string path_;
  mutable std::mutex mu_;
  int fd_ = -1;  // -1 once closed
  std::deque<AuditEntry> recent_;
  bool ends_clean_ = true;  // the file ends at a line boundary, as far as the journal knows
  bool failing_ = false;    // the last write failed
  std::shared_ptr<base::Logger> logger_ = base::DiscardLogger();
};

}  // namespace audit
