// IClassFactory: makes the objects of one class. In-process servers hand
// theirs out from DllGetClassObject (com_server_loader.h).
//
// CreateInstance(outer, iid, out): a new object asked for iid; the caller
// owns the reference. Classes that cannot be aggregated answer
// CLASS_E_NOAGGREGATION when outer is not null, and E_OUTOFMEMORY when the
// object cannot be made. LockServer(true/false) counts the server as busy so
// that DllCanUnloadNow keeps it loaded. Thread rules are IUnknown's.
#pragma once

#include "platform/com_unknown.h"

namespace platform {

class IClassFactory : public IUnknown {
 public:
  static constexpr Guid kIid{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

inline constexpr Guid IID_IClassFactory = IClassFactory::kIid;

}  // namespace platform
