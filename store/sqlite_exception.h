// CppSQLite3Exception: the one exception of the system, raised by the SQLite
// wrapper (SqlDatabase, SqlStatement, SqlQuery) for every failure.
//
// The message is "NAME[CODE]: DETAIL", for example
// "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.k". It is allocated with
// SQLite's allocator (sqlite3_mprintf) and freed with it (sqlite3_free) when
// the object dies; a copy owns a copy of the text, so an exception may be
// copied, stored and rethrown freely.
//
// Codes:
//  * SQLite's result codes. An extended result code (a primary code 1..25 in
//    the low byte, a sub-code above it, such as SQLITE_CONSTRAINT_UNIQUE =
//    2067) is stored as its primary code (19): callers compare errorCode()
//    against the primary SQLITE_* constants, and the name in the message
//    always matches the stored code. Every other value is stored as given.
//  * kCppSqliteError (1000): the wrapper's own errors ("Database not open",
//    "Null Virtual Machine pointer", "Invalid field index requested", ...).
//
// Thread safety: an exception object is an immutable value after
// construction; distinct objects may be used from any thread.
#pragma once

#include <exception>

class __attribute__((visibility("default"))) CppSQLite3Exception : public std::exception {
 public:
  // Code of the wrapper's own errors; its name is "CPPSQLITE_ERROR".
  static constexpr int kCppSqliteError = 1000;

  // detail may be null (read as the empty text); it is copied.
  CppSQLite3Exception(int code, const char* detail) noexcept;
  CppSQLite3Exception(const CppSQLite3Exception& other) noexcept;
  CppSQLite3Exception& operator=(const CppSQLite3Exception& other) noexcept;
  ~CppSQLite3Exception() override;

  // The stored code (primary for SQLite's extended codes, see above).
  int errorCode() const noexcept { return code_; }
  // The full message; never null (the empty text if SQLite's allocator failed).
  const char* errorMessage() const noexcept { return message_ ? message_ : ""; }
  const char* what() const noexcept override { return errorMessage(); }

  // "SQLITE_OK".."SQLITE_RANGE" for 0..25, "SQLITE_ROW" for 100, "SQLITE_DONE"
  // for 101, "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for anything else.
  // An extended code is named by its primary code.
  static const char* errorCodeAsString(int code) noexcept;

 private:
  int code_;
  char* message_;  // from sqlite3_mprintf; owned; null only on allocation failure
};
