// SqlStatement: one prepared SQLite statement with "?" parameters.
//
// Made by SqlDatabase::compile. Parameters are numbered from 1 and keep their
// values across reset() and execution until bound again. The statement owns
// its handle and finalizes it when destroyed (errors swallowed). It borrows
// the connection, which SQLite keeps allocated until the statement is
// finalized, even past SqlDatabase::close().
//
// Every failure raises CppSQLite3Exception:
//  * binding fails: SQLite's code with "Error binding string param",
//    "Error binding int param" (32 and 64 bit), "Error binding blob param" or
//    "Error binding NULL param";
//  * a step fails: the code returned by the reset that follows, with SQLite's
//    error message;
//  * no statement handle (default-made, finalized or moved-from):
//    1000 "Null Virtual Machine pointer".
//
// Thread safety: a statement and the cursors made from it belong to one
// thread at a time; its connection may be shared (serialized mode).
#pragma once

#include <cstdint>
#include <memory>

#include "store/sqlite_query.h"

struct sqlite3;
struct sqlite3_stmt;

class SqlStatement {
 public:
  SqlStatement() = default;  // no statement: every call but finalize() raises
  // Takes ownership of vm, a statement prepared on db.
  SqlStatement(sqlite3* db, sqlite3_stmt* vm) : db_(db), vm_(vm) {}
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  SqlStatement(const SqlStatement&) = delete;
  SqlStatement& operator=(const SqlStatement&) = delete;
  ~SqlStatement();

  // UTF-8 text, copied by SQLite (SQLITE_TRANSIENT); a null text binds NULL.
  void bind(int index, const char* text);
  void bind(int index, int32_t value);
  void bind(int index, int64_t value);
  // length bytes, copied by SQLite; null bytes bind NULL. A negative length
  // raises 1000 "Error binding blob param" before SQLite is called.
  void bind(int index, const void* bytes, int length);
  void bindNull(int index);
  // Whether a run of the statement so far has sorted rows (its plan found
  // them in another order than asked for).
  bool hasSorted() const;
  // Number of parameters (the largest index) of the statement.
  int parameterCount() const;
  // The name of parameter `index` as written (":key", "?7"); nullptr for a
  // nameless "?".
  const char* parameterName(int index) const;
  // Index of the parameter written as `name` (":key", with its prefix) in
  // the SQL text; 0 when the text has none of that name.
  int parameterIndex(const char* name) const;

  // Runs the statement to its end (rows it returns are skipped), then resets
  // it for the next run. Returns the rows inserted, updated or deleted by
  // this run (rows changed by triggers it fired included).
  int execDML();
  // Opens a cursor that borrows this statement and is on its first row. The
  // statement is rewound first (bound values kept), so the new cursor starts
  // at the first row and an earlier cursor ends (see SqlQuery).
  SqlQuery execQuery();
  // Rewinds the statement, ending any cursor on it; bound values are kept.
  void reset();
  // Finalizes the handle (raising SQLite's error, if any); idempotent.
  void finalize();

  sqlite3_stmt* handle() const { return vm_; }

 private:
  void checkVM() const;
  // Ends the cursors made by earlier execQuery calls.
  void endCursors() {
    if (runs_) ++*runs_;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* vm_ = nullptr;
  // Run counter shared with the borrowed cursors; made by the first
  // execQuery.
  std::shared_ptr<uint64_t> runs_;
};
