// The in-process server entry points of libBholink.so (com_server_loader.h).
#include <atomic>
#include <new>
#include <string>

#include "ie/bholink_ids.h"
#include "ie/ext_ie.h"
#include "platform/com_class_factory.h"
#include "platform/com_server_loader.h"
#include "region/region_attach.h"
#include "region/zu_str.h"

using namespace platform;

namespace {

std::atomic<int> gServerLocks{0};

// True when the program path names the Windows shell, in any letter case.
bool isShellProgram(const std::string& path) {
  ZuStr lower(path);
  lower.toLower();
  return lower.str().find("explorer.exe") != std::string::npos;
}

class ExtIEFactory final : public ComObject<IClassFactory> {
 public:
  ExtIEFactory() { bholinkObjectMade(); }
  ~ExtIEFactory() override { bholinkObjectGone(); }

  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    CExtIE* made = new (std::nothrow) CExtIE;
    if (made == nullptr) return E_OUTOFMEMORY;
    auto object = ComPtr<CExtIE>::adopt(made);
    return object->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool lock) override {
    gServerLocks += lock ? 1 : -1;
    return S_OK;
  }
};

}  // namespace

TAV_INPROC_SERVER_EXPORT int DllMain(void*, unsigned reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (isShellProgram(mainProgramPath())) return 0;
    attachRegion();
    return 1;
  }
  if (reason == DLL_PROCESS_DETACH) detachRegion();
  return 1;
}

TAV_INPROC_SERVER_EXPORT HRESULT DllGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != CLSID_CExtIE) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = ComPtr<ExtIEFactory>::adopt(new ExtIEFactory);
  return factory->QueryInterface(iid, out);
}

TAV_INPROC_SERVER_EXPORT HRESULT DllCanUnloadNow() {
  return bholinkObjectsInUse() == 0 && gServerLocks.load() == 0 ? S_OK : S_FALSE;
}

// The registration entries are the installer's (its registry script); the
// library writes and deletes none.
TAV_INPROC_SERVER_EXPORT HRESULT DllRegisterServer() { return S_OK; }
TAV_INPROC_SERVER_EXPORT HRESULT DllUnregisterServer() { return S_OK; }
