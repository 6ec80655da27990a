// Configuration values: a tree of named nodes in AppConfig addressed by
// slash-separated paths, with encrypted values; and the path strings of
// WebString.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "region/named_sync.h"
#include "store/blank_normalise.h"
#include "store/clipstore.h"
#include "store/db_query.h"
#include "store/db_statement.h"
#include "store/result_text.h"
#include "store/secured_text.h"
#include "store/sqlite_exception.h"
#include "store/store_records.h"
#include "store/store_state.h"

namespace {

const char* const kNodeSelect = "select * from AppConfig where iiParent=? and isName=?;";
const char* const kNodeInsert =
    "insert into AppConfig (iiAuto, iiParent, isName, isVal) values (NULL, ?, ?, ?);";
const char* const kNodeUpdate =
    "update AppConfig set iiParent=?, isName=?, isVal=? where iiAuto=?;";

// The names of a path: split at "/" (runs count as one), each name with its
// blanks normalised; empty names dropped. Nothing left = one empty name.
std::vector<std::string> pathNames(const char* path) {
  std::vector<std::string> names;
  std::string name;
  auto flush = [&] {
    std::string normal = normaliseBlanks(name);
    if (!normal.empty()) names.push_back(normal);
    name.clear();
  };
  for (const char* p = path; *p; ++p) {
    if (*p == '/') {
      flush();
    } else {
      name += *p;
    }
  }
  flush();
  if (names.empty()) names.emplace_back();
  return names;
}

bool isKeyRowName(const std::string& name) { return name == "Settings" || name == "Dat"; }

// Walks (and completes) the path; the last node in *node, and in *readable
// whether its value could be decrypted. False when the path would reach the
// key rows or the store is locked; raises when the store has lost its key.
bool walk(const char* path, AppConfig* node, bool* readable) {
  if (!storeUnlocked()) return false;
  std::vector<std::string> names = pathNames(path);
  // The root rows "Settings" and "Dat" hold the store's keys, not values.
  if (isKeyRowName(names.front())) return false;
  // A path of no names would be one empty name, but the engine stores an
  // empty name as NULL, which "isName=?" never finds again: every walk would
  // add another node and still find none. Such a path names no node.
  if (names.front().empty()) return false;
  int32_t parent = 0;
  for (const std::string& name : names) {
    AppConfig key;
    key.iiParent = parent;
    key.isName = name.c_str();
    ZuArray rows(kZuTypeAppConfig);
    ZuDbstmt select(kZuTypeAppConfig, kNodeSelect);
    select.execute(&key, &rows);
    if (rows.iiLen == 0) {
      ZuDbstmt(kZuTypeAppConfig, kNodeInsert).execute(&key, nullptr);
      select.execute(&key, &rows);
      if (rows.iiLen == 0) return false;
    }
    *node = *static_cast<AppConfig*>(rows.elemAt(0));
    *readable = select.unreadableValues() == 0;
    parent = node->iiAuto;
  }
  return true;
}

}  // namespace

void wdConfigGet(const char* path, ZuStr& out) {
  if (path == nullptr) return;
  // Under the record lock two processes walking one new path cannot both add
  // a node for the same name.
  RecordLockGuard record(storeRecordLock());
  AppConfig node;
  bool readable = true;
  if (!walk(path, &node, &readable)) return;
  // The raw value is the answer here, so no text can stand for an
  // unreadable one: it is an error.
  if (!readable) {
    throw CppSQLite3Exception(SQLITE_CORRUPT,
                              "the value at this path cannot be decrypted (damaged, or written "
                              "under another data key)");
  }
  out = node.isVal;
}

void wdConfigSet(const char* path, const char* value) {
  if (path == nullptr || !storeUnlocked()) return;
  RecordLockGuard record(storeRecordLock());
  AppConfig node;
  bool readable = true;
  if (!walk(path, &node, &readable)) return;
  ZuStr wanted(value);
  if (readable && node.isVal.compare(wanted) == 0) return;
  node.isVal = wanted;
  ZuDbstmt(kZuTypeAppConfig, kNodeUpdate).execute(&node, nullptr);
}

void wdSearchGet(const char* path, ZuStr& out) {
  ZuDbquery query("select isVal from WebString where isPath = ?");
  // The path travels as one escaped word, so it reaches its "?" whole.
  std::string word = escapeParameterWord(path ? path : "");
  query.execute(word.c_str());
  std::string values;
  // Each row is the one isVal field, already in result-text form.
  while (query.hasRow()) appendResultText(values, query.nextRowText());
  out = values.c_str();
}
