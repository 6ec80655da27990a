#include "store/sqlite_statement.h"

#include <sqlite3.h>

#include <optional>
#include <utility>

#include "store/sqlite_connection_lock.h"
#include "store/sqlite_exception.h"

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      vm_(std::exchange(other.vm_, nullptr)),
      runs_(std::move(other.runs_)) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  if (this != &other) {
    endCursors();
    sqlite3_finalize(vm_);
    db_ = std::exchange(other.db_, nullptr);
    vm_ = std::exchange(other.vm_, nullptr);
    runs_ = std::move(other.runs_);
  }
  return *this;
}

SqlStatement::~SqlStatement() {
  // Errors of a finalize here repeat the last failed step, which already
  // raised; there is nobody left to tell.
  endCursors();
  sqlite3_finalize(vm_);
}

void SqlStatement::checkVM() const {
  if (!vm_) {
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Null Virtual Machine pointer");
  }
}

void SqlStatement::bind(int index, const char* text) {
  checkVM();
  int rc = sqlite3_bind_text(vm_, index, text, -1, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding string param");
}

void SqlStatement::bind(int index, int32_t value) {
  checkVM();
  int rc = sqlite3_bind_int(vm_, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void SqlStatement::bind(int index, int64_t value) {
  checkVM();
  int rc = sqlite3_bind_int64(vm_, index, value);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding int param");
}

void SqlStatement::bind(int index, const void* bytes, int length) {
  checkVM();
  // SQLite leaves a negative blob length undefined; refuse it here.
  if (length < 0) {
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Error binding blob param");
  }
  int rc = sqlite3_bind_blob(vm_, index, bytes, length, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding blob param");
}

void SqlStatement::bindNull(int index) {
  checkVM();
  int rc = sqlite3_bind_null(vm_, index);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, "Error binding NULL param");
}

bool SqlStatement::hasSorted() const {
  checkVM();
  return sqlite3_stmt_status(vm_, SQLITE_STMTSTATUS_SORT, 0) > 0;
}

int SqlStatement::parameterCount() const {
  checkVM();
  return sqlite3_bind_parameter_count(vm_);
}

const char* SqlStatement::parameterName(int index) const {
  checkVM();
  return sqlite3_bind_parameter_name(vm_, index);
}

int SqlStatement::parameterIndex(const char* name) const {
  checkVM();
  return name ? sqlite3_bind_parameter_index(vm_, name) : 0;
}

int SqlStatement::execDML() {
  checkVM();
  SqlConnectionLock lock(db_);
  endCursors();
  sqlite3_reset(vm_);  // a half-run earlier execution must not continue
  // Counted from the running total: sqlite3_changes() would report an older
  // statement's count for a statement that changes nothing.
  const sqlite3_int64 before = sqlite3_total_changes64(db_);
  int rc;
  do {
    rc = sqlite3_step(vm_);
  } while (rc == SQLITE_ROW);
  if (rc != SQLITE_DONE) {
    // The reset reports the step's error and leaves the statement reusable.
    int resetRc = sqlite3_reset(vm_);
    throw CppSQLite3Exception(resetRc != SQLITE_OK ? resetRc : rc, sqlite3_errmsg(db_));
  }
  const int changed = static_cast<int>(sqlite3_total_changes64(db_) - before);
  sqlite3_reset(vm_);  // after DONE it cannot fail
  return changed;
}

SqlQuery SqlStatement::execQuery() {
  checkVM();
  // Rewind first so a cursor abandoned half-way cannot hand its remaining
  // rows to this one; bound values survive the reset.
  endCursors();
  sqlite3_reset(vm_);
  if (!runs_) runs_ = std::make_shared<uint64_t>(0);
  return SqlQuery(db_, vm_, runs_);
}

void SqlStatement::reset() {
  checkVM();
  endCursors();
  SqlConnectionLock lock(db_);
  int rc = sqlite3_reset(vm_);
  if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(db_));
}

void SqlStatement::finalize() {
  if (!vm_) return;
  endCursors();
  sqlite3_stmt* vm = std::exchange(vm_, nullptr);
  // Read any pending error through a reset while the statement still pins the
  // connection: after a close() the finalize of the last statement frees the
  // connection, and neither its mutex nor sqlite3_errmsg() may be touched
  // then. The finalize after a reset has nothing left to report.
  std::optional<CppSQLite3Exception> error;
  {
    SqlConnectionLock lock(db_);
    int rc = sqlite3_reset(vm);
    if (rc != SQLITE_OK) error.emplace(rc, sqlite3_errmsg(db_));
  }
  sqlite3_finalize(vm);
  if (error) throw *error;
}
