// ZuDbstmt: one SQL text of the store's catalogue, run against its table.
//
// At its first execution the text is parsed against its table: the "?"
// markers are bound positionally from the fields of a parameter record, and
// each result row is decoded into a new record of the table's record type.
// Later executions of the same object reset the compiled statement instead of
// parsing again. Nothing runs while the store is locked.
//
// Made on the stack of one store operation; not shared between threads.
#pragma once

#include <string>
#include <vector>

#include "region/zu_array.h"
#include "store/db_table.h"

class ZuDbstmt {
 public:
  enum Kind { kSelect = 0, kInsert = 1, kUpdate = 2, kDelete = 3 };

  ZuDbstmt(int recordType, const char* sql) : recordType_(recordType), sql_(sql) {}
  ZuDbstmt(const ZuDbstmt&) = delete;
  ZuDbstmt& operator=(const ZuDbstmt&) = delete;

  // Runs the statement with the fields of `params` (a record of the table);
  // a select appends one record per row to `rows` (element type = the record
  // type). Raises CppSQLite3Exception on database errors.
  void execute(const void* params, ZuArray* rows);
  int64_t lastInsertRowId();
  // Secured values of the last select that could not be decrypted (their
  // fields were left empty).
  int unreadableValues() const { return unreadable_; }

  // What parsing found (for tests and diagnostics).
  struct Column {
    std::string name;
    int kind;
    int offset;
    int resultIndex;  // column of the result set (results only)
  };
  const std::vector<Column>& parameters() const { return params_; }
  const std::vector<Column>& results() const { return results_; }
  Kind kind() const { return kind_; }
  ZuDbtable* table() const { return table_; }
  // Parses without running (the first execute parses too).
  void parse();

 private:
  void prepare();

  int recordType_;
  const char* sql_;
  bool parsed_ = false;
  bool select_ = false;
  Kind kind_ = kSelect;
  ZuDbtable* table_ = nullptr;
  std::vector<Column> params_;
  std::vector<Column> results_;
  SqlStatement compiled_;
  bool compiledReady_ = false;
  int unreadable_ = 0;
};
