// Named shared-memory objects of one user, and the mapping of the shared
// region with the lifetime of a Windows page-file mapping.
//
// Names. A kernel-object name is "/" + the given name + objectNameSuffix()
// (port/instance_root.h), e.g. "/Panelhost.dll-u1000". Given names are one
// path component (no '/').
//
// Trust. Every object is created with mode 0600 (O_CREAT|O_EXCL). Whoever
// opens an existing object checks with fstat that it is a plain
// shared-memory object (not a directory, FIFO, device or socket; a symbolic
// link is never followed), that the effective user owns it, that group and
// others have no access and that its size is the one expected; anything else
// is refused with an error that says why. Opening never blocks (a FIFO
// planted under the name is opened non-blocking, then refused). No other user
// can read the region or plant one of their own.
//
// Lifetime. A POSIX object outlives its processes; a Windows mapping dies
// with the last process that maps it and the next process to map it formats
// it anew. We emulate that with open-file-description locks (F_OFD_SETLK)
// on two bytes of the object:
//
//   byte  lock held by                              meaning
//   0     every mapper, shared, for its lifetime    "somebody maps the region"
//   1     one mapper at a time, exclusive, while it "deciding / formatting"
//         decides and (if alone) formats
//   kOwnerMarkBase + id                             "a live process owns the
//         the owning mapper, shared (owner marks)    record at offset id"
//
// A mapper takes the gate (byte 1), then tries byte 0 exclusively. Getting it
// means no other process maps the region: the caller must format, and
// publishFormatted() then converts byte 0 to shared (an atomic conversion)
// and opens the gate. Otherwise it takes byte 0 shared and uses the contents
// as they are. Since shared holders of byte 0 have all passed the gate after
// a completed format, a process never uses an unformatted region and two
// processes never both format, with or without the region lock. The kernel
// drops the locks of a process that dies, also in the middle of a format,
// so the next mapper finds itself alone and formats again.
//
// Owner marks. A record in the region has no room to name the process that
// owns it, and process and thread ids are reused (within seconds when
// pid_max is 32768). A lock names its holder without an id: a mapper marks
// the records it owns with shared locks beyond the object's end, and the
// kernel drops them with the mapping's open file description when the
// process ends, however it ends. Whether a mark is held is asked through a
// second description of the object that never holds a lock itself, so the
// marks of every process count, the asking one's included. A forked child
// shares its parent's description, and with it the parent's marks.
//
// Callers of the region (ZuMem) still map and format under the region lock,
// as the system's locking rules say; these locks add the lifetime rule and
// keep a crashed formatter from leaving a half-formatted region in use.
//
// Thread safety: the free functions are thread-safe. A SharedMapping belongs
// to one thread at a time; the memory it maps is guarded by whatever lock
// its users agree on (the region lock for the shared region).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "port/scoped_fd.h"
#include "port/status.h"

namespace port {

// "/" + name + objectNameSuffix(). Empty when name is empty or contains '/'.
std::string sharedObjectName(const std::string& name);

// A read/write mapping of a whole named object plus its lifetime lock.
// Move-only; the destructor unmaps and closes, which drops the locks.
class SharedMapping {
 public:
  SharedMapping() = default;
  ~SharedMapping();
  SharedMapping(SharedMapping&& other) noexcept;
  SharedMapping& operator=(SharedMapping&& other) noexcept;
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  bool valid() const { return base_ != nullptr; }
  uint8_t* base() const { return base_; }
  size_t size() const { return size_; }
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }  // full kernel-object name

  // True between a mapSharedRegion() that answered mustFormat and
  // publishFormatted(): this mapping holds the gate and the exclusive lock.
  bool formatPending() const { return formatPending_; }

  // Call once the contents are formatted: converts the lifetime lock to
  // shared and opens the gate, so that other mappers can proceed. Does
  // nothing when no format is pending.
  Status publishFormatted();

  // Unmaps and closes (drops this mapping's locks, owner marks included).
  void reset();

  // Owner marks (see above). markOwner holds the mark of `id` (a region
  // offset, below kMaxOwnerId) until unmarkOwner or the end of the process;
  // marking twice is marking once. ownerMarked tells whether any process
  // holds the mark of `id`; when the kernel cannot tell (an error), it
  // answers true, so that a record is never taken for ownerless by mistake.
  Status markOwner(uint32_t id);
  void unmarkOwner(uint32_t id);
  bool ownerMarked(uint32_t id) const;

 private:
  friend Status mapSharedRegion(const std::string& name, size_t size, SharedMapping* out,
                                bool* mustFormat);
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
  ScopedFd fd_;
  ScopedFd probe_;  // the second description; holds no locks
  std::string name_;
  bool formatPending_ = false;
};

// Opens or creates the object `name` of `size` bytes and maps all of it
// read/write. *mustFormat = true when no other process maps it: the caller
// formats the contents and then calls out->publishFormatted(). Other mappers
// wait at the gate meanwhile (up to kGateWaitMs, then an error).
//
// Refused with an error: wrong owner, group/other mode bits, a size other
// than `size`. An object of size 0 is what a creator that died before
// setting the size leaves behind; it is sized and formatted by the next
// mapper that is alone with it.
Status mapSharedRegion(const std::string& name, size_t size, SharedMapping* out, bool* mustFormat);

inline constexpr int kGateWaitMs = 5000;
// Owner marks lie at kOwnerMarkBase + id, past the end of every object.
inline constexpr off_t kOwnerMarkBase = off_t{1} << 20;
inline constexpr uint32_t kMaxOwnerId = uint32_t{1} << 20;

// For the named primitives of port/: opens the object with the full name
// `fullName`, creating it with mode 0600 when it does not exist, and checks
// owner and mode as above. *created tells whether this call made it; *size is
// its current size (not checked here).
Status openSharedObject(const std::string& fullName, ScopedFd* fd, bool* created, off_t* size);

// Removes the object `name` (+ suffix); a missing object is not an error.
Status unlinkSharedObject(const std::string& name);

// Removes every shared-memory object whose name ends in the current
// objectNameSuffix(). Only allowed while $TAVEXT_ROOT is set (a test or a
// private instance), so it can never remove a user's live region.
Status unlinkSharedObjectsOfRoot();

// Fault injection for tests (process-wide, thread-safe).
enum class SharedMemoryFault {
  kNone,
  kOpenFails,  // mapSharedRegion fails as if shm_open had failed
  kMapFails,   // mapSharedRegion fails as if mmap had failed (after locking)
};
void setSharedMemoryFault(SharedMemoryFault fault);

}  // namespace port
