/*
 * Orders, resets and logs thread records; TIDs compare as unsigned, so a negative one sorts above
 * any positive one.
 */
#include "region/zu_thread.h"

#include "region/diagnostics.h"

int ZuThread::compare(const ZuThread& other) const {
  auto a = static_cast<uint32_t>(TID);
  auto b = static_cast<uint32_t>(other.TID);
  return a > b ? 1 : (a < b ? -1 : 0);
}

void ZuThread::clear() {
  TID = 0;
  strs.clear();
}

void showZuThread(const ZuThread& t) {
  logMessage("\nZuThread::show, TID(%d)", t.TID);
  showZuStrArray(t.strs);
}
