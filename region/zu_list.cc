#include "region/zu_list.h"

#include <cstring>

#include "region/diagnostics.h"
#include "region/zu_data_head.h"
#include "region/zu_mem.h"
#include "region/zu_var.h"

namespace {

// Every buffer of a region has a head in a cell: 536 cells per page.
constexpr int32_t kMaxRegionHeads = [] {
  int32_t cells = 0;
  for (int s = 0; s < region::kSegmentCount; ++s) cells += region::kSegNum[s];
  return cells * region::kPageCount;
}();

// Node header: {prev, next} at the start of the node's data.
int32_t* linksOf(int32_t node) { return reinterpret_cast<int32_t*>(zuDataOf(zuHeadAt(node))); }

uint8_t* nodeData(int32_t node) { return node != 0 ? zuDataOf(zuHeadAt(node)) : nullptr; }

}  // namespace

int32_t ZuListT::walkLimit() const { return zuInRegion(this) ? kMaxRegionHeads : INT32_MAX; }

ZuListT::ZuListT(const ZuListT& other) : ZuListBase(), type(other.type) { appendAll(other); }

ZuListT& ZuListT::operator=(const ZuListT& other) {
  if (this == &other) return *this;
  clearAll();
  type = other.type;
  appendAll(other);
  return *this;
}

int32_t ZuListT::insertAfter(const void* element, int32_t after) {
  ZuMem* mem = zuMem();
  const ZuType& t = mem->type(type);
  if (t.size <= 0 || element == nullptr) return 0;
  if (after != 0 && after != iiLast && !contains(after)) return 0;

  // The node is allocated directly with this list as the "near" object, not
  // through a ZuPtr: a temporary ZuPtr would live on the stack, outside the
  // region, and a list in the region would get process-heap nodes that no
  // other process can follow.
  int32_t node;
  uint8_t* data;
  {
    ReentrantGuard guard(mem->lock());
    auto* head = static_cast<ZuInd*>(mem->alloc(kNodeHeadLen + t.size, this));
    head->iiCount = 1;
    node = zuAddrOf(head);
    data = zuDataOf(head);
  }
  try {
    zuCopyConstruct(t, data + kNodeHeadLen, element);
  } catch (...) {
    // The element's copy could not be had (RegionFull): the node goes back
    // and the list is as it was.
    mem->free(zuHeadAt(node));
    throw;
  }

  // Linking after the copy: a copy constructor that looks at this list (or an
  // element that lies in one of its nodes) sees it unchanged.
  int32_t next = after != 0 ? linksOf(after)[1] : iiFirst;
  int32_t* links = reinterpret_cast<int32_t*>(data);
  links[0] = after;
  links[1] = next;
  if (after != 0) {
    linksOf(after)[1] = node;
  } else {
    iiFirst = node;
  }
  if (next != 0) {
    linksOf(next)[0] = node;
  } else {
    iiLast = node;
  }
  count = static_cast<int16_t>(count + 1);
  return node;
}

bool ZuListT::contains(int32_t node) const {
  if (node == 0) return false;
  int32_t limit = walkLimit();
  for (int32_t n = iiFirst, steps = 0; n != 0 && steps < limit; n = linksOf(n)[1], ++steps) {
    if (n == node) return true;
  }
  return false;
}

void ZuListT::releaseNode(int32_t node) const {
  // The list's reference, released like any buffer reference: under the
  // region lock, the last one destructs the element and frees the node.
  ZuPtr ref;
  ref.iiAddr = node;
  ref.iiType = type;
  ref.headLen = kNodeHeadLen;
  ref.count = 1;
  ref.release(1);
}

void ZuListT::remove(int32_t node) {
  if (!contains(node)) return;
  int32_t* links = linksOf(node);
  int32_t prev = links[0];
  int32_t next = links[1];
  if (prev != 0) {
    linksOf(prev)[1] = next;
  } else {
    iiFirst = next;
  }
  if (next != 0) {
    linksOf(next)[0] = prev;
  } else {
    iiLast = prev;
  }
  releaseNode(node);
}

int32_t ZuListT::findFirst(const void* key) const {
  if (key == nullptr) return 0;
  const ZuType& t = zuMem()->type(type);
  if (t.size <= 0) return 0;
  int32_t limit = walkLimit();
  for (int32_t n = iiFirst, steps = 0; n != 0 && steps < limit; n = linksOf(n)[1], ++steps) {
    if (zuCompare(t, nodeData(n) + kNodeHeadLen, key) == 0) return n;
  }
  return 0;
}

void* ZuListT::elementOf(int32_t node) const {
  if (node == 0) return nullptr;
  // Region nodes have positive ids, process-heap nodes negative ones, and a
  // node always lies in the domain of its list.
  if ((node > 0) != zuInRegion(this)) return nullptr;
  return nodeData(node) + kNodeHeadLen;
}

void ZuListT::appendAll(const ZuListT& other) {
  if (other.type != type) return;
  // Remember where the source ends: appending a list to itself must stop at
  // its original last node.
  int32_t stop = other.iiLast;
  int32_t limit = other.walkLimit();
  for (int32_t n = other.iiFirst, steps = 0; n != 0 && steps < limit; ++steps) {
    insertAfter(nodeData(n) + kNodeHeadLen, iiLast);
    if (n == stop) break;
    n = linksOf(n)[1];
  }
}

void ZuListT::clearAll() {
  int32_t limit = walkLimit();
  int32_t n = iiFirst;
  for (int32_t steps = 0; n != 0 && steps < limit; ++steps) {
    int32_t next = linksOf(n)[1];
    releaseNode(n);
    n = next;
  }
  iiFirst = 0;
  iiLast = 0;
  count = 0;
}

int32_t ZuListT::prevOf(int32_t node) const { return node != 0 ? linksOf(node)[0] : 0; }

int32_t ZuListT::nextOf(int32_t node) const { return node != 0 ? linksOf(node)[1] : 0; }

int32_t ZuListT::nodeOfElement(const void* element) {
  if (element == nullptr) return 0;
  return zuAddrOfData(static_cast<const uint8_t*>(element) - kNodeHeadLen);
}

int32_t ZuListT::size() const {
  int32_t limit = walkLimit();
  int32_t steps = 0;
  for (int32_t n = iiFirst; n != 0 && steps < limit; n = linksOf(n)[1]) ++steps;
  return steps;
}

void ZuListT::show() const {
  logMessage("\n\n\nZuListT::show, type(%d), headLen(%d)", type, kNodeHeadLen);
  showBase();
}

void ZuListT::showBase() const {
  auto addr = [](const void* p) { return reinterpret_cast<unsigned long>(p); };
  logMessage("\n\nZuListBase::show, this(%lx), iiFirst(%d_%lx), iiLast(%d_%lx)\n\n", addr(this),
             iiFirst, addr(nodeData(iiFirst)), iiLast, addr(nodeData(iiLast)));
  int32_t limit = walkLimit();
  for (int32_t n = iiFirst, steps = 0; n != 0 && steps < limit; n = linksOf(n)[1], ++steps) {
    uint8_t* data = nodeData(n);
    int32_t prev = linksOf(n)[0];
    int32_t next = linksOf(n)[1];
    // The node's own id is found back from its data address, the way a
    // holder of an element finds its node.
    logMessage("\n\tZuListT_base::Node::show, addr(%d_%lx), Prev(%d_%lx), Next(%d_%lx), ",
               zuAddrOfData(data), addr(data), prev, addr(nodeData(prev)), next,
               addr(nodeData(next)));
    ZuPtr ref;
    ref.iiAddr = n;
    ref.iiType = type;
    ref.headLen = kNodeHeadLen;
    showBufferElements(ref, 1);
  }
  logText("\n\n");
}
