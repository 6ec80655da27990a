// Saving, changing, deleting and reading single clips.
#include <string>

#include "region/diagnostics.h"
#include "region/zu_gid.h"
#include "region/zu_time.h"
#include "store/clip_writer.h"
#include "store/clipstore.h"
#include "store/db_query.h"
#include "store/db_statement.h"
#include "store/keyword.h"
#include "store/secured_text.h"
#include "store/store_records.h"
#include "store/store_state.h"

namespace {

const char* const kPageSelect = "select * from TavPage where iidGlobal=?;";
const char* const kPageDelete = "delete from TavPage where iidGlobal=?;";
const char* const kClipSelect = "select * from TavClip where iiAuto=?;";
const char* const kClipUpdate =
    "update TavClip set itModified=?, iiPoint=?, isReview=? where iiAuto=?;";
// A change without a new review leaves the stored review's bytes alone: one
// that cannot be decrypted would otherwise be overwritten with nothing.
const char* const kClipPointsUpdate = "update TavClip set itModified=?, iiPoint=? where iiAuto=?;";
// A delete that leaves clips on the page changes its count and time only,
// for the same reason.
const char* const kPageCountAndTime =
    "update TavPage set itModified=?, iiCount=? where iidGlobal=?;";
const char* const kClipDelete = "delete from TavClip where iiAuto=?;";

// Raises the lost-key error for a store that has lost its key.
bool locked() { return !storeUnlocked(); }

// Reads one record into `out`; false when no row matches.
template <typename Record>
bool selectOne(int type, const char* sql, const Record& key, Record* out) {
  // `type` must be the code that belongs to Record: the row is cast below without a check. Only
  // the first row is used, and *out stays untouched when there is none.
  ZuArray rows(type);
  ZuDbstmt(type, sql).execute(&key, &rows);
  if (rows.iiLen == 0) return false;
  *out = *static_cast<Record*>(rows.elemAt(0));
  return true;
}

}  // namespace

// Builds a page and a clip from the arguments and lets ClipWriter store both in one transaction.
// Returns the number save() gives, or 0 when the store is locked or the keyword is null.
int wdClipSave(int aiBrowserId, const char* org, const char* site, const char* url,
               const char* icon, const char* title, const char* keyword, int point,
               const char* review) {
  if (locked() || keyword == nullptr) return 0;
  TavPage page;
  page.isOrg = org;
  page.isSite = site;
  page.isUrl = url;
  page.isIcon = icon;
  page.isTitle = title;
  // The page's key is derived from its address. wdPageClipLoad derives it the same way, so a
  // change here must be made there too, or saved clips are no longer found.
  page.iidGlobal = ZuGid::fromText(page.isUrl);
  TavClip clip;
  clip.isKeyword = escapeKeyword(keyword).c_str();
  clip.iiPoint = point;
  clip.isReview = review;

  // The clip and its page's count change together or not at all, also with
  // other processes saving on the same page.
  ClipStoreState& store = clipStore();
  StoreTransaction transaction(store.data);
  clip.itModified = ZuTime::now();
  // One clock reading serves both records, so page and clip carry the same time.
  page.itModified = clip.itModified;
  int number = ClipWriter().save(page, clip);
  transaction.commit();
  logMessage("\r\nwdClipSave, ret_%d", number);
  return number;
}

// A null review keeps the stored one, while an empty string replaces it with an empty review. An
// unknown clip number changes nothing.
void wdClipModify(int aiBrowserId, int aiClip, int aiPoint, const char* szReview) {
  if (locked()) return;
  TavClip key, clip;
  key.iiAuto = aiClip;
  ClipStoreState& store = clipStore();
  StoreTransaction transaction(store.data);
  // The row is read first because the updates below are run with this record, whose iiAuto selects
  // the row to change. Leaving here skips the commit, with nothing written so far.
  if (!selectOne(kZuTypeTavClip, kClipSelect, key, &clip)) return;
  logMessage("\n\n\nClipstore::wdClipModify, aiBrowserId(%d), aiClip(%d), aiPoint(%d), szReview(%s)",
             aiBrowserId, aiClip, aiPoint, szReview ? szReview : "(null)");
  clip.iiPoint = aiPoint;
  clip.itModified = ZuTime::now();
  if (szReview != nullptr) {
    clip.isReview = szReview;
    ZuDbstmt(kZuTypeTavClip, kClipUpdate).execute(&clip, nullptr);
  } else {
    ZuDbstmt(kZuTypeTavClip, kClipPointsUpdate).execute(&clip, nullptr);
  }
  transaction.commit();
}

int wdClipDelete(int aiBrowserId, int aiClip) {
  logMessage("\n\n\nClipstore::wdClipDelete, aiBrowserId(%d), aiClip(%d)", aiBrowserId, aiClip);
  // Comes before the lock check, so it is done even when the store is locked or the clip does not
  // exist.
  wdLoadClear(aiBrowserId);
  if (locked()) return 0;
  TavClip key, clip;
  key.iiAuto = aiClip;
  ClipStoreState& store = clipStore();
  StoreTransaction transaction(store.data);
  if (!selectOne(kZuTypeTavClip, kClipSelect, key, &clip)) return 0;
  TavPage pageKey, page;
  // The clip names its page, so it has to be read before it is deleted. A clip whose page is not
  // found is still deleted.
  pageKey.iidGlobal = clip.iidPage;
  bool pageFound = selectOne(kZuTypeTavPage, kPageSelect, pageKey, &page);
  ZuDbstmt(kZuTypeTavClip, kClipDelete).execute(&clip, nullptr);
  if (pageFound) {
    // With a count of 3 the page stays with 2; with 1 it drops to 0 and the page goes together
    // with its last clip. A count already at 0 or below also removes the page.
    page.iiCount -= 1;
    if (page.iiCount > 0) {
      page.itModified = ZuTime::now();
      ZuDbstmt(kZuTypeTavPage, kPageCountAndTime).execute(&page, nullptr);
    } else {
      ZuDbstmt(kZuTypeTavPage, kPageDelete).execute(&page, nullptr);
    }
  }
  transaction.commit();
  return 0;
}

// The review is handed over by appending to out; the return value is 0 in every case and says
// nothing about success.
int wdReviewLoad(int aiBrowserId, int aiAuto, ZuStr& out) {
  logMessage("\n\n\nClipstore::wdReviewLoad, aiAuto(%d)", aiAuto);
  // Numbers of 0 or less are turned away before any query, with out left as it was.
  if (aiAuto <= 0) return 0;
  std::string sql =
      "select TavClip.isReview from TavClip where TavClip.iiAuto=" + std::to_string(aiAuto);
  ZuDbquery query(sql.c_str());
  query.execute("");
  while (query.hasRow()) out.append(query.nextRowText().c_str());
  return 0;
}

// Appends the page's clips to out, newest first and 10 at most, and returns how many there were.
// Rows with a modification time of 0 are left out.
int wdPageClipLoad(int aiBrowserId, const char* szUrl, ZuStr& out) {
  logMessage("\n\n\nClipstore::wdPageClipLoad, aiBrowserId(%d), szUrl(%s)", aiBrowserId,
             szUrl ? szUrl : "(null)");
  ZuDbquery query(
      "select TavClip.iiAuto, TavClip.itModified, TavClip.isKeyword, TavClip.iiPoint from TavClip "
      "where TavClip.iidPage=? and TavClip.itModified!=0 order by TavClip.itModified desc limit "
      "10;");
  std::string id = ZuGid::fromText(ZuStr(szUrl)).toHex().str();
  // The result starts with the text execute() returns, then a comma, then the rows with one blank
  // between them: two rows give "text,row1 row2". The comma is there even without rows, so a
  // reader can always split at it.
  std::string text = query.execute(id.c_str());
  text += ",";
  int rows = 0;
  while (query.hasRow()) {
    if (rows > 0) text += ' ';
    text += query.nextRowText();
    ++rows;
  }
  out.append(text.c_str());
  logMessage("\nClipstore::wdPageClipLoad, ret(%s)", out.text());
  return rows;
}
