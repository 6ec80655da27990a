/*
 * Owns one SQLite connection and wraps writes in a transaction that rolls back unless committed.
 */
#include "store/db_file.h"

#include "store/sqlite_exception.h"

void ZuDbfile::open(const char* path) {
  close();
  fileName_ = path;
  db_ = std::make_unique<SqlDatabase>();
  db_->open(path);
}

void ZuDbfile::close() {
  if (db_) db_->close();
  db_.reset();
}

void ZuDbfile::exec(const char* sql) {
  // Tested before the connection, so empty SQL is accepted even on a closed file.
  if (sql == nullptr || *sql == '\0') return;
  if (!db_) throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Database not open");
  db_->exec(sql);
}

bool ZuDbfile::tableExists(const char* name) {
  if (!db_) throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Database not open");
  return db_->tableExists(name);
}

EngineTransaction::EngineTransaction(ZuDbfile& file, bool wanted) : file_(file) {
  // Otherwise open_ stays false, and both commit() and the destructor do nothing.
  if (wanted && file.transactionFlag) {
    file.exec("begin transaction;");
    open_ = true;
  }
}

void EngineTransaction::commit() {
  if (!open_) return;
  open_ = false;
  file_.exec("commit;");
}

EngineTransaction::~EngineTransaction() {
  if (!open_) return;
  // An exception leaving a destructor would end the program.
  try {
    file_.exec("rollback;");
  } catch (const CppSQLite3Exception&) {
    // The failed statement may already have ended the transaction.
  }
}
