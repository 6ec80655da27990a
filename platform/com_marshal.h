// Handing interfaces from one thread to another.
//
// The owner marshals an interface into a stream; the receiving thread
// unmarshals it. The receiver never gets a raw pointer to an object that
// belongs to another apartment:
//  * a free-threaded object (one that answers IAgileObject) is handed over
//    as itself;
//  * unmarshalled on the object's own apartment, the stream gives the object
//    itself;
//  * anywhere else the receiver gets a proxy: each call on it runs on the
//    owner's thread (posted as a call to the owner's queue, message_queue.h)
//    while the calling thread waits, serving the calls that arrive for it
//    meanwhile (so two apartments that call each other do not deadlock; see
//    the re-entrancy rule in message_queue.h). Interface values among the
//    arguments and results of proxy calls are marshalled the same way.
//    Proxies exist for IUnknown and IDispatch; other interfaces get theirs
//    through registerInterfaceProxy. Unmarshalling an apartment-bound object
//    as an interface without a proxy fails with E_NOINTERFACE.
//
// When the owner's apartment has closed or its thread has ended, unmarshal
// and every proxy call answer RPC_E_DISCONNECTED; nothing waits for a thread
// that is gone. A stream or proxy holds one reference to its object, released
// on the owner's thread (posted there) when the last holder goes, or by the
// owner itself when its apartment closes (CoUninitialize or thread end),
// whichever comes first.
// Proxies have an identity of their own: two proxies of one object are two
// objects, and a proxy's IUnknown is not the object's.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/com_unknown.h"
#include "platform/com_variant.h"
#include "platform/message_queue.h"
#include "platform/platform_api.h"

namespace platform {

struct Apartment;
struct ExportedReference;

// One reference to an interface of an apartment-bound object, seen from
// outside its apartment: what proxies and streams hold. Thread-safe; the
// object itself is touched only on its own thread.
class RemoteTarget {
 public:
  // Internal: made by the marshalling code, which owns the reference passed.
  TAV_PLATFORM_API RemoteTarget(std::shared_ptr<Apartment> home, IUnknown* object, const Guid& iid);
  TAV_PLATFORM_API ~RemoteTarget();
  RemoteTarget(const RemoteTarget&) = delete;
  RemoteTarget& operator=(const RemoteTarget&) = delete;

  // The interface `object` is, in call().
  const Guid& iid() const { return iid_; }
  TAV_PLATFORM_API ThreadId homeThread() const;
  // False once the owner's apartment has closed.
  TAV_PLATFORM_API bool connected() const;

  // Runs work(object) on the owner's thread and returns its result; the
  // object pointer is the interface iid() (cast it to that type). Waits,
  // serving incoming calls, until it ran; RPC_E_DISCONNECTED when the
  // apartment closed or the thread ended first. Called on the owner's own
  // thread, it runs work at once. `work` may use the caller's locals: the
  // caller waits for it.
  TAV_PLATFORM_API HRESULT call(const std::function<HRESULT(IUnknown* object)>& work) const;

  // A target for another interface of the same object (QueryInterface on the
  // owner's thread).
  TAV_PLATFORM_API HRESULT queryInterface(const Guid& iid,
                                          std::shared_ptr<RemoteTarget>* out) const;

 private:
  std::shared_ptr<Apartment> home_;
  std::shared_ptr<ExportedReference> ref_;  // the reference, registered with home_
  Guid iid_;
};

// Every proxy answers this interface, so that marshalling a proxy hands on
// its target instead of wrapping the proxy in another proxy.
class IRemoteProxy : public IUnknown {
 public:
  static constexpr Guid kIid{
      0xE4AACC6C, 0x34C6, 0x4457, {0x84, 0x87, 0xB2, 0x93, 0xF1, 0xD6, 0xD5, 0x82}};
  virtual std::shared_ptr<RemoteTarget> remoteTarget() const = 0;

 protected:
  ~IRemoteProxy() = default;
};

// Makes a proxy that implements the interface target->iid() and stores it,
// with one reference, in *proxy.
using InterfaceProxyFactory =
    std::function<HRESULT(std::shared_ptr<RemoteTarget> target, void** proxy)>;

// Registers (or replaces) the proxy factory of an interface, for the whole
// process. IUnknown and IDispatch have built-in ones.
TAV_PLATFORM_API void registerInterfaceProxy(const Guid& iid, InterfaceProxyFactory factory);

// QueryInterface through a target: the remote object is asked for iid on its
// thread, and a proxy for iid wraps the answer (E_NOINTERFACE without a
// proxy factory for iid).
TAV_PLATFORM_API HRESULT queryThroughProxy(const RemoteTarget& target, const Guid& iid, void** out);

// Base of a proxy for interface I: implement I's methods with call().
//
//   class GreeterProxy : public InterfaceProxy<IGreeter> {
//    public:
//     using InterfaceProxy::InterfaceProxy;
//     HRESULT Greet(int n) override { return call([&](IGreeter* g) { return g->Greet(n); }); }
//   };
//   registerInterfaceProxy(IGreeter::kIid, [](std::shared_ptr<RemoteTarget> t, void** out) {
//     *out = static_cast<IGreeter*>(new GreeterProxy(std::move(t)));
//     return S_OK;
//   });
//
// Arguments and results that are interfaces must be marshalled by the proxy
// (MarshalledVariant or a stream), on the thread that holds them.
template <typename I>
using InterfaceProxyBase = std::conditional_t<std::is_same_v<I, IUnknown>, ComObject<IRemoteProxy>,
                                              ComObject<I, IRemoteProxy>>;

template <typename I>
class InterfaceProxy : public InterfaceProxyBase<I> {
 public:
  explicit InterfaceProxy(std::shared_ptr<RemoteTarget> target) : target_(std::move(target)) {}

  HRESULT QueryInterface(const Guid& iid, void** out) override {
    HRESULT hr = InterfaceProxyBase<I>::QueryInterface(iid, out);
    if (hr != E_NOINTERFACE) return hr;
    return queryThroughProxy(*target_, iid, out);
  }
  std::shared_ptr<RemoteTarget> remoteTarget() const override { return target_; }

 protected:
  HRESULT call(const std::function<HRESULT(I* object)>& work) const {
    return target_->call([&](IUnknown* object) { return work(static_cast<I*>(object)); });
  }

 private:
  std::shared_ptr<RemoteTarget> target_;
};

// A marshalled interface, usable once. Made by
// CoMarshalInterThreadInterfaceInStream on the owner's thread, consumed by
// CoGetInterfaceAndReleaseStream on the receiving thread. Releasing a stream
// that was never unmarshalled releases the object it held (on the owner's
// thread). Streams themselves are free-threaded: keep them anywhere, release
// them on any thread.
class MarshalStream final : public ComObject<IUnknown> {
 public:
  // Internal: use CoMarshalInterThreadInterfaceInStream.
  MarshalStream(const Guid& iid, ComPtr<IUnknown> agile, std::shared_ptr<RemoteTarget> remote)
      : iid_(iid), agile_(std::move(agile)), remote_(std::move(remote)) {}

  // The interface the stream was made for.
  const Guid& iid() const { return iid_; }
  // True until the stream has been unmarshalled.
  TAV_PLATFORM_API bool usable() const;
  // A second stream for the same object, for a second receiver; fails with
  // E_UNEXPECTED when this stream is used up.
  TAV_PLATFORM_API HRESULT clone(MarshalStream** copy) const;
  // Internal: takes the content (once).
  TAV_PLATFORM_API bool take(ComPtr<IUnknown>* agile, std::shared_ptr<RemoteTarget>* remote);

 private:
  const Guid iid_;
  mutable std::mutex mu_;
  ComPtr<IUnknown> agile_;                // guarded by mu_
  std::shared_ptr<RemoteTarget> remote_;  // guarded by mu_
  bool used_ = false;                     // guarded by mu_
};

// Marshals interface iid of object into a new stream (*stream, one
// reference). E_NOINTERFACE when the object lacks iid; CO_E_NOTINITIALIZED
// when an apartment-bound object is marshalled on a thread without
// CoInitialize.
TAV_PLATFORM_API HRESULT CoMarshalInterThreadInterfaceInStream(const Guid& iid, IUnknown* object,
                                                               MarshalStream** stream);
// Unmarshals interface iid from the stream on the calling thread (see the
// rules above) and releases the caller's reference to the stream, also on
// failure. E_UNEXPECTED for a stream already used; CO_E_NOTINITIALIZED on a
// thread without CoInitialize; RPC_E_DISCONNECTED when the owner is gone;
// E_NOINTERFACE when no proxy exists for iid.
TAV_PLATFORM_API HRESULT CoGetInterfaceAndReleaseStream(MarshalStream* stream, const Guid& iid,
                                                        void** out);

// Typed forms of the two.
template <typename I>
HRESULT marshalInterface(I* object, ComPtr<MarshalStream>* stream) {
  if (stream == nullptr) return E_POINTER;
  return CoMarshalInterThreadInterfaceInStream(I::kIid, object, stream->put());
}
template <typename I>
HRESULT unmarshalInterface(ComPtr<MarshalStream> stream, ComPtr<I>* out) {
  if (out == nullptr) return E_POINTER;
  void* raw = nullptr;
  HRESULT hr = CoGetInterfaceAndReleaseStream(stream.detach(), I::kIid, &raw);
  *out = ComPtr<I>::adopt(static_cast<I*>(raw));
  return hr;
}

// A Variant on its way to another thread: interface values travel as
// streams, the other kinds as they are. pack() runs on the thread that holds
// the value, unpack() (once) on the thread that receives it. A packed value
// that is never unpacked releases what it held.
class MarshalledVariant {
 public:
  TAV_PLATFORM_API static HRESULT pack(const Variant& value, MarshalledVariant* out);
  TAV_PLATFORM_API HRESULT unpack(Variant* out);

 private:
  Variant plain_;
  VarType interfaceKind_ = VT_EMPTY;  // VT_DISPATCH or VT_UNKNOWN when streamed
  ComPtr<MarshalStream> stream_;
};

}  // namespace platform
