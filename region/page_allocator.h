// The page allocator of the shared region: hands out buffer heads from the
// eight pages of the region (layout in region/region_layout.h).
//
// A request of size bytes (a multiple of 4, at most 28,664) is served by the
// first page, from page 0 up, that can serve it:
//  * the cell path: the first of segments 1-4 whose cells hold size + 4
//    bytes and whose free list is not empty gives a "direct" head
//    {count 0, code = page offset of the segment's list head}, data behind;
//  * the heap path: a handle cell of segment 0 plus a heap block of len >=
//    size, the first fitting one on the free-blocks list. A block longer than
//    size + 8 gives up its top size + 8 bytes as a new block; otherwise it is
//    taken whole. The handle cell is a "linked" head {count 0, code = page
//    offset of the block's data}, and the block's flag names the handle cell.
// Freeing a block merges it with a free neighbour above and below, so two
// free blocks are never adjacent.
//
// Invariants of a page (checked by validatePage):
//   blocks marked free in the all-blocks list == nodes in the free-blocks list
//   sum over blocks of (len + 8) == 28,672, the blocks tile the heap exactly
//   the all-blocks list runs strictly downwards and its links agree both ways
//   every free cell lies in its segment on a cell boundary, each at most once
//   a used block's flag names a handle cell whose code points back at it
//
// Locking: every function that reads or changes pages must be called with
// the region lock held (the allocator takes no lock itself). isCellOffset is
// pure and needs no lock. Functions are otherwise thread-compatible: they
// keep no state of their own.
#pragma once

#include <cstdint>
#include <string>

#include "region/region_layout.h"

namespace region {

// Lays out a fresh region: all bytes 0xCD, root slots zero, every page
// initialised, the eight format words 28664.
void formatRegion(uint8_t* base);

// Lays out page p fresh: header zeroed, ID = p, each segment's free list
// from its lowest cell upwards, one free heap block of len 28,664.
void initPage(uint8_t* base, int page);

// Allocates a buffer head for size data bytes (rounded up to a multiple of
// 4). Returns the head with count 0 and its code written, or nullptr when no
// page can serve the request (including size < 0 or size > kMaxBlockLen); the
// caller then stops the process with regionExhausted().
uint8_t* regionAlloc(uint8_t* base, int32_t size);

// Gives a head made by regionAlloc back. Returns false, changing nothing,
// when head is not an allocated region head (outside the pages, not on a cell
// boundary, a code that does not match its cell, a block not owned by it).
bool regionFree(uint8_t* base, uint8_t* head);

// True when 0 <= offset < kRegionSize and base + offset is the start of a
// cell of one of the five segments of some page. Needs no base and no lock.
bool isCellOffset(int32_t offset);

// Takes a damaged page out of use (after a lock holder died mid-update):
// regionAlloc skips it and regionFree leaves its heads alone. The mark is
// bit 30 of the page's ID word.
inline constexpr int32_t kQuarantineMark = 0x40000000;
void quarantinePage(uint8_t* base, int page);
bool isQuarantined(const uint8_t* base, int page);

// Data address and capacity in bytes of an allocated region head (direct or
// linked). nullptr / -1 when the head's code is not a region code.
uint8_t* dataOf(uint8_t* base, uint8_t* head);
int32_t capacityOf(const uint8_t* base, const uint8_t* head);

// Invariant checks (see above). On failure *why (if given) says what is
// wrong and where; on success it is left alone.
bool validatePage(const uint8_t* base, int page, std::string* why);
bool validateRegion(const uint8_t* base, std::string* why);

// Counts for tests and diagnostics. Walks are bounded, so a damaged page
// gives wrong counts, never a hang.
struct PageStats {
  int32_t freeCells[kSegmentCount];  // per segment
  int32_t blocks;                    // in the all-blocks list
  int32_t freeBlocks;                // marked free in the all-blocks list
  int32_t freeHeapBytes;             // sum of the lens of the free blocks
  int32_t largestFreeBlock;          // largest len of a free block, 0 if none
};
PageStats pageStats(const uint8_t* base, int page);
// True when page p is in the state initPage leaves (cell order aside).
bool isFreshPage(const uint8_t* base, int page);

// Diagnostic dumps to the log (region/diagnostics.h), in the texts of
// ZuList16::show, ZuMemPage::show and the region part of ZuMem::show.
// Call with the region lock held.
void showList16(const uint8_t* page, int anchorOffset);
void showPage(const uint8_t* base, int page);
// From "\n\nZuMem::show, ipBase(...)" to the final "\n\n\n": header, segment
// tables and every page.
void showRegion(const uint8_t* base);

// The stop when the region cannot serve a request: dumps the region to the
// diagnostic log (showMem of page 0, then showRegion), then ends the process
// through regionExhaustedExit(). Call it with the region lock held so the
// dump is consistent; the lock is released when the process ends (the next
// acquirer of a robust lock sees a dead owner and recovers).
[[noreturn]] void regionExhausted(const uint8_t* base);

// The end of the stop alone, for a caller that dumps under the lock and
// releases it first: says "region exhausted" on the diagnostic log (on
// standard error when no console is open), waits for one key when the
// console is open on a terminal, and ends the process with exit code -1.
[[noreturn]] void regionExhaustedExit();

}  // namespace region
