#include "region/named_sync.h"

#include <string>

#include "region/diagnostics.h"
#include "region/page_allocator.h"
#include "region/zu_mem.h"

NamedMutexBackend::NamedMutexBackend(const std::string& name) : name_(name) {
  port::Status status = port::NamedMutex::open(name, &mutex_);
  if (!status.ok()) zuFatal(("cannot open the lock " + name + ": " + status.message()).c_str());
}

bool NamedMutexBackend::lock() {
  int error = 0;
  port::LockResult result = mutex_.lock(&error);
  if (!port::holdsLock(result)) {
    zuFatal(("cannot take the lock " + name_ + ": " + port::lockResultText(result)).c_str());
  }
  if (result == port::LockResult::kRecovered) {
    logMessage("\nNamedMutexBackend::lock, %s recovered from a dead owner", name_.c_str());
    return true;
  }
  return false;
}

void NamedMutexBackend::unlock() { mutex_.unlock(); }

ZuNamedSync::ZuNamedSync(int slot)
    : slot_(slot), backend_("Bholink.dll" + std::to_string(slot)), lock_(&backend_) {}
