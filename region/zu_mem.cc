/*
 * Hands out and takes back the buffers behind the 32-bit addresses, from the shared region or from
 * malloc, and turns head pointers into those addresses. ZuMem::alloc and free pick the source by
 * address under one re-entrant lock and keep heap buffers registered in LocalBufferTable. zuUseMem
 * copies the mapped view into gZuModule, which zuInRegion consults, so region pointers are
 * recognised only after it has run.
 */
#include "region/zu_mem.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "region/builtin_types.h"
#include "region/record_types.h"

ZuModule gZuModule;

uint8_t* zuRegionBase() { return gZuModule.base; }

void zuFatal(const char* what) {
  std::fprintf(stderr, "TavExt: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void zuStop(const char* what) {
  std::fprintf(stderr, "TavExt: %s\n", what);
  std::fflush(nullptr);
  // _exit, not exit: other threads may still run, and static destructors
  // under them would turn a clear stop into a crash.
  ::_exit(1);
}

RegionFullRaises::RegionFullRaises(ZuMem* mem)
    : mem_(mem), previous_(mem ? mem->regionFullRaisesOn.load() : 0) {
  // Keeping the earlier thread id lets a nested scope restore the outer one instead of switching
  // it off. A null mem makes the whole scope a no-op.
  if (mem_ != nullptr) mem_->regionFullRaisesOn.store(currentThreadId());
}

RegionFullRaises::~RegionFullRaises() {
  if (mem_ != nullptr) mem_->regionFullRaisesOn.store(previous_);
}

// ---------------------------------------------------------------------------
// LocalBufferTable

LocalBufferTable::LocalBufferTable() {
  for (auto& c : chunks_) c.store(nullptr, std::memory_order_relaxed);
}

LocalBufferTable::~LocalBufferTable() {
  for (auto& c : chunks_) delete[] c.load(std::memory_order_relaxed);
}

int32_t LocalBufferTable::add(void* head) {
  uint32_t slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    slot = next_;
    if ((slot >> kChunkBits) >= kMaxChunks) zuFatal("too many process-heap buffers");
    if (chunks_[slot >> kChunkBits].load(std::memory_order_relaxed) == nullptr) {
      // The release store pairs with the acquire load in lookup, which runs without the lock, so a
      // reader that sees the chunk also sees its zeroed entries. Slot 4096 is the first to need
      // chunk 1, at index 0.
      chunks_[slot >> kChunkBits].store(new void*[kChunkSize](), std::memory_order_release);
    }
    ++next_;
  }
  chunks_[slot >> kChunkBits].load(std::memory_order_relaxed)[slot & (kChunkSize - 1)] = head;
  ++live_;
  // Slot 0 becomes handle -1 and slot 5 becomes -6, so no handle is 0, the value that means no
  // buffer. remove reverses this: -(-6 + 1) = 5.
  return -static_cast<int32_t>(slot) - 1;
}

void LocalBufferTable::remove(int32_t handle) {
  uint32_t slot = static_cast<uint32_t>(-(handle + 1));
  chunks_[slot >> kChunkBits].load(std::memory_order_relaxed)[slot & (kChunkSize - 1)] = nullptr;
  freeSlots_.push_back(slot);
  --live_;
}

// ---------------------------------------------------------------------------
// DelimiterTable

uint32_t DelimiterTable::intern(const char* set) {
  if (set == nullptr || std::strcmp(set, " ") == 0) return 0;
  if (std::strlen(set) > kMaxLen) zuFatal("delimiter set too long");
  std::lock_guard<std::mutex> guard(mutex_);
  int used = used_.load(std::memory_order_relaxed);
  for (int i = 0; i < used; ++i) {
    if (std::strcmp(sets_[i], set) == 0) return static_cast<uint32_t>(i + 1);
  }
  if (used == kMaxSets) zuFatal("too many delimiter sets");
  // The text is complete before the release store raises used_, because text() reads the table
  // without the mutex.
  std::strcpy(sets_[used], set);
  used_.store(used + 1, std::memory_order_release);
  return static_cast<uint32_t>(used + 1);
}

const char* DelimiterTable::text(uint32_t id) const {
  if (id == 0 || static_cast<int>(id) > used_.load(std::memory_order_acquire)) return " ";
  return sets_[id - 1];
}

// ---------------------------------------------------------------------------
// ZuMem

ZuMem::ZuMem() : lock_(&localBackend_) {}

ZuMem* ZuMem::create() {
  auto* mem = new ZuMem();
  initTypeTable(mem);
  registerRecordTypes(mem);
  return mem;
}

void ZuMem::registerType(int id, const ZuType& t) {
  if (id <= 0 || id >= kZuTypeCount) return;
  if (types_[id].size != 0) return;
  types_[id] = t;
}

void* ZuMem::alloc(int32_t size, const void* near) {
  // The margin keeps the rounding below from overflowing int32_t; the 16 header bytes are added
  // later in size_t.
  if (size < 0 || size > INT32_MAX - 16) zuFatal("buffer size out of range");
  size = (size + 3) & ~3;
  ReentrantGuard guard(lock_);
  if (zuInRegion(near)) {
    if (regionAlloc == nullptr) zuFatal("region allocation without a region allocator");
    return regionAlloc(gZuModule.base, size);
  }
  // A heap block holds its handle at byte 0, the head at byte 8 and the rounded size at byte 12,
  // followed by the data. A request for 5 bytes gives 8 data bytes in a 24-byte block.
  auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 16));
  if (block == nullptr) zuFatal("out of memory");
  auto* head = reinterpret_cast<ZuInd*>(block + 8);
  head->iiCount = 0;
  head->code = region::kCodeLocal;
  std::memcpy(block + 12, &size, 4);
  int32_t handle = local_.add(head);
  std::memcpy(block, &handle, 4);
  return head;
}

void ZuMem::free(void* head) {
  if (head == nullptr) return;
  ReentrantGuard guard(lock_);
  if (zuInRegion(head)) {
    regionFree(gZuModule.base, static_cast<uint8_t*>(head));
    return;
  }
  uint8_t* block = static_cast<uint8_t*>(head) - 8;
  int32_t handle;
  std::memcpy(&handle, block, 4);
  local_.remove(handle);
  std::free(block);
}

ZuMem* zuMem() {
  if (gZuModule.mem == nullptr) {
    // Several threads of a module that has not been given a ZuMem may race
    // here; make exactly one.
    static std::once_flag once;
    std::call_once(once, [] {
      if (gZuModule.mem == nullptr) gZuModule.mem = ZuMem::create();
    });
  }
  return gZuModule.mem;
}

void zuUseMem(ZuMem* mem) {
  gZuModule.mem = mem;
  gZuModule.base = mem->view;
  gZuModule.len = mem->view ? region::kRegionSize : 0;
  gZuModule.page0 = mem->view ? mem->view + region::kHeaderSize : nullptr;
}

// A heap head's handle lies 8 bytes in front of it, where alloc stored it, so the pointer must be
// a head made by alloc and not an address inside the data.
int32_t zuAddrOf(const void* head) {
  if (head == nullptr) return 0;
  if (zuInRegion(head)) return static_cast<int32_t>(static_cast<const uint8_t*>(head) - gZuModule.base);
  int32_t handle;
  std::memcpy(&handle, static_cast<const uint8_t*>(head) - 8, 4);
  return handle;
}
