// The built-in proxies: IUnknown (identity and further QueryInterface only)
// and IDispatch (every call, with its Variant arguments and result carried
// across as MarshalledVariant).
#include <vector>

#include "platform/com_proxies_internal.h"

namespace platform {
namespace {

// Overrides nothing, since the base template already implements all of IUnknown; the class gives
// makeUnknownProxy a concrete type to create.
class UnknownProxy final : public InterfaceProxy<IUnknown> {
 public:
  using InterfaceProxy::InterfaceProxy;
};

// The lambdas passed to call() capture by reference, so they use the caller's pointers and this
// frame's locals directly. That holds only while call() does not return before its lambda has
// finished.
class DispatchProxy final : public InterfaceProxy<IDispatch> {
 public:
  using InterfaceProxy::InterfaceProxy;

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    return call([&](IDispatch* object) { return object->GetTypeInfoCount(count); });
  }

  HRESULT GetTypeInfo(std::uint32_t index, IUnknown** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    MarshalledVariant travelling;
    HRESULT hr = call([&](IDispatch* object) {
      IUnknown* raw = nullptr;
      HRESULT result = object->GetTypeInfo(index, &raw);
      // Takes over the reference GetTypeInfo handed out, so it is released when the lambda ends,
      // after the packing.
      auto held = ComPtr<IUnknown>::adopt(raw);
      if (held) {
        HRESULT packed = MarshalledVariant::pack(Variant::fromUnknown(held.get()), &travelling);
        if (FAILED(packed)) return packed;
      }
      return result;
    });
    Variant value;
    // If the object gave no type information, nothing was packed and *info stays null. The AddRef
    // gives the caller its own reference, because value drops its reference on leaving this
    // function.
    if (SUCCEEDED(travelling.unpack(&value)) && value.unknown() != nullptr) {
      *info = value.unknown();
      (*info)->AddRef();
    }
    return hr;
  }

  HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count, DispId* ids) override {
    // Null arrays are accepted when count is 0, as there is then nothing to read or write.
    if ((names == nullptr || ids == nullptr) && count > 0) return E_POINTER;
    return call([&](IDispatch* object) { return object->GetIDsOfNames(names, count, ids); });
  }

  HRESULT Invoke(DispId member, std::uint16_t flags, const DispParams& params,
                 Variant* result) override {
    if (params.args == nullptr && params.count > 0) return E_POINTER;
    // Interface values are marshalled on the thread that holds them: the
    // arguments (and the caller's initial result) here, the callee's result
    // on the owner's thread.
    std::vector<MarshalledVariant> args(params.count);
    for (std::uint32_t i = 0; i < params.count; ++i) {
      HRESULT hr = MarshalledVariant::pack(params.args[i], &args[i]);
      if (FAILED(hr)) return hr;
    }
    MarshalledVariant resultTravelling;
    if (result != nullptr) {
      HRESULT hr = MarshalledVariant::pack(*result, &resultTravelling);
      if (FAILED(hr)) return hr;
    }
    // Stays false when the call never reaches the object or a step fails before the result is
    // packed; *result then keeps the caller's value.
    bool resultReturned = false;
    HRESULT hr = call([&](IDispatch* object) {
      // Index i stays index i, so the argument order is preserved. The callee works on these
      // copies, and changes it makes to them are not carried back.
      std::vector<Variant> local(args.size());
      for (size_t i = 0; i < args.size(); ++i) {
        HRESULT unpacked = args[i].unpack(&local[i]);
        if (FAILED(unpacked)) return unpacked;
      }
      Variant localResult;
      if (result != nullptr) {
        HRESULT unpacked = resultTravelling.unpack(&localResult);
        if (FAILED(unpacked)) return unpacked;
      }
      HRESULT invoked = object->Invoke(
          member, flags, DispParams{local.data(), static_cast<std::uint32_t>(local.size())},
          result != nullptr ? &localResult : nullptr);
      if (result != nullptr) {
        // Packed even when Invoke failed. With "kept" as the initial result and an unknown member
        // 99, localResult is still "kept", travels back unchanged, and the caller also gets
        // DISP_E_MEMBERNOTFOUND.
        HRESULT packed = MarshalledVariant::pack(localResult, &resultTravelling);
        if (FAILED(packed)) return packed;
        resultReturned = true;
      }
      return invoked;
    });
    if (resultReturned) {
      Variant value;
      HRESULT unpacked = resultTravelling.unpack(&value);
      // This failure replaces the object's own return code, and *result is left untouched.
      if (FAILED(unpacked)) return unpacked;
      *result = std::move(value);
    }
    return hr;
  }
};

}  // namespace

HRESULT makeUnknownProxy(std::shared_ptr<RemoteTarget> target, void** out) {
  // A proxy of IUnknown has IRemoteProxy as its first (IUnknown) interface.
  *out = static_cast<IUnknown*>(static_cast<IRemoteProxy*>(new UnknownProxy(std::move(target))));
  return S_OK;
}

// The void pointer loses its type, so the cast must first select the IDispatch part that the
// receiver will cast back to.
HRESULT makeDispatchProxy(std::shared_ptr<RemoteTarget> target, void** out) {
  *out = static_cast<IDispatch*>(new DispatchProxy(std::move(target)));
  return S_OK;
}

}  // namespace platform
