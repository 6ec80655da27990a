/*
 * Undoes zuDataOf: the position of a data address alone decides where its head is looked for.
 */
#include "region/zu_data_head.h"

#include <cstring>

#include "region/zu_mem.h"

ZuInd* zuHeadOfData(const void* data) {
  if (data == nullptr) return nullptr;
  auto* d = static_cast<const uint8_t*>(data);
  if (!zuInRegion(d)) return reinterpret_cast<ZuInd*>(const_cast<uint8_t*>(d) - kZuLocalHeadSize);

  int32_t offset = static_cast<int32_t>(d - gZuModule.base);
  if (offset < region::kHeaderSize) return nullptr;
  // Pages start behind the region header, so it is subtracted before masking.
  int32_t pageOffset = (offset - region::kHeaderSize) & (region::kPageSize - 1);
  uint8_t* pageStart = gZuModule.base + (offset - pageOffset);
  if (pageOffset < region::kHeapOffset) {
    return reinterpret_cast<ZuInd*>(const_cast<uint8_t*>(d) - 4);
  }
  if (pageOffset < region::kHeapOffset + region::kBlockHeaderSize) return nullptr;
  uint16_t flag;
  std::memcpy(&flag, d - region::kBlockHeaderSize + 4, sizeof flag);
  if ((flag & region::kBlockFreeFlag) != 0) return nullptr;
  // With the free bit clear, flag is the plain page offset of the handle cell and needs no
  // masking.
  return reinterpret_cast<ZuInd*>(pageStart + flag);
}

int32_t zuAddrOfData(const void* data) {
  ZuInd* head = zuHeadOfData(data);
  return head ? zuAddrOf(head) : 0;
}
