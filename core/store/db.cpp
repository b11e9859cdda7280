/*
 * Opens, migrates and closes the store's SQLite database, and holds the small helpers for
 * timestamps and counts. Open makes the directory and file private, connects, brings the schema up
 * to date and only then adds a second connection that cannot write. The writing connection and the
 * clock are guarded by mu_, the reading connection by read_mu_. Methods ending in Locked expect
 * the caller to hold mu_ already.
 */
#include "core/store/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/log.h"
#include "core/store/schema.h"

namespace store {

namespace {

// The caller passes errno by value, so nothing called while the message is built can change which
// error is reported.
base::Error OSError(std::string_view op, const std::string& path, int err) {
  return base::Error::New(base::Sprintf("%s %s: %s", op, path, base::SystemText(err)));
}

// Takes the bits of group and others from the regular file open as fd at path, noting it in
// tightened ("store.db 0644").
base::Status Tighten(int fd, const std::string& path, std::vector<std::string>& tightened) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Fail(OSError("stat", path, errno));
  // Anything but a regular file is passed over without an error, and so is a file that already has
  // no bits for group or others, whatever its owner bits.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return base::Ok();
  // Sets the mode outright instead of masking it, so 0644 and 0755 both become 0600. Working on
  // the descriptor ensures that the file checked is the file changed.
  if (::fchmod(fd, 0600) != 0) return base::Fail(OSError("chmod", path, errno));
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  tightened.push_back(name + " " + mode);
  return base::Ok();
}

// Makes the database file readable by the owner only: a new one is created so, and SQLite gives
// its -wal and -shm files the database file's mode; an existing one, and the -wal and -shm
// files already beside it, lose the bits of group and others. A -wal or -shm that is a link or
// not a regular file is not ours to change and is left to SQLite.
base::Status MakePrivate(const std::string& path, std::vector<std::string>& tightened) {
  // Must run before SQLite opens the path, or SQLite would create the file itself with a mode of
  // its own choosing.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(OSError("open", path, errno));
  base::Status made = Tighten(fd, path, tightened);
  ::close(fd);
  if (!made) return made;
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string side = path + suffix;
    // O_NOFOLLOW makes a link fail with ELOOP, which is skipped below like a missing file.
    // O_NONBLOCK keeps a FIFO of that name from hanging the open; Tighten then leaves it alone.
    int side_fd = ::open(side.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (side_fd < 0) {
      if (errno == ENOENT || errno == ELOOP) continue;
      return base::Fail(OSError("open", side, errno));
    }
    made = Tighten(side_fd, side, tightened);
    ::close(side_fd);
    if (!made) return made;
  }
  return base::Ok();
}

}  // namespace

// One object for the whole program, built on the first call and handed out by reference.
const base::Error& ErrShrank() {
  static const base::Error err = base::Error::New("store: a transaction log cannot shrink");
  return err;
}

std::string Stamp(const base::Time& t) { return t.UTC().FormatRFC3339Nano(); }

// Empty and unreadable text both give the zero Time, so a caller cannot tell them apart.
base::Time ParseStamp(std::string_view text) {
  if (text.empty()) return {};
  auto t = base::ParseRFC3339(text);
  return t ? t->UTC() : base::Time{};
}

base::Result<std::unique_ptr<DB>> DB::Open(const std::string& path, base::Clock clock,
                                           const std::shared_ptr<base::Logger>& log) {
  std::string dir = base::file::DirOf(path);
  if (auto made = base::file::MakeDirs(dir, 0700); !made)
    return base::Fail(base::Errorf("store: creating %s: %w", dir, made.error()));
  std::vector<std::string> tightened;
  if (auto made = MakePrivate(path, tightened); !made) {
    return base::Fail(base::Errorf("store: opening %s: %w", path, made.error()));
  }
  // The modes are tightened with or without a logger; only the warning depends on it. For two open
  // files it reads like "store.db 0644, store.db-wal 0644".
  if (!tightened.empty() && log) {
    std::string was;
    for (const std::string& file : tightened) was += (was.empty() ? "" : ", ") + file;
    log->Warn("the database files were readable by others; they are now the owner's only",
              {base::Attr("path", path), base::Attr("was", was)});
  }
  auto conn = sqlite::Connection::Open(path);
  if (!conn) return base::Fail(base::Errorf("store: opening %s: %w", path, conn.error()));
  // An empty clock is replaced by the system clock, and UseClock ignores empty ones, so now_ can
  // be called without a check.
  std::unique_ptr<DB> db(new DB(path, std::move(*conn), clock ? std::move(clock) : base::SystemClock()));
  // Declared after db, so on a failed return the mutex is released before the DB that owns it is
  // destroyed.
  std::lock_guard lock(db->mu_);
  if (auto migrated = db->MigrateLocked(); !migrated) {
    (void)db->conn_->Close();
    return base::Fail(migrated.error());
  }
  // The reading connection opens on the schema just made, and is kept from writing.
  auto reader = sqlite::Connection::Open(path);
  base::Status read_only = reader ? (*reader)->Exec("PRAGMA query_only = ON") : base::Fail(reader.error());
  if (!read_only) {
    (void)db->conn_->Close();
    return base::Fail(base::Errorf("store: opening %s: %w", path, read_only.error()));
  }
  // Set last: a DB that Open returns has both connections, and Close dereferences them without a
  // check.
  db->reader_ = std::move(*reader);
  return db;
}

DB::~DB() = default;

// Both connections are closed even if the first fails, and the writer's error is reported ahead of
// the reader's. The writer goes last because in WAL mode SQLite checkpoints when the last
// connection closes. The two mutexes are never held together.
base::Status DB::Close() {
  base::Status read_closed;
  {
    std::lock_guard reading(read_mu_);
    read_closed = reader_->Close();
  }
  std::lock_guard lock(mu_);
  base::Status closed = conn_->Close();
  return closed ? read_closed : closed;
}

void DB::UseClock(base::Clock clock) {
  if (!clock) return;
  std::lock_guard lock(mu_);
  now_ = std::move(clock);
}

base::Result<ConnectionSettings> DB::Settings() {
  std::lock_guard lock(mu_);
  ConnectionSettings settings;
  auto read = [&](std::string_view sql, auto&& take) -> base::Status {
    auto stmt = conn_->Prepare(sql);
    if (!stmt) return base::Fail(stmt.error());
    auto row = stmt->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) return base::Fail(base::Errorf("store: %s gave no value", sql));
    take(*stmt);
    return base::Ok();
  };
  // Asks conn_, not the reading connection; SQLite keeps synchronous, foreign_keys and
  // busy_timeout per connection. After the first failure the remaining reads are skipped.
  base::Status status = read("PRAGMA journal_mode", [&](auto& s) { settings.journal_mode = s.Text(0); });
  if (status) status = read("PRAGMA synchronous", [&](auto& s) { settings.synchronous = s.Int(0); });
  if (status) status = read("PRAGMA foreign_keys", [&](auto& s) { settings.foreign_keys = s.Int(0); });
  if (status) status = read("PRAGMA busy_timeout", [&](auto& s) { settings.busy_timeout_ms = s.Int(0); });
  if (!status) return base::Fail(status.error());
  return settings;
}

// Runs at every Open, so each step must also work on a database that already has the schema.
// Tables come before the columns added to them, and the triggers last, when both exist.
base::Status DB::MigrateLocked() {
  if (auto dropped = conn_->Exec(schema::kDropLeftovers); !dropped) {
    return base::Fail(base::Errorf("store: creating the schema: %w", dropped.error()));
  }
  for (std::string_view text : schema::kCreate) {
    if (auto created = conn_->Exec(text); !created) {
      return base::Fail(base::Errorf("store: creating the schema: %w", created.error()));
    }
  }
  for (const schema::Column& c : schema::kAdded) {
    if (auto added = AddColumnLocked(c.table, c.column, c.definition); !added) return added;
  }
  if (auto created = conn_->Exec(schema::kTriggers); !created) {
    return base::Fail(base::Errorf("store: creating the schema: %w", created.error()));
  }
  return base::Ok();
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so the existing names are read first and a match
// ends the call. The comparison is case-sensitive while SQLite's column names are not, so the list
// must spell a column as the table does.
base::Status DB::AddColumnLocked(std::string_view table, std::string_view column, std::string_view definition) {
  auto stmt = conn_->Prepare("SELECT name FROM pragma_table_info(?)");
  if (!stmt) return base::Fail(base::Errorf("store: reading the columns of %s: %w", table, stmt.error()));
  stmt->Bind(1, table);
  for (;;) {
    auto row = stmt->Step();
    if (!row) return base::Fail(base::Errorf("store: reading the columns of %s: %w", table, row.error()));
    if (!*row) break;
    if (stmt->Text(0) == column) return base::Ok();
  }
  // table, column and definition come from the fixed list in schema.h, never from outside.
  std::string sql = base::Sprintf("ALTER TABLE %s ADD COLUMN %s %s", table, column, definition);
  if (auto altered = conn_->Exec(sql); !altered) {
    return base::Fail(base::Errorf("store: adding %s.%s: %w", table, column, altered.error()));
  }
  return base::Ok();
}

base::Result<int64_t> DB::Count() {
  std::lock_guard lock(mu_);
  auto stmt = conn_->Cached("SELECT count(*) FROM products");
  if (!stmt) return base::Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return base::Fail(row.error());
  return *row ? stmt->Int(0) : 0;
}

// Takes no lock of its own, because Count locks mu_ itself.
base::Result<bool> DB::Empty() {
  auto count = Count();
  if (!count) return base::Fail(count.error());
  return *count == 0;
}

}  // namespace store
