#include "region/root_record.h"

#include "region/page_allocator.h"
#include "region/record_types.h"
#include "region/zu_mem.h"
#include "region/zu_var.h"

ZuGlobal* getRoot(int slot) {
  if (gZuModule.base == nullptr || slot < 0 || slot >= region::kRootSlots) return nullptr;
  ZuMem* mem = zuMem();
  // First registration wins, so this is a no-op once start-up registered them;
  // it keeps a module that skipped it from building a root of size 0.
  registerRecordTypes(mem);
  // The slot lies in the region, so allocVar and makeUnique keep the root in
  // the region where every process finds it.
  auto* var = reinterpret_cast<ZuPtr*>(gZuModule.base + slot * region::kRootSlotSize);
  if (var->iiType == kZuTypeNone) {
    var->allocVar(kZuTypeGlobal, 0, 1);
  } else if (var->iiType != kZuTypeGlobal) {
    return nullptr;
  } else if (var->iiAddr != 0) {
    var->makeUnique(var->count);
  } else {
    var->allocVar(var->iiType, var->headLen, var->count);
  }
  uint8_t* data = var->data();
  return data ? reinterpret_cast<ZuGlobal*>(data + var->headLen) : nullptr;
}

ZuGlobal* getRoot(ZuNamedSync* sync) { return sync ? getRoot(sync->slot()) : nullptr; }

ZuBrowser* findBrowser(ZuGlobal* root, int32_t id) {
  if (root == nullptr || id <= 0 || !region::isCellOffset(id)) return nullptr;
  // A cell start may still be a free cell or the head of some other buffer;
  // only a node of the browser list is a browser record.
  if (!root->browsers.contains(id)) return nullptr;
  return static_cast<ZuBrowser*>(root->browsers.elementOf(id));
}

int32_t registerThread(ZuGlobal* root, int32_t tid, bool replace) {
  if (root == nullptr) return 0;
  ZuThread key;
  key.TID = tid;
  int32_t node = root->threads.findFirst(&key);
  if (node != 0 && !replace) return node;
  if (node != 0) root->threads.remove(node);
  return root->threads.insertAfter(&key, root->threads.iiLast);
}

void unregisterThread(ZuGlobal* root, int32_t tid) {
  if (root == nullptr) return;
  ZuThread key;
  key.TID = tid;
  int32_t node = root->threads.findFirst(&key);
  if (node != 0) root->threads.remove(node);
}
