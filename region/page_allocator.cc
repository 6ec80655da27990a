/*
 * Carves each page of the shared region into fixed-size cells and a heap of variable blocks, and
 * hands out heads that lead to the data. All bookkeeping lives in the region's own bytes as
 * offsets, never as pointers, so it does not depend on where the region is mapped. Formatting must
 * come first; after that an allocation tries the pages in order, and a free finds the page and
 * segment again from the head's address alone. The validator rebuilds the whole picture of a page
 * from its lists without writing, while the counters and dumps walk the same lists with bounds so
 * that they end even on damaged data. Callers serialise access with the region lock.
 */
#include "region/page_allocator.h"

#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstring>

#include "region/diagnostics.h"

namespace region {
namespace {

// Heap block header fields and free-list node fields (page offsets relative
// to the block / node).
constexpr int kBlockPrev = 0;
// A block header starts with prev and next in the same order as a free-list node, so List16 can
// run both the all-blocks list and the free-blocks list.
constexpr int kBlockNext = 2;
// Holds either kBlockFreeFlag or, for a used block, the page offset of the handle cell that owns
// it.
constexpr int kBlockFlag = 4;
// Counts data bytes only; the next higher block starts at b + 8 + len.
constexpr int kBlockLen = 6;
constexpr int kAllAnchor = kAllBlocksOffset;
constexpr int kFreeAnchor = kFreeBlocksOffset;
// Minimum data of a block that can be free: its free-list node.
constexpr int32_t kMinBlockLen = 4;
// Upper bound for list walks over a damaged page.
constexpr int kMaxBlocks = (kPageSize - kHeapOffset) / kBlockHeaderSize;
constexpr int32_t kHeapSpan = kPageSize - kHeapOffset;  // 28,672

static_assert(kHeapSpan == 28672);
// One block of the greatest length plus its 8-byte header fills the heap: 28,664 + 8 = 28,672.
static_assert(kMaxBlockLen + kBlockHeaderSize == kHeapSpan);
static_assert(kSegOff[0] < 0x8000, "a handle cell's page offset fits in the 15 flag bits");
static_assert(kPageSize - 4 <= 0x7fff, "page offsets fit the 16-bit links");

// The region may sit at any alignment in tests; memcpy keeps the loads
// well-defined and compiles to plain moves.
inline int16_t ld16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline uint16_t ldu16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int32_t ld32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Keeps the low 16 bits, so a flag with the top bit set is stored unchanged and must be read back
// with ldu16.
inline void st16(uint8_t* p, int v) {
  uint16_t x = static_cast<uint16_t>(v);
  std::memcpy(p, &x, 2);
}
inline void st32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

inline unsigned long addr(const void* p) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

inline uint8_t* pageAt(uint8_t* base, int p) { return base + kHeaderSize + p * kPageSize; }
inline const uint8_t* pageAt(const uint8_t* base, int p) {
  return base + kHeaderSize + p * kPageSize;
}
inline int32_t pageStart(int p) { return kHeaderSize + p * kPageSize; }

// Tests only whether b could be a block header: inside the heap, room for the header, 4-byte
// aligned. It also rejects 0, the "none" link, so callers can pass a neighbour link straight in.
inline bool isHeapBlock(int b) {
  return b >= kHeapOffset && b <= kPageSize - kBlockHeaderSize && b % 4 == 0;
}

// Segment whose cell starts at page offset po, or -1.
int cellSegment(int po) {
  for (int s = 0; s < kSegmentCount; ++s) {
    if (po >= kSegStart[s] && po < kSegOff[s]) {
      return (po - kSegStart[s]) % kSegLen[s] == 0 ? s : -1;
    }
  }
  return -1;
}

// ZuList16 of one page: anchor {ipFirst, ipLast}, nodes {prev, next}, all
// 16-bit page offsets, 0 = none.
class List16 {
 public:
  List16(uint8_t* page, int anchor) : page_(page), anchor_(anchor) {}
  int first() const { return ld16(page_ + anchor_); }
  int next(int node) const { return ld16(page_ + node + 2); }
  int prev(int node) const { return ld16(page_ + node); }

  // An empty list has first() == 0; the new node then becomes the last one too, so both anchor
  // words stay in step.
  void pushFront(int node) {
    int f = first();
    setPrev(node, 0);
    setNext(node, f);
    if (f != 0) {
      setPrev(f, node);
    } else {
      setLast(node);
    }
    setFirst(node);
  }
  // pos must already be on the list. When it was the first node the anchor moves to the new one;
  // ipLast never changes, because pos still follows.
  void insertBefore(int pos, int node) {
    int p = prev(pos);
    setPrev(node, p);
    setNext(node, pos);
    if (p != 0) {
      setNext(p, node);
    } else {
      setFirst(node);
    }
    setPrev(pos, node);
  }
  // Relinks the neighbours, or the anchor where there is no neighbour, and leaves the node's own
  // links as they were. The node must be on this list, since its links are followed without a
  // check.
  void remove(int node) {
    int p = prev(node);
    int n = next(node);
    if (p != 0) {
      setNext(p, n);
    } else {
      setFirst(n);
    }
    if (n != 0) {
      setPrev(n, p);
    } else {
      setLast(p);
    }
  }

 private:
  void setFirst(int v) { st16(page_ + anchor_, v); }
  void setLast(int v) { st16(page_ + anchor_ + 2, v); }
  void setPrev(int node, int v) { st16(page_ + node, v); }
  void setNext(int node, int v) { st16(page_ + node + 2, v); }
  uint8_t* page_;
  int anchor_;
};

inline uint16_t blockFlag(const uint8_t* page, int b) { return ldu16(page + b + kBlockFlag); }
inline int32_t blockLen(const uint8_t* page, int b) { return ld16(page + b + kBlockLen); }
inline bool blockFree(const uint8_t* page, int b) {
  return (blockFlag(page, b) & kBlockFreeFlag) != 0;
}

// Pops the head of segment s's free list; nullptr when empty. A head that is
// not a cell of the segment (a damaged page) counts as empty rather than
// letting us write outside the segment.
uint8_t* popCell(uint8_t* base, int p, int s) {
  uint8_t* head = pageAt(base, p) + kCellHeadsOffset + 4 * s;
  int32_t off = ld32(head);
  if (off == 0) return nullptr;
  int32_t po = off - pageStart(p);
  if (po < kSegStart[s] || po >= kSegOff[s] || (po - kSegStart[s]) % kSegLen[s] != 0) {
    return nullptr;
  }
  uint8_t* cell = base + off;
  // The link must be read before the caller writes count and code over it. It is stored unchecked;
  // the next pop tests it when it has become the head.
  st32(head, ld32(cell));
  return cell;
}

// Last in, first out: the cell just freed is the next one handed out. The link overwrites the
// cell's count and code, so a caller that needs them must read them first.
void pushCell(uint8_t* base, int p, int s, uint8_t* cell) {
  uint8_t* head = pageAt(base, p) + kCellHeadsOffset + 4 * s;
  st32(cell, ld32(head));
  st32(head, static_cast<int32_t>(cell - base));
}

// Expects size already rounded to a multiple of 4. Returns nullptr with the page unchanged when
// neither a cell nor a handle with a fitting block is available.
uint8_t* allocInPage(uint8_t* base, int p, int32_t size) {
  for (int s = 1; s < kSegmentCount; ++s) {
    // The extra 4 bytes are the head itself, count and code, which sits in front of the data. A
    // segment that fits but has no free cell passes the request on to the next one.
    if (kSegLen[s] < size + 4) continue;
    if (uint8_t* cell = popCell(base, p, s)) {
      st16(cell, 0);
      st16(cell + 2, cellCode(s));
      return cell;
    }
  }

  // The handle is taken before the search because the block's flag has to name it; without a free
  // handle the heap cannot be used, however much room it has.
  uint8_t* handle = popCell(base, p, 0);
  if (handle == nullptr) return nullptr;
  uint8_t* page = pageAt(base, p);
  const int handleOffset = static_cast<int>(handle - page);
  // A block must be able to hold its free-list node once it is freed, so
  // the heap never hands out less than 4 bytes (a 0-byte request reaches the
  // heap only when every cell segment is empty).
  const int32_t need = size < kMinBlockLen ? kMinBlockLen : size;

  List16 all(page, kAllAnchor);
  List16 freeList(page, kFreeAnchor);
  // The heap has room for at most 28,672 / 8 = 3,584 headers, so a walk longer than that is going
  // round in a loop and is cut off.
  int steps = 0;
  for (int node = freeList.first(); node != 0 && steps < kMaxBlocks;
       node = freeList.next(node), ++steps) {
    const int b = node - kBlockHeaderSize;
    const int32_t len = blockLen(page, b);
    if (len < need) continue;
    int dataOffset;
    // The remainder must hold a header and at least a 4-byte node. With need 16, a block of 28
    // leaves 28 - 16 - 8 = 4 and is split; a block of 24 would leave 0 and is taken whole.
    if (len > need + kBlockHeaderSize) {
      // Carve from the top: the free block keeps its place and its node.
      const int nb = b + len - need;
      st16(page + nb + kBlockFlag, handleOffset);
      st16(page + nb + kBlockLen, need);
      st16(page + b + kBlockLen, len - need - kBlockHeaderSize);
      // The all-blocks list runs from high to low addresses, so the carved block, lying above b,
      // goes in front of it.
      all.insertBefore(b, nb);
      dataOffset = nb + kBlockHeaderSize;
    } else {
      // Too little would remain for a block of its own: take it whole.
      st16(page + b + kBlockFlag, handleOffset);
      freeList.remove(node);
      dataOffset = b + kBlockHeaderSize;
    }
    st16(handle, 0);
    st16(handle + 2, dataOffset);
    return handle;
  }
  // Pushing the handle back restores the list exactly as it was, since nothing else was popped
  // from it in between.
  pushCell(base, p, 0, handle);
  return nullptr;
}

// Without an open console and a terminal on standard input it returns at once, so an unattended
// process does not hang here.
void waitForKey() {
  if (consoleOpen() && ::isatty(STDIN_FILENO)) {
    char c;
    [[maybe_unused]] ssize_t n = ::read(STDIN_FILENO, &c, 1);
  }
}

// Returns false in every case, so a check can report and leave in one statement. A null why drops
// the text.
bool fail(std::string* why, int page, const std::string& text) {
  if (why != nullptr) *why = "page " + std::to_string(page) + ": " + text;
  return false;
}

std::string hex(unsigned v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

}  // namespace

void initPage(uint8_t* base, int p) {
  uint8_t* page = pageAt(base, p);
  // Clears only the part in front of the first segment: list heads, anchors and ID. A quarantine
  // mark goes with it when the ID is written anew.
  std::memset(page, 0, kSegStart[0]);
  st32(page + kPageIdOffset, p);
  for (int s = 0; s < kSegmentCount; ++s) {
    for (int k = 0; k < kSegNum[s]; ++k) {
      const int po = kSegStart[s] + k * kSegLen[s];
      // Chains the cells in address order; the last one gets 0, which ends the list.
      st32(page + po, k + 1 < kSegNum[s] ? pageStart(p) + po + kSegLen[s] : 0);
    }
    st32(page + kCellHeadsOffset + 4 * s, pageStart(p) + kSegStart[s]);
  }
  uint8_t* block = page + kHeapOffset;
  st16(block + kBlockPrev, 0);
  st16(block + kBlockNext, 0);
  st16(block + kBlockFlag, kBlockFreeFlag);
  st16(block + kBlockLen, kMaxBlockLen);
  st16(block + kBlockHeaderSize, 0);      // free-list node prev
  st16(block + kBlockHeaderSize + 2, 0);  // free-list node next
  st16(page + kAllAnchor, kHeapOffset);
  st16(page + kAllAnchor + 2, kHeapOffset);
  // The free list links nodes, not blocks: a node lies in the first data bytes of its block, 8
  // bytes after the header.
  st16(page + kFreeAnchor, kHeapOffset + kBlockHeaderSize);
  st16(page + kFreeAnchor + 2, kHeapOffset + kBlockHeaderSize);
}

void formatRegion(uint8_t* base) {
  // The fill has to come first, because the steps after it write into the same bytes.
  std::memset(base, 0xCD, kRegionSize);
  std::memset(base, 0, kRootSlots * kRootSlotSize);
  for (int p = 0; p < kPageCount; ++p) {
    initPage(base, p);
    st16(base + kFormatWordsOffset + 2 * p, kMaxBlockLen);
  }
}

uint8_t* regionAlloc(uint8_t* base, int32_t size) {
  // Checked before rounding, so the addition below cannot overflow. As 28,664 is itself a multiple
  // of 4, rounding never lifts a valid size above the limit.
  if (size < 0 || size > kMaxBlockLen) return nullptr;
  // Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8 and 0 stays 0.
  size = (size + 3) & ~3;
  for (int p = 0; p < kPageCount; ++p) {
    if (isQuarantined(base, p)) continue;
    if (uint8_t* head = allocInPage(base, p, size)) return head;
  }
  return nullptr;
}

// A damaged page keeps its ID with kQuarantineMark set: it serves no more
// allocations and takes no frees, so its broken lists are never followed.
void quarantinePage(uint8_t* base, int p) {
  if (p < 0 || p >= kPageCount) return;
  uint8_t* page = pageAt(base, p);
  // Setting a bit rather than replacing the word keeps the page number readable, and marking a
  // page twice changes nothing.
  st32(page + kPageIdOffset, ld32(page + kPageIdOffset) | kQuarantineMark);
}

bool isQuarantined(const uint8_t* base, int p) {
  return (ld32(base + kHeaderSize + p * kPageSize + kPageIdOffset) & kQuarantineMark) != 0;
}

bool isCellOffset(int32_t offset) {
  if (offset < kHeaderSize || offset >= kRegionSize) return false;
  return cellSegment((offset - kHeaderSize) % kPageSize) >= 0;
}

// All checks run before the first write, so a refused head leaves the page untouched. The head's
// position gives page and segment, and its code must then agree with them.
bool regionFree(uint8_t* base, uint8_t* head) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  const uintptr_t h = reinterpret_cast<uintptr_t>(head);
  // The comparison with b comes first because h - b is unsigned and would wrap to a huge value for
  // an address below the region.
  if (h < b || h - b >= static_cast<uintptr_t>(kRegionSize)) return false;
  const int32_t off = static_cast<int32_t>(h - b);
  if (!isCellOffset(off)) return false;
  const int p = (off - kHeaderSize) / kPageSize;
  const int po = (off - kHeaderSize) % kPageSize;
  const int s = cellSegment(po);
  // Read now, because pushCell later overwrites these bytes with the list link.
  const uint16_t code = ldu16(head + 2);
  uint8_t* page = pageAt(base, p);
  // Answers true before the code is compared, so for a quarantined page true does not mean that
  // the cell went back on its list.
  if (isQuarantined(base, p)) return true;  // left where it is

  if (s > 0) {
    if (code != cellCode(s)) return false;
    pushCell(base, p, s, head);
    return true;
  }

  // A handle cell: its block must be a used block that names this cell.
  const int blk = code - kBlockHeaderSize;
  // The flag must equal the cell's own offset. A block that is already free carries the free mark
  // instead and so fails this test.
  if (!isHeapBlock(blk) || blockFlag(page, blk) != po) return false;

  List16 all(page, kAllAnchor);
  List16 freeList(page, kFreeAnchor);
  st16(page + blk + kBlockFlag, kBlockFreeFlag);
  int cur = blk;
  // In this list prev is the block at the next higher address, and 0 for the topmost one, which
  // isHeapBlock turns down.
  const int above = all.prev(cur);
  if (isHeapBlock(above) && blockFree(page, above)) {
    // The lower block of a pair survives and takes in the upper one's header as well: lengths 16
    // and 40 give 16 + 40 + 8 = 64.
    st16(page + cur + kBlockLen, blockLen(page, cur) + blockLen(page, above) + kBlockHeaderSize);
    freeList.remove(above + kBlockHeaderSize);
    all.remove(above);
  }
  // Must follow the merge above, since the current length then already includes that block. Going
  // on with 64 and a free block of 12 below, the result is 12 + 64 + 8 = 84.
  const int below = all.next(cur);
  if (isHeapBlock(below) && blockFree(page, below)) {
    st16(page + below + kBlockLen, blockLen(page, below) + blockLen(page, cur) + kBlockHeaderSize);
    // The lower block's node comes off the free list here only to be pushed again below; without
    // this the list would hold it twice.
    freeList.remove(below + kBlockHeaderSize);
    all.remove(cur);
    cur = below;
  }
  // Blocks go to the front in order of release, so the free list is not sorted by address and the
  // first fit tends to reuse recently freed space.
  freeList.pushFront(cur + kBlockHeaderSize);
  pushCell(base, p, 0, head);
  return true;
}

// Expects an allocated head. A direct head has its data right behind it; a linked one holds the
// data's page offset, which counts from the page the head itself lies in.
uint8_t* dataOf(uint8_t* base, uint8_t* head) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  const uintptr_t h = reinterpret_cast<uintptr_t>(head);
  if (h < b + kHeaderSize || h - b >= static_cast<uintptr_t>(kRegionSize)) return nullptr;
  const uint16_t code = ldu16(head + 2);
  if (code < kFirstLinkedCode) {
    for (int s = 1; s < kSegmentCount; ++s) {
      if (code == cellCode(s)) return head + 4;
    }
    return nullptr;  // local (0) or not a code of this allocator
  }
  // At least one 4-byte word must still fit in the page behind the offset.
  if (code > kPageSize - 4) return nullptr;
  const int p = static_cast<int>((h - b - kHeaderSize) / kPageSize);
  return pageAt(base, p) + code;
}

// Gives the real room, not the size asked for: a 24-byte block taken whole for a 16-byte request
// answers 24. For a cell it is the cell length less the 4-byte head.
int32_t capacityOf(const uint8_t* base, const uint8_t* head) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  const uintptr_t h = reinterpret_cast<uintptr_t>(head);
  if (h < b + kHeaderSize || h - b >= static_cast<uintptr_t>(kRegionSize)) return -1;
  const uint16_t code = ldu16(head + 2);
  if (code < kFirstLinkedCode) {
    for (int s = 1; s < kSegmentCount; ++s) {
      if (code == cellCode(s)) return kSegLen[s] - 4;
    }
    return -1;
  }
  const int blk = code - kBlockHeaderSize;
  if (!isHeapBlock(blk)) return -1;
  const int p = static_cast<int>((h - b - kHeaderSize) / kPageSize);
  return blockLen(pageAt(base, p), blk);
}

// Stops at the first fault found. The order matters: the free-cell map is built first, the block
// walk uses it and fills the block maps, and the last two passes compare against those.
bool validatePage(const uint8_t* base, int p, std::string* why) {
  if (p < 0 || p >= kPageCount) return fail(why, p, "no such page");
  const uint8_t* page = pageAt(base, p);
  // The quarantine mark is masked out, so a quarantined page is judged by its contents alone.
  if ((ld32(page + kPageIdOffset) & ~kQuarantineMark) != p) {
    return fail(why, p, "ID is " + std::to_string(ld32(page + kPageIdOffset)));
  }

  // Free cells: each inside its segment, on a cell boundary, listed once.
  std::bitset<kPageSize / 4> freeCell;
  for (int s = 0; s < kSegmentCount; ++s) {
    for (int32_t off = ld32(page + kCellHeadsOffset + 4 * s); off != 0;) {
      const int32_t po = off - pageStart(p);
      if (po < kSegStart[s] || po >= kSegOff[s] || (po - kSegStart[s]) % kSegLen[s] != 0) {
        return fail(why, p,
                    "free-cell list of segment " + std::to_string(s) + " holds region offset " +
                        std::to_string(off) + ", not a cell of that segment");
      }
      // Besides finding duplicates, this ends the walk on a list that loops back on itself.
      if (freeCell[po / 4]) {
        return fail(why, p,
                    "free-cell list of segment " + std::to_string(s) + " holds page offset " +
                        std::to_string(po) + " twice");
      }
      freeCell[po / 4] = true;
      off = ld32(page + po);
    }
  }

  // All blocks, from the top of the heap down: they must tile it exactly.
  std::bitset<kPageSize / 4> freeBlock;
  std::bitset<kPageSize / 4> usedBlock;
  int top = kPageSize;  // where the block above the current one starts
  int above = 0;
  bool aboveFree = false;
  int32_t sum = 0;
  int freeBlocks = 0;
  for (int b = ld16(page + kAllAnchor); b != 0; b = ld16(page + b + kBlockNext)) {
    if (!isHeapBlock(b)) {
      return fail(why, p, "all-blocks list holds page offset " + std::to_string(b));
    }
    // Requiring each block to lie below the one before also guarantees that the walk ends.
    if (above != 0 && b >= above) {
      return fail(
          why, p,
          "all-blocks list goes up from " + std::to_string(above) + " to " + std::to_string(b));
    }
    if (ld16(page + b + kBlockPrev) != above) {
      return fail(why, p,
                  "block " + std::to_string(b) + " has prev " +
                      std::to_string(ld16(page + b + kBlockPrev)) + ", expected " +
                      std::to_string(above));
    }
    const int32_t len = blockLen(page, b);
    // Each block must end exactly where the one above starts, the first at the page end. This
    // rules out gaps and overlaps in one comparison.
    if (len < 0 || b + kBlockHeaderSize + len != top) {
      return fail(why, p,
                  "block " + std::to_string(b) + " of len " + std::to_string(len) +
                      " does not reach the block above at " + std::to_string(top));
    }
    const uint16_t flag = blockFlag(page, b);
    if (flag & kBlockFreeFlag) {
      if (aboveFree) {
        return fail(
            why, p,
            "free blocks " + std::to_string(b) + " and " + std::to_string(above) + " are adjacent");
      }
      if (len < kMinBlockLen) {
        return fail(why, p, "free block " + std::to_string(b) + " is too short for its node");
      }
      freeBlock[b / 4] = true;
      ++freeBlocks;
      aboveFree = true;
    } else {
      const int cell = flag;
      // A used block's flag has to be the start of a segment 0 cell; this also keeps the bitmap
      // index and the load below inside the page.
      if (cellSegment(cell) != 0) {
        return fail(
            why, p,
            "used block " + std::to_string(b) + " has flag " + hex(flag) + ", not a handle cell");
      }
      if (freeCell[cell / 4]) {
        return fail(why, p,
                    "used block " + std::to_string(b) + " belongs to handle cell " +
                        std::to_string(cell) + ", which is free");
      }
      if (ldu16(page + cell + 2) != b + kBlockHeaderSize) {
        return fail(why, p,
                    "handle cell " + std::to_string(cell) + " of block " + std::to_string(b) +
                        " has code " + std::to_string(ldu16(page + cell + 2)));
      }
      usedBlock[b / 4] = true;
      aboveFree = false;
    }
    sum += len + kBlockHeaderSize;
    top = b;
    above = b;
  }
  if (ld16(page + kAllAnchor + 2) != above) {
    return fail(why, p,
                "all-blocks ipLast is " + std::to_string(ld16(page + kAllAnchor + 2)) +
                    ", the list ends at " + std::to_string(above));
  }
  // An empty list ends up here too, with a sum of 0 and top still at the page end.
  if (sum != kHeapSpan || top != kHeapOffset) {
    return fail(why, p,
                "block lens + 8 per block sum to " + std::to_string(sum) + ", expected " +
                    std::to_string(kHeapSpan));
  }

  // Every handle cell in use owns a used block that names it.
  for (int cell = kSegStart[0]; cell < kSegOff[0]; cell += kSegLen[0]) {
    if (freeCell[cell / 4]) continue;
    const int blk = ldu16(page + cell + 2) - kBlockHeaderSize;
    if (!isHeapBlock(blk) || !usedBlock[blk / 4] || blockFlag(page, blk) != cell) {
      return fail(why, p,
                  "handle cell " + std::to_string(cell) + " in use has code " +
                      std::to_string(ldu16(page + cell + 2)) + ", not a block it owns");
    }
  }

  // Free blocks: every node inside a block marked free, each once.
  std::bitset<kPageSize / 4> seenNode;
  int nodes = 0;
  int prevNode = 0;
  for (int n = ld16(page + kFreeAnchor); n != 0; n = ld16(page + n + 2)) {
    const int b = n - kBlockHeaderSize;
    if (!isHeapBlock(b) || !freeBlock[b / 4]) {
      return fail(why, p,
                  "free-blocks list node " + std::to_string(n) + " is not in a block marked free");
    }
    if (seenNode[b / 4]) {
      return fail(why, p, "free-blocks list holds node " + std::to_string(n) + " twice");
    }
    seenNode[b / 4] = true;
    if (ld16(page + n) != prevNode) {
      return fail(why, p,
                  "free-blocks node " + std::to_string(n) + " has prev " +
                      std::to_string(ld16(page + n)) + ", expected " + std::to_string(prevNode));
    }
    ++nodes;
    prevNode = n;
  }
  if (ld16(page + kFreeAnchor + 2) != prevNode) {
    return fail(why, p,
                "free-blocks ipLast is " + std::to_string(ld16(page + kFreeAnchor + 2)) +
                    ", the list ends at " + std::to_string(prevNode));
  }
  // Every node was matched to a different free block, so equal counts mean that no free block is
  // missing from the list.
  if (nodes != freeBlocks) {
    return fail(why, p,
                std::to_string(freeBlocks) + " blocks marked free but " + std::to_string(nodes) +
                    " nodes in the free-blocks list");
  }
  return true;
}

bool validateRegion(const uint8_t* base, std::string* why) {
  for (int p = 0; p < kPageCount; ++p) {
    if (!validatePage(base, p, why)) return false;
  }
  return true;
}

PageStats pageStats(const uint8_t* base, int p) {
  PageStats stats = {};
  const uint8_t* page = pageAt(base, p);
  for (int s = 0; s < kSegmentCount; ++s) {
    int32_t off = ld32(page + kCellHeadsOffset + 4 * s);
    // The bound lets the count reach one more than the segment has, so an overlong or looping list
    // shows up as a wrong number instead of looking full.
    while (off != 0 && stats.freeCells[s] <= kSegNum[s]) {
      const int32_t po = off - pageStart(p);
      if (po < kSegStart[s] || po >= kSegOff[s]) break;
      ++stats.freeCells[s];
      off = ld32(page + po);
    }
  }
  int b = ld16(page + kAllAnchor);
  for (int i = 0; b != 0 && isHeapBlock(b) && i < kMaxBlocks; ++i) {
    ++stats.blocks;
    if (blockFree(page, b)) {
      const int32_t len = blockLen(page, b);
      ++stats.freeBlocks;
      stats.freeHeapBytes += len;
      if (len > stats.largestFreeBlock) stats.largestFreeBlock = len;
    }
    b = ld16(page + b + kBlockNext);
  }
  return stats;
}

// Compares the counts first and then validates, because matching counts alone do not prove that
// the links are sound.
bool isFreshPage(const uint8_t* base, int p) {
  const PageStats stats = pageStats(base, p);
  for (int s = 0; s < kSegmentCount; ++s) {
    if (stats.freeCells[s] != kSegNum[s]) return false;
  }
  return stats.blocks == 1 && stats.freeBlocks == 1 && stats.largestFreeBlock == kMaxBlockLen &&
         validatePage(base, p, nullptr);
}

// ---- Diagnostic dumps ------------------------------------------------------
// Addresses print as %lx of the unsigned long value: %x would cut a 64-bit
// address in half.

namespace {

// Also used for block headers, which begin with the same two links. A link of 0 prints the page's
// own address.
void showNode(const uint8_t* page, int node) {
  const int prev = ld16(page + node);
  const int next = ld16(page + node + 2);
  logMessage("\tZuList16Node::show, addr(%d_%lx), Prev(%d_%lx), Next(%d_%lx), ", node,
             addr(page + node), prev, addr(page + prev), next, addr(page + next));
}

// Leaves 8 bytes from the node to the page end: 4 for the links and 4 for the data that showList16
// dumps after them.
bool nodeInPage(int node) { return node > 0 && node <= kPageSize - 8; }

}  // namespace

void showList16(const uint8_t* page, int anchorOffset) {
  const int first = ld16(page + anchorOffset);
  const int last = ld16(page + anchorOffset + 2);
  logMessage("ZuList16::show, this(%d_%lx), ipFirst(%d_%lx), ipLast(%d_%lx)\n\n", anchorOffset,
             addr(page + anchorOffset), first, addr(page + first), last, addr(page + last));
  int node = first;
  for (int i = 0; nodeInPage(node) && i < kMaxBlocks; ++i) {
    showNode(page, node);
    showMem(page + node + 4, 4);
    logText("\n");
    node = ld16(page + node + 2);
  }
  logText("\n\n");
}

void showPage(const uint8_t* base, int p) {
  const uint8_t* page = pageAt(base, p);
  logMessage("ZuMemPage::show, this(%lx), ID(%d)\n\n", addr(page), ld32(page + kPageIdOffset));
  logText("\tListHead");
  for (int s = 0; s < kSegmentCount; ++s) {
    const uint8_t* head = page + kCellHeadsOffset + 4 * s;
    logMessage("\n\nSegList(%lx)", addr(head));
    const int32_t first = ld32(head);
    int count = 0;
    // Follows any link that stays inside the region, even into another segment or page, so the
    // dump shows where a damaged list really leads.
    for (int32_t off = first; off > 0 && off <= kRegionSize - 4 && count <= kSegNum[s];) {
      const int32_t next = ld32(base + off);
      logMessage("__(%lx, next(%x))", addr(base + off), static_cast<unsigned>(next));
      ++count;
      off = next;
    }
    logMessage("_(First(%d)_Count(%d))", first, count);
  }

  logMessage("\tlpListAll(%lx)\n", addr(page + kAllAnchor));
  int freeBlocks = 0;
  int b = ld16(page + kAllAnchor);
  for (int i = 0; isHeapBlock(b) && i < kMaxBlocks; ++i) {
    const uint16_t flag = blockFlag(page, b);
    if (flag & kBlockFreeFlag) ++freeBlocks;
    logMessage("\tlpAllNodeMem(%lx), isEmpty(%d), flag(%x), len(%d)", addr(page + b),
               flag & kBlockFreeFlag, flag, blockLen(page, b));
    showNode(page, b);
    logText("\n");
    b = ld16(page + b + kBlockNext);
  }

  logMessage("\n\tlpListEmpty(%lx)\n", addr(page + kFreeAnchor));
  showList16(page, kFreeAnchor);
  logText("\n\n");

  int nodes = 0;
  for (int n = ld16(page + kFreeAnchor); nodeInPage(n) && nodes < kMaxBlocks;
       n = ld16(page + n + 2)) {
    ++nodes;
  }
  // Nodes are counted in a second walk and compared with the blocks marked free; a difference
  // means that the two lists disagree.
  if (nodes != freeBlocks) {
    logText("\n\tZuMemPage::show, Empty_All mismatch");
    waitForKey();
  }
}

void showRegion(const uint8_t* base) {
  logMessage("\n\nZuMem::show, ipBase(%lx), iiLen(%d)\n\n\n", addr(base), kRegionSize);
  logText("\tZuMemPage_Seg_Array_Len");
  for (int s = 0; s < kSegmentCount; ++s) logMessage("_(%d)", kSegLen[s]);
  logText("\n");
  logText("\tZuMemPage_Seg_Array_Num");
  for (int s = 0; s < kSegmentCount; ++s) logMessage("_(%d)", kSegNum[s]);
  logText("\n");
  logText("\tZuMemPage_Seg_Array_Off");
  for (int s = 0; s < kSegmentCount; ++s) logMessage("_(%d)", kSegOff[s]);
  logText("\n");
  for (int p = 0; p < kPageCount; ++p) showPage(base, p);
  logText("\n\n\n");
}

void regionExhausted(const uint8_t* base) {
  showMem(base + kHeaderSize, 32);
  showRegion(base);
  regionExhaustedExit();
}

void regionExhaustedExit() {
  static const char kText[] = "\nZuMem: the shared region is exhausted; stopping the process\n";
  if (consoleOpen()) {
    logText(kText);
  } else {
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  }
  // Comes after the message, so that someone at the console can read it before the process is
  // gone.
  waitForKey();
  // _exit does not flush stdio buffers, so log text still held in them would be lost without this.
  std::fflush(nullptr);
  // _exit, not exit: other threads may still run, and static destructors
  // under them would turn a clear stop into a crash.
  ::_exit(-1);
}

}  // namespace region
