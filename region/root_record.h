// The root record of the region and the records reached from it: how the
// root is found (and made on first use), how a browser id from outside is
// turned into a browser record, and how a thread registers itself.
//
// Locking: every function here must be called with the record lock of slot 0
// held (it guards the root and everything in its lists, in every process);
// allocation inside takes the region lock, always inside the record lock.
#pragma once

#include <cstdint>

#include "region/named_sync.h"
#include "region/zu_global.h"

// The root record of root slot `slot` (a ZuVar at region offset 8 x slot):
// a slot without a type gets a new ZuGlobal in the region (allocVar(31, 0,
// 1)); a slot with a buffer is made unique; a slot with a type but no buffer
// is allocated again with its own type, header length and count. Returns the
// buffer's data plus its header length, in this process's view. nullptr
// when no region is attached, slot is not 0..15, or the slot holds another
// type than ZuGlobal (a damaged header).
ZuGlobal* getRoot(int slot = 0);
// getRoot(sync->slot()): the root record guarded by the record lock `sync`,
// which the caller holds. nullptr for nullptr.
ZuGlobal* getRoot(ZuNamedSync* sync);

// The browser record of browser id `id`, or nullptr. Ids come from scripts,
// so they are checked before anything is read through them: refused are
// ids <= 0, ids that are no cell start of the region (isCellOffset), and ids
// that are not a node of root->browsers.
ZuBrowser* findBrowser(ZuGlobal* root, int32_t id);

// Registers thread `tid` in root->threads: with replace an existing record is
// removed and a new one appended (the thread ends up last); without replace
// an existing record stays and nothing is appended. Returns the node id of
// the thread's record.
int32_t registerThread(ZuGlobal* root, int32_t tid, bool replace);
// Removes the record of thread `tid`; nothing when it has none.
void unregisterThread(ZuGlobal* root, int32_t tid);
