// Clip lists (filtered, sorted, read ten rows at a time) and the schedule.
//
// A list in progress (a ParkedClipList: its compiled query and the key of
// the last row returned) is parked in the browser record's PSTMT slot as a
// process-local handle: only the process that made it can read or drop it.
// How pages are read, and what they show when clips change meanwhile, is
// said in parked_clip_list.h.
#include <string>
#include <vector>

#include "region/diagnostics.h"
#include "region/process_handles.h"
#include "region/root_record.h"
#include "region/zu_browser.h"
#include "region/zu_global.h"
#include "store/clipstore.h"
#include "store/blank_normalise.h"
#include "store/db_query.h"
#include "store/keyword.h"
#include "store/parked_clip_list.h"
#include "store/parked_lists.h"
#include "store/result_text.h"
#include "store/sqlite_database.h"
#include "store/store_state.h"
#include "store/value_cipher.h"

namespace {

constexpr int kWordMode = 65536;

std::string normalise(const char* text) { return text ? normaliseBlanks(text) : std::string(); }

ParkedClipList* parked(ZuBrowser* browser) {
  if (browser == nullptr || browser->PSTMT == 0) return nullptr;
  return static_cast<ParkedClipList*>(
      processHandleLookup(ProcessHandleKind::kDbQuery, browser->PSTMT));
}

// Moves a parked list on by up to ten rows into `rows` (and its header into
// `header`, when given); drops it at its end.
void nextPage(int id, ZuBrowser* browser, std::string& rows, std::string* header = nullptr) {
  ParkedClipList* list = parked(browser);
  if (list == nullptr) return;
  if (!list->readPage(rows, header)) {
    logMessage("\nClipstore::wdLoadNext, autoClear, aiBrowserId(%d)", id);
    dropParkedList(browser);
  }
}

// Whether a list filtered by site and/or org should be read along the sort
// order's index instead of through the page indices.
//
// Through a page index SQLite finds every clip of the matching pages and
// sorts them before the first row (about 5 us a clip: 270 ms for 50,000);
// along the order index it stops at the tenth match, having walked about
// 10 x clips / matches rows (1 us each), and never holds the list in a
// sorter. The exact number of candidates is cheap: the matching pages'
// iiCount sum, found through the page indices. Walking wins when
// matches^2 > about 2 x clips (at 100,000 clips: from about 450 matches).
bool walkOrderIndex(ZuDbfile& file, const std::string& site, const std::string& org) {
  if (site.empty() && org.empty()) return false;
  std::string sql = "select sum(iiCount) from TavPage where 1";
  if (!site.empty()) sql += " and isSite=?";
  if (!org.empty()) sql += " and isOrg=?";
  SqlStatement count = file.connection().compile(sql.c_str());
  int index = 1;
  if (!site.empty()) count.bind(index++, site.c_str());
  if (!org.empty()) count.bind(index++, org.c_str());
  int64_t matches = count.execQuery().getInt64(0);
  count.finalize();  // no read transaction may stay open on this connection
  int64_t clips = file.connection().execScalar("select max(iiAuto) from TavClip;");
  return matches * matches > 2 * clips;
}

// Parses "3, 7,12": decimal clip numbers separated by commas, blanks around
// them allowed. Anything else (or nothing) selects no clip.
bool parseClipNumbers(const char* list, std::vector<long long>* numbers) {
  if (list == nullptr) return false;
  const char* p = list;
  while (true) {
    while (*p == ' ') ++p;
    if (*p < '0' || *p > '9') return false;
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + (*p++ - '0');
      if (n > 2147483647LL) return false;
    }
    numbers->push_back(n);
    while (*p == ' ') ++p;
    if (*p == '\0') return true;
    if (*p++ != ',') return false;
  }
}

}  // namespace

ZuBrowser* storeBrowserRecord(int id) {
  ZuNamedSync* lock = storeRecordLock();
  ZuGlobal* root = getRoot(lock ? lock->slot() : 0);
  return root ? findBrowser(root, id) : nullptr;
}

void dropParkedList(ZuBrowser* browser) {
  if (browser == nullptr || browser->PSTMT == 0) return;
  // A handle parked by another process is not ours to drop; only the slot
  // is emptied then.
  delete static_cast<ParkedClipList*>(
      processHandleRemove(ProcessHandleKind::kDbQuery, browser->PSTMT));
  browser->PSTMT = 0;
}

int wdClipLoad(int aiBrowserId, const char* szKeyword, const char* szBase, const char* szOrg,
               const char* szStart, const char* szEnd, int aiSort, ZuStr& out) {
  logMessage(
      "\n\n\nClipstore::wdClipLoad, aiBrowserId(%d), szKeyword(%s), szBase(%s), szOrg(%s), "
      "szStart(%s), aiSort(%d), szRet(%s)",
      aiBrowserId, szKeyword ? szKeyword : "(null)", szBase ? szBase : "(null)",
      szOrg ? szOrg : "(null)", szStart ? szStart : "(null)", aiSort, out.text());
  bool wordMode = aiSort >= kWordMode;
  if (wordMode) aiSort -= kWordMode;

  RecordLockGuard record(storeRecordLock());
  ZuBrowser* browser = storeBrowserRecord(aiBrowserId);
  if (browser == nullptr) return 0;
  dropParkedList(browser);

  std::string sql =
      "select TavPage.isUrl, TavPage.isIcon, TavPage.isTitle, TavClip.iiAuto, TavClip.isKeyword";
  sql += aiSort <= 0 ? ", TavClip.iiPoint, TavClip.itModified TavOrder"
                     : ", TavClip.itModified, TavClip.iiPoint TavOrder";
  sql += " from TavPage, TavClip";
  std::string where = " where TavPage.iidGlobal=TavClip.iidPage";
  std::string params;
  // Each value travels as one escaped word, so blanks and "%" reach its "?"
  // whole.
  auto addParam = [&params](const std::string& value) {
    if (!params.empty()) params += ' ';
    params += escapeParameterWord(value);
  };
  std::string site = normalise(szBase), org = normalise(szOrg), keyword = normalise(szKeyword);
  std::string start = normalise(szStart);
  // A unary "+" keeps SQLite from the page indices (the condition is the
  // same); only for the plan choice, see walkOrderIndex.
  ClipStoreState& store = clipStore();
  const char* pageTerm =
      valueCipher().keySet() && walkOrderIndex(store.listReader, site, org) ? " and +" : " and ";
  if (!site.empty()) {
    where += pageTerm;
    where += "TavPage.isSite=?";
    addParam(site);
  }
  if (!org.empty()) {
    where += pageTerm;
    where += "TavPage.isOrg=?";
    addParam(org);
  }
  if (!keyword.empty()) {
    where += " and (TavClip.isKeyword=?";
    addParam(escapeKeyword(keyword));  // the stored form
    size_t pos = 0;
    while (pos <= keyword.size()) {
      size_t blank = keyword.find(' ', pos);
      std::string word = keyword.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
      // The patterns are bound, not written into the SQL text: a word that
      // the free query's reader takes for a keyword of its own ("order",
      // "from") or for a column ("AppConfig.isVal") would otherwise change
      // how the text is read, and the caller's text never becomes SQL.
      std::vector<std::string> patterns;
      where += " or " + keywordWordCondition(word, wordMode, &patterns);
      for (const std::string& pattern : patterns) addParam(pattern);
      if (blank == std::string::npos) break;
      pos = blank + 1;
    }
    where += ")";
  }
  if (!start.empty()) {
    where += " and (TavClip.itModified>?";
    addParam(start);
    if (szEnd != nullptr) {
      where += " and TavClip.itModified<?";
      addParam(szEnd);
    }
    where += ")";
  }
  const std::string selectFrom = sql;
  sql += where + " order by TavOrder desc;";
  logMessage("\nClipstore::wdClipLoad, szSql(%s)", sql.c_str());
  logMessage("\nClipstore::wdClipLoad, szParam(%s)", params.c_str());

  // Read by key, page by page (see parked_clip_list.h), on the list
  // connection.
  auto* list =
      new ParkedClipList(selectFrom, where, aiSort <= 0 ? "TavClip.itModified" : "TavClip.iiPoint",
                         params, &store.listReader);
  browser->PSTMT = processHandleAdd(ProcessHandleKind::kDbQuery, list);
  std::string header, rows;
  nextPage(aiBrowserId, browser, rows, &header);
  out.append((header + "," + rows).c_str());
  return 0;
}

int wdLoadNext(int aiBrowserId, ZuStr& out) {
  logMessage("\nClipstore::wdLoadNext, aiBrowserId(%d)", aiBrowserId);
  RecordLockGuard record(storeRecordLock());
  ZuBrowser* browser = storeBrowserRecord(aiBrowserId);
  std::string text;
  nextPage(aiBrowserId, browser, text);
  out.append(text.c_str());
  return 0;
}

int wdLoadClear(int aiBrowserId) {
  logMessage("\nClipstore::wdBrowserLoadClear, aiBrowserId(%d)", aiBrowserId);
  RecordLockGuard record(storeRecordLock());
  dropParkedList(storeBrowserRecord(aiBrowserId));
  return 0;
}

int wdScheduleLoad(int aiBrowserId, const char* szArrInt, ZuStr& out) {
  logMessage("\n\n\nClipstore::wdScheduleLoad, aiBrowserId(%d), szArrInt(%s), szRet(%s)",
             aiBrowserId, szArrInt ? szArrInt : "(null)", out.text());
  std::vector<long long> numbers;
  std::string in = "0";  // a list that is not well formed selects no clip
  if (parseClipNumbers(szArrInt, &numbers)) {
    in.clear();
    for (long long n : numbers) in += (in.empty() ? "" : ",") + std::to_string(n);
  }
  std::string sql =
      "select TavPage.isUrl, TavPage.isIcon, TavPage.isTitle, TavClip.iiAuto, "
      "TavClip.itModified, TavClip.isKeyword, TavClip.iiPoint from TavPage, TavClip where "
      "TavPage.iidGlobal=TavClip.iidPage and TavClip.itModified!=0 and TavClip.iiAuto in (" +
      in + ") order by TavClip.iiPoint desc;";
  ZuDbquery query(sql.c_str());
  std::string text = query.execute("");
  text += ",";
  int rows = 0;
  while (query.hasRow()) {
    if (rows > 0) text += ' ';
    text += query.nextRowText();
    ++rows;
  }
  out.append(text.c_str());
  logMessage("\nClipstore::wdScheduleLoad, ret(%s)", out.text());
  return rows;
}
