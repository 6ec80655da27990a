/*
 * Describes the built-in element types to a ZuMem: a size for each id and, beyond the plain ones,
 * functions that work on an element through void pointers. initTypeTable takes the entries from
 * plain(), from the time and gid builders, or from zuTypeOf for the class types, and hands each to
 * registerType. The compiler cannot check the casts inside the lambdas, so each must name the very
 * type whose id it is registered under.
 */
#include "region/builtin_types.h"

#include <new>

#include "region/diagnostics.h"
#include "region/zu_gid.h"
#include "region/zu_mem.h"
#include "region/zu_str_tok.h"
#include "region/zu_time.h"
#include "region/zu_url.h"
#include "region/zu_var.h"

namespace {

// Gives only a size. The empty braces matter: they clear the operations that are not set, which
// would otherwise hold indeterminate pointers.
ZuType plain(int32_t size) {
  ZuType t{};
  t.size = size;
  return t;
}

// A new element starts at the current time but a cleared one holds 0, so constructing and clearing
// are not interchangeable.
ZuType timeType() {
  ZuType t{};
  t.size = sizeof(ZuTime);
  t.construct = [](void* p) { *static_cast<ZuTime*>(p) = ZuTime::now(); };
  t.clear = [](void* p) { static_cast<ZuTime*>(p)->bigEndian = 0; };
  t.compare = [](const void* a, const void* b) {
    return static_cast<const ZuTime*>(a)->compare(*static_cast<const ZuTime*>(b));
  };
  t.show = [](const void* p) { showZuTime(*static_cast<const ZuTime*>(p)); };
  return t;
}

ZuType gidType() {
  ZuType t{};
  t.size = sizeof(ZuGid);
  t.construct = [](void*) {};  // the bytes stay as they are
  t.clear = nullptr;           // 16 zero bytes
  t.compare = nullptr;         // unsigned byte-wise
  t.show = [](const void* p) { showZuGid(*static_cast<const ZuGid*>(p)); };
  return t;
}

}  // namespace

// Logs the array's address and header fields, then iiLen elements. The kZuTypeStrArray entry shows
// its elements through this function too.
void showZuStrArray(const ZuStrArray& a) {
  logMessage("\nZuArrayT::show, type(%d), headLen(%d)", kZuTypeStr, a.headLen);
  logMessage("\n\tZuArray::show, this(%lx), iiLen(%d), iiAddr(%d)",
             reinterpret_cast<unsigned long>(&a), a.iiLen, a.iiAddr);
  showBufferElements(a, a.iiLen);
}

void initTypeTable(ZuMem* mem) {
  mem->registerType(kZuTypePlain4, plain(4));
  mem->registerType(kZuTypeByte, plain(1));
  mem->registerType(kZuTypePlain2, plain(2));
  mem->registerType(kZuTypeInt, plain(4));
  mem->registerType(kZuTypePlain8, plain(8));
  mem->registerType(kZuTypeDouble, plain(8));
  mem->registerType(kZuTypeChar, plain(1));
  mem->registerType(kZuTypeWchar, plain(2));

  mem->registerType(kZuTypeTime, timeType());
  mem->registerType(kZuTypeGid, gidType());
  // zuTypeOf derives construct, copy, assign and destruct from the class; the three lambdas passed
  // here are clear, compare and show, in that order.
  mem->registerType(
      kZuTypeStr,
      zuTypeOf<ZuStr>([](void* p) { static_cast<ZuStr*>(p)->clear(); },
                      [](const void* a, const void* b) {
                        return static_cast<const ZuStr*>(a)->compare(*static_cast<const ZuStr*>(b));
                      },
                      [](const void* p) { showZuStr(*static_cast<const ZuStr*>(p)); }));
  // Clear, compare and show use the text member alone, so nothing else in the element affects its
  // order.
  mem->registerType(kZuTypeStrTok,
                    zuTypeOf<ZuStrTok>(
                        [](void* p) { static_cast<ZuStrTok*>(p)->text.clear(); },
                        [](const void* a, const void* b) {
                          return static_cast<const ZuStrTok*>(a)->text.compare(
                              static_cast<const ZuStrTok*>(b)->text);
                        },
                        [](const void* p) { showZuStr(static_cast<const ZuStrTok*>(p)->text); }));
  // compare returns 0 for any pair, here and for string arrays, so it cannot tell two such
  // elements apart.
  mem->registerType(kZuTypeVar, zuTypeOf<ZuVar>(
                                    [](void* p) {
                                      auto* v = static_cast<ZuVar*>(p);
                                      // Releases the full count the variable holds at this moment.
                                      v->release(v->count);
                                    },
                                    [](const void*, const void*) { return 0; },
                                    [](const void* p) { showZuVar(*static_cast<const ZuVar*>(p)); }));
  mem->registerType(kZuTypeStrArray,
                    zuTypeOf<ZuStrArray>(
                        [](void* p) { static_cast<ZuStrArray*>(p)->clear(); },
                        [](const void*, const void*) { return 0; },
                        [](const void* p) { showZuStrArray(*static_cast<const ZuStrArray*>(p)); }));
  // compare returns -1 for any pair, even a url and itself, so a search that waits for 0 finds no
  // match.
  mem->registerType(kZuTypeUrl,
                    zuTypeOf<ZuUrl>(
                        [](void* p) { *static_cast<ZuUrl*>(p) = ZuUrl(); },
                        [](const void*, const void*) { return -1; },
                        [](const void* p) { showZuUrl(*static_cast<const ZuUrl*>(p)); }));
  mem->registerType(kZuTypeStrNum,
                    zuTypeOf<ZuStrNum>(
                        [](void* p) { static_cast<ZuStrNum*>(p)->str.clear(); },
                        [](const void* a, const void* b) {
                          return static_cast<const ZuStrNum*>(a)->str.compare(
                              static_cast<const ZuStrNum*>(b)->str);
                        },
                        [](const void* p) { showZuStr(static_cast<const ZuStrNum*>(p)->str); }));
}
