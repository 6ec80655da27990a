/*
 * Opens, takes and releases the named locks that stand behind numbered slots. There are two ways
 * to open one: the static open functions hand a failure back as a Status and leave *out empty,
 * while the constructors that open by name pass it to zuStop. Both ways build the same name from
 * the slot, such as "Bholink.dll3" for slot 3, and must keep doing so to reach the same lock.
 */
#include "region/named_sync.h"

#include <cstring>
#include <string>

#include "region/diagnostics.h"
#include "region/page_allocator.h"
#include "region/zu_mem.h"

port::Status NamedMutexBackend::open(const std::string& name,
                                     std::unique_ptr<NamedMutexBackend>* out) {
  out->reset();
  // Unopened{} selects the constructor without the open, so a failure can be returned from here.
  std::unique_ptr<NamedMutexBackend> backend(new NamedMutexBackend(name, Unopened{}));
  port::Status status = port::NamedMutex::open(name, &backend->mutex_);
  if (!status.ok())
    return port::Status::Error("cannot open the lock " + name + ": " + status.message());
  *out = std::move(backend);
  return port::Status::Ok();
}

NamedMutexBackend::NamedMutexBackend(const std::string& name) : name_(name) {
  port::Status status = port::NamedMutex::open(name, &mutex_);
  if (!status.ok()) zuStop(("cannot open the lock " + name + ": " + status.message()).c_str());
}

// True means the lock is held but its last owner died holding it, so the guarded data may be half
// changed.
bool NamedMutexBackend::lock() {
  int error = 0;
  port::LockResult result = mutex_.lock(&error);
  if (!port::holdsLock(result)) {
    std::string why = port::lockResultText(result);
    if (error != 0) why += std::string(" (") + std::strerror(error) + ")";
    zuStop(("cannot take the lock " + name_ + ": " + why).c_str());
  }
  if (result == port::LockResult::kRecovered) {
    logMessage("\nNamedMutexBackend::lock, %s recovered from a dead owner", name_.c_str());
    return true;
  }
  return false;
}

void NamedMutexBackend::unlock() { mutex_.unlock(); }

ZuNamedSync::ZuNamedSync(int slot)
    : ZuNamedSync(slot, std::make_unique<NamedMutexBackend>("Bholink.dll" + std::to_string(slot))) {
}

port::Status ZuNamedSync::open(int slot, std::unique_ptr<ZuNamedSync>* out) {
  out->reset();
  std::unique_ptr<NamedMutexBackend> backend;
  port::Status status = NamedMutexBackend::open("Bholink.dll" + std::to_string(slot), &backend);
  if (!status.ok()) return status;
  out->reset(new ZuNamedSync(slot, std::move(backend)));
  return port::Status::Ok();
}
