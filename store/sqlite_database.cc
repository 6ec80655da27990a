#include "store/sqlite_database.h"

#include <sqlite3.h>

#include <utility>

#include "store/sqlite_connection_lock.h"
#include "store/sqlite_exception.h"

SqlDatabase::SqlDatabase(SqlDatabase&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), busyTimeoutMs_(other.busyTimeoutMs_) {}

SqlDatabase& SqlDatabase::operator=(SqlDatabase&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    busyTimeoutMs_ = other.busyTimeoutMs_;
  }
  return *this;
}

SqlDatabase::~SqlDatabase() { close(); }

void SqlDatabase::checkDB() const {
  if (!db_) throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Database not open");
}

void SqlDatabase::open(const char* path) {
  close();
  if (!path) throw CppSQLite3Exception(SQLITE_MISUSE, "no database path");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite hands back a connection even on most failures; it carries the
    // message and must still be closed. Only on out-of-memory is it null.
    CppSQLite3Exception error(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw error;
  }
  db_ = db;
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
}

void SqlDatabase::close() {
  if (!db_) return;
  // close_v2 rather than close: with a statement still alive (a parked
  // cursor) close would fail with SQLITE_BUSY and leak the connection; v2
  // defers the release to the last finalize instead.
  sqlite3_close_v2(std::exchange(db_, nullptr));
}

int SqlDatabase::exec(const char* sql) {
  checkDB();
  SqlConnectionLock lock(db_);
  // The count comes from the running total rather than sqlite3_changes(),
  // which still reports the last INSERT/UPDATE/DELETE when the text held
  // none (CREATE TABLE, BEGIN, COMMIT).
  const sqlite3_int64 before = sqlite3_total_changes64(db_);
  char* errmsg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &errmsg);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception error(rc, errmsg ? errmsg : sqlite3_errmsg(db_));
    sqlite3_free(errmsg);
    throw error;
  }
  return static_cast<int>(sqlite3_total_changes64(db_) - before);
}

namespace {

// Prepares the first statement of sql on db; the caller owns the handle.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* vm = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &vm, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(vm);  // null after a failed prepare; harmless
    throw CppSQLite3Exception(rc, "");
  }
  if (!vm) {
    // Text without a statement (empty, blanks, a comment) prepares to no
    // handle; report it here rather than at first use.
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Null Virtual Machine pointer");
  }
  return vm;
}

}  // namespace

SqlStatement SqlDatabase::compile(const char* sql) {
  checkDB();
  return SqlStatement(db_, prepare(db_, sql));
}

SqlQuery SqlDatabase::execQuery(const char* sql) {
  checkDB();
  // The cursor finalizes the statement itself, also when its first step
  // fails and the constructor raises.
  return SqlQuery(db_, prepare(db_, sql));
}

int SqlDatabase::execScalar(const char* sql) {
  SqlQuery query = execQuery(sql);
  if (query.eof() || query.numFields() < 1) {
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Invalid scalar query");
  }
  return query.getInt(0, 0);
}

bool SqlDatabase::tableExists(const char* name) {
  // The name is a bound parameter, never part of the SQL text, so a name
  // holding quotes can neither break nor change the query.
  SqlStatement statement =
      compile("select count(*) from sqlite_master where type='table' and name=?");
  statement.bind(1, name ? name : "");
  SqlQuery query = statement.execQuery();
  return !query.eof() && query.getInt(0, 0) > 0;
}

int64_t SqlDatabase::lastRowId() {
  checkDB();
  return sqlite3_last_insert_rowid(db_);
}

void SqlDatabase::setBusyTimeout(int milliseconds) {
  busyTimeoutMs_ = milliseconds;
  if (db_) sqlite3_busy_timeout(db_, busyTimeoutMs_);
}
