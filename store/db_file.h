// ZuDbfile: one open database file of the store.
//
// With the transaction flag set, every statement of the engine that returns
// no rows runs between "begin transaction;" and "commit;". One connection per
// file and process; SQLite's serialized mode lets any thread use it.
#pragma once

#include <memory>

#include "region/zu_str.h"
#include "store/sqlite_database.h"

class ZuDbfile {
 public:
  ZuDbfile() = default;
  ZuDbfile(const ZuDbfile&) = delete;
  ZuDbfile& operator=(const ZuDbfile&) = delete;

  // Closes any open connection and opens `path` (SQLite creates a missing file).
  void open(const char* path);
  void close();
  bool isOpen() const { return db_ && db_->isOpen(); }
  // Runs statements that return no rows; an empty text does nothing.
  void exec(const char* sql);
  bool tableExists(const char* name);

  SqlDatabase& connection() { return *db_; }
  int transactionFlag = 0;
  const ZuStr& fileName() const { return fileName_; }

 private:
  std::unique_ptr<SqlDatabase> db_;
  ZuStr fileName_;
};

// Runs "begin transaction;" on a file with the transaction flag and commits
// on commit(); a scope left without commit() (an error was raised) rolls back
// so that no transaction, and no file lock, stays open.
class EngineTransaction {
 public:
  EngineTransaction(ZuDbfile& file, bool wanted);
  ~EngineTransaction();
  void commit();
  EngineTransaction(const EngineTransaction&) = delete;
  EngineTransaction& operator=(const EngineTransaction&) = delete;

 private:
  ZuDbfile& file_;
  bool open_ = false;
};
