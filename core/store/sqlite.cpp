/*
 * Wraps the SQLite C API so that handles clean up after themselves and failures come back as
 * values. A Connection owns the database handle and the cache of prepared statements; Statement,
 * Transaction and Snapshot hold a plain pointer to it and so must end before it does. Errors go
 * through MakeError, mostly by way of LastError, which reads the connection's current state and so
 * has to be called before another SQLite call replaces it. Moving a handle empties the source, so
 * the cleanup runs once.
 */
#include "core/store/sqlite.h"

#include <sqlite3.h>

#include <utility>

#include "core/base/format.h"

namespace store::sqlite {

namespace {

// The text shows the extended code and the detail keeps both. A duplicate in a UNIQUE column gives
// code 19 and extended code 2067, with a message that ends in "(2067)".
base::Error MakeError(std::string message, int code, int extended) {
  return base::Error::WithDetail(base::Sprintf("%s (%d)", message, extended), SQLiteError{code, extended});
}

// SQLite reads a name beginning "file:" as a URI when URI names are enabled (Debian builds
// enable them) and ":memory:" as a private in-memory database; either would put the lane's data
// somewhere else than the named file. "./" in front makes the same file a plain name.
std::string PlainName(const std::string& path) {
  if (path.starts_with("file:") || path == ":memory:") return "./" + path;
  return path;
}

}  // namespace

// Compares the primary code, so SQLITE_CONSTRAINT matches every kind of constraint failure, while
// an extended code such as SQLITE_CONSTRAINT_UNIQUE would not match. An error without a
// SQLiteError detail gives false.
bool IsCode(const base::Error& err, int code) {
  const SQLiteError* detail = base::As<SQLiteError>(err);
  return detail && detail->code == code;
}

// Statement

Statement::Statement(Statement&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(other.cached_),
      error_(std::move(other.error_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must be given up before its pointer is overwritten, or an uncached
    // one would leak and a cached one would stay half-read.
    Release();
    conn_ = std::exchange(other.conn_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = other.cached_;
    error_ = std::move(other.error_);
  }
  return *this;
}

Statement::~Statement() { Release(); }

void Statement::Release() {
  if (!stmt_) return;
  if (cached_) {
    // The reset ends a read that a half-stepped query still holds open. Its return value repeats
    // the error of the last step, which Step has already reported, so it is ignored.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
}

Statement& Statement::Bind(int index, int64_t value) {
  // error_ tests false once it holds a failure. Later binds then change nothing, so the first
  // error is the one that Step reports.
  if (!error_) return *this;
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) error_ = base::Fail(conn_->LastError(rc));
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  if (!error_) return *this;
  // A non-null pointer even for an empty text, so that it binds as '' and never as NULL.
  const char* data = text.empty() ? "" : text.data();
  // The length is passed along, so a text with a zero byte inside is bound whole.
  if (int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8); rc != SQLITE_OK) {
    error_ = base::Fail(conn_->LastError(rc));
  }
  return *this;
}

// After a false, another Step would start the statement over, because SQLite resets a finished
// statement by itself.
base::Result<bool> Statement::Step() {
  if (!error_) return base::Fail(error_.error());
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  error_ = base::Fail(conn_->LastError(rc));
  return base::Fail(error_.error());
}

base::Status Statement::Run() {
  for (;;) {
    auto row = Step();
    if (!row) return base::Fail(row.error());
    if (!*row) return base::Ok();
  }
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

// NULL and '' both come back as an empty string; IsNull tells them apart. The text is fetched
// before its length, because sqlite3_column_bytes then counts the bytes of the converted text.
std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Connection

base::Result<std::unique_ptr<Connection>> Connection::Open(const std::string& path) {
  if (path.empty()) return base::Fail(base::Error::New("no database file named"));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(PlainName(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed. The
    // message is copied into the error before that close.
    base::Error err = db ? MakeError(sqlite3_errmsg(db), rc & 0xff, sqlite3_extended_errcode(db))
                         : MakeError(sqlite3_errstr(rc), rc & 0xff, rc);
    sqlite3_close_v2(db);
    return base::Fail(std::move(err));
  }
  // From here on SQLite returns extended codes, which is why the low byte is masked out elsewhere:
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT.
  sqlite3_extended_result_codes(db, 1);
  std::unique_ptr<Connection> conn(new Connection(db));
  // The busy timeout first, so that switching to WAL waits for a tool that holds the lock.
  if (rc = sqlite3_busy_timeout(db, 5000); rc != SQLITE_OK) return base::Fail(conn->LastError(rc));
  // SQLite keeps foreign_keys for each connection and not in the file, so it has to be set at
  // every open, and outside a transaction, where it would have no effect.
  if (auto set = conn->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;"); !set) {
    return base::Fail(set.error());
  }
  return conn;
}

Connection::~Connection() { (void)Close(); }

base::Status Connection::Close() {
  if (!db_) return base::Ok();
  // sqlite3_close refuses while prepared statements remain, so the cached ones go first. No handle
  // from Cached may be alive by then, since it points at one of these.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  cache_.clear();
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    base::Error err = LastError(rc);
    // Statements still open elsewhere would keep it busy; let SQLite close it once they end.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return base::Fail(std::move(err));
  }
  db_ = nullptr;
  return base::Ok();
}

base::Status Connection::Checkpoint() {
  if (!db_) return base::Fail(LastError(SQLITE_MISUSE));
  if (int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); rc != SQLITE_OK) {
    return base::Fail(LastError(rc));
  }
  return base::Ok();
}

base::Status Connection::AutoCheckpoint(int pages) {
  if (!db_) return base::Fail(LastError(SQLITE_MISUSE));
  if (int rc = sqlite3_wal_autocheckpoint(db_, pages); rc != SQLITE_OK) return base::Fail(LastError(rc));
  return base::Ok();
}

base::Error Connection::LastError(int code) const {
  if (!db_) return MakeError("the database is closed", SQLITE_MISUSE, SQLITE_MISUSE);
  int extended = sqlite3_extended_errcode(db_);
  // The handle's extended code is used only if it belongs to the same failure: for code 19, a
  // stored 2067 is kept because its low byte is 19, while one of another kind gives way to the
  // code passed in.
  if ((extended & 0xff) != (code & 0xff)) extended = code;
  return MakeError(sqlite3_errmsg(db_), code & 0xff, extended);
}

// Stops at the first statement that fails. Those before it stay done unless a transaction around
// the call is rolled back.
base::Status Connection::Exec(std::string_view sql) {
  if (!db_) return base::Fail(LastError(SQLITE_MISUSE));
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string why = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return base::Fail(MakeError(why, rc & 0xff, sqlite3_extended_errcode(db_)));
  }
  return base::Ok();
}

base::Result<Statement> Connection::Prepare(std::string_view sql) {
  if (!db_) return base::Fail(LastError(SQLITE_MISUSE));
  sqlite3_stmt* stmt = nullptr;
  // Compiles the first statement of the text and ignores the rest; a text of several statements
  // belongs in Exec.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::Fail(LastError(rc));
  }
  return Statement(this, stmt, false);
}

base::Result<Statement> Connection::Cached(std::string_view sql) {
  if (!db_) return base::Fail(LastError(SQLITE_MISUSE));
  // The key is the exact text, so two spellings of one query are two entries. Entries stay until
  // Close, which suits a fixed set of texts.
  if (auto found = cache_.find(sql); found != cache_.end()) return Statement(this, found->second, true);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return base::Fail(LastError(rc));
  }
  cache_.emplace(std::string(sql), stmt);
  return Statement(this, stmt, true);
}

// Transaction

base::Result<Transaction> Transaction::Begin(Connection& conn) {
  // IMMEDIATE takes the write lock at once, so the wait for another writer, up to the busy
  // timeout, happens here and not halfway through the work.
  if (auto begun = conn.Exec("BEGIN IMMEDIATE"); !begun) return base::Fail(begun.error());
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() { (void)Rollback(); }

base::Status Transaction::Commit() {
  if (!conn_) return base::Fail(base::Error::New("the transaction has already ended"));
  auto done = conn_->Exec("COMMIT");
  if (!done) {
    // A failed COMMIT can leave the transaction open; end it so the connection is usable.
    (void)Rollback();
    return done;
  }
  conn_ = nullptr;
  return base::Ok();
}

base::Status Transaction::Rollback() {
  if (!conn_) return base::Ok();
  // Cleared before the ROLLBACK runs, so a second call or the destructor does nothing, even if it
  // fails.
  Connection* conn = std::exchange(conn_, nullptr);
  if (sqlite3_get_autocommit(conn->Handle())) return base::Ok();  // SQLite already rolled it back
  return conn->Exec("ROLLBACK");
}

// Snapshot

base::Result<Snapshot> Snapshot::Begin(Connection& conn) {
  if (auto begun = conn.Exec("BEGIN DEFERRED"); !begun) return base::Fail(begun.error());
  return Snapshot(&conn);
}

Snapshot::Snapshot(Snapshot&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Snapshot::~Snapshot() {
  // It wrote nothing, so ending it can only give up the read.
  if (conn_ && !sqlite3_get_autocommit(conn_->Handle())) (void)conn_->Exec("ROLLBACK");
}

}  // namespace store::sqlite
