#include "region/region_attach.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "port/shared_memory.h"
#include "region/diagnostics.h"
#include "region/page_allocator.h"
#include "region/settings.h"

struct ZuMem::RegionParts {
  port::SharedMapping mapping;
  std::unique_ptr<NamedMutexBackend> lock;
};

namespace {

std::mutex gReportMutex;
RecoveryReport gReport;

// Debug-full builds check the page of every region allocation and free.
void checkPageOf(uint8_t* base, uint8_t* head) {
#ifdef TAV_DEBUG_FULL
  int page = static_cast<int>(head - base - region::kHeaderSize) / region::kPageSize;
  std::string why;
  if (!region::isQuarantined(base, page) && !region::validatePage(base, page, &why)) {
    zuFatal(("region page damaged: " + why).c_str());
  }
#else
  (void)base;
  (void)head;
#endif
}

uint8_t* allocOrStop(uint8_t* base, int32_t size) {
  uint8_t* head = region::regionAlloc(base, size);
  if (head == nullptr) region::regionExhausted(base);  // dumps and ends the process
  checkPageOf(base, head);
  return head;
}

void freeInRegion(uint8_t* base, uint8_t* head) {
  if (!region::regionFree(base, head)) {
    logMessage("\nZuMem::free, refused a head that is not an allocated region head(%lx)",
               reinterpret_cast<unsigned long>(head));
    return;
  }
  checkPageOf(base, head);
}

// Set when a lock was recovered before this process had mapped the region
// (the region lock taken during the mapping itself).
bool gCheckPending = false;

// Checks every page and takes damaged ones out of allocation. Under the lock.
void checkPages(uint8_t* base) {
  int damaged = 0;
  for (int p = 0; p < region::kPageCount; ++p) {
    std::string why;
    if (!region::isQuarantined(base, p) && !region::validatePage(base, p, &why)) {
      ++damaged;
      region::quarantinePage(base, p);
      logMessage("\nZuMem, page %d damaged by a dead lock owner, taken out of use: %s", p,
                 why.c_str());
    }
  }
  std::lock_guard<std::mutex> guard(gReportMutex);
  gReport.damagedPages += damaged;
}

// A lock whose owner died: the data it guarded may be half-updated.
void onRecovered(ReentrantLock*) {
  {
    std::lock_guard<std::mutex> guard(gReportMutex);
    ++gReport.recoveries;
  }
  if (gZuModule.base != nullptr) {
    checkPages(gZuModule.base);
  } else {
    gCheckPending = true;
  }
}

}  // namespace

void ZuMem::init(const char* mappingName, int32_t size) {
  if (view != nullptr) return;
  std::srand(static_cast<unsigned>(std::time(nullptr)));  // the store draws from it

  auto* parts = new RegionParts();
  parts->lock = std::make_unique<NamedMutexBackend>(kRegionLockName);
  lock().setBackend(parts->lock.get());
  lock().setRecoveryHandler(onRecovered);

  {
    ReentrantGuard guard(lock());
    bool mustFormat = false;
    port::Status status = port::mapSharedRegion(
        mappingName, static_cast<size_t>(size) + region::kHeaderSize, &parts->mapping, &mustFormat);
    if (!status.ok()) zuFatal(("cannot map the shared region: " + status.message()).c_str());
    if (mustFormat) {
      region::formatRegion(parts->mapping.base());
      status = parts->mapping.publishFormatted();
      if (!status.ok()) zuFatal(("cannot publish the shared region: " + status.message()).c_str());
    }
    if (gCheckPending && !mustFormat) checkPages(parts->mapping.base());
    gCheckPending = false;
    regionParts = parts;
    regionAlloc = allocOrStop;
    regionFree = freeInRegion;
    view = parts->mapping.base();
    std::strncpy(name, mappingName, sizeof name - 1);
  }

  if (debugLevelOn()) openConsole();
  logMessage("\nZuMem::init, this(%lx), shmShare(%lx), Pid(%d), Tid(%d)*************************",
             reinterpret_cast<unsigned long>(this), reinterpret_cast<unsigned long>(view),
             static_cast<int>(getpid()), static_cast<int>(currentThreadId()));
  showMem(view + region::kHeaderSize, 32);
}

void attachRegion(ZuMem* mem, ZuNamedSync* sync) {
  if (gZuModule.mem != nullptr && gZuModule.mem->view != nullptr) return;
  if (mem != nullptr) {
    zuUseMem(mem);
    gZuModule.sync = sync;
    mem->moduleCount.fetch_add(1);
    // Each module has its own diagnostic sink (diagnostics.h); a module that
    // adopts the process's region opens its own, as ZuMem::init does for
    // the first, or its diagnostics would go nowhere.
    if (debugLevelOn()) openConsole();
    return;
  }
  // A module that worked on local values before keeps its ZuMem: its
  // buffers stay valid, and the region is mapped into the same object.
  ZuMem* own = zuMem();
  own->moduleCount.fetch_add(1);
  own->init(kRegionName, region::kRegionDataSize);
  zuUseMem(own);
  gZuModule.sync = new ZuNamedSync(0);
  gZuModule.sync->lock().setRecoveryHandler(onRecovered);
  own->moduleCount.fetch_add(1);
}

void detachRegion() {
  if (gZuModule.mem != nullptr) gZuModule.mem->moduleCount.fetch_sub(1);
}

ZuNamedSync* zuRecordLock() { return gZuModule.sync; }

RecoveryReport lastRecoveryReport() {
  std::lock_guard<std::mutex> guard(gReportMutex);
  return gReport;
}
