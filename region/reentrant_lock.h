// ReentrantLock: the lock record behind the region lock and the record lock.
//
// The lock is re-entrant for its owner thread without a nesting count: only
// the outermost acquire of a thread takes the underlying lock, and only the
// release carrying that acquire's token (1) gives it back. Inner acquires get
// token 0 and their release does nothing. The owner field is written only by
// the thread that holds the underlying lock; other threads read it only to
// learn that they are not the owner, which a stale value cannot mislead.
//
// The underlying lock is a LockBackend: a process-local mutex until the
// region is attached, then a robust process-shared mutex (port/named_mutex).
#pragma once

#include <sys/types.h>

#include <atomic>

// The mutual exclusion under a ReentrantLock. lock() never fails silently: a
// backend that cannot lock ends the process with a message.
class LockBackend {
 public:
  virtual ~LockBackend() = default;
  // Returns true when the previous owner died holding the lock and the lock
  // was recovered (the data it guards may be half-updated).
  virtual bool lock() = 0;
  virtual void unlock() = 0;
};

// The calling thread's kernel thread id, cached per thread.
pid_t currentThreadId();

class ReentrantLock {
 public:
  explicit ReentrantLock(LockBackend* backend = nullptr) : backend_(backend) {}
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  // 1 when this call took the lock, 0 when the calling thread already held it.
  int acquire();
  // Gives the lock back for token 1; does nothing for token 0.
  void release(int token);

  bool heldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == currentThreadId(); }
  pid_t owner() const { return owner_.load(std::memory_order_relaxed); }
  // Mirror of the lock state for diagnostics: 1 free, 0 held.
  int count() const { return count_.load(std::memory_order_relaxed); }

  // Replaces the backend. Only while nobody holds the lock (start-up).
  void setBackend(LockBackend* backend) { backend_ = backend; }
  LockBackend* backend() const { return backend_; }
  // Called with true by acquire() when the backend reported a recovery.
  void setRecoveryHandler(void (*handler)(ReentrantLock*)) { onRecovered_ = handler; }

 private:
  LockBackend* backend_;
  std::atomic<pid_t> owner_{0};
  std::atomic<int> count_{1};
  void (*onRecovered_)(ReentrantLock*) = nullptr;
};

// RAII: acquire in the constructor, release with the token in the destructor.
class ReentrantGuard {
 public:
  explicit ReentrantGuard(ReentrantLock& lock) : lock_(lock), token_(lock.acquire()) {}
  ~ReentrantGuard() { lock_.release(token_); }
  ReentrantGuard(const ReentrantGuard&) = delete;
  ReentrantGuard& operator=(const ReentrantGuard&) = delete;
  bool tookLock() const { return token_ == 1; }

 private:
  ReentrantLock& lock_;
  int token_;
};

// A process-local LockBackend (a plain pthread mutex).
class LocalMutexBackend final : public LockBackend {
 public:
  LocalMutexBackend();
  ~LocalMutexBackend() override;
  bool lock() override;
  void unlock() override;

 private:
  pthread_mutex_t mutex_;
};
