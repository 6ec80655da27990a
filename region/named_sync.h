// ZuNamedSync: the record lock of root slot n, and the lock backend that
// puts a ReentrantLock on a robust process-shared mutex.
//
// The record lock guards ZuGlobal and every record reached from it, in every
// process that maps the region. It is re-entrant for its owner thread, waited
// for without time limit, and always the outer lock when the region lock is
// needed too. A process killed while holding it does not freeze the others:
// the next acquirer recovers the mutex, logs it and goes on.
#pragma once

#include <string>

#include "port/named_mutex.h"
#include "region/reentrant_lock.h"

// A LockBackend over a named robust mutex. Opening failures and an unusable
// mutex end the process with a message (nobody may mistake them for a lock).
class NamedMutexBackend final : public LockBackend {
 public:
  explicit NamedMutexBackend(const std::string& name);
  bool lock() override;
  void unlock() override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  port::NamedMutex mutex_;
};

class ZuNamedSync {
 public:
  // Opens (or creates) the lock "Bholink.dll" followed by the slot number.
  explicit ZuNamedSync(int slot);
  ZuNamedSync(const ZuNamedSync&) = delete;
  ZuNamedSync& operator=(const ZuNamedSync&) = delete;

  int slot() const { return slot_; }
  // 1 when this call took the lock, 0 when the caller already held it.
  int acquire() { return lock_.acquire(); }
  void release(int token) { lock_.release(token); }
  ReentrantLock& lock() { return lock_; }

 private:
  int slot_;
  NamedMutexBackend backend_;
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
