#include "store/db_query.h"

#include "region/zu_str_tok.h"
#include "store/column_codec.h"
#include "store/db_table.h"
#include "store/result_text.h"
#include "store/secured_text.h"
#include "store/unreadable_value.h"

namespace {

enum class Phase { kNone, kSelect, kFrom, kWhere, kOrder };

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

bool isName(const std::string& token) {
  if (token.empty()) return false;
  for (char c : token) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

struct ColumnRef {
  std::string table;   // empty for a bare name
  std::string column;
};

ColumnRef splitColumn(const std::string& name) {
  size_t dot = name.find('.');
  if (dot == std::string::npos) return {"", name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// Kind of table.column; a bare name takes the first from-table that has it.
// Unknown columns read and bind as text.
int resolveKind(const ColumnRef& ref, const std::vector<std::string>& fromTables, bool* known) {
  const TableCatalog& catalog = tableCatalog();
  if (!ref.table.empty()) {
    ZuDbtable* t = catalog.find(ref.table);
    int kind = t ? t->columnKind(ref.column.c_str()) : -1;
    if (known) *known = kind >= 0;
    return kind >= 0 ? kind : kColumnText;
  }
  for (const std::string& name : fromTables) {
    ZuDbtable* t = catalog.find(name);
    int kind = t ? t->columnKind(ref.column.c_str()) : -1;
    if (kind >= 0) {
      if (known) *known = true;
      return kind;
    }
  }
  if (known) *known = false;
  return kColumnText;
}

}  // namespace

ZuDbquery::ZuDbquery(const char* sql) : ZuDbquery(sql, nullptr) {}

ZuDbquery::ZuDbquery(const char* sql, ZuDbfile* reader) {
  if (sql == nullptr) return;
  sql_ = sql;
  ZuStrTok tokens(ZuStr(sql_), " ,();");
  Phase phase = Phase::kNone;
  int whereCount = 0;
  std::vector<std::string> selectTokens;  // resolved once the from-tables are known
  std::vector<std::string> fromTables;
  std::vector<ColumnRef> parameters;
  std::string lastWord;  // the column a bare "?" compares against
  std::string lastTable;
  std::string targetTable;  // the table after "into" or "update", for writes
  std::string previousKeyword;

  while (tokens.hasMore()) {
    std::string token = tokens.nextToken().str();
    if (token.empty()) continue;
    if (phase == Phase::kSelect && whereCount == 0) {
      selectTokens.push_back(token);
    } else if (phase == Phase::kFrom && isName(token) && token.find('.') == std::string::npos) {
      fromTables.push_back(token);
    } else if (phase == Phase::kWhere) {
      size_t mark = token.find('?');
      if (mark != std::string::npos) {
        // "Table.column=?" or "Table.column>?": cut the comparison and the "?".
        std::string name = token.substr(0, mark);
        while (!name.empty() && !isNameChar(name.back())) name.pop_back();
        if (name.empty()) name = lastWord;
        parameters.push_back(splitColumn(name));
      } else if (isName(token)) {
        lastWord = token;
      }
    }
    if (token.find('.') != std::string::npos && isName(token)) {
      lastTable = splitColumn(token).table;
    }
    ZuStr lower(token);
    lower.toLower();
    std::string keyword = lower.str();
    if ((previousKeyword == "into" || previousKeyword == "update") && isName(token)) {
      targetTable = token;
    }
    previousKeyword = keyword;
    if (keyword == "where") {
      phase = Phase::kWhere;
      ++whereCount;
    } else if (keyword == "select") {
      phase = Phase::kSelect;
    } else if (keyword == "from") {
      phase = Phase::kFrom;
    } else if (keyword == "order") {
      phase = Phase::kOrder;
    }
  }

  for (const std::string& token : selectTokens) {
    ColumnRef ref = splitColumn(token);
    bool known = false;
    int kind = resolveKind(ref, fromTables, &known);
    // Dotted tokens are result columns; a bare token only when it names a
    // column of a from-table (so aliases such as TavOrder stay out).
    if (!ref.table.empty() || known) {
      resultKinds_.push_back(kind);
      resultNames_.push_back(token);
    }
  }
  for (const ColumnRef& ref : parameters) paramKinds_.push_back(resolveKind(ref, fromTables, nullptr));

  if (lastTable.empty()) lastTable = !fromTables.empty() ? fromTables.back() : targetTable;
  database_ = tableCatalog().databaseFor(lastTable);
  if (database_ == nullptr) return;
  if (reader != nullptr && reader->isOpen()) database_ = reader;
  statement_ = database_->connection().compile(sql_.c_str());
  // SQLite numbers a nameless "?" one above the highest index so far, so a
  // named parameter written before it shifts its index.
  for (int index = 1; index <= statement_.parameterCount(); ++index) {
    if (statement_.parameterName(index) == nullptr) wordIndices_.push_back(index);
  }
}

std::string ZuDbquery::execute(const char* parameterText) {
  if (!storeUnlocked() || database_ == nullptr) return std::string();
  cursor_.reset();
  statement_.reset();
  EngineTransaction transaction(*database_, resultKinds_.empty());
  ParameterText words(parameterText ? parameterText : "");
  std::vector<std::vector<uint8_t>> cipherBuffers;
  for (size_t i = 0; i < paramKinds_.size(); ++i) {
    // A "?" the reader found beyond SQLite's own count binds past the end
    // and raises SQLITE_RANGE, as it always did.
    int index = i < wordIndices_.size() ? wordIndices_[i] : static_cast<int>(i + 1);
    bindWord(statement_, index, paramKinds_[i], words.word(static_cast<int>(i)), cipherBuffers);
  }
  std::string header;
  if (!resultKinds_.empty()) {
    for (const std::string& name : resultNames_) appendResultField(header, name);
    cursor_ = std::make_unique<SqlQuery>(statement_.execQuery());
    return header;
  }
  statement_.execDML();
  transaction.commit();
  return header;
}

bool ZuDbquery::hasRow() const { return storeUnlocked() && cursor_ && !cursor_->eof(); }

std::string ZuDbquery::nextRowText() {
  std::string row;
  if (!hasRow()) return row;
  for (size_t c = 0; c < resultKinds_.size(); ++c) {
    bool readable = true;
    std::string text = readFieldText(*cursor_, static_cast<int>(c), resultKinds_[c], &readable);
    appendRowField(row, static_cast<int>(c), text);
    if (!readable) row += kUnreadableField;  // unescaped: no stored text reads so
  }
  cursor_->nextRow();
  return row;
}

int64_t ZuDbquery::integerAt(int column) const { return hasRow() ? cursor_->getInt64(column) : 0; }

bool ZuDbquery::bindNamed(const char* name, int64_t value) {
  if (statement_.handle() == nullptr) return false;
  int index = statement_.parameterIndex(name);
  if (index <= 0) return false;
  statement_.bind(index, value);
  return true;
}

void ZuDbquery::endRun() noexcept {
  // Dropping the cursor rewinds the statement it borrowed (a failed step has
  // rewound it already).
  cursor_.reset();
}

void ZuDbquery::reset() {
  cursor_.reset();
  statement_ = SqlStatement();
  paramKinds_.clear();
  wordIndices_.clear();
  resultKinds_.clear();
  resultNames_.clear();
}
