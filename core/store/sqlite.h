// A small RAII layer over the SQLite C API: a connection, its prepared statements and its
// transactions. Every value reaches SQL through a bound parameter; SQL texts are the program's
// own constants. Errors carry SQLite's message and code ("no such table: x (1)") with a
// SQLiteError detail (base::As<SQLiteError>) so that callers can tell constraint failures apart.
//
// Not safe for concurrent use: the owner (DB) serialises the calls on each connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace store::sqlite {

// The detail of an error that SQLite reported.
struct SQLiteError {
  int code = 0;           // primary result code (SQLITE_CONSTRAINT, ...)
  int extended_code = 0;  // extended result code (SQLITE_CONSTRAINT_UNIQUE, ...)
};

// True when err came from SQLite with that primary result code.
bool IsCode(const base::Error& err, int code);

class Connection;

// One prepared statement. Values are bound by position (from 1); the first bind or step error
// sticks and is returned by Step/Run. A statement taken from the connection's cache goes back to
// it, reset and cleared, when this handle ends; an uncached one is finalised.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);  // copied by SQLite
  Statement& Bind(int index, const char* text) { return Bind(index, std::string_view(text)); }
  Statement& Bind(int index, const std::string& text) { return Bind(index, std::string_view(text)); }
  template <typename T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, int64_t> && !std::is_same_v<T, char>) Statement& Bind(int index,
                                                                                                             T value) {
    return Bind(index, static_cast<int64_t>(value));
  }
  // Binds the values to parameters 1, 2, ... in order.
  template <typename... A>
  Statement& BindAll(const A&... values) {
    int index = 0;
    (Bind(++index, values), ...);
    return *this;
  }

  // Advances: true when a row is ready, false when the statement has finished.
  base::Result<bool> Step();
  // Runs the statement to its end, ignoring any rows.
  base::Status Run();

  // The current row's columns (from 0).
  bool IsNull(int column) const;
  int64_t Int(int column) const;
  std::string Text(int column) const;

 private:
  friend class Connection;
  Statement(Connection* conn, sqlite3_stmt* stmt, bool cached) : conn_(conn), stmt_(stmt), cached_(cached) {}
  void Release();

  Connection* conn_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool cached_ = false;
  base::Status error_;
};

// One open database connection. Opens its file by plain name (never as a URI), with the settings
// every connection of the lane carries: WAL journal, synchronous FULL, foreign keys on and a
// 5000 ms busy timeout, all in force before the first statement of the caller.
class Connection {
 public:
  // Opens or creates the database file. Errors are SQLite's.
  static base::Result<std::unique_ptr<Connection>> Open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a text of one or more statements without parameters (the program's fixed SQL only).
  base::Status Exec(std::string_view sql);
  // A new statement, finalised when the handle ends.
  base::Result<Statement> Prepare(std::string_view sql);
  // A statement kept prepared for the life of the connection; the handle lends it out.
  // Only one handle of the same text may be alive at a time.
  base::Result<Statement> Cached(std::string_view sql);
  // Closes the connection; later calls fail. A second Close does nothing.
  base::Status Close();
  // Copies what the write-ahead log holds into the database file, as far as it can without
  // waiting for any other connection (a passive checkpoint).
  base::Status Checkpoint();
  // The log's length in pages at which a commit of this connection copies it into the file
  // itself; 0: never. SQLite's default is 1000.
  base::Status AutoCheckpoint(int pages);

  // SQLite's current error of this connection as an Error.
  base::Error LastError(int code) const;
  sqlite3* Handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// A transaction (BEGIN IMMEDIATE). Ends in Commit, or rolls back when the handle ends without
// one, so an early return or a failed statement leaves nothing half-written.
class Transaction {
 public:
  static base::Result<Transaction> Begin(Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  base::Status Commit();
  base::Status Rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;  // null once ended
};

// A read transaction (BEGIN DEFERRED): every read on the connection until it ends sees the file
// as it was at the first of them, whatever other connections commit meanwhile, and keeps none of
// them waiting. Ends when the handle ends.
class Snapshot {
 public:
  static base::Result<Snapshot> Begin(Connection& conn);
  Snapshot(Snapshot&& other) noexcept;
  Snapshot& operator=(Snapshot&&) = delete;
  Snapshot(const Snapshot&) = delete;
  ~Snapshot();

 private:
  explicit Snapshot(Connection* conn) : conn_(conn) {}
  Connection* conn_ = nullptr;  // null once moved from
};

}  // namespace store::sqlite
