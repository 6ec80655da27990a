// ZuPtr and ZuVar: typed references to a reference-counted buffer.
//
//   offset size field
//   0      4    iiAddr   head of the buffer (see zu_mem.h), 0 = none
//   4      1    iiType   type id of the elements
//   5      1    headLen  bytes of header kept in the buffer before the elements
//   6      1    count    number of elements a ZuVar holds (1 in arrays)
//   7      1    unused
//
// Buffer: headLen header bytes, then the elements. Objects that lie in the
// region own buffers in the region; objects outside own process-heap buffers.
// Copies within one storage domain share a buffer (one count increment) until
// one side writes; a copy across domains copies the elements. Every count
// change, allocation and free happens under the region lock.
//
// An object belongs to one thread at a time (region records: to the holder of
// the record lock).
#pragma once

#include <cstdint>

#include "region/zu_mem.h"

struct ZuPtr {
  int32_t iiAddr = 0;
  int8_t iiType = 0;
  int8_t headLen = 0;
  int8_t count = 1;
  int8_t unused = 0;

  ZuInd* head() const { return iiAddr ? zuHeadAt(iiAddr) : nullptr; }
  // Start of the buffer's data (its header area), nullptr without a buffer.
  uint8_t* data() const {
    ZuInd* h = head();
    return h ? zuDataOf(h) : nullptr;
  }
  int32_t elemSize() const { return zuMem()->type(iiType).size; }
  // Address of element i, nullptr without a buffer.
  void* elemAt(int32_t i) const {
    uint8_t* d = data();
    return d ? d + headLen + static_cast<int64_t>(i) * elemSize() : nullptr;
  }
  int16_t refCount() const {
    ZuInd* h = head();
    return h ? h->iiCount : 0;
  }

  // Called after this object took over src's iiAddr, iiType and headLen:
  // shares the buffer (same storage domain, count below 0x7FFF) or copies its
  // header and n elements into a new buffer near this object.
  void share(const void* srcObject, int32_t n);
  // Drops this object's reference; the last one destructs n elements and
  // frees the buffer. iiAddr becomes 0.
  void release(int32_t n);
  // Gives this object its own copy when the buffer is shared.
  void makeUnique(int32_t n);
  // Releases what the object holds and makes a new buffer of
  // headLen + n elements of `type`, zeroed header, constructed elements.
  void allocVar(int type, int headLen, int n);

 protected:
  // Under the region lock: a new buffer near this object holding the header
  // and a copy of n elements of srcHead; count 1.
  void copyFromHead(ZuInd* srcHead, int32_t n);
};
static_assert(sizeof(ZuPtr) == 8);

// A ZuPtr that holds `count` values of a runtime type. Empty: type 0, count 1.
struct ZuVar : ZuPtr {
  ZuVar() = default;
  ZuVar(const ZuVar& other);
  ZuVar& operator=(const ZuVar& other);
  ~ZuVar() { release(count); }
};
static_assert(sizeof(ZuVar) == 8);

// "\nZuVar::show, type(%d)" ... (diagnostic log).
void showZuVar(const ZuVar& v);
// The head line of a buffer and its elements, then ")".
void showBufferElements(const ZuPtr& p, int32_t n);
