/*
 * Gives processes that use the same name one pthread mutex inside a shared object, and settles
 * which of them initialises it. Opening maps the object and reads its ready flag; while the flag
 * is unset, the opener either takes the file lock and initialises, or polls until the holder is
 * done. Only then does the NamedMutex receive the mapping, which locking and unlocking work on
 * directly. Dropping the mapping affects this process's view alone and leaves the shared mutex as
 * it is.
 */
#include "port/named_mutex.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>

#include "port/scoped_fd.h"
#include "port/shared_memory.h"

namespace port {
namespace {

// Every process maps these same bytes, so the offsets are a contract between separately built
// programs. The mutex ends at 8 + 40 = 48 at most, within the 64-byte object.
struct MutexObject {
  std::atomic<uint32_t> ready;
  uint32_t reserved0;
  pthread_mutex_t mutex;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ready flag is shared by processes");
static_assert(offsetof(MutexObject, ready) == 0);
static_assert(offsetof(MutexObject, mutex) == 8);
static_assert(sizeof(pthread_mutex_t) <= 40);
static_assert(sizeof(MutexObject) <= NamedMutex::kObjectSize);

// Atomic because a test may set it while other threads are inside lock().
std::atomic<NamedMutexFault> gFault{NamedMutexFault::kNone};

// Exclusive OFD lock on byte 0 held while initialising; unlocked explicitly
// because the mapping keeps the open file description (and so its locks)
// alive after the descriptor is closed.
class InitLock {
 public:
  explicit InitLock(int fd) : fd_(fd) {}
  ~InitLock() {
    if (held_) change(F_UNLCK);
  }
  InitLock(const InitLock&) = delete;
  InitLock& operator=(const InitLock&) = delete;

  // 0 when taken, EAGAIN/EACCES when busy, another errno on failure.
  int tryLock() {
    int err = change(F_WRLCK);
    held_ = (err == 0);
    return err;
  }

 private:
  int change(short type) {
    // Zeroing matters beyond tidiness: the OFD lock commands require l_pid to be 0. Such locks
    // belong to the open file description, so two threads that each opened the object exclude each
    // other as two processes do.
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    for (;;) {
      if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }
  int fd_;
  bool held_ = false;
};

// The first error skips the remaining steps and is the one reported. Process sharing lets other
// processes use the mutex, robustness yields EOWNERDEAD after an owner dies, and error checking
// turns a relock by the owner into EDEADLK and a foreign unlock into EPERM.
Status initialiseMutex(pthread_mutex_t* mutex, const std::string& fullName) {
  pthread_mutexattr_t attr;
  int err = pthread_mutexattr_init(&attr);
  if (err == 0) err = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (err == 0) err = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (err == 0) err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  if (err == 0) err = pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (err != 0) return Status::FromErrno("pthread_mutex_init", fullName, err);
  return Status::Ok();
}

}  // namespace

const char* lockResultText(LockResult r) {
  switch (r) {
    case LockResult::kAcquired:
      return "acquired";
    case LockResult::kRecovered:
      return "recovered from a dead owner";
    case LockResult::kNotRecoverable:
      return "not recoverable";
    case LockResult::kFailed:
      return "failed";
  }
  return "?";
}

void setNamedMutexFault(NamedMutexFault fault) { gFault.store(fault); }

Status NamedMutex::open(const std::string& name, NamedMutex* out, bool* initialisedHere) {
  // Whatever the object held before is released first, so after a failed open it is empty rather
  // than still tied to the old name.
  out->reset();
  if (initialisedHere != nullptr) *initialisedHere = false;
  const std::string fullName = sharedObjectName(name);
  if (fullName.empty()) return Status::Error("lock name \"" + name + "\" is not valid");

  ScopedFd fd;
  bool created = false;
  off_t size = 0;
  Status status = openSharedObject(fullName, &fd, &created, &size);
  if (!status.ok()) return status;

  auto refuseSize = [&](off_t actual) {
    return Status::Error("lock object " + fullName + " has size " +
                         std::to_string(static_cast<long long>(actual)) + ", expected " +
                         std::to_string(kObjectSize) + "; refusing to use it");
  };
  // Size 0 is let through: the creator has not yet set the length. Another size is refused before
  // mapping, as touching pages past the end of the object would raise SIGBUS.
  if (size != 0 && size != static_cast<off_t>(kObjectSize)) return refuseSize(size);

  void* map = MAP_FAILED;
  auto mapObject = [&]() -> Status {
    if (map != MAP_FAILED) return Status::Ok();
    map = ::mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return Status::FromErrno("mmap", fullName, errno);
    return Status::Ok();
  };
  // Needs the mapping in place. The acquire load pairs with the release store below, so whoever
  // sees the magic value also sees the finished mutex.
  auto ready = [&]() {
    return static_cast<MutexObject*>(map)->ready.load(std::memory_order_acquire) == kReadyMagic;
  };
  // Until the end of open() the mapping belongs to no object, so error exits that may follow a
  // successful mmap go through here to unmap it.
  auto fail = [&](Status s) {
    if (map != MAP_FAILED) ::munmap(map, kObjectSize);
    return s;
  };

  bool initialised = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenWaitMs);
  for (;;) {
    // The usual case ends here without touching the file lock. At size 0 the flag must not be read
    // yet, because there is no page behind it.
    if (size == static_cast<off_t>(kObjectSize)) {
      if (Status s = mapObject(); !s.ok()) return fail(s);
      if (ready()) break;
    }
    InitLock initLock(fd.get());
    int err = initLock.tryLock();
    if (err == 0) {
      // Under the init lock the flag cannot change behind our back: unset
      // now means nobody has initialised and nobody is doing it.
      struct stat st;
      // The size is read again under the lock, since another opener may have set it meanwhile. A
      // full-size object with the flag unset comes from a creator that died after ftruncate, and
      // is initialised below.
      if (::fstat(fd.get(), &st) != 0) return fail(Status::FromErrno("fstat", fullName, errno));
      if (st.st_size == 0 && ::ftruncate(fd.get(), kObjectSize) != 0) {
        return fail(Status::FromErrno("ftruncate", fullName, errno));
      }
      if (st.st_size != 0 && st.st_size != static_cast<off_t>(kObjectSize)) {
        return fail(refuseSize(st.st_size));
      }
      size = kObjectSize;
      if (Status s = mapObject(); !s.ok()) return fail(s);
      // The second look is essential: another process may have published and unlocked between the
      // check above and our lock. Initialising again would wipe a mutex that someone may already
      // hold.
      if (!ready()) {
        auto* object = static_cast<MutexObject*>(map);
        // Clears what an interrupted initialiser may have left. The flag is stored last, so dying
        // anywhere before that store makes the next opener start over.
        std::memset(map, 0, kObjectSize);
        if (Status s = initialiseMutex(&object->mutex, fullName); !s.ok()) return fail(s);
        object->ready.store(kReadyMagic, std::memory_order_release);
        initialised = true;
      }
      break;
    }
    if (err != EAGAIN && err != EACCES) {
      return fail(Status::FromErrno("fcntl(F_OFD_SETLK, F_WRLCK)", fullName, err));
    }
    // Somebody is initialising right now.
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Status::Error("lock object " + fullName + " was not initialised within " +
                                std::to_string(kOpenWaitMs) + " ms"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(Status::FromErrno("fstat", fullName, errno));
    // Once the size has gone from 0 to 64, the next pass can map the object and read the flag even
    // if the lock is still busy.
    size = st.st_size;
    if (size != 0 && size != static_cast<off_t>(kObjectSize)) return fail(refuseSize(size));
  }

  out->map_ = map;
  out->mutex_ = &static_cast<MutexObject*>(map)->mutex;
  out->name_ = fullName;
  if (initialisedHere != nullptr) *initialisedHere = initialised;
  return Status::Ok();
}

NamedMutex::~NamedMutex() { reset(); }

// Only the pointers move; the pthread mutex keeps its address in the mapping. Do not move an
// object while a NamedMutexLock refers to it: the guard would then unlock the emptied source and
// the mutex would stay held.
NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      mutex_(std::exchange(other.mutex_, nullptr)),
      name_(std::move(other.name_)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    reset();
    map_ = std::exchange(other.map_, nullptr);
    mutex_ = std::exchange(other.mutex_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

// There is no pthread_mutex_destroy here, because other processes may still be using the mutex.
// Calling this on an empty object is harmless.
void NamedMutex::reset() {
  if (map_ != nullptr) ::munmap(map_, kObjectSize);
  map_ = nullptr;
  mutex_ = nullptr;
  name_.clear();
}

LockResult NamedMutex::lock(int* error) {
  if (error != nullptr) *error = 0;
  if (mutex_ == nullptr) {
    if (error != nullptr) *error = EINVAL;
    return LockResult::kFailed;
  }
  int rc = pthread_mutex_lock(mutex_);
  if (rc == 0) return LockResult::kAcquired;
  if (rc == EOWNERDEAD) {
    // The previous owner died inside its critical section. We hold the
    // mutex; making it consistent lets everyone go on, and the caller
    // checks the data it guards.
    if (gFault.load() == NamedMutexFault::kSkipConsistent) return LockResult::kRecovered;
    // This must come before the unlock: unlocking a mutex still marked inconsistent makes it
    // ENOTRECOVERABLE for everybody. If marking fails, the unlock below does just that, so waiters
    // get an error instead of blocking forever.
    int err = pthread_mutex_consistent(mutex_);
    if (err == 0) return LockResult::kRecovered;
    pthread_mutex_unlock(mutex_);
    if (error != nullptr) *error = err;
    return LockResult::kNotRecoverable;
  }
  if (error != nullptr) *error = rc;
  return rc == ENOTRECOVERABLE ? LockResult::kNotRecoverable : LockResult::kFailed;
}

Status NamedMutex::unlock() {
  if (mutex_ == nullptr) return Status::Error("unlock of a NamedMutex that is not open");
  int rc = pthread_mutex_unlock(mutex_);
  if (rc != 0) return Status::FromErrno("pthread_mutex_unlock", name_, rc);
  return Status::Ok();
}

}  // namespace port
