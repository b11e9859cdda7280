#include "core/store/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/store/schema.h"

namespace store {

namespace {

base::Error OSError(std::string_view op, const std::string& path, int err) {
  return base::Error::New(base::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

// Creates the database file readable by the owner only, so that SQLite, which gives its -wal and
// -shm files the mode of the database file, makes those private too. An existing file is left.
base::Status CreatePrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(OSError("open", path, errno));
  ::close(fd);
  return base::Ok();
}

}  // namespace

const base::Error& ErrShrank() {
  static const base::Error err = base::Error::New("store: a transaction log cannot shrink");
  return err;
}

std::string Stamp(const base::Time& t) { return t.UTC().FormatRFC3339Nano(); }

base::Time ParseStamp(std::string_view text) {
  if (text.empty()) return {};
  auto t = base::ParseRFC3339(text);
  return t ? t->UTC() : base::Time{};
}

base::Result<std::unique_ptr<DB>> DB::Open(const std::string& path, base::Clock clock) {
  std::string dir = base::file::DirOf(path);
  if (auto made = base::file::MakeDirs(dir, 0700); !made)
    return base::Fail(base::Errorf("store: creating %s: %w", dir, made.error()));
  if (auto created = CreatePrivate(path); !created) {
    return base::Fail(base::Errorf("store: opening %s: %w", path, created.error()));
  }
  auto conn = sqlite::Connection::Open(path);
  if (!conn) return base::Fail(base::Errorf("store: opening %s: %w", path, conn.error()));
  std::unique_ptr<DB> db(new DB(path, std::move(*conn), clock ? std::move(clock) : base::SystemClock()));
  std::lock_guard lock(db->mu_);
  if (auto migrated = db->MigrateLocked(); !migrated) {
    (void)db->conn_->Close();
    return base::Fail(migrated.error());
  }
  return db;
}

DB::~DB() = default;

base::Status DB::Close() {
  std::lock_guard lock(mu_);
  return conn_->Close();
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
  base::Status status = read("PRAGMA journal_mode", [&](auto& s) { settings.journal_mode = s.Text(0); });
  if (status) status = read("PRAGMA synchronous", [&](auto& s) { settings.synchronous = s.Int(0); });
  if (status) status = read("PRAGMA foreign_keys", [&](auto& s) { settings.foreign_keys = s.Int(0); });
  if (status) status = read("PRAGMA busy_timeout", [&](auto& s) { settings.busy_timeout_ms = s.Int(0); });
  if (!status) return base::Fail(status.error());
  return settings;
}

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

base::Result<bool> DB::Empty() {
  auto count = Count();
  if (!count) return base::Fail(count.error());
  return *count == 0;
}

}  // namespace store
