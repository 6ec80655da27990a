#include "panelhost/lock_record.h"

#include "region/reentrant_lock.h"

namespace panel_host {

void LockRecord::acquire() {
  std::unique_lock<std::mutex> hold(mutex_);
  available_.wait(hold, [this] { return count_ > 0; });
  count_ = 0;
  owner_.store(currentThreadId(), std::memory_order_relaxed);
}

void LockRecord::release() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    count_ = 1;
    owner_.store(0, std::memory_order_relaxed);
  }
  available_.notify_one();
}

int LockRecord::count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return count_;
}

}  // namespace panel_host
