// ZuArray: a reference-counted array of typed elements.
//
//   offset size field
//   0      8    ZuPtr fields (count is always 1)
//   8      4    iiLen  elements in use (the buffer may hold more: capacity)
//
// Growth is exact: reserve asks for precisely the room needed. A shared
// buffer is never written: writers first make their object unique, and
// reserve copies a shared buffer instead of growing it.
#pragma once

#include <cstdint>

#include "region/zu_var.h"

struct ZuArray : ZuPtr {
  int32_t iiLen = 0;

  explicit ZuArray(int type = kZuTypeNone) { iiType = static_cast<int8_t>(type); }
  ZuArray(const ZuArray& other);
  ZuArray& operator=(const ZuArray& other);
  ~ZuArray() { release(iiLen); }

  int32_t getLen() const { return iiLen; }
  // Room for iiLen + k elements; with `construct` the k new elements are
  // constructed, iiLen grows by k and the new iiLen is returned (else 0).
  int32_t reserve(int32_t k, bool construct);
  // Copy-constructs k elements from src behind the last one; new iiLen.
  int32_t appendElems(const void* src, int32_t k);
  // Assigns over the elements from `at` on, appending what reaches past the end.
  void writeAt(const void* src, int32_t at, int32_t k);
  // Destructs k elements at `at` and moves the rest down. A range outside the
  // array does nothing.
  void eraseAt(int32_t at, int32_t k);
  // First index i >= from at which k elements equal those at key; -1 if none.
  int32_t findElems(const void* key, int32_t from, int32_t k) const;
  // Releases the buffer: the array becomes empty (its type stays).
  void clear() {
    release(iiLen);
    iiLen = 0;
  }
};
static_assert(sizeof(ZuArray) == 12);

// A ZuArray whose element type is fixed at construction.
template <typename T, int Id>
struct ZuArrayT : ZuArray {
  ZuArrayT() : ZuArray(Id) {}
  T& operator[](int32_t i) const { return *static_cast<T*>(elemAt(i)); }
  int32_t append(const T& value) { return appendElems(&value, 1); }
  // Removes the first element (queues are first in, first out).
  void popFront() { eraseAt(0, 1); }
};
