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
#include "region/record_owners.h"
#include "region/region_parts.h"
#include "region/root_record.h"
#include "region/settings.h"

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
  if (head == nullptr) {
    ZuMem* mem = gZuModule.mem;
    if (mem != nullptr && mem->regionFullRaisesOn.load() == currentThreadId()) {
      logMessage("\nZuMem::alloc, the region cannot serve %d bytes; the command fails", size);
      throw RegionFull("the shared region is full: no room for " + std::to_string(size) +
                       " more bytes");
    }
    region::regionExhausted(base);  // dumps and ends the process
  }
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

// The record lock's owner died: besides the pages, the records it guards
// may belong to processes that are gone (the dead holder's at least), and
// nobody else will clear them.
void onRecordLockRecovered(ReentrantLock* lock) {
  if (gZuModule.base == nullptr || gZuModule.mem == nullptr) {
    onRecovered(lock);
    return;
  }
  {
    // Pages change only under the region lock; check them under it too.
    ReentrantGuard region(gZuModule.mem->lock());
    onRecovered(lock);
  }
  int freed = freeOrphanedBrowserRecords(getRoot(0));
  logMessage(
      "\nZuNamedSync, record lock recovered from a dead owner; %d orphaned browser "
      "records freed",
      freed);
}

}  // namespace

void ZuMem::init(const char* mappingName, int32_t size) {
  port::Status status = tryInit(mappingName, size);
  if (!status.ok()) zuStop(status.message().c_str());
}

port::Status ZuMem::tryInit(const char* mappingName, int32_t size) {
  if (view != nullptr) return port::Status::Ok();
  std::srand(static_cast<unsigned>(std::time(nullptr)));  // the store draws from it

  auto parts = std::make_unique<RegionParts>();
  port::Status status = NamedMutexBackend::open(kRegionLockName, &parts->lock);
  if (!status.ok()) return status;
  LockBackend* localBackend = lock().backend();
  lock().setBackend(parts->lock.get());
  lock().setRecoveryHandler(onRecovered);

  {
    ReentrantGuard guard(lock());
    bool mustFormat = false;
    status = port::mapSharedRegion(mappingName, static_cast<size_t>(size) + region::kHeaderSize,
                                   &parts->mapping, &mustFormat);
    if (status.ok() && mustFormat) {
      region::formatRegion(parts->mapping.base());
      status = parts->mapping.publishFormatted();
    }
    if (status.ok()) {
      if (gCheckPending && !mustFormat) checkPages(parts->mapping.base());
      gCheckPending = false;
      regionAlloc = allocOrStop;
      regionFree = freeInRegion;
      view = parts->mapping.base();
      std::strncpy(name, mappingName, sizeof name - 1);
    }
  }
  if (!status.ok()) {
    // Back to the process-local lock: the named one goes with `parts`, and
    // the module keeps working on process-heap buffers.
    lock().setBackend(localBackend);
    lock().setRecoveryHandler(nullptr);
    return port::Status::Error("cannot map the shared region: " + status.message());
  }
  regionParts = parts.release();

  if (debugLevelOn()) openConsole();
  logMessage("\nZuMem::init, this(%lx), shmShare(%lx), Pid(%d), Tid(%d)*************************",
             reinterpret_cast<unsigned long>(this), reinterpret_cast<unsigned long>(view),
             static_cast<int>(getpid()), static_cast<int>(currentThreadId()));
  showMem(view + region::kHeaderSize, 32);
  return port::Status::Ok();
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
  port::Status status = tryAttachRegion();
  if (!status.ok()) zuStop(status.message().c_str());
}

port::Status tryAttachRegion() {
  if (gZuModule.mem != nullptr && gZuModule.mem->view != nullptr) return port::Status::Ok();
  // The record lock first: when it cannot be had, nothing is mapped and the
  // module is as it was.
  std::unique_ptr<ZuNamedSync> sync;
  port::Status status = ZuNamedSync::open(0, &sync);
  if (!status.ok()) return status;
  // A module that worked on local values before keeps its ZuMem: its
  // buffers stay valid, and the region is mapped into the same object.
  ZuMem* own = zuMem();
  own->moduleCount.fetch_add(1);
  status = own->tryInit(kRegionName, region::kRegionDataSize);
  if (!status.ok()) {
    own->moduleCount.fetch_sub(1);
    return status;
  }
  zuUseMem(own);
  gZuModule.sync = sync.release();
  gZuModule.sync->lock().setRecoveryHandler(onRecordLockRecovered);
  own->moduleCount.fetch_add(1);
  return port::Status::Ok();
}

void detachRegion() {
  if (gZuModule.mem != nullptr) gZuModule.mem->moduleCount.fetch_sub(1);
}

ZuNamedSync* zuRecordLock() { return gZuModule.sync; }

RecoveryReport lastRecoveryReport() {
  std::lock_guard<std::mutex> guard(gReportMutex);
  return gReport;
}
