// ZuGid: a 16-byte identifier. Page ids are the MD5 digest of the page
// address taken as UTF-16LE code units, written as 32 upper-case hex digits.
#pragma once

#include <cstdint>

#include "region/zu_str.h"

struct ZuGid {
  uint8_t bytes[16] = {};

  static ZuGid fromText(const ZuStr& text);
  // 32 hex digits (either case), two per byte, high nibble first. Any other
  // input gives the all-zero id and `ok` false.
  static ZuGid fromHex(const char* hex, bool* ok = nullptr);
  ZuStr toHex() const;
  int compare(const ZuGid& other) const;
  friend bool operator==(const ZuGid& a, const ZuGid& b) { return a.compare(b) == 0; }
};
static_assert(sizeof(ZuGid) == 16);

// "\nZuGid::show(%s)".
void showZuGid(const ZuGid& g);
