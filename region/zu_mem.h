// ZuMem: the process-side memory object.
//
// One per process, made by the first module that starts and handed to the
// others (attachRegion), so every module of a process shares its type table,
// its region lock and its table of process-heap buffers. It is never
// destroyed.
//
// Allocation contract (every call under the region lock, which alloc and
// free take themselves; the lock is re-entrant):
//  * alloc(size, near): size is rounded up to a multiple of 4. When `near`
//    (the address of the object that will own the buffer) lies in the region,
//    the buffer comes from the region's pages; otherwise from the process
//    heap, with a head {count 0, code 0, capacity}. A new head has count 0.
//  * free(head): back to where it came from.
//
// Addresses: objects name a buffer head by a 32-bit iiAddr. A region head's
// iiAddr is its offset from the region base (positive, the same in every
// process). A process-heap head's iiAddr is a negative local handle: on a
// 64-bit machine a heap pointer is not a 32-bit distance from the region, so
// the process keeps a table from handles to heads. 0 means no buffer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "port/status.h"
#include "region/reentrant_lock.h"
#include "region/zu_ind.h"
#include "region/zu_type.h"

class ZuNamedSync;

// Table from negative local handles to process-heap heads. Entries change
// only under the region lock; lookups take no lock (chunks never move).
class LocalBufferTable {
 public:
  LocalBufferTable();
  ~LocalBufferTable();
  int32_t add(void* head);
  void remove(int32_t handle);
  void* lookup(int32_t handle) const {
    uint32_t slot = static_cast<uint32_t>(-(handle + 1));
    void** chunk = chunks_[slot >> kChunkBits].load(std::memory_order_acquire);
    return chunk[slot & (kChunkSize - 1)];
  }
  int32_t liveCount() const { return live_; }

 private:
  static constexpr int kChunkBits = 12;
  static constexpr uint32_t kChunkSize = 1u << kChunkBits;
  static constexpr uint32_t kMaxChunks = 1u << 15;
  std::atomic<void**> chunks_[kMaxChunks];
  std::vector<uint32_t> freeSlots_;
  uint32_t next_ = 0;
  int32_t live_ = 0;
};

// Interned delimiter sets of ZuStrTok: a tokenizer keeps a 32-bit id so that
// its layout stays 20 bytes on every machine.
class DelimiterTable {
 public:
  static constexpr int kMaxSets = 64;
  static constexpr int kMaxLen = 15;
  // Id of the set (1..kMaxSets); the set " " is id 0. Sets longer than
  // kMaxLen or beyond the table end the process (programming error).
  uint32_t intern(const char* set);
  const char* text(uint32_t id) const;

 private:
  std::mutex mutex_;
  char sets_[kMaxSets][kMaxLen + 1] = {};
  std::atomic<int> used_{0};
};

class ZuMem {
 public:
  // A new process-heap-only ZuMem with the built-in types registered and a
  // process-local region lock.
  static ZuMem* create();

  // Maps (or creates and formats) the region `name` of size + 512 bytes under
  // the region lock, which becomes the named lock "Clipstore.dll". Does
  // nothing when the region is mapped already. Call before other threads use
  // buffers. A region or lock that cannot be had ends the process with a
  // message and exit status 1 (zuStop). Defined in region_attach.cc.
  void init(const char* name, int32_t size);
  // init() answering an error instead of ending the process; after an error
  // the object is as it was (process heap only, process-local lock).
  port::Status tryInit(const char* name, int32_t size);

  void* alloc(int32_t size, const void* near);
  void free(void* head);

  ZuType& type(int id) { return types_[id & (kZuTypeCount - 1)]; }
  // Registers an id unless its entry already has a size (first one wins).
  void registerType(int id, const ZuType& t);

  ReentrantLock& lock() { return lock_; }
  LocalBufferTable& localBuffers() { return local_; }
  DelimiterTable& delimiters() { return delimiters_; }

  // The mapped region (nullptr until attached) and the region allocator's
  // entry points, set by the region attach code.
  uint8_t* view = nullptr;
  uint8_t* (*regionAlloc)(uint8_t* base, int32_t size) = nullptr;
  void (*regionFree)(uint8_t* base, uint8_t* head) = nullptr;
  std::atomic<int32_t> moduleCount{0};
  char name[33] = {};
  // The mapping and the named region lock, owned for the process's life
  // (region/region_parts.h).
  struct RegionParts;
  RegionParts* regionParts = nullptr;
  // The thread on which a region allocation that cannot be served raises
  // RegionFull instead of ending the process (0 = none). Set by
  // RegionFullRaises, only by the holder of the record lock.
  std::atomic<pid_t> regionFullRaisesOn{0};

 private:
  ZuMem();
  ZuType types_[kZuTypeCount] = {};
  LocalMutexBackend localBackend_;
  ReentrantLock lock_;
  LocalBufferTable local_;
  DelimiterTable delimiters_;
};

// Per-module values: each shared library keeps its own copy.
struct ZuModule {
  ZuMem* mem = nullptr;
  ZuNamedSync* sync = nullptr;
  uint8_t* base = nullptr;
  int32_t len = 0;
  uint8_t* page0 = nullptr;
};
extern ZuModule gZuModule;

// The ZuMem in use by this module; makes a process-heap-only one when the
// module has none yet (a module that works on local values only).
ZuMem* zuMem();
// Makes `mem` this module's ZuMem (and takes the region base from its view).
void zuUseMem(ZuMem* mem);

inline bool zuInRegion(const void* p) {
  const uint8_t* base = gZuModule.base;
  auto* q = static_cast<const uint8_t*>(p);
  return base != nullptr && q >= base && q < base + gZuModule.len;
}

// Ends the process with a message: a broken invariant or an allocation that
// cannot be served (abort, for a core to look at).
[[noreturn]] void zuFatal(const char* what);
// Ends the process with a message and exit status 1: the region or a lock
// cannot be had (a planted object, a missing /dev/shm). No core: it is the
// machine's state, not a fault of the program.
[[noreturn]] void zuStop(const char* what);

// What a region allocation that cannot be served raises on a thread inside
// a RegionFullRaises scope. Everywhere else the process ends, as the region's
// rules say, because no caller there is prepared for a missing buffer.
//
// Where it is raised nothing has changed yet: the allocation comes first in
// every buffer operation, and the region lock is released on the way out.
// An object whose assignment failed holds the empty text (its old buffer was
// released before the new one was asked for). Callers above the buffer
// operations that change several records restore them on the way out.
class RegionFull : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Within its scope, a region allocation on the calling thread that cannot be
// served raises RegionFull. For the command bridge, which turns it into an
// answer. The caller holds the record lock (so no other thread of the process
// sets the flag meanwhile); scopes nest.
class RegionFullRaises {
 public:
  explicit RegionFullRaises(ZuMem* mem);
  ~RegionFullRaises();
  RegionFullRaises(const RegionFullRaises&) = delete;
  RegionFullRaises& operator=(const RegionFullRaises&) = delete;

 private:
  ZuMem* mem_;
  pid_t previous_;
};

// iiAddr <-> head pointer.
int32_t zuAddrOf(const void* head);
inline ZuInd* zuHeadAt(int32_t addr) {
  if (addr > 0) {
    if (gZuModule.base == nullptr) zuFatal("region address used without a region");
    return reinterpret_cast<ZuInd*>(gZuModule.base + addr);
  }
  if (addr < 0) return static_cast<ZuInd*>(zuMem()->localBuffers().lookup(addr));
  return nullptr;
}

