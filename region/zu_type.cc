/*
 * Runs element operations through a type's function pointers, falling back on its size and raw
 * bytes where a pointer is null. Containers can thus treat plain and managed elements alike.
 */
#include "region/zu_type.h"

#include <cstring>

void zuConstruct(const ZuType& t, void* p) {
  if (t.construct) {
    t.construct(p);
  } else {
    std::memset(p, 0, static_cast<size_t>(t.size));
  }
}

void zuCopyConstruct(const ZuType& t, void* p, const void* src) {
  if (t.copyConstruct) {
    t.copyConstruct(p, src);
  } else {
    std::memmove(p, src, static_cast<size_t>(t.size));
  }
}

void zuAssign(const ZuType& t, void* dst, const void* src) {
  if (t.assign) {
    t.assign(dst, src);
  } else {
    std::memmove(dst, src, static_cast<size_t>(t.size));
  }
}

void zuDestruct(const ZuType& t, void* p) {
  if (t.destruct) t.destruct(p);
}

void zuClear(const ZuType& t, void* p) {
  if (t.clear) {
    t.clear(p);
  } else {
    std::memset(p, 0, static_cast<size_t>(t.size));
  }
}

int zuCompare(const ZuType& t, const void* a, const void* b) {
  if (t.compare) return t.compare(a, b);
  int r = std::memcmp(a, b, static_cast<size_t>(t.size));
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void zuShow(const ZuType& t, const void* p) {
  if (t.show) t.show(p);
}

void zuCopyConstructAll(const ZuType& t, void* dst, const void* src, int32_t n) {
  auto* to = static_cast<uint8_t*>(dst);
  auto* from = static_cast<const uint8_t*>(src);
  // Plain elements go as one block, which requires that the ranges do not overlap.
  if (t.copyConstruct == nullptr) {
    std::memcpy(to, from, static_cast<size_t>(n) * t.size);
    return;
  }
  int32_t done = 0;
  try {
    for (; done < n; ++done) t.copyConstruct(to + done * t.size, from + done * t.size);
  } catch (...) {
    // The element at index done is the one that threw and was never built: if the third copy
    // fails, done is 2 and elements 0 and 1 are destructed.
    for (int32_t i = 0; i < done; ++i) zuDestruct(t, to + i * t.size);
    throw;
  }
}
