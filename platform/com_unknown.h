// IUnknown, the base of every COM-shaped interface, with the helpers that
// hold references to it (ComPtr) and implement it (ComObject).
//
// Binary rules (as COM's):
//  * Every interface is a class of pure virtual functions that derives from
//    IUnknown through single inheritance and names its id as `kIid` (and its
//    base interface as `BaseInterface` when that is not IUnknown). An
//    interface pointer is therefore also a valid IUnknown pointer, which is
//    how generic code (marshalling, class factories) passes `void*` results:
//    QueryInterface stores static_cast<I*>(this) and the caller casts the
//    void* back to I*.
//  * QueryInterface(iid, out): on success stores the interface and adds one
//    reference (the caller releases it) and returns S_OK; otherwise stores
//    nullptr and returns E_NOINTERFACE (E_POINTER for a null out). Asking any
//    interface of an object for IUnknown gives the same pointer (identity),
//    except through proxies (com_marshal.h), which have an identity of their
//    own.
//  * AddRef and Release return the new count (for diagnostics only); the
//    object deletes itself when Release brings it to 0.
//
// Thread rules: an object belongs to the apartment (thread) that made it and
// is called only there, unless it answers IAgileObject (free-threaded: any
// thread may call it; it locks what it must). Handing an interface to another
// thread goes through a marshalled stream (com_marshal.h), never a raw
// pointer. ComPtr itself is a plain value that belongs to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/com_guid.h"
#include "platform/com_result.h"

namespace platform {

class IUnknown {
 public:
  static constexpr Guid kIid{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are destroyed by Release, never by delete
};

// The free-threaded marker: an object that answers this interface may be
// called from any thread, and a marshalled stream hands it over as itself
// instead of a proxy. It has no methods of its own.
class IAgileObject : public IUnknown {
 public:
  static constexpr Guid kIid{
      0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};

 protected:
  ~IAgileObject() = default;
};

inline constexpr Guid IID_IUnknown = IUnknown::kIid;
inline constexpr Guid IID_IAgileObject = IAgileObject::kIid;

// True when iid names I or one of the interfaces I derives from.
template <typename I>
constexpr bool interfaceMatches(const Guid& iid) {
  if (iid == I::kIid) return true;
  if constexpr (requires { typename I::BaseInterface; }) {
    return interfaceMatches<typename I::BaseInterface>(iid);
  } else {
    return iid == IUnknown::kIid;
  }
}

// One counted reference to an interface. Copying adds a reference, moving
// transfers it, destruction and reset() release it.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to p (AddRef).
  explicit ComPtr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  // Takes over a reference the caller already owns (no AddRef).
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) {
    ComPtr copy(other);
    swap(copy);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(p_, nullptr); }
  // Releases the current reference and returns the slot for an out parameter
  // of type T** that stores a new reference.
  T** put() {
    reset();
    return &p_;
  }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // Asks the held object for interface U.
  template <typename U>
  HRESULT as(ComPtr<U>* out) const {
    if (out == nullptr) return E_POINTER;
    out->reset();
    if (p_ == nullptr) return E_POINTER;
    void* raw = nullptr;
    HRESULT hr = p_->QueryInterface(U::kIid, &raw);
    if (SUCCEEDED(hr)) *out = ComPtr<U>::adopt(static_cast<U*>(raw));
    return hr;
  }

 private:
  T* p_ = nullptr;
};

// QueryInterface into a ComPtr: queryInterface(object, &dispatch).
template <typename U>
HRESULT queryInterface(IUnknown* object, ComPtr<U>* out) {
  return ComPtr<IUnknown>(object).as(out);
}

// Implementation of IUnknown for a class that implements Interfaces...:
// QueryInterface answers IUnknown (through the first interface), each listed
// interface and the interfaces they derive from, then whatever
// findExtraInterface returns. The count starts at 1 (the creator's reference)
// and is atomic, so AddRef and Release are safe from any thread even though
// the object's other methods may not be.
//
//   class Greeter : public ComObject<IDispatch> { ... };
//   ComPtr<Greeter> g = ComPtr<Greeter>::adopt(new Greeter);
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    void* found = findInterface(iid);
    if (found == nullptr) found = findExtraInterface(iid);
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *out = found;
    return S_OK;
  }
  std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() override {
    std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  // For interfaces not in the list (tear-offs, internal ids); no AddRef.
  virtual void* findExtraInterface(const Guid& iid) { return nullptr; }

 private:
  template <typename I, typename... Rest>
  void* findIn(const Guid& iid) {
    if (interfaceMatches<I>(iid)) return static_cast<I*>(this);
    if constexpr (sizeof...(Rest) > 0) {
      return findIn<Rest...>(iid);
    } else {
      return nullptr;
    }
  }
  void* findInterface(const Guid& iid) { return findIn<Interfaces...>(iid); }

  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace platform
