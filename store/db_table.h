// ZuDbtable: a table declared by nothing but its CREATE TABLE text.
//
// From the text the table derives, per column, a kind (from the column's
// type word, compared exactly and case-sensitively) and the column's offset
// in the table's fixed-layout record:
//
//   kind                 type word                                width
//   kColumnInt (4)       "integer", "int"                          4  int32, host order
//   kColumnTime (7)      "INTeger"                                 4  ZuTime, big-endian
//   kColumnGid (10)      "unsignedchar[16]"                        16 ZuGid
//   kColumnText (11)     "text", "varchar...", any other word      12 ZuStr
//   kColumnSecured (1)   "blob"                                    12 ZuStr (plaintext)
//
// Columns lie in declaration order, each at the previous offset plus the
// previous width. A table never changes after its declaration.
#pragma once

#include <string>
#include <vector>

#include "region/zu_str.h"
#include "store/db_file.h"

enum ColumnKind : int {
  kColumnSecured = 1,
  kColumnInt = 4,
  kColumnTime = 7,
  kColumnGid = 10,
  kColumnText = 11,
};

ColumnKind columnKindOf(const char* typeWord);
int columnWidth(int kind);

class ZuDbtable {
 public:
  // Declares the table and creates it in the file when it is missing.
  ZuDbtable(ZuDbfile* database, const char* createText);
  ZuDbtable(const ZuDbtable&) = delete;
  ZuDbtable& operator=(const ZuDbtable&) = delete;

  int columnIndex(const char* name) const;
  // Kind of the named column, or -1.
  int columnKind(const char* name) const;
  int columnOffset(const char* name) const;

  ZuDbfile* database() const { return database_; }
  const std::string& name() const { return name_; }
  const std::string& createText() const { return createText_; }
  int columnCount() const { return static_cast<int>(names_.size()); }
  const std::string& columnName(int i) const { return names_[i]; }
  int kindAt(int i) const { return kinds_[i]; }
  int offsetAt(int i) const { return offsets_[i]; }
  // Size of the record the engine lays out.
  int recordSize() const;

 private:
  ZuDbfile* database_;
  std::string createText_;
  std::string name_;
  std::vector<std::string> names_;
  std::vector<int> kinds_;
  std::vector<int> offsets_;
};

// The store's declared tables and its two database files.
class TableCatalog {
 public:
  void setDatabases(ZuDbfile* config, ZuDbfile* data) {
    config_ = config;
    data_ = data;
  }
  void add(ZuDbtable* table) { tables_.push_back(table); }
  void clear() { tables_.clear(); }
  ZuDbtable* find(const std::string& name) const;
  // The configuration database for "AppConfig", the data database otherwise.
  ZuDbfile* databaseFor(const std::string& name) const;

 private:
  ZuDbfile* config_ = nullptr;
  ZuDbfile* data_ = nullptr;
  std::vector<ZuDbtable*> tables_;
};

// This module's catalogue (set up by store start, torn down by store clear).
TableCatalog& tableCatalog();
