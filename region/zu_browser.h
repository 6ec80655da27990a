// ZuBrowser: the record of one browser window, an element (type id 30) of the
// browser list of the root record (ZuGlobal). Its node id in that list is the
// browser id that scripts receive and return as decimal text.
//
// Layout (96 bytes, a format shared by every deliverable):
//   offset size field
//   0      4    TID      thread that owns the window (in its process); 0 = free record
//   4      4    AGENT    kAgentIe (10000) or kAgentFirefox (20000)
//   8      12   URL      address of the page shown
//   20     12   ICON     address of the page's icon
//   32     12   TITLE    page title
//   44     12   ELT      element text
//   56     12   TEXT     selected text
//   68     12   SEARCH   search text
//   80     12   KEYWORD  keyword text
//   92     4    PSTMT    pending clip-list query, as a process handle
//
// PSTMT: the original platform kept the address of the pending query here,
// meaningful only inside the process that set it. A 64-bit address does not
// fit in 32 bits, so this field holds a handle of the module's process-handle
// table (region/process_handles.h, kind kDbQuery) instead; 0 = none. Only the
// process that set it can resolve it; elsewhere the lookup answers nothing.
// The record's operations never touch the query: the store drops it before it
// removes the record.
//
// Element operations: construct = TID 0, AGENT 0, seven empty texts, PSTMT 0;
// copy/assign field by field, texts shared; destruct destructs the texts;
// clear releases the texts; compare = 0 when the TIDs are equal, otherwise -1
// (no other field takes part); show = showZuBrowser.
//
// Records in the region are touched only under the record lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "region/zu_str.h"

// Browser sides ("agents") and their class index (0 or 1), which selects the
// per-class fields of the root record.
inline constexpr int32_t kAgentIe = 10000;
inline constexpr int32_t kAgentFirefox = 20000;
inline constexpr int kAgentClasses = 2;
// AGENT / 10000 - 1 for the two agents; -1 for any other value, so that a
// value from outside never indexes past the per-class arrays.
int zuAgentClass(int32_t agent);

struct ZuBrowser {
  int32_t TID = 0;
  int32_t AGENT = 0;
  ZuStr URL;
  ZuStr ICON;
  ZuStr TITLE;
  ZuStr ELT;
  ZuStr TEXT;
  ZuStr SEARCH;
  ZuStr KEYWORD;
  int32_t PSTMT = 0;

  // 0 when the TIDs are equal, otherwise -1.
  int compare(const ZuBrowser& other) const { return TID == other.TID ? 0 : -1; }
  // Releases the seven texts; numbers stay.
  void clear();
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(ZuBrowser) == 96);
static_assert(offsetof(ZuBrowser, TID) == 0);
static_assert(offsetof(ZuBrowser, AGENT) == 4);
static_assert(offsetof(ZuBrowser, URL) == 8);
static_assert(offsetof(ZuBrowser, ICON) == 20);
static_assert(offsetof(ZuBrowser, TITLE) == 32);
static_assert(offsetof(ZuBrowser, ELT) == 44);
static_assert(offsetof(ZuBrowser, TEXT) == 56);
static_assert(offsetof(ZuBrowser, SEARCH) == 68);
static_assert(offsetof(ZuBrowser, KEYWORD) == 80);
static_assert(offsetof(ZuBrowser, PSTMT) == 92);
#pragma GCC diagnostic pop

// "\nZuBrowser::show, TID(%d), AGENT(%d), URL(%s), ..., PSTMT(%x)"; an empty
// text prints as "(null)", as an absent string does.
void showZuBrowser(const ZuBrowser& b);
