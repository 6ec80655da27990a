/*
 * Puts an owner thread id in front of a swappable mutex backend, so acquire reaches the backend
 * only when the caller is not yet the owner, and release undoes just that outermost acquire.
 */
#include "region/reentrant_lock.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

pid_t currentThreadId() {
  // gettid is a system call; a thread's id never changes, so ask once.
  thread_local pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
  return tid;
}

int ReentrantLock::acquire() {
  pid_t self = currentThreadId();
  if (owner_.load(std::memory_order_relaxed) == self) return 0;
  if (backend_ == nullptr) {
    std::fprintf(stderr, "TavExt: lock used before it was made\n");
    std::abort();
  }
  bool recovered = backend_->lock();
  owner_.store(self, std::memory_order_relaxed);
  count_.fetch_sub(1, std::memory_order_relaxed);
  // Runs with the lock held and owner_ set, so an acquire of this lock inside the handler returns
  // 0 instead of deadlocking.
  if (recovered && onRecovered_) onRecovered_(this);
  return 1;
}

void ReentrantLock::release(int token) {
  if (token != 1) return;
  // Cleared before unlock; afterwards the store could overwrite the id of the next owner.
  owner_.store(0, std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
  backend_->unlock();
}

LocalMutexBackend::LocalMutexBackend() { pthread_mutex_init(&mutex_, nullptr); }
LocalMutexBackend::~LocalMutexBackend() { pthread_mutex_destroy(&mutex_); }

bool LocalMutexBackend::lock() {
  pthread_mutex_lock(&mutex_);
  // A plain mutex reports no dead owner, so recovery never starts here.
  return false;
}

void LocalMutexBackend::unlock() { pthread_mutex_unlock(&mutex_); }
