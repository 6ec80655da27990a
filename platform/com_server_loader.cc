#include "platform/com_server_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com_apartment.h"
#include "port/registry.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dso);
}

namespace platform {
namespace {

struct LoadedServer {
  std::string path;
  void* handle = nullptr;
  DllMainFunction main = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
  bool attached = false;      // guarded by ServerTable::mu
  int entryCallsRunning = 0;  // guarded by ServerTable::mu; no unload while > 0
};

// The servers loaded so far. Never destroyed, nor are its entries: the
// process-end hook of each server refers to its entry, also after an unload.
struct ServerTable {
  std::mutex mu;  // the loader lock: held around every DllMain call
  std::vector<LoadedServer*> servers;
};

ServerTable& serverTable() {
  static ServerTable* table = new ServerTable;
  return *table;
}

thread_local std::string tlsLastError;

HRESULT fail(HRESULT hr, std::string why) {
  tlsLastError = std::move(why);
  return hr;
}

// Process end: the library learns it is detached before its own static
// objects go. This hook is registered after dlopen returned, so it runs
// before the destructors the library registered while it was loading.
void detachAtExit(void* entry) {
  auto* server = static_cast<LoadedServer*>(entry);
  std::lock_guard<std::mutex> lock(serverTable().mu);
  if (!server->attached) return;
  server->attached = false;
  static int processEnding = 1;
  if (server->main != nullptr) server->main(server->handle, DLL_PROCESS_DETACH, &processEnding);
}

HRESULT readServerPath(const Guid& clsid, std::string* path) {
  std::string keyPath = "CLSID\\" + clsid.toString() + "\\InprocServer32";
  std::string fullName =
      std::string(port::regRootName(port::RegRoot::kClassesRoot)) + "\\" + keyPath;
  port::RegKey key;
  port::Status s = port::RegKey::open(port::RegRoot::kClassesRoot, keyPath, &key);
  if (!s.ok()) return fail(REGDB_E_CLASSNOTREG, fullName + ": " + s.message());
  bool found = false;
  s = key.readString("", path, &found);
  if (!s.ok()) return fail(REGDB_E_READREGDB, fullName + ": " + s.message());
  if (!found || path->empty()) {
    return fail(REGDB_E_READREGDB, fullName + ": no library path (default value)");
  }
  return S_OK;
}

// Finds or loads the library; on success the caller owns one count of
// entryCallsRunning.
HRESULT loadServer(const std::string& path, LoadedServer** out) {
  ServerTable& table = serverTable();
  std::lock_guard<std::mutex> lock(table.mu);
  for (LoadedServer* server : table.servers) {
    if (server->attached && server->path == path) {
      ++server->entryCallsRunning;
      *out = server;
      return S_OK;
    }
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(CO_E_DLLNOTFOUND, "dlopen(" + path + "): " + (why ? why : "unknown error"));
  }
  // Another path (a link) may name a library that is loaded already.
  for (LoadedServer* server : table.servers) {
    if (server->attached && server->handle == handle) {
      dlclose(handle);
      ++server->entryCallsRunning;
      *out = server;
      return S_OK;
    }
  }
  auto server = std::make_unique<LoadedServer>();
  server->path = path;
  server->handle = handle;
  server->main = reinterpret_cast<DllMainFunction>(dlsym(handle, "DllMain"));
  server->getClassObject =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(handle, "DllGetClassObject"));
  server->canUnloadNow =
      reinterpret_cast<DllCanUnloadNowFunction>(dlsym(handle, "DllCanUnloadNow"));
  if (server->getClassObject == nullptr) {
    dlclose(handle);
    return fail(CO_E_ERRORINDLL, path + ": no DllGetClassObject export");
  }
  if (server->main != nullptr && server->main(handle, DLL_PROCESS_ATTACH, nullptr) == 0) {
    dlclose(handle);
    return fail(E_DLLINITFAILED, path + ": DllMain refused the process attach");
  }
  server->attached = true;
  server->entryCallsRunning = 1;
  LoadedServer* entry = server.release();
  table.servers.push_back(entry);
  __cxa_atexit(detachAtExit, entry, &__dso_handle);
  *out = entry;
  return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
  tlsLastError.clear();
  if (out == nullptr) return fail(E_POINTER, "no out parameter");
  *out = nullptr;
  if (!apartmentInitialized()) {
    return fail(CO_E_NOTINITIALIZED, "CoInitialize has not been called on this thread");
  }
  std::string path;
  HRESULT hr = readServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  LoadedServer* server = nullptr;
  hr = loadServer(path, &server);
  if (FAILED(hr)) return hr;
  // The entry point is called outside the loader lock (it may make objects
  // that load other servers); the running count keeps CoFreeUnusedLibraries
  // from unloading the library under it before its factory exists.
  hr = server->getClassObject(clsid, iid, out);
  {
    std::lock_guard<std::mutex> lock(serverTable().mu);
    --server->entryCallsRunning;
  }
  if (FAILED(hr)) {
    return fail(hr,
                path + ": DllGetClassObject(" + clsid.toString() + ") answered " + resultName(hr));
  }
  return hr;
}

HRESULT CoCreateInstance(const Guid& clsid, IUnknown* outer, const Guid& iid, void** out) {
  if (out == nullptr) return fail(E_POINTER, "no out parameter");
  *out = nullptr;
  void* raw = nullptr;
  HRESULT hr = CoGetClassObject(clsid, IClassFactory::kIid, &raw);
  if (FAILED(hr)) return hr;
  auto factory = ComPtr<IClassFactory>::adopt(static_cast<IClassFactory*>(raw));
  hr = factory->CreateInstance(outer, iid, out);
  if (FAILED(hr)) {
    return fail(hr, clsid.toString() + ": CreateInstance answered " + resultName(hr));
  }
  return hr;
}

void CoFreeUnusedLibraries() {
  ServerTable& table = serverTable();
  std::lock_guard<std::mutex> lock(table.mu);
  for (LoadedServer* server : table.servers) {
    if (!server->attached || server->canUnloadNow == nullptr) continue;
    if (server->entryCallsRunning > 0) continue;
    if (server->canUnloadNow() != S_OK) continue;
    server->attached = false;
    if (server->main != nullptr) server->main(server->handle, DLL_PROCESS_DETACH, nullptr);
    dlclose(server->handle);
  }
}

std::string lastServerLoadError() { return tlsLastError; }

std::string mainProgramPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

}  // namespace platform
