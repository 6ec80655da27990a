/*
 * Copies, grows, edits and searches an array held in one reference-counted buffer. The writing
 * methods first call reserve or makeUnique and only then work out element addresses, because the
 * buffer may have changed. Elements follow headLen bytes at a stride of the type's size, and the
 * type entry decides how they are copied, compared and destructed.
 */
#include "region/zu_array.h"

#include <cstring>

namespace {

int32_t checkedBytes(int headLen, int64_t n, int32_t size) {
  // The sum is taken in 64 bits, so it cannot wrap before the test: 600,000,000 elements of size 4
  // give 2,400,000,000 and end in zuFatal.
  int64_t bytes = headLen + n * size;
  if (n < 0 || bytes > INT32_MAX - 16) zuFatal("array size out of range");
  return static_cast<int32_t>(bytes);
}

}  // namespace

ZuArray::ZuArray(const ZuArray& other) : ZuPtr(other), iiLen(other.iiLen) {
  count = 1;
  share(&other, iiLen);
}

ZuArray& ZuArray::operator=(const ZuArray& other) {
  if (this == &other) return *this;
  ReentrantGuard guard(zuMem()->lock());
  // Release needs the old address, type and length, so it comes before they are overwritten.
  release(iiLen);
  iiAddr = other.iiAddr;
  iiType = other.iiType;
  headLen = other.headLen;
  iiLen = other.iiLen;
  count = 1;
  share(&other, iiLen);
  return *this;
}

int32_t ZuArray::reserve(int32_t k, bool construct) {
  if (k < 0) k = 0;
  ZuMem* mem = zuMem();
  const ZuType& t = mem->type(iiType);
  {
    ReentrantGuard guard(mem->lock());
    int32_t need = checkedBytes(headLen, static_cast<int64_t>(iiLen) + k, t.size);
    ZuInd* h = head();
    if (h == nullptr) {
      auto* fresh = static_cast<ZuInd*>(mem->alloc(need, this));
      fresh->iiCount = 1;
      std::memset(zuDataOf(fresh), 0, static_cast<size_t>(headLen));
      iiAddr = zuAddrOf(fresh);
    } else if (h->iiCount > 1) {
      auto* fresh = static_cast<ZuInd*>(mem->alloc(need, this));
      fresh->iiCount = 1;
      uint8_t* to = zuDataOf(fresh);
      uint8_t* from = zuDataOf(h);
      std::memcpy(to, from, static_cast<size_t>(headLen));
      // The old count drops only after every element is copied, so a throw leaves this array on
      // its old buffer.
      try {
        zuCopyConstructAll(t, to + headLen, from + headLen, iiLen);
      } catch (...) {
        mem->free(fresh);
        throw;
      }
      --h->iiCount;  // the other owners keep the old buffer
      iiAddr = zuAddrOf(fresh);
    } else if (zuCapacityOf(h) < need) {
      auto* fresh = static_cast<ZuInd*>(mem->alloc(need, this));
      fresh->iiCount = 1;
      // A sole owner may move elements as raw bytes: what they refer to passes to the new copies,
      // and destructing the old ones would release it twice.
      std::memcpy(zuDataOf(fresh), zuDataOf(h),
                  static_cast<size_t>(headLen) + static_cast<size_t>(iiLen) * t.size);
      mem->free(h);  // elements moved, not destructed
      iiAddr = zuAddrOf(fresh);
    }
  }
  if (!construct) return 0;
  uint8_t* elems = data() + headLen;
  for (int32_t i = 0; i < k; ++i) zuConstruct(t, elems + (iiLen + i) * t.size);
  iiLen += k;
  return iiLen;
}

int32_t ZuArray::appendElems(const void* src, int32_t k) {
  if (k <= 0 || src == nullptr) return iiLen;
  const ZuType& t = zuMem()->type(iiType);
  // The source may lie in this array's own buffer, which reserve can move.
  int64_t selfOffset = -1;
  if (uint8_t* d = data()) {
    auto* s = static_cast<const uint8_t*>(src);
    if (s >= d && s < d + headLen + static_cast<int64_t>(iiLen) * t.size) selfOffset = s - d;
  }
  reserve(k, false);
  uint8_t* d = data();
  // The offset survives a move because reserve keeps the layout: with headLen 0 and size 4, a
  // source at element 2 is found at d + 8.
  const uint8_t* from = selfOffset >= 0 ? d + selfOffset : static_cast<const uint8_t*>(src);
  uint8_t* to = d + headLen + static_cast<int64_t>(iiLen) * t.size;
  if (t.copyConstruct == nullptr) {
    std::memmove(to, from, static_cast<size_t>(k) * t.size);
  } else {
    // A failed copy (RegionFull) leaves the array as it was: the room stays
    // reserved, iiLen does not grow.
    zuCopyConstructAll(t, to, from, k);
  }
  iiLen += k;
  return iiLen;
}

void ZuArray::writeAt(const void* src, int32_t at, int32_t k) {
  if (k <= 0 || src == nullptr || at < 0) return;
  // No gap is left: writing at 9 in a 5-element array starts at index 5.
  if (at >= iiLen) {
    appendElems(src, k);
    return;
  }
  makeUnique(iiLen);
  const ZuType& t = zuMem()->type(iiType);
  // With iiLen 5, at 3 and k 4, overlap is 2: indices 3 and 4 are assigned, two more elements are
  // appended.
  int32_t overlap = k < iiLen - at ? k : iiLen - at;
  uint8_t* elems = data() + headLen;
  auto* from = static_cast<const uint8_t*>(src);
  for (int32_t i = 0; i < overlap; ++i) zuAssign(t, elems + (at + i) * t.size, from + i * t.size);
  if (overlap < k) appendElems(from + overlap * t.size, k - overlap);
}

void ZuArray::eraseAt(int32_t at, int32_t k) {
  // Testing against iiLen - k avoids overflow in at + k.
  if (at < 0 || k <= 0 || at > iiLen - k || iiAddr == 0) return;
  makeUnique(iiLen);
  const ZuType& t = zuMem()->type(iiType);
  uint8_t* elems = data() + headLen;
  for (int32_t i = 0; i < k; ++i) zuDestruct(t, elems + (at + i) * t.size);
  // With iiLen 5, at 1 and k 2, elements 3 and 4 slide to 1 and 2.
  std::memmove(elems + at * t.size, elems + (at + k) * t.size,
               static_cast<size_t>(iiLen - at - k) * t.size);
  iiLen -= k;
}

int32_t ZuArray::findElems(const void* key, int32_t from, int32_t k) const {
  if (key == nullptr || k <= 0 || iiAddr == 0) return -1;
  if (from < 0) from = 0;
  const ZuType& t = zuMem()->type(iiType);
  const uint8_t* elems = data() + headLen;
  auto* keyBytes = static_cast<const uint8_t*>(key);
  // A run longer than the array makes the bound negative, giving -1.
  for (int32_t i = from; i <= iiLen - k; ++i) {
    if (t.compare == nullptr) {
      if (std::memcmp(elems + i * t.size, keyBytes, static_cast<size_t>(k) * t.size) == 0) return i;
      continue;
    }
    int32_t j = 0;
    while (j < k && t.compare(elems + (i + j) * t.size, keyBytes + j * t.size) == 0) ++j;
    if (j == k) return i;
  }
  return -1;
}
