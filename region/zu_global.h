// ZuGlobal: the root record of the shared region (element type id 31), reached
// through root slot 0 of the region header (region/root_record.h).
//
// Layout (232 bytes, a format shared by every deliverable). "[2]" fields are
// per agent class (zuAgentClass in region/zu_browser.h):
//   offset size field           meaning
//   0      12   threads         ZuListT of ZuThread (id 29): registered threads
//   12     12   browsers        ZuListT of ZuBrowser (id 30): browser windows
//   24     4    reserved        0
//   28     24   SEARCHs[2]      queued search texts (array of ZuStr)
//   52     24   KEYWORDs[2]     queued keyword texts
//   76     24   ELTs[2]         queued element texts
//   100    24   nextSEARCH[2]   pending search text (ZuStr)
//   124    24   nextKEYWORD[2]  pending keyword text
//   148    24   nextELT[2]      pending element text
//   172    8    nextTIME[2]     int32 seconds since 1970 when the pending texts were set
//   180    4    lastBROWSER     browser id of the record the store made last for AGENT 10000
//   184    4    lastTIME        int32 seconds since 1970 when lastBROWSER was set
//   188    4    passwordFlag    1 when passwordDigest holds the shared password digest
//   192    32   passwordDigest  SHA-256 of the user's password
//   224    8    ACTIVE[2]       browser id of the record marked active
// A new ZuGlobal has empty lists and texts and zero numbers.
//
// Element operations: construct = as new; copy/assign member by member
// (lists copied element by element, texts and queues shared, numbers and
// digest copied); destruct destructs queues, texts and lists; clear empties
// the thread list only; compare always 0; show = showZuGlobal.
//
// Locking: the record lock guards the root record and every record in its
// lists, in every process. Allocation and reference counting inside its
// operations take the region lock in addition, always inside the record lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "region/builtin_types.h"
#include "region/zu_browser.h"
#include "region/zu_list.h"
#include "region/zu_str.h"
#include "region/zu_thread.h"

struct ZuGlobal {
  ZuListT threads{kZuTypeThread};
  ZuListT browsers{kZuTypeBrowser};
  int32_t reserved = 0;
  ZuStrArray SEARCHs[kAgentClasses];
  ZuStrArray KEYWORDs[kAgentClasses];
  ZuStrArray ELTs[kAgentClasses];
  ZuStr nextSEARCH[kAgentClasses];
  ZuStr nextKEYWORD[kAgentClasses];
  ZuStr nextELT[kAgentClasses];
  int32_t nextTIME[kAgentClasses] = {0, 0};
  int32_t lastBROWSER = 0;
  int32_t lastTIME = 0;
  int32_t passwordFlag = 0;
  uint8_t passwordDigest[32] = {};
  int32_t ACTIVE[kAgentClasses] = {0, 0};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(ZuGlobal) == 232);
static_assert(offsetof(ZuGlobal, threads) == 0);
static_assert(offsetof(ZuGlobal, browsers) == 12);
static_assert(offsetof(ZuGlobal, reserved) == 24);
static_assert(offsetof(ZuGlobal, SEARCHs) == 28);
static_assert(offsetof(ZuGlobal, KEYWORDs) == 52);
static_assert(offsetof(ZuGlobal, ELTs) == 76);
static_assert(offsetof(ZuGlobal, nextSEARCH) == 100);
static_assert(offsetof(ZuGlobal, nextKEYWORD) == 124);
static_assert(offsetof(ZuGlobal, nextELT) == 148);
static_assert(offsetof(ZuGlobal, nextTIME) == 172);
static_assert(offsetof(ZuGlobal, lastBROWSER) == 180);
static_assert(offsetof(ZuGlobal, lastTIME) == 184);
static_assert(offsetof(ZuGlobal, passwordFlag) == 188);
static_assert(offsetof(ZuGlobal, passwordDigest) == 192);
static_assert(offsetof(ZuGlobal, ACTIVE) == 224);
#pragma GCC diagnostic pop

// "\nZuGlobal::show", then the show of the thread list and of the browser list.
void showZuGlobal(const ZuGlobal& g);
