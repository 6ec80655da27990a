// ZuListT: the two-way list of typed elements that the root record of the
// region uses for its thread and browser records.
//
// List object (12 bytes, a format shared by every deliverable):
//   offset size field
//   0      4    iiFirst  iiAddr of the first node, 0 = empty     (ZuListBase)
//   4      4    iiLast   iiAddr of the last node                  (ZuListBase)
//   8      2    count    insertions since the list was last cleared
//   10     1    type     element type id
//   11     1    unused
// An empty list of element id t is {0, 0, 0, t}.
//
// Node: one typed buffer (zu_ind.h) with an 8-byte header and one element:
//   data offset size          field
//   0           4             prev  iiAddr of the previous node, 0 = first
//   4           4             next  iiAddr of the next node, 0 = last
//   8           element size  the element (of the list's type)
// A node is allocated near the list object, so a list that lies in the region
// keeps its nodes in the region (links are region offsets every process can
// follow) and a list outside keeps them on the process heap (links are
// negative local handles). A node's iiAddr is its node id, the name other
// parts give a record (a browser id is the node id of a browser record); it
// stays valid until the node is removed. A node holds one reference while it
// is in the list.
//
// Invariants: following next from iiFirst reaches iiLast and stops there;
// following prev from iiLast reaches iiFirst; every node's prev and next
// agree with its neighbours.
//
// Locking: the list operations take no lock of their own except the region
// lock inside allocation and release. A list in the region is changed and
// walked only by the holder of the record lock (the callers of the root
// record); a list outside belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "region/zu_type.h"

struct ZuListBase {
  int32_t iiFirst = 0;
  int32_t iiLast = 0;
};
static_assert(sizeof(ZuListBase) == 8);

class ZuListT : public ZuListBase {
 public:
  static constexpr int kNodeHeadLen = 8;

  // An empty list of element id `elementType`.
  explicit ZuListT(int elementType = kZuTypeNone) : type(static_cast<int8_t>(elementType)) {}
  // Takes the source's type and copies of all its elements (appendAll).
  ZuListT(const ZuListT& other);
  // Clears this list first, then as the copy constructor.
  ZuListT& operator=(const ZuListT& other);
  ~ZuListT() { clearAll(); }

  // Allocates a node near this list, copy-constructs *element into it and
  // links it behind the node `after`; count += 1. Returns the node id.
  // after == 0 puts the node in front (for an empty list: the only node).
  // Returns 0 and changes nothing when `after` is not a node of this list or
  // the element type is not registered.
  int32_t insertAfter(const void* element, int32_t after);
  int32_t append(const void* element) { return insertAfter(element, iiLast); }

  // True when `node` is reached from iiFirst along the next links.
  bool contains(int32_t node) const;
  // Unlinks `node` and releases the list's reference (the last reference
  // destructs the element and frees the node). Does nothing for a node that
  // is not in the list. count is left as it is.
  void remove(int32_t node);
  // The first node from iiFirst whose element compares equal to *key (the
  // type's compare, or byte-wise); 0 when none does.
  int32_t findFirst(const void* key) const;
  // Element address of a node id (node data + 8); nullptr for node 0 and for
  // an id that cannot be a node of this list (a region id for a list outside
  // the region, a local handle for a list inside). The id is not checked
  // further: callers holding an id from outside use contains() first.
  void* elementOf(int32_t node) const;
  // Appends copies of the other list's elements in order. Does nothing when
  // the element types differ. Appending a list to itself doubles it.
  void appendAll(const ZuListT& other);
  // Releases every node; iiFirst = iiLast = 0, count = 0.
  void clearAll();

  // Links of a node of this list.
  int32_t prevOf(int32_t node) const;
  int32_t nextOf(int32_t node) const;
  // Node id of an element address returned by elementOf (0 for nullptr).
  static int32_t nodeOfElement(const void* element);
  // Number of nodes (a walk).
  int32_t size() const;

  // "\n\n\nZuListT::show, type(%d), headLen(%d)", then showBase().
  void show() const;
  // "\n\nZuListBase::show, this(..), iiFirst(..), iiLast(..)\n\n", one line
  // and the element per node, and "\n\n".
  void showBase() const;

  int16_t count = 0;
  int8_t type = 0;
  uint8_t unused = 0;

 private:
  // Upper bound on a walk, so that a damaged region list cannot hang every
  // process: a region holds at most kMaxRegionHeads buffers.
  int32_t walkLimit() const;
  void releaseNode(int32_t node) const;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(ZuListT) == 12);
static_assert(offsetof(ZuListT, iiFirst) == 0);
static_assert(offsetof(ZuListT, iiLast) == 4);
static_assert(offsetof(ZuListT, count) == 8);
static_assert(offsetof(ZuListT, type) == 10);
static_assert(offsetof(ZuListT, unused) == 11);
#pragma GCC diagnostic pop
