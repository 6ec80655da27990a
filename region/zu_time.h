// ZuTime: seconds since 1970-01-01 00:00 UTC, stored big-endian (network
// order); readers convert to host order first.
#pragma once

#include <cstdint>

#include "region/zu_str.h"

struct ZuTime {
  uint32_t bigEndian = 0;

  static ZuTime now();
  static ZuTime fromHost(uint32_t seconds);
  uint32_t host() const;
  // YYYY-MM-DDTHH:MM:SS in local time (TZ), year unpadded.
  ZuStr toText() const;
  int compare(const ZuTime& other) const;
};
static_assert(sizeof(ZuTime) == 4);

// "ZuTime::show(%s)".
void showZuTime(const ZuTime& t);
