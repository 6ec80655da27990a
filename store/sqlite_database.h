// SqlDatabase: one connection to an SQLite database file.
//
// open() creates a missing file, opens it read-write in serialized mode
// (SQLITE_OPEN_FULLMUTEX) and then applies the busy timeout (60000 ms unless
// changed), so a writer waits for another process's lock instead of failing
// at once. The object owns the connection: it is movable, not copyable, and
// closes the connection when destroyed.
//
// Every failure raises CppSQLite3Exception:
//  * the file cannot be opened: SQLite's code and error message;
//  * exec fails: SQLite's code and error text;
//  * SQL text cannot be prepared: SQLite's code with an empty detail text;
//  * the connection is not open: 1000 "Database not open";
//  * execScalar finds no row or no column: 1000 "Invalid scalar query".
//
// Thread safety: the connection may be used from several threads at once
// (SQLite serialises the calls); opening, closing and moving the object
// belong to one thread while no other uses it. Statements and cursors made
// from it may outlive close(): the connection is closed with
// sqlite3_close_v2, which keeps it allocated until its last statement is
// finalized, so finalizing a late statement or cursor never touches freed
// memory.
#pragma once

#include <cstdint>

#include "store/sqlite_query.h"
#include "store/sqlite_statement.h"

struct sqlite3;

class SqlDatabase {
 public:
  static constexpr int kDefaultBusyTimeoutMs = 60000;

  SqlDatabase() = default;
  SqlDatabase(SqlDatabase&& other) noexcept;
  SqlDatabase& operator=(SqlDatabase&& other) noexcept;
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;
  ~SqlDatabase();

  // Opens (creating when missing) the file; an open connection is closed
  // first.
  void open(const char* path);
  // Closes the connection; does nothing when none is open.
  void close();
  bool isOpen() const { return db_ != nullptr; }

  // Runs one or more statements; rows they return are discarded. Returns the
  // rows inserted, updated or deleted by the whole text (0 for a text that
  // changes no rows, such as CREATE TABLE or BEGIN).
  int exec(const char* sql);
  // Prepares the first statement of the text (any text after it is ignored).
  // A text holding no statement raises 1000 "Null Virtual Machine pointer".
  SqlStatement compile(const char* sql);
  // A cursor that owns its statement (prepared as by compile), on its first
  // row.
  SqlQuery execQuery(const char* sql);
  // The first column of the first row as an integer (NULL reads 0).
  int execScalar(const char* sql);
  // True when a table of exactly this name exists. The name is bound as a
  // parameter, never spliced into the SQL text.
  bool tableExists(const char* name);
  // Row id of the most recent successful INSERT on this connection.
  int64_t lastRowId();

  // Stores the timeout and applies it to an open connection; a later open()
  // applies it too. 0 or less: fail at once with SQLITE_BUSY.
  void setBusyTimeout(int milliseconds);
  int busyTimeout() const { return busyTimeoutMs_; }

  // The raw connection (nullptr when closed) for code that needs SQLite's API
  // directly; the object keeps ownership.
  sqlite3* handle() const { return db_; }

 private:
  void checkDB() const;

  sqlite3* db_ = nullptr;
  int busyTimeoutMs_ = kDefaultBusyTimeoutMs;
};
