#include "store/sqlite_query.h"

#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <utility>

#include "store/sqlite_connection_lock.h"
#include "store/sqlite_exception.h"

SqlQuery::SqlQuery(sqlite3* db, sqlite3_stmt* vm) : db_(db), vm_(vm), ownsStatement_(true) {
  init();
}

SqlQuery::SqlQuery(sqlite3* db, sqlite3_stmt* vm, std::shared_ptr<const uint64_t> runs)
    : db_(db), vm_(vm), ownsStatement_(false), runs_(std::move(runs)), run_(*runs_) {
  init();
}

void SqlQuery::init() {
  checkVM();
  cols_ = sqlite3_column_count(vm_);
  step();
}

SqlQuery::SqlQuery(SqlQuery&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      vm_(std::exchange(other.vm_, nullptr)),
      eof_(std::exchange(other.eof_, true)),
      cols_(std::exchange(other.cols_, 0)),
      ownsStatement_(std::exchange(other.ownsStatement_, false)),
      runs_(std::move(other.runs_)),
      run_(other.run_) {}

SqlQuery& SqlQuery::operator=(SqlQuery&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    vm_ = std::exchange(other.vm_, nullptr);
    eof_ = std::exchange(other.eof_, true);
    cols_ = std::exchange(other.cols_, 0);
    ownsStatement_ = std::exchange(other.ownsStatement_, false);
    runs_ = std::move(other.runs_);
    run_ = other.run_;
  }
  return *this;
}

SqlQuery::~SqlQuery() { release(); }

int SqlQuery::release() noexcept {
  const bool live = this->live();
  sqlite3_stmt* vm = std::exchange(vm_, nullptr);
  runs_.reset();
  eof_ = true;
  // A cursor whose run has ended has nothing to give back (the statement
  // moved on or is gone). A borrowed statement is only rewound: that ends
  // its read transaction, and its owner finalizes it.
  if (!live) return SQLITE_OK;
  return ownsStatement_ ? sqlite3_finalize(vm) : sqlite3_reset(vm);
}

void SqlQuery::checkVM() const {
  if (!live()) {
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Null Virtual Machine pointer");
  }
}

void SqlQuery::checkIndex(int index) const {
  checkVM();
  if (index < 0 || index >= cols_) {
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError,
                              "Invalid field index requested");
  }
}

void SqlQuery::step() {
  std::optional<CppSQLite3Exception> error;
  {
    SqlConnectionLock lock(db_);
    int rc = sqlite3_step(vm_);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
      eof_ = (rc == SQLITE_DONE);
      return;
    }
    // The reset reports the step's error (and the finalize after it, for an
    // owned statement, has nothing left to add).
    int resetRc = sqlite3_reset(vm_);
    error.emplace(resetRc != SQLITE_OK ? resetRc : rc, sqlite3_errmsg(db_));
  }
  // The cursor ends here; the handle is released outside the connection lock,
  // since finalizing the last statement of a closed connection frees it.
  release();
  throw *error;
}

bool SqlQuery::eof() const {
  checkVM();
  return eof_;
}

void SqlQuery::nextRow() {
  checkVM();
  if (eof_) return;  // stepping after DONE would start the query over
  step();
}

int SqlQuery::numFields() const {
  checkVM();
  return cols_;
}

int SqlQuery::fieldIndex(const char* name) const {
  checkVM();
  if (name) {
    for (int i = 0; i < cols_; ++i) {
      const char* column = sqlite3_column_name(vm_, i);
      if (column && std::strcmp(column, name) == 0) return i;
    }
  }
  throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Invalid field name requested");
}

const char* SqlQuery::fieldName(int index) const {
  checkIndex(index);
  const char* name = sqlite3_column_name(vm_, index);
  return name ? name : "";
}

// Past the last row SQLite has no values to give (its column functions are
// undefined there), so every field reads as NULL.
int SqlQuery::fieldType(int index) const {
  checkIndex(index);
  return eof_ ? SQLITE_NULL : sqlite3_column_type(vm_, index);
}

bool SqlQuery::fieldIsNull(int index) const { return fieldType(index) == SQLITE_NULL; }

int32_t SqlQuery::getInt(int index, int32_t nullDefault) const {
  if (fieldIsNull(index)) return nullDefault;
  return sqlite3_column_int(vm_, index);
}

int64_t SqlQuery::getInt64(int index, int64_t nullDefault) const {
  if (fieldIsNull(index)) return nullDefault;
  return sqlite3_column_int64(vm_, index);
}

const char* SqlQuery::getText(int index, const char* nullDefault) const {
  if (fieldIsNull(index)) return nullDefault;
  const unsigned char* text = sqlite3_column_text(vm_, index);
  // Null here only when SQLite ran out of memory converting the value.
  return text ? reinterpret_cast<const char*>(text) : nullDefault;
}

const unsigned char* SqlQuery::getBlob(int index, int* length) const {
  if (length) *length = 0;
  if (fieldIsNull(index)) return nullptr;
  // sqlite3_column_bytes after sqlite3_column_blob: the order SQLite asks
  // for, so the count describes the returned bytes.
  const void* bytes = sqlite3_column_blob(vm_, index);
  if (length) *length = bytes ? sqlite3_column_bytes(vm_, index) : 0;
  return static_cast<const unsigned char*>(bytes);
}

const unsigned char* SqlQuery::getBlob(const char* name, int* length) const {
  return getBlob(fieldIndex(name), length);
}

void SqlQuery::finalize() {
  if (!live()) {
    release();
    return;
  }
  // As in SqlStatement::finalize: any pending error is read through a reset
  // while the statement still pins the connection.
  std::optional<CppSQLite3Exception> error;
  {
    SqlConnectionLock lock(db_);
    int rc = sqlite3_reset(vm_);
    if (rc != SQLITE_OK) error.emplace(rc, sqlite3_errmsg(db_));
  }
  release();
  if (error) throw *error;
}
