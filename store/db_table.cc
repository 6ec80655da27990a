/*
 * Derives a table's record layout from its CREATE TABLE text and keeps the catalogue through which
 * statements find tables by name. The constructor fills three parallel vectors, names_, kinds_ and
 * offsets_, and the lookups go through columnIndex() into them.
 */
#include "store/db_table.h"

#include <cstring>

#include "region/zu_str_tok.h"

ColumnKind columnKindOf(const char* word) {
  // Only letter case separates a time from an integer here; SQLite itself takes both words for the
  // same type.
  if (std::strcmp(word, "INTeger") == 0) return kColumnTime;
  if (std::strcmp(word, "integer") == 0 || std::strcmp(word, "int") == 0) return kColumnInt;
  if (std::strcmp(word, "unsignedchar[16]") == 0) return kColumnGid;
  if (std::strcmp(word, "blob") == 0) return kColumnSecured;
  return kColumnText;  // "text", "varchar...", and every word not listed
}

int columnWidth(int kind) {
  switch (kind) {
    case kColumnInt:
    case kColumnTime:
      return 4;
    case kColumnGid:
      return 16;
    default:
      return 12;
  }
}

ZuDbtable::ZuDbtable(ZuDbfile* database, const char* createText)
    : database_(database), createText_(createText ? createText : "") {
  // Parentheses delimit the column list, so a type word cannot contain any; hence the brackets in
  // "unsignedchar[16]".
  ZuStrTok pieces(ZuStr(createText_), "();");
  ZuStrTok head(pieces.nextToken(), " ");
  head.nextToken();  // "create"
  head.nextToken();  // "table"
  name_ = head.nextToken().str();

  ZuStrTok columns(pieces.nextToken(), ",");
  int offset = 0;
  while (columns.hasMore()) {
    ZuStrTok words(columns.nextToken(), " ");
    std::string column = words.nextToken().str();
    std::string type = words.nextToken().str();
    if (column.empty()) continue;
    int kind = columnKindOf(type.c_str());
    names_.push_back(column);
    kinds_.push_back(kind);
    offsets_.push_back(offset);
    // No padding is added: "a integer, b unsignedchar[16], c text" gives offsets 0, 4 and 20, and
    // a record of 32 bytes.
    offset += columnWidth(kind);
  }
  // A table already in the file is not compared with the text or altered.
  if (!database_->tableExists(name_.c_str())) database_->exec(createText_.c_str());
}

int ZuDbtable::columnIndex(const char* name) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == name) return static_cast<int>(i);
  }
  return -1;
}

int ZuDbtable::columnKind(const char* name) const {
  int i = columnIndex(name);
  return i < 0 ? -1 : kinds_[i];
}

int ZuDbtable::columnOffset(const char* name) const {
  int i = columnIndex(name);
  return i < 0 ? -1 : offsets_[i];
}

int ZuDbtable::recordSize() const {
  if (names_.empty()) return 0;
  return offsets_.back() + columnWidth(kinds_.back());
}

// Null for an unknown name; the tables are held by plain pointer, and clear() does not delete
// them.
ZuDbtable* TableCatalog::find(const std::string& name) const {
  for (ZuDbtable* t : tables_) {
    if (t->name() == name) return t;
  }
  return nullptr;
}

ZuDbfile* TableCatalog::databaseFor(const std::string& name) const {
  return name == "AppConfig" ? config_ : data_;
}

TableCatalog& tableCatalog() {
  static TableCatalog catalog;
  return catalog;
}
