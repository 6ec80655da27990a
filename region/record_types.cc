/*
 * Fills three slots of the type table with the clear, compare and show callbacks of the thread,
 * browser and root records. The table hands the callbacks untyped pointers, so each casts back to
 * the record type given to zuTypeOf beside it.
 */
#include "region/record_types.h"

#include "region/zu_global.h"
#include "region/zu_mem.h"

void registerRecordTypes(ZuMem* mem) {
  if (mem == nullptr) return;
  mem->registerType(
      kZuTypeThread,
      zuTypeOf<ZuThread>([](void* p) { static_cast<ZuThread*>(p)->clear(); },
                         [](const void* a, const void* b) {
                           return static_cast<const ZuThread*>(a)->compare(
                               *static_cast<const ZuThread*>(b));
                         },
                         [](const void* p) { showZuThread(*static_cast<const ZuThread*>(p)); }));
  mem->registerType(
      kZuTypeBrowser,
      zuTypeOf<ZuBrowser>([](void* p) { static_cast<ZuBrowser*>(p)->clear(); },
                          [](const void* a, const void* b) {
                            return static_cast<const ZuBrowser*>(a)->compare(
                                *static_cast<const ZuBrowser*>(b));
                          },
                          [](const void* p) { showZuBrowser(*static_cast<const ZuBrowser*>(p)); }));
  // Clearing a root empties its thread list and leaves browsers, queues and pending texts as they
  // are. Compare answers 0 for any pair, whatever the two roots hold.
  mem->registerType(
      kZuTypeGlobal,
      zuTypeOf<ZuGlobal>([](void* p) { static_cast<ZuGlobal*>(p)->threads.clearAll(); },
                         [](const void*, const void*) { return 0; },
                         [](const void* p) { showZuGlobal(*static_cast<const ZuGlobal*>(p)); }));
}
