// SqlQuery: a cursor over the rows of one prepared SQLite statement.
//
// Made by SqlDatabase::execQuery (from SQL text; the cursor owns and
// finalizes the statement) or by SqlStatement::execQuery (the cursor borrows
// the statement; destroying or finalizing the cursor only resets it). The
// first step is done on construction: the cursor is on the first row or, for
// an empty result, past the end.
//
// A borrowed cursor lives only as long as the run it was made for: the next
// execQuery, execDML, reset or finalize of its statement, or the statement's
// destruction, ends it, and from then on it behaves as a cursor without a
// statement. So two cursors never read one statement's rows, and a cursor
// that outlives its statement never touches the freed handle.
//
// Every failure raises CppSQLite3Exception:
//  * a step fails: the code returned by the reset (borrowed statement) or
//    finalize (owned statement) that follows, with SQLite's error message;
//  * no statement handle (default-made, finalized or moved-from cursor):
//    1000 "Null Virtual Machine pointer";
//  * index outside 0..numFields()-1: 1000 "Invalid field index requested";
//  * unknown column name: 1000 "Invalid field name requested".
//
// Texts and blobs returned point into SQLite's row buffer and stay valid
// until the next nextRow(), finalize() or destruction.
//
// Thread safety: a cursor belongs to one thread at a time. The connection it
// runs on may be shared (serialized mode); see SqlConnectionLock.
#pragma once

#include <cstdint>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class SqlQuery {
 public:
  SqlQuery() = default;  // no statement: every call but finalize() raises
  // Takes ownership of vm, a statement prepared on db, and steps to the first
  // row. On a failed first step the statement is finalized before the
  // exception leaves.
  SqlQuery(sqlite3* db, sqlite3_stmt* vm);
  SqlQuery(SqlQuery&& other) noexcept;
  SqlQuery& operator=(SqlQuery&& other) noexcept;
  SqlQuery(const SqlQuery&) = delete;
  SqlQuery& operator=(const SqlQuery&) = delete;
  ~SqlQuery();  // as finalize(), swallowing errors

  // True when the cursor is past the last row.
  bool eof() const;
  // Moves to the next row. Past the last row it stays there: the statement is
  // not stepped again (which would silently restart the query).
  void nextRow();

  int numFields() const;
  // Index of the first result column with exactly this name.
  int fieldIndex(const char* name) const;
  const char* fieldName(int index) const;
  // SQLite's storage class of the value in the current row (SQLITE_INTEGER,
  // SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL).
  int fieldType(int index) const;
  bool fieldIsNull(int index) const;

  int32_t getInt(int index, int32_t nullDefault = 0) const;
  int64_t getInt64(int index, int64_t nullDefault = 0) const;
  // UTF-8 text of the value; nullDefault for NULL.
  const char* getText(int index, const char* nullDefault = "") const;
  // Bytes of the value and their count in *length (length may be null).
  // NULL and the empty blob give nullptr and 0.
  const unsigned char* getBlob(int index, int* length) const;
  const unsigned char* getBlob(const char* name, int* length) const;

  // Ends the cursor: finalizes an owned statement (raising its error, if any)
  // or resets a borrowed one. Afterwards the cursor has no statement.
  void finalize();

  // The statement handle (nullptr when none); the cursor keeps it.
  sqlite3_stmt* handle() const { return live() ? vm_ : nullptr; }
  bool ownsStatement() const { return ownsStatement_; }

 private:
  friend class SqlStatement;
  // A cursor borrowing vm for the statement's run number *runs.
  SqlQuery(sqlite3* db, sqlite3_stmt* vm, std::shared_ptr<const uint64_t> runs);
  void init();

  // True while the cursor has a statement and, if borrowed, its run is the
  // statement's current one.
  bool live() const { return vm_ && (!runs_ || *runs_ == run_); }
  void checkVM() const;
  void checkIndex(int index) const;
  // Steps once; on failure ends the statement and raises.
  void step();
  // Gives the handle back (finalize or reset); returns SQLite's code.
  int release() noexcept;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* vm_ = nullptr;
  bool eof_ = true;
  int cols_ = 0;
  bool ownsStatement_ = false;
  // Borrowed cursors: the statement's run counter and the run this cursor
  // belongs to.
  std::shared_ptr<const uint64_t> runs_;
  uint64_t run_ = 0;
};
