// NamedMutex: a lock shared by every process of one user under one name,
// the stand-in for the named semaphores "Clipstore.dll" (region lock) and
// "Bholink.dll<n>" (record locks).
//
// It is a robust, process-shared pthread mutex (PTHREAD_PROCESS_SHARED,
// PTHREAD_MUTEX_ROBUST, error-checking) in a small shared-memory object of
// its own, named and checked as in port/shared_memory.h (mode 0600, owner =
// effective user, exact size). Two faults of a semaphore go away:
//  * A process that dies holding the lock no longer blocks everybody: the
//    next lock() gets the mutex back, marks it consistent and answers
//    kRecovered, so the caller can log the recovery and check the data the
//    lock guards.
//  * Two processes creating the lock at once can never both own it: the
//    object is created with O_CREAT|O_EXCL and the mutex is initialised by
//    exactly one process, which then publishes a ready flag with release
//    ordering. Openers wait (up to kOpenWaitMs) for the flag.
//
// Object layout (kObjectSize bytes):
//   offset  size  contents
//   0       4     ready flag: kReadyMagic once the mutex is initialised
//   4       4     reserved (0)
//   8       40    pthread_mutex_t
//   48      16    reserved (0)
//
// Initialisation is guarded by an exclusive OFD lock on byte 0 of the
// object: whoever holds it while the flag is unset initialises, then sets
// the flag, then unlocks. A creator that dies before publishing leaves the
// flag unset and its lock dropped, so the next opener initialises instead of
// waiting for a flag that never comes.
//
// Thread safety: lock() and unlock() may be called from any thread of any
// process; the mutex is not re-entrant (a second lock() by the owning thread
// answers kFailed with EDEADLK instead of hanging; the re-entrant discipline
// of the region and record locks lives above this class). open(), moves and
// destruction of a NamedMutex object belong to one thread; destroying the
// object does not unlock it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "port/status.h"

namespace port {

enum class LockResult {
  kAcquired,        // the caller holds the mutex
  kRecovered,       // the caller holds it; its previous owner died holding it
  kNotRecoverable,  // ENOTRECOVERABLE: the mutex is unusable; not held
  kFailed,          // any other error (EDEADLK, EINVAL...); not held
};

inline bool holdsLock(LockResult r) {
  return r == LockResult::kAcquired || r == LockResult::kRecovered;
}
const char* lockResultText(LockResult r);

class NamedMutex {
 public:
  static constexpr size_t kObjectSize = 64;
  static constexpr uint32_t kReadyMagic = 0x54584d31;  // "TXM1"
  static constexpr int kOpenWaitMs = 2000;

  // Opens the mutex `name` (+ objectNameSuffix()), creating and
  // initialising it when it does not exist. *initialisedHere (optional) tells
  // whether this call initialised the mutex.
  static Status open(const std::string& name, NamedMutex* out, bool* initialisedHere = nullptr);

  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool valid() const { return mutex_ != nullptr; }
  const std::string& name() const { return name_; }  // full kernel-object name

  // Waits without time limit. On EOWNERDEAD marks the mutex consistent and
  // answers kRecovered. *error (optional) receives the errno value behind
  // kNotRecoverable and kFailed, 0 otherwise.
  LockResult lock(int* error = nullptr);
  // Fails (EPERM) when the calling thread does not hold the mutex.
  Status unlock();

 private:
  void reset();
  void* map_ = nullptr;
  pthread_mutex_t* mutex_ = nullptr;
  std::string name_;
};

// Holds a NamedMutex for its scope. Check owns() (or result()) before
// touching what the lock guards; unlocks in the destructor only if it owns.
class NamedMutexLock {
 public:
  explicit NamedMutexLock(NamedMutex& mutex) : mutex_(mutex), result_(mutex.lock(&error_)) {}
  ~NamedMutexLock() {
    if (holdsLock(result_)) mutex_.unlock();
  }
  NamedMutexLock(const NamedMutexLock&) = delete;
  NamedMutexLock& operator=(const NamedMutexLock&) = delete;

  LockResult result() const { return result_; }
  bool owns() const { return holdsLock(result_); }
  bool recovered() const { return result_ == LockResult::kRecovered; }
  int error() const { return error_; }

 private:
  NamedMutex& mutex_;
  int error_ = 0;
  LockResult result_;
};

// Fault injection for tests (process-wide, thread-safe).
enum class NamedMutexFault {
  kNone,
  // lock() answers kRecovered on EOWNERDEAD without marking the mutex
  // consistent, as a process that died before doing so would leave it: the
  // following unlock() makes it ENOTRECOVERABLE.
  kSkipConsistent,
};
void setNamedMutexFault(NamedMutexFault fault);

}  // namespace port
