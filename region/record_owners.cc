#include "region/record_owners.h"

#include <cstring>
#include <vector>

#include "region/diagnostics.h"
#include "region/page_allocator.h"
#include "region/region_parts.h"
#include "region/zu_global.h"
#include "region/zu_mem.h"

namespace {

port::SharedMapping* regionMapping() {
  ZuMem* mem = gZuModule.mem;
  if (mem == nullptr || mem->regionParts == nullptr || gZuModule.base == nullptr) return nullptr;
  return &mem->regionParts->mapping;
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
  port::SharedMapping* mapping = regionMapping();
  if (mapping == nullptr || !validId(id)) return false;
  port::Status status = mapping->markOwner(static_cast<uint32_t>(id));
  if (!status.ok()) {
    logMessage("\nZuBrowser, cannot mark the record %d as owned: %s", id, status.message().c_str());
  }
  return status.ok();
}

void unmarkRecordOwned(int32_t id) {
  port::SharedMapping* mapping = regionMapping();
  if (mapping != nullptr && validId(id)) mapping->unmarkOwner(static_cast<uint32_t>(id));
}

bool recordOwned(int32_t id) {
  port::SharedMapping* mapping = regionMapping();
  // Without a region there is nothing to free: answer "owned".
  if (mapping == nullptr || !validId(id)) return true;
  return mapping->ownerMarked(static_cast<uint32_t>(id));
}

int freeOrphanedBrowserRecords(ZuGlobal* root) {
  if (root == nullptr || regionMapping() == nullptr || !zuInRegion(root)) return 0;
  ZuListT& list = root->browsers;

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
      logMessage("\nZuGlobal, browser list damaged at node %d (prev %d, expected %d); orphaned "
                 "records kept",
                 node, back, prev);
      return 0;
    }
    if (!recordOwned(node)) orphans.push_back(node);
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
