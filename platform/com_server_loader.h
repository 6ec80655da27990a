// In-process servers: classes found through the registry stand-in and made
// by the shared library that HKCR\CLSID\{clsid}\InprocServer32 names.
//
// CoGetClassObject(clsid, iid, out):
//  1. reads the default value of HKEY_CLASSES_ROOT\CLSID\{CLSID}\InprocServer32
//     (port/registry.h): the library's path, used as it stands (nothing is
//     expanded; a bare name goes through the dynamic linker's search);
//  2. loads the library once per process: dlopen(path, RTLD_NOW|RTLD_LOCAL),
//     then its DllMain(module, DLL_PROCESS_ATTACH, nullptr). A DllMain that
//     answers 0 refuses the load: the library is closed again (dlclose) and
//     the call fails with E_DLLINITFAILED; a later call tries anew. A library
//     without DllMain is taken as accepting;
//  3. calls the library's DllGetClassObject(clsid, iid, out).
// Failures: REGDB_E_CLASSNOTREG (no such key), REGDB_E_READREGDB (no path or
// unreadable key), CO_E_DLLNOTFOUND (dlopen failed), CO_E_ERRORINDLL (no
// DllGetClassObject export), E_DLLINITFAILED (refused), or the library's own
// answer (CLASS_E_CLASSNOTAVAILABLE...). lastServerLoadError() then says
// which key or file and why. The calling thread must have called CoInitialize
// (CO_E_NOTINITIALIZED otherwise).
//
// A loaded library stays until CoFreeUnusedLibraries finds that its
// DllCanUnloadNow answers S_OK (DllMain(DLL_PROCESS_DETACH, nullptr), then
// dlclose) or until the process ends normally (DllMain(DLL_PROCESS_DETACH,
// non-null), before the library's own static objects are destroyed; the
// library is not closed). Thread attach and detach are never signalled.
//
// The entry points a server library exports (declare them with
// TAV_INPROC_SERVER_EXPORT):
//   int DllMain(void* module, unsigned reason, void* reserved);
//       module: the dlopen handle; reason: DLL_PROCESS_ATTACH or
//       DLL_PROCESS_DETACH; reserved: see above. Non-zero accepts an attach.
//   HRESULT DllGetClassObject(const Guid& clsid, const Guid& iid, void** out);
//   HRESULT DllCanUnloadNow();   (optional) S_OK when nothing is in use.
// DllMain runs under the loader's lock: it must not load servers itself
// (CoGetClassObject, CoCreateInstance) or it deadlocks, as on the original
// platform.
//
// All functions are thread-safe.
#pragma once

#include <string>

#include "platform/com_class_factory.h"
#include "platform/com_unknown.h"
#include "platform/platform_api.h"

#define TAV_INPROC_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace platform {

inline constexpr unsigned DLL_PROCESS_DETACH = 0;
inline constexpr unsigned DLL_PROCESS_ATTACH = 1;

using DllMainFunction = int (*)(void* module, unsigned reason, void* reserved);
using DllGetClassObjectFunction = HRESULT (*)(const Guid& clsid, const Guid& iid, void** out);
using DllCanUnloadNowFunction = HRESULT (*)();

TAV_PLATFORM_API HRESULT CoGetClassObject(const Guid& clsid, const Guid& iid, void** out);
// CoGetClassObject for IClassFactory, then CreateInstance(outer, iid, out).
TAV_PLATFORM_API HRESULT CoCreateInstance(const Guid& clsid, IUnknown* outer, const Guid& iid,
                                          void** out);
// Unloads the loaded libraries whose DllCanUnloadNow answers S_OK.
TAV_PLATFORM_API void CoFreeUnusedLibraries();

// Why the calling thread's last failed CoGetClassObject or CoCreateInstance
// failed: "HKEY_CLASSES_ROOT\\CLSID\\{...}\\InprocServer32: ...", "dlopen(...): ...".
// Empty after a success.
TAV_PLATFORM_API std::string lastServerLoadError();

// The full path of the process's main program (/proc/self/exe), as
// GetModuleFileName(NULL) gives it; "" if unknown. For DllMain's check of
// the host program.
TAV_PLATFORM_API std::string mainProgramPath();

template <typename I>
HRESULT CoCreateInstance(const Guid& clsid, IUnknown* outer, ComPtr<I>* out) {
  if (out == nullptr) return E_POINTER;
  void* raw = nullptr;
  HRESULT hr = CoCreateInstance(clsid, outer, I::kIid, &raw);
  *out = ComPtr<I>::adopt(static_cast<I*>(raw));
  return hr;
}

}  // namespace platform
