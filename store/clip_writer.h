// ClipWriter: the store's one way of writing a new clip with its page.
//
// wdClipSave writes one clip with it; wdClipImport writes thousands, in one
// transaction per call, with the same statements compiled once. Every
// secured field goes through the value cipher as the table engine binds it.
//
// The caller holds a StoreTransaction on the data database around every
// call, so that a clip and its page's count change together or not at all.
// Made on the stack of one store operation; not shared between threads.
#pragma once

#include "store/db_statement.h"
#include "store/store_records.h"

class ClipWriter {
 public:
  ClipWriter();
  ClipWriter(const ClipWriter&) = delete;
  ClipWriter& operator=(const ClipWriter&) = delete;

  // Inserts `clip` (its iidPage, isKeyword in stored form, iiPoint,
  // isReview and itModified set by the caller) and counts it on its page.
  // A page that has no row yet is written whole from `page` (iiCount 1);
  // one that exists keeps its stored values and only counts one more.
  // With `number` above 0 the clip takes that number (the caller made sure
  // it is free); otherwise SQLite gives the next one. Returns the number.
  int save(TavPage& page, TavClip& clip, int number = 0);

  // Whether a clip on page `pageId` has the keyword `storedKeyword`.
  bool hasClip(const ZuGid& pageId, const ZuStr& storedKeyword);
  // Whether a clip has the number `number`.
  bool numberTaken(int number);

 private:
  ZuDbstmt insert_;
  ZuDbstmt insertNumbered_;
  ZuDbstmt pageCountSelect_;
  ZuDbstmt pageCount_;
  ZuDbstmt pageWrite_;
  ZuDbstmt keywordSelect_;
  ZuDbstmt noKeywordSelect_;
  ZuDbstmt numberSelect_;
};
