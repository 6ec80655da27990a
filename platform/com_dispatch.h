// IDispatch: late-bound calls by name, as scripts make them.
//
// A caller looks a name up once (GetIDsOfNames) and calls it by id (Invoke)
// with an argument array of Variants. Arguments lie in reverse order, as the
// original platform passes them: args[count - 1] is the first argument the
// script wrote, args[0] the last. Named arguments are not supported.
//
// Reference and thread rules are IUnknown's (com_unknown.h). Invoke may be
// re-entered on its own thread: while an Invoke waits for a call into another
// apartment, calls into this apartment are served (com_marshal.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com_unknown.h"

namespace platform {

class Variant;

using DispId = std::int32_t;
inline constexpr DispId DISPID_UNKNOWN = -1;
inline constexpr DispId DISPID_VALUE = 0;

// Invoke flags.
inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 8;

// The arguments of one Invoke, in reverse order (see above). The array
// belongs to the caller and lives for the call.
struct DispParams {
  const Variant* args = nullptr;
  std::uint32_t count = 0;
};

class IDispatch : public IUnknown {
 public:
  static constexpr Guid kIid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  using BaseInterface = IUnknown;

  // Number of type descriptions the object offers (0 or 1).
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) = 0;
  // The type description; objects without one answer E_NOTIMPL and nullptr.
  virtual HRESULT GetTypeInfo(std::uint32_t index, IUnknown** info) = 0;
  // Ids of names[0] (the member) and names[1..count-1] (its parameters).
  // Unknown names get DISPID_UNKNOWN and the result DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count, DispId* ids) = 0;
  // Calls member with params. result may be null (the caller wants no
  // value); otherwise it holds a value the caller supplied, which the callee
  // replaces or leaves as it is.
  virtual HRESULT Invoke(DispId member, std::uint16_t flags, const DispParams& params,
                         Variant* result) = 0;

 protected:
  ~IDispatch() = default;
};

inline constexpr Guid IID_IDispatch = IDispatch::kIid;

// The IDispatch members of an object that offers scripts nothing: no type
// description, every name unknown, no member to invoke. Base is a
// ComObject<...> whose interfaces include IDispatch:
//   class Element final : public NoScriptMembers<ComObject<IHTMLElement, IDispatch>> {...};
template <typename Base>
class NoScriptMembers : public Base {
 public:
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t, IUnknown** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const std::u16string*, std::uint32_t count, DispId* ids) override {
    for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DispId, std::uint16_t, const DispParams&, Variant*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

}  // namespace platform
