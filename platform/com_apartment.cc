#include "platform/com_apartment.h"

#include <vector>

#include "platform/com_apartment_internal.h"

namespace platform {

HRESULT CoInitialize() {
  std::shared_ptr<ThreadQueue> queue = currentQueue();
  if (queue->apartmentInits++ > 0) return S_FALSE;
  queue->apartment = std::make_shared<Apartment>(queue->thread(), queue);
  return S_OK;
}

void CoUninitialize() {
  std::shared_ptr<ThreadQueue> queue = currentQueue();
  if (queue->apartmentInits == 0) return;
  if (--queue->apartmentInits > 0) return;
  std::shared_ptr<Apartment> apartment = std::move(queue->apartment);
  apartment->close();
}

bool apartmentInitialized() { return currentApartment() != nullptr; }

std::shared_ptr<Apartment> currentApartment() { return currentQueue()->apartment; }

void closeApartmentOfEndingThread(ThreadQueue& queue) {
  std::shared_ptr<Apartment> apartment = std::move(queue.apartment);
  queue.apartmentInits = 0;
  if (apartment) apartment->close();
}

bool Apartment::isCurrent() const {
  if (thread != currentThreadId() || !open.load(std::memory_order_acquire)) return false;
  std::shared_ptr<ThreadQueue> owner = queue.lock();
  return owner != nullptr && owner->apartment.get() == this;
}

std::shared_ptr<ExportedReference> Apartment::exportReference(IUnknown* object) {
  auto ref = std::make_shared<ExportedReference>();
  ref->object = object;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (open.load(std::memory_order_acquire)) {
      exported_.insert(ref);
      return ref;
    }
  }
  // Closed meanwhile: nobody will release it at the close, so do it now.
  ref->object = nullptr;
  releaseAtHome(object);
  return ref;
}

IUnknown* Apartment::withdraw(const std::shared_ptr<ExportedReference>& ref) {
  std::lock_guard<std::mutex> lock(mu_);
  exported_.erase(ref);
  return std::exchange(ref->object, nullptr);
}

IUnknown* Apartment::objectOf(const std::shared_ptr<ExportedReference>& ref) {
  std::lock_guard<std::mutex> lock(mu_);
  return ref->object;
}

void Apartment::releaseAtHome(IUnknown* object) {
  if (object == nullptr) return;
  if (thread == currentThreadId() && queue.lock() != nullptr) {
    object->Release();
    return;
  }
  std::shared_ptr<ThreadQueue> owner = queue.lock();
  if (!owner) return;  // thread gone: the reference goes with its apartment
  QueueItem item;
  item.kind = QueueItem::Kind::kCall;
  item.run = [object] { object->Release(); };
  // A queue that closes before serving the release runs `dropped` on the
  // owner thread itself, so the release still happens there.
  item.dropped = [object] { object->Release(); };
  owner->post(std::move(item));
}

void Apartment::close() {
  std::vector<IUnknown*> objects;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open.store(false, std::memory_order_release);
    for (const auto& ref : exported_) {
      if (ref->object != nullptr) objects.push_back(std::exchange(ref->object, nullptr));
    }
    exported_.clear();
  }
  // Outside the lock: a Release may run code that marshals or releases
  // other references of this apartment.
  for (IUnknown* object : objects) object->Release();
}

}  // namespace platform
