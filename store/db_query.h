// ZuDbquery: a free multi-table SELECT (or a statement without rows) whose
// columns are written as Table.column.
//
// Parameters are the where-clause tokens that contain "?"; result columns the
// select-list tokens of the form Table.column. A bare column name (a token
// without a table, as in "select isVal from WebString where isPath = ?") is
// resolved against the tables after "from"; a name whose table cannot be
// found is bound and read as text, so it never stops the query. Parameters
// are bound from a parameter text; rows come back as result text.
//
// The cursor stays open between calls until the next execute(), endRun() or
// reset(); an open cursor holds a read transaction on its connection, so an
// owner that keeps the object for long (a parked clip list) ends each run
// with endRun(). Only the process and connection that made it may use it.
// Not thread-safe: callers serialise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "region/zu_str.h"
#include "store/db_file.h"

class ZuDbquery {
 public:
  ZuDbquery() = default;
  explicit ZuDbquery(const char* sql);
  // Runs on `reader`, another connection to the same file as the tables'
  // own, instead of that file's connection. A cursor kept open for long holds
  // a read transaction on its connection; on a connection of its own that
  // transaction never stands in the way of the writes of this process.
  ZuDbquery(const char* sql, ZuDbfile* reader);
  ZuDbquery(const ZuDbquery&) = delete;
  ZuDbquery& operator=(const ZuDbquery&) = delete;
  ~ZuDbquery() { reset(); }

  // Binds the parameters from `parameterText` and runs the query. Returns the
  // header: the result names as result fields ("" without result columns or
  // on a locked store, where nothing runs).
  std::string execute(const char* parameterText);
  bool hasRow() const;
  // The current row as result text; moves the cursor on.
  std::string nextRowText();
  // Column `column` of the current row as SQLite's 64-bit integer (0 without
  // a row); the cursor stays.
  int64_t integerAt(int column) const;
  // Binds a parameter written as ":name" in the SQL text. The reader leaves
  // such parameters out of the parameter list: execute() binds the words of
  // its parameter text to the "?" ones only, wherever named ones stand, and
  // the named value stays bound across runs until bound again. Returns false
  // (and binds nothing) when the text has no parameter of that name.
  bool bindNamed(const char* name, int64_t value);
  // Whether a run so far has sorted its rows: the plan found them in
  // another order than the text asks for.
  bool sortedRows() const { return statement_.handle() != nullptr && statement_.hasSorted(); }
  // Ends the current run: the cursor goes and the statement is rewound but
  // stays compiled, with its bound values, for the next execute(). With no
  // other statement running on its connection, the read transaction that
  // the run held ends here.
  void endRun() noexcept;
  // Drops cursor, statement and column lists.
  void reset();

  int parameterCount() const { return static_cast<int>(paramKinds_.size()); }
  const std::vector<int>& parameterKinds() const { return paramKinds_; }
  const std::vector<int>& resultKinds() const { return resultKinds_; }
  const std::vector<std::string>& resultNames() const { return resultNames_; }
  ZuDbfile* database() const { return database_; }

 private:
  ZuDbfile* database_ = nullptr;
  std::string sql_;
  SqlStatement statement_;
  std::unique_ptr<SqlQuery> cursor_;
  std::vector<int> paramKinds_;
  // SQLite's index of each "?", in order (named parameters take indices of
  // their own).
  std::vector<int> wordIndices_;
  std::vector<int> resultKinds_;
  std::vector<std::string> resultNames_;
};
