// The process-local lock records of the panel host: a semaphore with a
// maximum count of 1 plus the owner's thread id and a count mirror, as the
// host lock, the group lock and a panel's ready signal are kept.
//
//  * As a lock (initial count 1): acquire() waits without time limit,
//    release() gives it back. Not re-entrant: a thread that acquires twice
//    waits for itself, so callers hold it only around short, known work.
//    Hold it through LockRecordGuard.
//  * As a signal (initial count 0): raise() makes the count 1 (a raise while
//    it is already 1 is lost, as a semaphore at its maximum refuses the
//    release), wait() waits for the count and consumes it.
//
// Thread-safe.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace panel_host {

class LockRecord {
 public:
  explicit LockRecord(int initialCount) : count_(initialCount > 0 ? 1 : 0) {}
  LockRecord(const LockRecord&) = delete;
  LockRecord& operator=(const LockRecord&) = delete;

  void acquire();
  void release();

  void raise() { release(); }
  void wait() { acquire(); }

  // Diagnostics: the thread that last acquired it (0 when free) and the
  // count (1 free or raised, 0 held or not raised).
  pid_t owner() const { return owner_.load(std::memory_order_relaxed); }
  int count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  int count_;
  std::atomic<pid_t> owner_{0};
};

class LockRecordGuard {
 public:
  explicit LockRecordGuard(LockRecord& lock) : lock_(lock) { lock_.acquire(); }
  ~LockRecordGuard() { lock_.release(); }
  LockRecordGuard(const LockRecordGuard&) = delete;
  LockRecordGuard& operator=(const LockRecordGuard&) = delete;

 private:
  LockRecord& lock_;
};

}  // namespace panel_host
