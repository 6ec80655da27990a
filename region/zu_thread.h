// ZuThread: one record of the thread list of the root record (ZuGlobal),
// element type id 29. The installer registers its thread here while it runs.
//
// Layout (16 bytes, a format shared by every deliverable):
//   offset size field
//   0      4    TID   kernel id of the registered thread
//   4      12   strs  array of ZuStr (stays empty)
//
// Element operations: construct = TID 0 and an empty array (the caller sets
// TID); copy/assign = TID and the array (shared); destruct destructs the
// array; clear = TID 0 and the array released; compare = TID as unsigned;
// show = showZuThread.
//
// Records in the region are touched only under the record lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "region/builtin_types.h"

struct ZuThread {
  int32_t TID = 0;
  ZuStrArray strs;

  // -1, 0 or 1 by TID taken as unsigned.
  int compare(const ZuThread& other) const;
  // TID 0, array released.
  void clear();
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(ZuThread) == 16);
static_assert(offsetof(ZuThread, TID) == 0);
static_assert(offsetof(ZuThread, strs) == 4);
#pragma GCC diagnostic pop

// "\nZuThread::show, TID(%d)" and the array's show.
void showZuThread(const ZuThread& t);
