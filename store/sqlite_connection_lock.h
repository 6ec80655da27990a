// SqlConnectionLock: holds one SQLite connection's own mutex for a scope.
//
// Connections are opened in serialized mode (SQLITE_OPEN_FULLMUTEX) and are
// shared by every thread of a process. SQLite takes this mutex around each
// single call, but the wrapper needs several calls to be one step: a step and
// the sqlite3_errmsg() that describes its failure, a run and the change count
// it produced. Without the lock another thread's call on the same connection
// could replace the error text or the count in between. The mutex is
// recursive, so SQLite calls made while holding it are fine.
//
// For the wrapper's .cc files only. A null connection, or a connection
// without a mutex (single-thread builds), makes the lock a no-op.
#pragma once

#include <sqlite3.h>

class SqlConnectionLock {
 public:
  explicit SqlConnectionLock(sqlite3* db) : mutex_(db ? sqlite3_db_mutex(db) : nullptr) {
    sqlite3_mutex_enter(mutex_);  // no-op for null
  }
  ~SqlConnectionLock() { sqlite3_mutex_leave(mutex_); }
  SqlConnectionLock(const SqlConnectionLock&) = delete;
  SqlConnectionLock& operator=(const SqlConnectionLock&) = delete;

 private:
  sqlite3_mutex* mutex_;
};
