#include "store/sqlite_exception.h"

#include <sqlite3.h>

namespace {

// Index = primary result code 0..25; sqlite3's own constant names.
constexpr const char* kPrimaryNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE",
};
constexpr int kPrimaryCount = sizeof(kPrimaryNames) / sizeof(kPrimaryNames[0]);
static_assert(kPrimaryCount == SQLITE_RANGE + 1, "one name per primary code 0..25");
static_assert(SQLITE_ROW == 100 && SQLITE_DONE == 101);

// Reduces SQLite's extended codes to their primary code. Only values shaped
// like an extended code are touched, so 1000 and unknown codes such as 999
// keep their value (and their name) in the message.
int primaryCode(int code) {
  if (code > 0xFF && (code & 0xFF) < kPrimaryCount) return code & 0xFF;
  return code;
}

}  // namespace

const char* CppSQLite3Exception::errorCodeAsString(int code) noexcept {
  code = primaryCode(code);
  if (code >= 0 && code < kPrimaryCount) return kPrimaryNames[code];
  switch (code) {
    case SQLITE_ROW:
      return "SQLITE_ROW";
    case SQLITE_DONE:
      return "SQLITE_DONE";
    case kCppSqliteError:
      return "CPPSQLITE_ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail) noexcept
    : code_(primaryCode(code)),
      message_(
          sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(code_), code_, detail ? detail : "")) {}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other) noexcept
    : std::exception(other),
      code_(other.code_),
      message_(other.message_ ? sqlite3_mprintf("%s", other.message_) : nullptr) {}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other) noexcept {
  if (this != &other) {
    // Copy first so that a failed allocation leaves a consistent (empty) text.
    char* copy = other.message_ ? sqlite3_mprintf("%s", other.message_) : nullptr;
    sqlite3_free(message_);
    message_ = copy;
    code_ = other.code_;
  }
  return *this;
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(message_); }
