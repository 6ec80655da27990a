// Apartment: the internal record of one apartment (com_apartment.h), shared
// by the thread's queue and by every marshalled reference to its objects.
//
// Exported references: every reference to one of the apartment's objects
// that a stream or proxy holds outside the apartment is registered here, so
// that closing the apartment releases them all on its own thread (as the
// original platform disconnects its stubs), instead of leaving them to
// threads that may never come back.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/com_unknown.h"
#include "platform/thread_queue_internal.h"

namespace platform {

// One exported reference; `object` is null once withdrawn or released.
struct ExportedReference {
  IUnknown* object = nullptr;  // guarded by Apartment::mu
};

struct Apartment {
  Apartment(ThreadId owner, std::weak_ptr<ThreadQueue> ownerQueue)
      : thread(owner), queue(std::move(ownerQueue)) {}
  const ThreadId thread;
  const std::weak_ptr<ThreadQueue> queue;
  // Cleared by close(); never set again.
  std::atomic<bool> open{true};

  // True when the calling thread is this apartment's thread and the
  // apartment is still open.
  bool isCurrent() const;

  // Registers a reference (the caller's, taken over).
  std::shared_ptr<ExportedReference> exportReference(IUnknown* object);
  // Takes the reference back out (null when the apartment released it).
  IUnknown* withdraw(const std::shared_ptr<ExportedReference>& ref);
  // The object, while still exported (null otherwise). Owner thread.
  IUnknown* objectOf(const std::shared_ptr<ExportedReference>& ref);
  // Releases `object` on the apartment's thread: at once when called there,
  // otherwise posted (also released if the thread ends before serving it);
  // abandoned when the thread is gone.
  void releaseAtHome(IUnknown* object);
  // Owner thread: closes the apartment and releases every exported reference.
  void close();

 private:
  std::mutex mu_;
  std::unordered_set<std::shared_ptr<ExportedReference>> exported_;  // guarded by mu_
};

// The calling thread's open apartment, or null.
std::shared_ptr<Apartment> currentApartment();

}  // namespace platform
