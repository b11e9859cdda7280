// The lane's database: one SQLite file, store.db, holding everything the lane must not lose.
// Open creates the schema and upgrades older files by adding columns; the operations of each
// table are member functions of DB (the basket journal and the outbox here). Every time stamp
// the store writes is Stamp of its clock.
//
// Safe from any thread: one connection serves every call, and a mutex serialises whole
// statements, row reads and transactions on it. The store starts no threads and keeps no cache
// of rows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/time.h"
#include "core/basket/event.h"
#include "core/config/config.h"
#include "core/config/protect.h"
#include "core/hub/outbox.h"
#include "core/store/sqlite.h"

namespace store {

// The refusal of a journal write whose log holds fewer events than the stored one (a reused
// transaction id, most often after the clock was set back). Found with base::Is.
const base::Error& ErrShrank();

// A journal row that could not be read back as a log.
struct BadLog {
  std::string transaction_id;
  base::Error reason;  // "store: decoding transaction %s: %w"
};

// What Unfinished found: every decodable log of a transaction that has not ended, and
// separately every row that could not be decoded, oldest change first.
struct UnfinishedLogs {
  std::map<std::string, std::vector<basket::Event>> logs;
  std::vector<BadLog> bad;
};

// What the open connection runs with.
struct ConnectionSettings {
  std::string journal_mode;  // "wal"
  int64_t synchronous = 0;   // 2 is FULL
  int64_t foreign_keys = 0;  // 1 is on
  int64_t busy_timeout_ms = 0;
};

// The store's time text: the instant in UTC as RFC 3339 with up to nine fractional digits,
// trailing zeros dropped (2026-12-16T22:15:16.5Z, 2026-12-16T22:15:16Z).
std::string Stamp(const base::Time& t);

class DB : public hub::Outbox {
 public:
  // Opens or creates the database file at path (a plain file name: no part of it is read as a
  // URI or option) and brings the schema up to date. The folder is created with its missing
  // parents, mode 0700; a new store.db (and so its -wal and -shm files) is readable by the owner
  // only. clock may be empty: the system clock then. Errors: "store: creating %s: %w" (the
  // folder), "store: opening %s: %w", "store: creating the schema: %w", and those of the
  // column upgrade; nothing stays open after a failure.
  static base::Result<std::unique_ptr<DB>> Open(const std::string& path, base::Clock clock = {});
  ~DB() override;
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Closes the connection; the engine's error passes through. Later calls fail.
  base::Status Close();
  // Replaces the clock; an empty clock leaves the current one.
  void UseClock(base::Clock clock);
  // The settings read back from the open connection.
  base::Result<ConnectionSettings> Settings();

  // The number of articles ("SELECT count(*) FROM products").
  base::Result<int64_t> Count();
  // True when the catalogue holds no article.
  base::Result<bool> Empty();

  // Basket journal.
  // Stores the whole log of one transaction as one JSON array, marked ended when an event of
  // type transaction_completed, transaction_suspended or transaction_voided is in it. The lane
  // service is the single writer of a transaction. Errors: "store: a transaction log needs an
  // id", "store: reading transaction %s: %w", "store: transaction %s shrank from %d events to
  // %d" (wraps ErrShrank; the row stays as it was), "store: encoding transaction %s: %w",
  // "store: saving transaction %s: %w".
  base::Status Append(const std::string& transaction_id, const std::vector<basket::Event>& events);
  // The logs of every transaction not marked ended. A row that does not decode is reported in
  // bad and never hides the others. Error: "store: reading unfinished transactions: %w".
  base::Result<UnfinishedLogs> Unfinished();

  // Outbox (hub::Outbox). Errors: "store: an outbox item needs a kind and a reference",
  // "store: queueing %s %s for the shop server: %w", "store: reading the outbox: %w",
  // "store: clearing outbox item %d: %w", "store: counting the outbox: %w". A stored time that
  // does not read back shows as the zero time.
  base::Status Enqueue(const hub::OutboxItem& item) override;
  base::Result<base::Time> OldestQueued() override;
  base::Result<std::vector<hub::OutboxItem>> Pending(int limit) override;
  base::Result<int64_t> Queued() override;
  base::Status Sent(int64_t id) override;

  // Stored configuration (config_store.cpp): the document in its persisted form, credentials
  // sealed by the protector given here (none: a document with a credential cannot be stored or
  // read), and its staff row by row in the staff table.
  void UseProtector(std::shared_ptr<config::Protector> protector);
  // The stored document with the staff table's list when that has rows, badges and sign-in codes
  // filled in (not written back), validated; nullopt when none is stored. Errors: "store:
  // reading configuration: %w", "store: decoding configuration: %w", "store: reading staff:
  // %w", "store: invalid configuration: %w".
  base::Result<std::optional<config::Config>> LoadConfig();
  // Validates (its error unchanged) and stores the document and its staff in one transaction.
  // A member still holding a plain PIN is refused, "store: staff %q has a plain PIN; prepare the
  // configuration first". Errors: "store: encoding configuration: %w", "store: saving
  // configuration: %w", "store: replacing staff: %w", "store: saving staff %q: %w".
  base::Status SaveConfig(const config::Config& config);

 private:
  DB(std::unique_ptr<sqlite::Connection> conn, base::Clock clock) : conn_(std::move(conn)), now_(std::move(clock)) {}
  base::Status MigrateLocked();
  base::Status AddColumnLocked(std::string_view table, std::string_view column, std::string_view definition);
  std::string StampNowLocked() const { return Stamp(now_()); }

  std::mutex mu_;
  std::unique_ptr<sqlite::Connection> conn_;
  base::Clock now_;
  std::shared_ptr<config::Protector> protector_;
};

}  // namespace store
