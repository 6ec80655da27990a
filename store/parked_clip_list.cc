#include "store/parked_clip_list.h"

#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/secured_text.h"

namespace {

constexpr int kPageRows = 10;

int fieldOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

constexpr std::string_view kWhere = " where ";

std::string orderAndLimit() {
  return " order by TavOrder desc, TavClip.iiAuto desc limit " + std::to_string(kPageRows + 1) +
         ";";
}

// The pages after the first start after a key. Its parameters are named,
// not "?": the free-query reader binds its parameter text to the "?" ones
// only, and the key is bound as SQLite's 64-bit integer, exactly as read
// from the row before.
//
// "S<=:sortKey" is a range on the sort column's index, so a page that walks
// the index seeks to the key instead of walking past the rows of every page
// before; "(S<:sortKey or iiAuto<:clipKey)" then leaves out the rows of the
// key's own value that were shown already. The clip number follows the sort
// value as the index stores it (its entries end with the row id), so the
// second sort term costs no sorting. The key comes first in the where
// clause: of two upper bounds on one index (the key and a time filter's end,
// in the time sort) SQLite seeks by the first it reads and only tests the
// other, and a page that seeks by the end walks past every page before.
// (The first page has no key, so that the end is its bound.)
//
// `walk`: the key's range is declared very likely to hold few rows, which
// makes SQLite walk the sort column's index rather than find the rows
// through a filter's index and sort them (see ParkedClipList::walkSortIndex).
std::string keyedSql(const std::string& selectFrom, const std::string& where,
                     const std::string& sortColumn, bool walk) {
  // Any other text is kept as it stands (and fails to compile rather than
  // lose a condition).
  std::string conditions =
      where.compare(0, kWhere.size(), kWhere) == 0 ? " and " + where.substr(kWhere.size()) : where;
  std::string range = sortColumn + "<=:sortKey";
  if (walk) range = "likelihood(" + range + ", 1e-3)";
  return selectFrom + std::string(kWhere) + range + " and (" + sortColumn +
         "<:sortKey or TavClip.iiAuto<:clipKey)" + conditions + orderAndLimit();
}

// Ends the query's run when a page is left, also by an error.
class RunScope {
 public:
  explicit RunScope(ZuDbquery& query) : query_(query) {}
  ~RunScope() { query_.endRun(); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  ZuDbquery& query_;
};

}  // namespace

ParkedClipList::ParkedClipList(const std::string& selectFrom, const std::string& where,
                               const char* sortColumn, std::string parameters, ZuDbfile* reader)
    : selectFrom_(selectFrom),
      where_(where),
      sortColumn_(sortColumn),
      parameters_(std::move(parameters)),
      reader_(reader),
      query_(std::make_unique<ZuDbquery>((selectFrom + where + orderAndLimit()).c_str(), reader)) {
  sortField_ = fieldOf(query_->resultNames(), sortColumn_);
  clipField_ = fieldOf(query_->resultNames(), "TavClip.iiAuto");
}

// A plan that sorts (SQLite found the rows through a time range and sorts
// them by points, or through the index of a site with few clips) sorts all
// the rows left again for every page; walking the sort column's index from
// the key instead reads about ten rows for every ten matching rows times
// clips / matches. As for the first page (wdClipLoad's walkOrderIndex),
// walking wins when matches^2 > about 2 x clips. Counting the matches stops
// as soon as there are enough.
bool ParkedClipList::walkSortIndex() {
  size_t from = selectFrom_.find(" from ");
  if (!storeUnlocked() || from == std::string::npos) return false;
  int64_t clips = reader_->connection().execScalar("select max(iiAuto) from TavClip;");
  const int64_t enough = static_cast<int64_t>(std::sqrt(2.0 * clips)) + 1;
  ZuDbquery matches(("select TavClip.iiAuto" + selectFrom_.substr(from) + where_ + " limit " +
                     std::to_string(enough) + ";")
                        .c_str(),
                    reader_);
  RunScope run(matches);
  matches.execute(parameters_.c_str());
  int64_t found = 0;
  while (matches.hasRow()) {
    matches.nextRowText();
    ++found;
  }
  return found >= enough;
}

bool ParkedClipList::readPage(std::string& rows, std::string* header) {
  if (sortField_ < 0 || clipField_ < 0) return false;
  if (afterFirstPage_ && !fromKey_) {
    bool walk = firstPageSorted_ && walkSortIndex();
    query_ = std::make_unique<ZuDbquery>(keyedSql(selectFrom_, where_, sortColumn_, walk).c_str(),
                                         reader_);
    fromKey_ = true;
  }
  if (fromKey_) {
    query_->bindNamed(":sortKey", lastSortValue_);
    query_->bindNamed(":clipKey", lastClip_);
  }
  RunScope run(*query_);
  std::string names = query_->execute(parameters_.c_str());
  if (!afterFirstPage_) firstPageSorted_ = query_->sortedRows();
  afterFirstPage_ = true;
  if (header != nullptr) *header += names;
  for (int n = 0; query_->hasRow(); ++n) {
    if (n == kPageRows) return true;
    int64_t sortValue = query_->integerAt(sortField_);
    int64_t clip = query_->integerAt(clipField_);
    // Every row sorts after the one before, or the list would page through
    // the same rows for ever. Only a sort value that is not an integer (the
    // store writes none) could break it: the list ends there.
    if (sortValue > lastSortValue_ || (sortValue == lastSortValue_ && clip >= lastClip_)) {
      return false;
    }
    if (n > 0) rows += ' ';
    rows += query_->nextRowText();
    lastSortValue_ = sortValue;
    lastClip_ = clip;
  }
  return false;
}
