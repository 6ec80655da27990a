#include "region/zu_var.h"

#include <cstring>

#include "region/diagnostics.h"

namespace {

int32_t bufferBytes(int headLen, int32_t n, int32_t size) {
  int64_t bytes = headLen + static_cast<int64_t>(n) * size;
  if (n < 0 || bytes > INT32_MAX - 16) zuFatal("buffer size out of range");
  return static_cast<int32_t>(bytes);
}

bool sameDomain(const void* a, const void* b) { return zuInRegion(a) == zuInRegion(b); }

}  // namespace

void ZuPtr::copyFromHead(ZuInd* srcHead, int32_t n) {
  ZuMem* mem = zuMem();
  const ZuType& t = mem->type(iiType);
  auto* fresh = static_cast<ZuInd*>(mem->alloc(bufferBytes(headLen, n, t.size), this));
  fresh->iiCount = 1;
  uint8_t* to = zuDataOf(fresh);
  uint8_t* from = zuDataOf(srcHead);
  std::memcpy(to, from, static_cast<size_t>(headLen));
  try {
    zuCopyConstructAll(t, to + headLen, from + headLen, n);
  } catch (...) {
    mem->free(fresh);
    throw;
  }
  iiAddr = zuAddrOf(fresh);
}

void ZuPtr::share(const void* srcObject, int32_t n) {
  if (iiAddr == 0) return;
  ReentrantGuard guard(zuMem()->lock());
  ZuInd* h = head();
  if (h->iiCount < kZuMaxCount && sameDomain(this, srcObject)) {
    ++h->iiCount;
  } else {
    // Until the copy exists this object holds no buffer: a copy that fails
    // (RegionFull) must not leave it naming src's buffer without a count,
    // or its destructor would release src's reference.
    iiAddr = 0;
    copyFromHead(h, n);
  }
}

void ZuPtr::release(int32_t n) {
  if (iiAddr == 0) return;
  ZuMem* mem = zuMem();
  ReentrantGuard guard(mem->lock());
  ZuInd* h = head();
  iiAddr = 0;
  if (h->iiCount > 1) {
    --h->iiCount;
    return;
  }
  const ZuType& t = mem->type(iiType);
  if (t.destruct != nullptr) {
    uint8_t* elems = zuDataOf(h) + headLen;
    for (int32_t i = 0; i < n; ++i) t.destruct(elems + i * t.size);
  }
  mem->free(h);
}

void ZuPtr::makeUnique(int32_t n) {
  if (iiAddr == 0) return;
  ReentrantGuard guard(zuMem()->lock());
  ZuInd* h = head();
  if (h->iiCount <= 1) return;
  // Copy first: when the copy fails this object still holds its reference.
  copyFromHead(h, n);
  --h->iiCount;
}

void ZuPtr::allocVar(int type, int newHeadLen, int n) {
  ZuMem* mem = zuMem();
  ReentrantGuard guard(mem->lock());
  release(count);
  const ZuType& t = mem->type(type);
  auto* fresh = static_cast<ZuInd*>(mem->alloc(bufferBytes(newHeadLen, n, t.size), this));
  fresh->iiCount = 1;
  uint8_t* d = zuDataOf(fresh);
  std::memset(d, 0, static_cast<size_t>(newHeadLen));
  for (int i = 0; i < n; ++i) zuConstruct(t, d + newHeadLen + i * t.size);
  iiAddr = zuAddrOf(fresh);
  iiType = static_cast<int8_t>(type);
  headLen = static_cast<int8_t>(newHeadLen);
  count = static_cast<int8_t>(n);
}

ZuVar::ZuVar(const ZuVar& other) : ZuPtr(other) {
  count = other.count;
  share(&other, count);
}

ZuVar& ZuVar::operator=(const ZuVar& other) {
  if (this == &other) return *this;
  ReentrantGuard guard(zuMem()->lock());
  release(count);
  iiAddr = other.iiAddr;
  iiType = other.iiType;
  headLen = other.headLen;
  count = other.count;
  share(&other, count);
  return *this;
}

void showBufferElements(const ZuPtr& p, int32_t n) {
  ZuInd* h = p.head();
  if (h != nullptr) {
    uint8_t* d = zuDataOf(h);
    logMessage("\n\t\tZuInd::Show, this(%lx), iiCount(%d), data(%lx), bufLen(%d)",
               reinterpret_cast<unsigned long>(h), h->iiCount, reinterpret_cast<unsigned long>(d),
               zuCapacityOf(h));
    if (h->code == region::kCodeLocal) {
      logMessage("__local(%d_%lx)", 0, reinterpret_cast<unsigned long>(d));
    } else if (h->code < region::kFirstLinkedCode) {
      logMessage("__direct(%d_%lx)", h->code,
                 reinterpret_cast<unsigned long>(zuPageStartOf(h) + h->code));
    } else {
      logMessage("__linked(%d_%lx)", h->code,
                 reinterpret_cast<unsigned long>(zuPageStartOf(h) + h->code));
    }
    const ZuType& t = zuMem()->type(p.iiType);
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* e = d + p.headLen + i * t.size;
      if (p.iiType == kZuTypeInt) {
        int32_t v;
        std::memcpy(&v, e, 4);
        logMessage("_int(%d)", v);
      } else if (p.iiType == kZuTypeChar) {
        logMessage("_ch(%c)", static_cast<char>(*e));
      } else {
        zuShow(t, e);
      }
    }
  }
  logText(")");
}

void showZuVar(const ZuVar& v) {
  logMessage("\nZuVar::show, type(%d)", v.iiType);
  logMessage("\n\n\tZuPtr::show, this(%lx), iiType(%d), iiAddr(%d), data_",
             reinterpret_cast<unsigned long>(&v), v.iiType, v.iiAddr);
  showBufferElements(v, v.count);
}
