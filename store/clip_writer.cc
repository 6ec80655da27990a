#include "store/clip_writer.h"

#include "region/zu_array.h"

namespace {

const char* const kClipInsert =
    "insert into  TavClip (iiAuto, itModified, iidPage, isKeyword, iiPoint, isReview) values "
    "(NULL, ?, ?, ?, ?, ?);";
// An imported clip may keep the number it had in the store it came from.
const char* const kClipInsertNumbered =
    "insert into  TavClip (iiAuto, itModified, iidPage, isKeyword, iiPoint, isReview) values "
    "(?, ?, ?, ?, ?, ?);";
// Only the count is needed to count one more clip on a page: reading the
// whole row would decrypt its address, icon and title for nothing.
const char* const kPageCountSelect = "select iiCount from TavPage where iidGlobal=?;";
const char* const kPageCount = "update TavPage set iiCount=? where iidGlobal=?;";
const char* const kPageWrite =
    "insert or replace into TavPage (iidGlobal, itModified, iiCount, isOrg, isSite, isUrl, "
    "isIcon, isTitle) values (?, ?, ?, ?, ?, ?, ?, ?);";
const char* const kKeywordSelect = "select iiAuto from TavClip where iidPage=? and isKeyword=?;";
// An empty keyword is stored as NULL, which "=" never matches.
const char* const kNoKeywordSelect =
    "select iiAuto from TavClip where iidPage=? and (isKeyword is NULL or isKeyword='');";
const char* const kNumberSelect = "select iiAuto from TavClip where iiAuto=?;";

}  // namespace

ClipWriter::ClipWriter()
    : insert_(kZuTypeTavClip, kClipInsert),
      insertNumbered_(kZuTypeTavClip, kClipInsertNumbered),
      pageCountSelect_(kZuTypeTavPage, kPageCountSelect),
      pageCount_(kZuTypeTavPage, kPageCount),
      pageWrite_(kZuTypeTavPage, kPageWrite),
      keywordSelect_(kZuTypeTavClip, kKeywordSelect),
      noKeywordSelect_(kZuTypeTavClip, kNoKeywordSelect),
      numberSelect_(kZuTypeTavClip, kNumberSelect) {}

int ClipWriter::save(TavPage& page, TavClip& clip, int number) {
  clip.iidPage = page.iidGlobal;
  int saved;
  if (number > 0) {
    clip.iiAuto = number;
    insertNumbered_.execute(&clip, nullptr);
    saved = number;
  } else {
    insert_.execute(&clip, nullptr);
    saved = static_cast<int>(insert_.lastInsertRowId());
  }
  ZuArray rows(kZuTypeTavPage);
  pageCountSelect_.execute(&page, &rows);
  if (rows.iiLen > 0) {
    TavPage counted;
    counted.iidGlobal = page.iidGlobal;
    counted.iiCount = static_cast<TavPage*>(rows.elemAt(0))->iiCount + 1;
    pageCount_.execute(&counted, nullptr);
  } else {
    page.iiCount = 1;
    pageWrite_.execute(&page, nullptr);
  }
  return saved;
}

bool ClipWriter::hasClip(const ZuGid& pageId, const ZuStr& storedKeyword) {
  TavClip key;
  key.iidPage = pageId;
  key.isKeyword = storedKeyword;
  ZuArray rows(kZuTypeTavClip);
  (storedKeyword.empty() ? noKeywordSelect_ : keywordSelect_).execute(&key, &rows);
  return rows.iiLen > 0;
}

bool ClipWriter::numberTaken(int number) {
  TavClip key;
  key.iiAuto = number;
  ZuArray rows(kZuTypeTavClip);
  numberSelect_.execute(&key, &rows);
  return rows.iiLen > 0;
}
