/*
 * Carries interface references between apartments. Marshalling puts either a free-threaded object
 * itself or a RemoteTarget into a MarshalStream; unmarshalling takes that content out once and
 * gives the receiver the object or a proxy built by the factory registered for the interface.
 * Proxy calls go through RemoteTarget::call(), which posts the work to the home thread's queue and
 * waits for the result. The reference behind a target is registered with its home apartment, so
 * either the last holder or the closing apartment releases it. MarshalledVariant applies the same
 * path to Variants.
 */
#include "platform/com_marshal.h"

#include <unordered_map>
#include <utility>

#include "platform/com_apartment.h"
#include "platform/com_apartment_internal.h"
#include "platform/com_proxies_internal.h"

namespace platform {
namespace {

struct ProxyFactories {
  std::mutex mu;
  std::unordered_map<Guid, InterfaceProxyFactory> byIid;  // guarded by mu
};

// Never destroyed: proxies may be made by threads still running at exit.
ProxyFactories& proxyFactories() {
  static ProxyFactories* factories = [] {
    auto* f = new ProxyFactories;
    // Runs once, before any lookup or registration, so a later registerInterfaceProxy() for one of
    // these two replaces the built-in factory.
    f->byIid[IUnknown::kIid] = makeUnknownProxy;
    f->byIid[IDispatch::kIid] = makeDispatchProxy;
    return f;
  }();
  return *factories;
}

InterfaceProxyFactory findProxyFactory(const Guid& iid) {
  // The factory is returned as a copy, so it runs after the lock is dropped and may itself look up
  // or register factories.
  std::lock_guard<std::mutex> lock(proxyFactories().mu);
  auto it = proxyFactories().byIid.find(iid);
  return it == proxyFactories().byIid.end() ? InterfaceProxyFactory() : it->second;
}

HRESULT makeProxy(std::shared_ptr<RemoteTarget> target, const Guid& iid, void** out) {
  InterfaceProxyFactory factory = findProxyFactory(iid);
  if (!factory) return E_NOINTERFACE;
  // A factory builds its proxy for target->iid(), and InterfaceProxy casts the remote pointer to
  // that type, so a target for another interface must be exchanged first.
  if (target->iid() != iid) {
    HRESULT hr = target->queryInterface(iid, &target);
    if (FAILED(hr)) return hr;
  }
  return factory(std::move(target), out);
}

}  // namespace

RemoteTarget::RemoteTarget(std::shared_ptr<Apartment> home, IUnknown* object, const Guid& iid)
    : home_(std::move(home)), iid_(iid) {
  // Hands the caller's reference to the apartment. If that has closed meanwhile, the reference is
  // released and ref_ holds null, so calls answer RPC_E_DISCONNECTED.
  ref_ = home_->exportReference(object);
}

// withdraw() gives null when close() has already released the object, and releaseAtHome() ignores
// null, so the reference is released by one side only.
RemoteTarget::~RemoteTarget() { home_->releaseAtHome(home_->withdraw(ref_)); }

ThreadId RemoteTarget::homeThread() const { return home_->thread; }

bool RemoteTarget::connected() const { return home_->open.load(std::memory_order_acquire); }

HRESULT RemoteTarget::call(const std::function<HRESULT(IUnknown* object)>& work) const {
  if (!connected()) return RPC_E_DISCONNECTED;
  if (home_->isCurrent()) {
    IUnknown* object = home_->objectOf(ref_);
    return object != nullptr ? work(object) : RPC_E_DISCONNECTED;
  }
  std::shared_ptr<ThreadQueue> queue = home_->queue.lock();
  if (!queue) return RPC_E_DISCONNECTED;

  CallEvent done;
  // Starts as the failure code, so a call that is dropped, or that finds the apartment closed,
  // reports RPC_E_DISCONNECTED without setting anything.
  auto result = std::make_shared<HRESULT>(RPC_E_DISCONNECTED);
  QueueItem item;
  item.kind = QueueItem::Kind::kCall;
  // The caller waits below until `done` is set, so `work` may be used by
  // reference; a dropped call sets `done` without running. The apartment
  // closes on its own thread, so a call that runs there sees it open or
  // closed, never closing.
  item.run = [home = home_, ref = ref_, &work, result, done]() mutable {
    // Checked again on the home thread, because the apartment may have closed while the item was
    // queued. A new apartment opened there since then does not count: isCurrent() compares the
    // record itself.
    IUnknown* object = home->isCurrent() ? home->objectOf(ref) : nullptr;
    if (object != nullptr) *result = work(object);
    done.set();
  };
  item.dropped = [done]() mutable { done.set(); };
  if (!queue->post(std::move(item))) return RPC_E_DISCONNECTED;
  // Gives up the strong reference before waiting, so a blocked caller does not keep the owner's
  // queue alive.
  queue.reset();
  done.wait();
  return *result;
}

HRESULT RemoteTarget::queryInterface(const Guid& iid, std::shared_ptr<RemoteTarget>* out) const {
  void* raw = nullptr;
  HRESULT hr = call([&](IUnknown* object) { return object->QueryInterface(iid, &raw); });
  if (FAILED(hr)) return hr;
  if (raw == nullptr) return E_NOINTERFACE;
  *out = std::make_shared<RemoteTarget>(home_, static_cast<IUnknown*>(raw), iid);
  // Use no member after the assignment above: callers may pass as `out` the same shared_ptr they
  // call through, and replacing it can destroy this target.
  return S_OK;
}

void registerInterfaceProxy(const Guid& iid, InterfaceProxyFactory factory) {
  std::lock_guard<std::mutex> lock(proxyFactories().mu);
  proxyFactories().byIid[iid] = std::move(factory);
}

HRESULT queryThroughProxy(const RemoteTarget& target, const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Looked up before the remote query, so an interface without a proxy costs no trip to the other
  // thread.
  InterfaceProxyFactory factory = findProxyFactory(iid);
  if (!factory) return E_NOINTERFACE;
  std::shared_ptr<RemoteTarget> other;
  HRESULT hr = target.queryInterface(iid, &other);
  if (FAILED(hr)) return hr;
  return factory(std::move(other), out);
}

bool MarshalStream::usable() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !used_;
}

HRESULT MarshalStream::clone(MarshalStream** copy) const {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  // The lock is held through the copy, so a concurrent take() cannot empty the stream halfway.
  // Both streams then share one RemoteTarget, and its exported reference lasts until the last
  // holder goes.
  if (used_) return E_UNEXPECTED;
  *copy = new MarshalStream(iid_, agile_, remote_);
  return S_OK;
}

bool MarshalStream::take(ComPtr<IUnknown>* agile, std::shared_ptr<RemoteTarget>* remote) {
  std::lock_guard<std::mutex> lock(mu_);
  if (used_) return false;
  used_ = true;
  *agile = std::move(agile_);
  *remote = std::move(remote_);
  return true;
}

HRESULT CoMarshalInterThreadInterfaceInStream(const Guid& iid, IUnknown* object,
                                              MarshalStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (object == nullptr) return E_POINTER;

  // A proxy hands on its target, so a reference that travels on stays one
  // hop from its object.
  ComPtr<IRemoteProxy> proxy;
  if (SUCCEEDED(queryInterface(object, &proxy))) {
    std::shared_ptr<RemoteTarget> target = proxy->remoteTarget();
    // Example: a proxy for IDispatch marshalled as IUnknown asks the real object for IUnknown on
    // its home thread and sends that new target on.
    if (target->iid() != iid) {
      HRESULT hr = target->queryInterface(iid, &target);
      if (FAILED(hr)) return hr;
    }
    *stream = new MarshalStream(iid, nullptr, std::move(target));
    return S_OK;
  }

  void* raw = nullptr;
  HRESULT hr = object->QueryInterface(iid, &raw);
  if (FAILED(hr)) return hr;
  // Adopted at once, so each return below releases the reference unless it has been passed on.
  auto wanted = ComPtr<IUnknown>::adopt(static_cast<IUnknown*>(raw));

  ComPtr<IAgileObject> agile;
  if (SUCCEEDED(queryInterface(object, &agile))) {
    *stream = new MarshalStream(iid, std::move(wanted), nullptr);
    return S_OK;
  }
  std::shared_ptr<Apartment> home = currentApartment();
  if (!home) return CO_E_NOTINITIALIZED;
  // detach() hands the reference to the target, which registers it with the calling thread's
  // apartment. That apartment becomes the object's home, so an apartment-bound object must be
  // marshalled on its own thread.
  auto target = std::make_shared<RemoteTarget>(std::move(home), wanted.detach(), iid);
  *stream = new MarshalStream(iid, nullptr, std::move(target));
  return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(MarshalStream* stream, const Guid& iid, void** out) {
  // Adopted before any check, so the caller's stream reference is released on every return.
  auto owned = ComPtr<MarshalStream>::adopt(stream);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (stream == nullptr) return E_POINTER;
  if (!apartmentInitialized()) return CO_E_NOTINITIALIZED;
  ComPtr<IUnknown> agile;
  std::shared_ptr<RemoteTarget> target;
  if (!owned->take(&agile, &target)) return E_UNEXPECTED;
  // The receiver may ask for another interface than the one marshalled, hence a query instead of a
  // plain hand-over.
  if (agile) return agile->QueryInterface(iid, out);
  // With matching interfaces makeProxy() makes no remote call, so without this test a closed
  // apartment would show only at the proxy's first use.
  if (!target->connected()) return RPC_E_DISCONNECTED;
  // At home the receiver gets the object itself (call() runs the query at
  // once there).
  if (target->homeThread() == currentThreadId()) {
    return target->call([&](IUnknown* object) { return object->QueryInterface(iid, out); });
  }
  return makeProxy(std::move(target), iid, out);
}

HRESULT MarshalledVariant::pack(const Variant& value, MarshalledVariant* out) {
  if (out == nullptr) return E_POINTER;
  *out = MarshalledVariant();
  if (value.type() != VT_DISPATCH && value.type() != VT_UNKNOWN) {
    out->plain_ = value;
    return S_OK;
  }
  const Guid& iid = value.type() == VT_DISPATCH ? IDispatch::kIid : IUnknown::kIid;
  HRESULT hr = CoMarshalInterThreadInterfaceInStream(iid, value.unknown(), out->stream_.put());
  if (FAILED(hr)) return hr;
  // Set only after marshalling succeeded; a failed pack() leaves an empty plain value.
  out->interfaceKind_ = value.type();
  return S_OK;
}

HRESULT MarshalledVariant::unpack(Variant* out) {
  if (out == nullptr) return E_POINTER;
  // VT_EMPTY here means "not streamed", whatever type plain_ holds.
  if (interfaceKind_ == VT_EMPTY) {
    *out = std::move(plain_);
    plain_.clear();
    return S_OK;
  }
  if (!stream_) return E_UNEXPECTED;
  if (interfaceKind_ == VT_DISPATCH) {
    ComPtr<IDispatch> object;
    // The stream is given up even when unmarshalling fails, so an interface value gets one
    // attempt.
    HRESULT hr = unmarshalInterface(std::move(stream_), &object);
    if (FAILED(hr)) return hr;
    *out = Variant::fromDispatch(object.get());
  } else {
    ComPtr<IUnknown> object;
    HRESULT hr = unmarshalInterface(std::move(stream_), &object);
    if (FAILED(hr)) return hr;
    *out = Variant::fromUnknown(object.get());
  }
  return S_OK;
}

}  // namespace platform
