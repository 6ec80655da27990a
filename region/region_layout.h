// Layout of the shared region "Panelhost.dll": a format shared by every
// deliverable and every process that maps it. Offsets are from the region
// base; "page offsets" are from the start of a page. All 16-bit links are
// page offsets, 0 = none.
//
// Region:
//   offset        size    contents
//   0             128     16 root slots of 8 bytes (a ZuVar each); slot 0 holds ZuGlobal
//   128           16      8 x int16 = 28664, written at format, never read
//   144           368     unused (0xCD at format)
//   512 + p*32768 32768   page p, p = 0..7
//
// Page:
//   page offset   size    contents
//   0             4       ID (int32) = p
//   4             4       all-blocks list anchor  {int16 ipFirst, int16 ipLast}
//   8             4       free-blocks list anchor {int16 ipFirst, int16 ipLast}
//   12            20      5 x int32 free-cell list heads (region offsets, 0 = empty)
//   32            1744    segment 0: 436 handle cells of 4 bytes
//   1776          160     segment 1: 20 cells of 8 bytes
//   1936          240     segment 2: 20 cells of 12 bytes
//   2176          720     segment 3: 30 cells of 24 bytes
//   2896          1200    segment 4: 30 cells of 40 bytes
//   4096          28672   heap of variable blocks
//
// Heap block header (8 bytes, data follows):
//   0 int16 prev   all-blocks list: block at the next higher address
//   2 int16 next   all-blocks list: block at the next lower address
//   4 uint16 flag  bit 15 = free; in use: bits 0-14 = page offset of the owning handle cell
//   6 int16 len    bytes of data behind the header
// A free block keeps its free-list node {int16 prev, int16 next} in its first
// 4 data bytes; node page offset = block + 8.
//
// Cells: a free cell's first 4 bytes hold the region offset of the next free
// cell of its segment. An allocated cell of segments 1-4 is a "direct" buffer
// head {int16 count, uint16 code = page offset of its segment's list head
// (16, 20, 24, 28)} with the data behind it; an allocated segment-0 cell is a
// "linked" head {int16 count, uint16 code = page offset of the data in the
// heap, >= 4104}.
#pragma once

#include <cstdint>

namespace region {

inline constexpr int32_t kRootSlots = 16;
inline constexpr int32_t kRootSlotSize = 8;
inline constexpr int32_t kFormatWordsOffset = 128;
inline constexpr int32_t kHeaderSize = 512;
inline constexpr int32_t kPageSize = 32768;
inline constexpr int32_t kPageCount = 8;
inline constexpr int32_t kRegionSize = kHeaderSize + kPageCount * kPageSize;  // 262,656
inline constexpr int32_t kRegionDataSize = kRegionSize - kHeaderSize;         // 262,144
static_assert(kRegionSize == 262656);

// Page header.
inline constexpr int32_t kPageIdOffset = 0;
inline constexpr int32_t kAllBlocksOffset = 4;
inline constexpr int32_t kFreeBlocksOffset = 8;
inline constexpr int32_t kCellHeadsOffset = 12;  // 5 x int32

// Segments.
inline constexpr int32_t kSegmentCount = 5;
inline constexpr int32_t kSegLen[kSegmentCount] = {4, 8, 12, 24, 40};
inline constexpr int32_t kSegNum[kSegmentCount] = {
    (4064 - 8 * 20 - 12 * 20 - 24 * 30 - 40 * 30) / 4, 20, 20, 30, 30};
inline constexpr int32_t kSegOff[kSegmentCount] = {1776, 1936, 2176, 2896, 4096};  // end offsets
inline constexpr int32_t kSegStart[kSegmentCount] = {32, 1776, 1936, 2176, 2896};
static_assert(kSegNum[0] == 436);
static_assert(kSegStart[0] + kSegLen[0] * kSegNum[0] == kSegOff[0]);
static_assert(kSegStart[4] + kSegLen[4] * kSegNum[4] == kSegOff[4]);

// Heap.
inline constexpr int32_t kHeapOffset = 4096;
inline constexpr int32_t kBlockHeaderSize = 8;
inline constexpr int32_t kMaxBlockLen = kPageSize - kHeapOffset - kBlockHeaderSize;  // 28,664
inline constexpr uint16_t kBlockFreeFlag = 0x8000;
static_assert(kMaxBlockLen == 28664);

// Location codes of a buffer head (ZuInd).
inline constexpr uint16_t kCodeLocal = 0;          // process heap, 8-byte head
inline constexpr uint16_t kFirstLinkedCode = 4096;  // codes >= this: data in a heap block

// Cell-list head page offset of segment s (the "direct" code of its cells).
constexpr uint16_t cellCode(int s) { return static_cast<uint16_t>(kCellHeadsOffset + 4 * s); }

}  // namespace region
