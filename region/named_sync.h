// ZuNamedSync: the record lock of root slot n, and the lock backend that
// puts a ReentrantLock on a robust process-shared mutex.
//
// The record lock guards ZuGlobal and every record reached from it, in every
// process that maps the region. It is re-entrant for its owner thread, waited
// for without time limit, and always the outer lock when the region lock is
// needed too. A process killed while holding it does not freeze the others:
// the next acquirer recovers the mutex, logs it and goes on.
#pragma once

#include <memory>
#include <string>

#include "port/named_mutex.h"
#include "port/status.h"
#include "region/reentrant_lock.h"

// A LockBackend over a named robust mutex. Opening answers an error (a
// planted object of the wrong size, mode, owner or type); a mutex that
// cannot be taken later ends the process with a message and exit status 1
// (nobody may mistake it for a lock).
class NamedMutexBackend final : public LockBackend {
 public:
  // Opens (or creates) the lock `name`; *out is left empty on failure.
  static port::Status open(const std::string& name, std::unique_ptr<NamedMutexBackend>* out);
  // Opens (or creates) the lock `name`; a lock that cannot be had ends the
  // process (zuStop).
  explicit NamedMutexBackend(const std::string& name);
  bool lock() override;
  void unlock() override;
  const std::string& name() const { return name_; }

 private:
  struct Unopened {};
  NamedMutexBackend(std::string name, Unopened) : name_(std::move(name)) {}
  std::string name_;
  port::NamedMutex mutex_;
};

class ZuNamedSync {
 public:
  // Opens (or creates) the lock "Bholink.dll" followed by the slot number;
  // *out is left empty on failure.
  static port::Status open(int slot, std::unique_ptr<ZuNamedSync>* out);
  // The same; a lock that cannot be had ends the process (zuStop).
  explicit ZuNamedSync(int slot);
  ZuNamedSync(const ZuNamedSync&) = delete;
  ZuNamedSync& operator=(const ZuNamedSync&) = delete;

  int slot() const { return slot_; }
  // 1 when this call took the lock, 0 when the caller already held it.
  int acquire() { return lock_.acquire(); }
  void release(int token) { lock_.release(token); }
  ReentrantLock& lock() { return lock_; }

 private:
  ZuNamedSync(int slot, std::unique_ptr<NamedMutexBackend> backend)
      : slot_(slot), backend_(std::move(backend)), lock_(backend_.get()) {}
  int slot_;
  std::unique_ptr<NamedMutexBackend> backend_;
  ReentrantLock lock_;
};

// RAII hold of a record lock.
class RecordLockGuard {
 public:
  explicit RecordLockGuard(ZuNamedSync* sync) : sync_(sync), token_(sync ? sync->acquire() : 0) {}
  ~RecordLockGuard() {
    if (sync_) sync_->release(token_);
  }
  RecordLockGuard(const RecordLockGuard&) = delete;
  RecordLockGuard& operator=(const RecordLockGuard&) = delete;

 private:
  ZuNamedSync* sync_;
  int token_;
};

// RAII: lets go of a record lock that the calling thread holds (however often
// it re-entered it) for work that must not keep every other process waiting,
// such as a network transfer, and takes it back at the end. Does nothing when
// the thread does not hold the lock. Whatever the caller read under the lock
// may have changed when the scope ends, so nothing read from the region
// before may be used inside the scope or trusted after it.
class RecordLockPause {
 public:
  explicit RecordLockPause(ZuNamedSync* sync)
      : sync_(sync), paused_(sync != nullptr && sync->lock().heldByCurrentThread()) {
    // The outermost holder's token is 1 wherever it was taken; releasing with
    // it here gives the lock back whatever the nesting.
    if (paused_) sync_->release(1);
  }
  ~RecordLockPause() {
    if (paused_) sync_->acquire();
  }
  RecordLockPause(const RecordLockPause&) = delete;
  RecordLockPause& operator=(const RecordLockPause&) = delete;

 private:
  ZuNamedSync* sync_;
  bool paused_;
};
