// ZuType: one entry of the per-process element-type table.
//
// Every buffer element carries a type id 1..31 that indexes a table of 32
// entries held by the process's ZuMem, so all modules of a process share one
// table and every process builds the same ids. A missing operation means
// plain bytes: construct/clear zero-fill, copy/assign copy bytes, destruct
// does nothing, compare is an unsigned byte-wise comparison, show prints
// nothing. The first registration of an id in a process wins.
#pragma once

#include <cstdint>

// Fixed type ids, shared by every deliverable.
enum ZuTypeId : int8_t {
  kZuTypeNone = 0,
  kZuTypePlain4 = 1,
  kZuTypeByte = 2,
  kZuTypePlain2 = 3,
  kZuTypeInt = 4,
  kZuTypePlain8 = 5,
  kZuTypeDouble = 6,
  kZuTypeTime = 7,
  kZuTypeChar = 8,
  kZuTypeWchar = 9,
  kZuTypeGid = 10,
  kZuTypeStr = 11,
  kZuTypeStrTok = 12,
  kZuTypeVar = 13,
  kZuTypeStrArray = 15,
  kZuTypeUrl = 16,
  kZuTypeStrNum = 17,
  kZuTypeAppConfig = 23,
  kZuTypeWebString = 24,
  kZuTypeTavPage = 25,
  kZuTypeTavClip = 26,
  kZuTypeWebObject = 27,
  kZuTypeThread = 29,
  kZuTypeBrowser = 30,
  kZuTypeGlobal = 31,
};

inline constexpr int kZuTypeCount = 32;

struct ZuType {
  int32_t size;  // element size in bytes; 0 = id not registered
  void (*construct)(void* p);
  void (*copyConstruct)(void* p, const void* src);
  void (*assign)(void* dst, const void* src);
  void (*destruct)(void* p);
  void (*clear)(void* p);
  int (*compare)(const void* a, const void* b);
  void (*show)(const void* p);
};

// The operations with their plain-bytes defaults. `t` must be registered.
void zuConstruct(const ZuType& t, void* p);
void zuCopyConstruct(const ZuType& t, void* p, const void* src);
void zuAssign(const ZuType& t, void* dst, const void* src);
void zuDestruct(const ZuType& t, void* p);
void zuClear(const ZuType& t, void* p);
int zuCompare(const ZuType& t, const void* a, const void* b);
void zuShow(const ZuType& t, const void* p);

// Copy-constructs n elements from src into dst, in order. When one copy
// raises (a region allocation that cannot be served, zu_mem.h RegionFull),
// the elements already copied are destructed before the exception goes on:
// the caller finds dst as raw memory again and only has to free it.
void zuCopyConstructAll(const ZuType& t, void* dst, const void* src, int32_t n);
