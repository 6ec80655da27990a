#include "region/record_owners.h"

#include <cstring>
#include <unordered_set>
#include <vector>

#include "region/diagnostics.h"
#include "region/page_allocator.h"
#include "region/region_parts.h"
#include "region/zu_global.h"
#include "region/zu_mem.h"

namespace {

ZuMem::RegionParts* regionParts() {
  ZuMem* mem = gZuModule.mem;
  if (mem == nullptr || mem->regionParts == nullptr || gZuModule.base == nullptr) return nullptr;
  return mem->regionParts;
}

bool validId(int32_t id) { return id > 0 && region::isCellOffset(id); }

// A node of the browser list: the head of an allocated region buffer with
// room for the node header and one ZuBrowser.
bool plausibleNode(int32_t node) {
  if (!validId(node)) return false;
  uint8_t* head = gZuModule.base + node;
  int16_t count;
  std::memcpy(&count, head, sizeof count);
  return count >= 1 && region::dataOf(gZuModule.base, head) != nullptr &&
         region::capacityOf(gZuModule.base, head) >=
             ZuListT::kNodeHeadLen + static_cast<int32_t>(sizeof(ZuBrowser));
}

void linksOf(int32_t node, int32_t* prev, int32_t* next) {
  const uint8_t* data = region::dataOf(gZuModule.base, gZuModule.base + node);
  std::memcpy(prev, data, 4);
  std::memcpy(next, data + 4, 4);
}

}  // namespace

bool markRecordOwned(int32_t id) {
  ZuMem::RegionParts* parts = regionParts();
  if (parts == nullptr || !validId(id)) return false;
  port::Status status = parts->mapping.markOwner(static_cast<uint32_t>(id));
  if (!status.ok()) {
    logMessage("\nZuBrowser, cannot mark the record %d as owned: %s", id, status.message().c_str());
    return false;
  }
  parts->ownedRecords.insert(id);
  return true;
}

void unmarkRecordOwned(int32_t id) {
  ZuMem::RegionParts* parts = regionParts();
  if (parts == nullptr || !validId(id)) return;
  parts->mapping.unmarkOwner(static_cast<uint32_t>(id));
  parts->ownedRecords.erase(id);
}

bool recordOwned(int32_t id) {
  ZuMem::RegionParts* parts = regionParts();
  // Without a region there is nothing to free: answer "owned".
  if (parts == nullptr || !validId(id)) return true;
  if (parts->ownedRecords.count(id) != 0) return true;
  return parts->mapping.ownerMarked(static_cast<uint32_t>(id));
}

int freeOrphanedBrowserRecords(ZuGlobal* root) {
  if (root == nullptr || regionParts() == nullptr || !zuInRegion(root)) return 0;
  ZuListT& list = root->browsers;
  // Asking the kernel costs a walk over every lock on the region object, so
  // each thread id is asked about once: once a record of thread TID has a
  // live owner, the other records of that TID are taken as alive too. That
  // can only keep a record too long (a reused thread id), never free a live
  // one; a record is freed only after its own mark was found missing.
  std::unordered_set<int32_t> liveThreads;

  // Check the whole list before changing any of it: after a lock holder died
  // it may be half-linked, and removing through bad links spreads damage.
  std::vector<int32_t> orphans;
  int32_t prev = 0;
  int32_t steps = 0;
  const int32_t limit = region::kRegionSize / 4;
  for (int32_t node = list.iiFirst; node != 0;) {
    int32_t back, next;
    if (++steps > limit || !plausibleNode(node)) {
      logMessage("\nZuGlobal, browser list damaged at node %d; orphaned records kept", node);
      return 0;
    }
    linksOf(node, &back, &next);
    if (back != prev) {
      logMessage(
          "\nZuGlobal, browser list damaged at node %d (prev %d, expected %d); orphaned "
          "records kept",
          node, back, prev);
      return 0;
    }
    int32_t tid = static_cast<const ZuBrowser*>(list.elementOf(node))->TID;
    if (liveThreads.count(tid) == 0) {
      if (recordOwned(node)) {
        liveThreads.insert(tid);
      } else {
        orphans.push_back(node);
      }
    }
    prev = node;
    node = next;
  }
  if (prev != list.iiLast) {
    logMessage("\nZuGlobal, browser list damaged: ends at %d, iiLast %d; orphaned records kept",
               prev, list.iiLast);
    return 0;
  }

  for (int32_t node : orphans) {
    logMessage("\nZuGlobal, freeing the browser record %d: its process has ended", node);
    list.remove(node);
    if (root->lastBROWSER == node) {
      root->lastBROWSER = 0;
      root->lastTIME = 0;
    }
  }
  return static_cast<int>(orphans.size());
}
