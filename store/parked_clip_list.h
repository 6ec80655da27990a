// ParkedClipList: a clip list in progress (wdClipLoad, wdLoadNext), read ten
// rows at a time, that holds no read transaction between its pages.
//
// A list is a filtered SELECT over TavPage and TavClip sorted by one integer
// column of TavClip (itModified or iiPoint, selected as TavOrder), highest
// first. It is read by key: each page runs the list's query again for the
// rows that sort after the last row already returned, in the order
//
//     sort value descending, then clip number (iiAuto) descending,
//
// and reads at most eleven of them: ten for the page, the eleventh only to
// learn whether the list goes on. The key of the page's last row (its sort
// value and clip number) is kept for the next page. The statements (one for
// the first page, one compiled at the second for all further pages) are
// kept with the list, but every run ends with its page. A cursor held open
// between pages would pin its snapshot for as long as the panel keeps the
// list (hours): no checkpoint could then restart the write-ahead log, which
// grows with every write of every process.
//
// A page costs a new run of the query: along the sort column's index that
// is a seek and about ten rows, as stepping an open cursor was. A plan that
// sorts (the clips of a time range listed by points, of a site with few
// clips) would sort the rows left again for every page; when there are many
// of them the pages after the first walk the sort column's index instead.
//
// What a page means when clips change between pages. Each page reads the
// store as it is when the page is asked for, from the key of the row that
// ended the page before:
//  * a clip that exists throughout, keeps its sort value and matches the
//    filter throughout is shown exactly once, in its place: it is neither
//    skipped nor repeated, whatever else is added or deleted meanwhile;
//  * a clip added later is shown when it sorts after the last row already
//    shown (in the time sort a newly saved clip sorts first, so it is not;
//    in the points sort it is when its points are lower), otherwise not;
//  * a clip deleted before its page is not shown;
//  * a clip whose sort value changes between pages (editing a clip sets its
//    time and points) is taken at its new place: if that place lies ahead
//    of the last row shown it is shown there (a second time when it had
//    been shown already), if it lies behind it is not shown (not at all
//    when it had not been shown yet).
// Clips with equal sort values come in descending clip number. Every page
// but the last has ten rows; the page that reaches the end of the list ends
// it (the caller drops the list then). That page has fewer than ten rows,
// or ten when exactly ten were left; it has none only when the rows that
// were left after the page before have all been deleted since.
//
// Only the process that made the list reads it (its statement belongs to
// this process's connection); callers serialise (the record lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store/db_query.h"

class ParkedClipList {
 public:
  // `selectFrom`: the list's select text up to its where clause ("select
  // ..., <sortColumn> TavOrder from TavPage, TavClip"); `where`: its where
  // clause (" where TavPage.iidGlobal=TavClip.iidPage and ..."), without an
  // order. `sortColumn`: "TavClip.itModified" or "TavClip.iiPoint".
  // `parameters`: the parameter text of the "?" parameters. Runs on `reader`
  // (a connection of its own for lists).
  ParkedClipList(const std::string& selectFrom, const std::string& where, const char* sortColumn,
                 std::string parameters, ZuDbfile* reader);
  ParkedClipList(const ParkedClipList&) = delete;
  ParkedClipList& operator=(const ParkedClipList&) = delete;

  // Reads the next page: appends its rows as result text to `rows` (one
  // blank between two rows) and, when `header` is given, the list's header
  // to it (empty on a locked store, where nothing runs and no row comes).
  // Returns true while rows are left after this page; false when this page
  // reached the end of the list.
  bool readPage(std::string& rows, std::string* header = nullptr);

 private:
  // Whether the pages after the first should walk the sort column's index
  // although the first page's plan sorted.
  bool walkSortIndex();

  std::string selectFrom_;
  std::string where_;
  std::string sortColumn_;
  std::string parameters_;
  ZuDbfile* reader_;
  // The first page's query, then, from the second page on, the keyed one.
  std::unique_ptr<ZuDbquery> query_;
  bool afterFirstPage_ = false;
  bool firstPageSorted_ = false;
  bool fromKey_ = false;
  int sortField_ = -1;  // result columns holding the key
  int clipField_ = -1;
  // The key of the last row returned; the first page starts above every key.
  int64_t lastSortValue_ = INT64_MAX;
  int64_t lastClip_ = INT64_MAX;
};
