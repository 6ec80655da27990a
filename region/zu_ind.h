// ZuInd: the head of every typed buffer, and where its data lies.
//
//   offset size  field
//   0      2     iiCount  reference count, signed, at most 0x7FFF
//   2      2     code     location code (below)
//   4      4     capacity data bytes; process-heap heads only
//
//   code         name      head size  data                          capacity
//   0            local     8          right behind the 8-byte head  the capacity field
//   1..4095      direct    4          right behind, in the cell     cell size - 4
//   4096..       linked    4          page start + code (heap)      the block's len
//
// A process-heap head is preceded by a 4-byte local handle (see zu_mem.h).
#pragma once

#include <cstdint>

#include "region/region_layout.h"

struct ZuInd {
  int16_t iiCount;
  uint16_t code;
};
static_assert(sizeof(ZuInd) == 4);

inline constexpr int16_t kZuMaxCount = 0x7FFF;
inline constexpr int32_t kZuLocalHeadSize = 8;

// Region start for heads that lie in the region of this module.
uint8_t* zuRegionBase();

inline uint8_t* zuPageStartOf(const void* head) {
  uint8_t* base = zuRegionBase();
  auto off = static_cast<int32_t>(static_cast<const uint8_t*>(head) - base) - region::kHeaderSize;
  return base + region::kHeaderSize + (off & ~(region::kPageSize - 1));
}

inline uint8_t* zuDataOf(ZuInd* head) {
  if (head->code == region::kCodeLocal) return reinterpret_cast<uint8_t*>(head) + kZuLocalHeadSize;
  if (head->code < region::kFirstLinkedCode) return reinterpret_cast<uint8_t*>(head) + 4;
  return zuPageStartOf(head) + head->code;
}

inline int32_t zuCapacityOf(ZuInd* head) {
  if (head->code == region::kCodeLocal) {
    return *reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(head) + 4);
  }
  if (head->code < region::kFirstLinkedCode) {
    int seg = (head->code - region::kCellHeadsOffset) / 4;
    return region::kSegLen[seg] - 4;
  }
  return *reinterpret_cast<int16_t*>(zuDataOf(head) - 2);
}
