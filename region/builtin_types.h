// The element types that the shared library itself defines, and the helper
// that fills a fresh type table with them.
#pragma once

#include "region/zu_array.h"
#include "region/zu_str.h"

class ZuMem;

// Sizes of ids 1-6, 8 and 9; operations of ids 7, 10, 11, 12, 13, 15, 16, 17.
void initTypeTable(ZuMem* mem);

// Registers a C++ type T as element type `id` (construct = default
// constructor, copy = copy constructor, assign = operator=, destruct =
// destructor); clear, compare and show are given.
template <typename T>
ZuType zuTypeOf(void (*clear)(void*), int (*compare)(const void*, const void*),
                void (*show)(const void*)) {
  ZuType t{};
  t.size = sizeof(T);
  t.construct = [](void* p) { new (p) T(); };
  t.copyConstruct = [](void* p, const void* src) { new (p) T(*static_cast<const T*>(src)); };
  t.assign = [](void* dst, const void* src) { *static_cast<T*>(dst) = *static_cast<const T*>(src); };
  t.destruct = [](void* p) { static_cast<T*>(p)->~T(); };
  t.clear = clear;
  t.compare = compare;
  t.show = show;
  return t;
}

// An array of ZuStr (element type id 15 when it is itself an element).
using ZuStrArray = ZuArrayT<ZuStr, kZuTypeStr>;
static_assert(sizeof(ZuStrArray) == 12);

// "\nZuArrayT::show, type(%d), headLen(%d)" and the elements.
void showZuStrArray(const ZuStrArray& a);
