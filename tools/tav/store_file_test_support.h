// Test helper: direct SQLite access to the store files of the test's
// instance root, as another program would open them (to read what tav
// wrote, or to damage it on purpose).
//
// Header-only, for *_test.cc files; used from the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "port/instance_root.h"

namespace tavtest {

// A connection to one of the store files of the current instance root, as
// another program would open it.
class StoreFile {
 public:
  explicit StoreFile(const char* name) {
    std::string path = port::dataDir() + "/dat/" + name;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
        << path;
    sqlite3_busy_timeout(db_, 10000);
  }
  ~StoreFile() { sqlite3_close_v2(db_); }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // The first column of the first row as bytes ("" for none or NULL).
  std::string bytes(const std::string& sql) {
    sqlite3_stmt* q = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      const void* blob = sqlite3_column_blob(q, 0);
      out.assign(static_cast<const char*>(blob), static_cast<size_t>(sqlite3_column_bytes(q, 0)));
    }
    EXPECT_NE(q, nullptr) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(q);
    return out;
  }
  long long number(const std::string& sql) {
    sqlite3_stmt* q = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW) {
      n = sqlite3_column_int64(q, 0);
    }
    EXPECT_NE(q, nullptr) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(q);
    return n;
  }
  // Runs sql with one blob bound to its "?" (none when `blob` is null).
  void exec(const std::string& sql, const std::string* blob = nullptr) {
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr), SQLITE_OK)
        << sql << ": " << sqlite3_errmsg(db_);
    if (blob != nullptr) {
      sqlite3_bind_blob(q, 1, blob->data(), static_cast<int>(blob->size()), SQLITE_TRANSIENT);
    }
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(q);
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tavtest
