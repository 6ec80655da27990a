/*
 * Keeps a second count in big-endian storage and converts it with host() before formatting or
 * comparing.
 */
#include "region/zu_time.h"

#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

#include "region/diagnostics.h"

ZuTime ZuTime::now() { return fromHost(static_cast<uint32_t>(std::time(nullptr))); }

ZuTime ZuTime::fromHost(uint32_t seconds) {
  ZuTime t;
  t.bigEndian = htonl(seconds);
  return t;
}

uint32_t ZuTime::host() const { return ntohl(bigEndian); }

ZuStr ZuTime::toText() const {
  time_t seconds = static_cast<time_t>(host());
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) return ZuStr();
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return ZuStr(text);
}

int ZuTime::compare(const ZuTime& other) const {
  // Raw stored values would misorder on a little-endian machine: 1 would read as 0x01000000 and
  // 256 as 0x00010000.
  uint32_t a = host(), b = other.host();
  return a > b ? 1 : (a < b ? -1 : 0);
}

void showZuTime(const ZuTime& t) {
  // A named, non-const string is needed because text() may convert in place.
  ZuStr text = t.toText();
  logMessage("ZuTime::show(%s)", text.text());
}
