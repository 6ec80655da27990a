/*
 * Runs one lower-case select, insert, update or delete text against a declared table, moving
 * values between SQLite and fixed-layout records. execute() goes through prepare() to parse(),
 * which finds the table in tableCatalog() and fills params_ and results_ with column kinds and
 * record offsets. These then steer bindField over the parameter record and readField over the
 * result rows. Parsing has to come before the transaction, because select_ and table_ decide its
 * mode and its file.
 */
#include "store/db_statement.h"

#include <cstring>

#include "region/zu_str_tok.h"
#include "store/column_codec.h"
#include "store/secured_text.h"
#include "store/sqlite_exception.h"

void ZuDbstmt::parse() {
  if (parsed_) return;
  parsed_ = true;
  // Splitting at "=" and parentheses makes "isPath=?" and "isPath = ?" give the same tokens,
  // isPath and ?.
  ZuStrTok tokens(ZuStr(sql_), " (,=);");
  std::string first = tokens.nextToken().str();
  const char* keyword1;
  const char* keyword2;
  if (first == "select") {
    kind_ = kSelect, select_ = true, keyword1 = "from", keyword2 = "where";
  } else if (first == "insert") {
    kind_ = kInsert, keyword1 = "into", keyword2 = "values";
  } else if (first == "update") {
    kind_ = kUpdate, keyword1 = "set", keyword2 = "where";
  } else if (first == "delete") {
    kind_ = kDelete, keyword1 = "from", keyword2 = "where";
  } else {
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Unknown statement kind");
  }

  struct Candidate {
    std::string name;
    std::string value;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> resultNames;
  std::string tableName;
  size_t insertValue = 0;      // next insert column that takes a value
  bool expectValue = false;    // the token after a column name is its value
  // Counts the keywords passed: "select a from T where b = ?" reads a in phase 0, T in phase 1,
  // and b with its marker in phase 2.
  int phase = 0;

  while (tokens.hasMore()) {
    std::string token = tokens.nextToken().str();
    if (token.empty() || token == "and" || token == "or") continue;
    if (token == keyword1 || token == keyword2) {
      ++phase;
      expectValue = false;
      continue;
    }
    if (kind_ == kSelect) {
      if (phase == 0) resultNames.push_back(token);
      else if (phase == 1) tableName = token;
      else if (expectValue) candidates.back().value = token, expectValue = false;
      else candidates.push_back({token, ""}), expectValue = true;
    } else if (kind_ == kInsert) {
      // The table name itself moves an insert on to its column list; "values" then starts phase 3,
      // where tokens fill the columns' values in order.
      if (phase == 1) tableName = token, phase = 2;
      else if (phase == 2) candidates.push_back({token, ""});
      else if (phase == 3 && insertValue < candidates.size()) candidates[insertValue++].value = token;
    } else if (kind_ == kUpdate) {
      if (phase == 0) tableName = token;
      else if (expectValue) candidates.back().value = token, expectValue = false;
      else candidates.push_back({token, ""}), expectValue = true;
    } else {  // delete
      if (phase == 1) tableName = token;
      else if (phase == 2 && expectValue) candidates.back().value = token, expectValue = false;
      else if (phase == 2) candidates.push_back({token, ""}), expectValue = true;
    }
  }

  table_ = tableCatalog().find(tableName);
  if (table_ == nullptr) {
    throw CppSQLite3Exception(CppSQLite3Exception::kCppSqliteError, "Unknown table");
  }
  for (const Candidate& c : candidates) {
    // Literals stay in the SQL text, only markers need a field: "update T set a = ?, b = 1 where c
    // = ?" leaves a and c, bound as parameters 1 and 2.
    if (c.value != "?") continue;
    int i = table_->columnIndex(c.name.c_str());
    if (i >= 0) params_.push_back({c.name, table_->kindAt(i), table_->offsetAt(i), 0});
  }
  int resultIndex = 0;
  for (const std::string& name : resultNames) {
    if (name == "*") {
      for (int i = 0; i < table_->columnCount(); ++i) {
        results_.push_back(
            {table_->columnName(i), table_->kindAt(i), table_->offsetAt(i), resultIndex++});
      }
      continue;
    }
    int i = table_->columnIndex(name.c_str());
    if (i >= 0) results_.push_back({name, table_->kindAt(i), table_->offsetAt(i), resultIndex});
    // Unknown names count too: in "select a, x, b" with no column x, b keeps result column 2.
    ++resultIndex;
  }
}

void ZuDbstmt::prepare() {
  parse();
  if (compiledReady_) {
    compiled_.reset();
    return;
  }
  compiled_ = table_->database()->connection().compile(sql_);
  compiledReady_ = true;
}

void ZuDbstmt::execute(const void* params, ZuArray* rows) {
  unreadable_ = 0;
  if (!storeUnlocked()) return;
  prepare();
  EngineTransaction transaction(*table_->database(), !select_);
  // Declared outside the loop so that what bindField puts here lives until the statement has run.
  std::vector<std::vector<uint8_t>> cipherBuffers;
  auto* record = static_cast<const uint8_t*>(params);
  for (size_t i = 0; i < params_.size(); ++i) {
    bindField(compiled_, static_cast<int>(i + 1), params_[i].kind, record + params_[i].offset,
              cipherBuffers);
  }
  if (select_) {
    SqlQuery cursor = compiled_.execQuery();
    while (!cursor.eof()) {
      if (rows != nullptr) {
        if (rows->iiType == kZuTypeNone) rows->iiType = static_cast<int8_t>(recordType_);
        rows->reserve(1, true);  // constructs a new record
        auto* fresh = static_cast<uint8_t*>(rows->elemAt(rows->iiLen - 1));
        for (size_t c = 0; c < results_.size(); ++c) {
          if (!readField(cursor, results_[c].resultIndex, results_[c].kind,
                         fresh + results_[c].offset)) {
            // The record stays in rows; only this count reports the value.
            ++unreadable_;
          }
        }
      }
      cursor.nextRow();
    }
    return;
  }
  compiled_.execDML();
  transaction.commit();
}

int64_t ZuDbstmt::lastInsertRowId() {
  if (table_ == nullptr) return 0;
  // The number belongs to the connection, so read it before another insert runs there.
  return table_->database()->connection().lastRowId();
}
