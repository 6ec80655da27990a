// Helper program for the in-process server tests: loads the test server's
// class through the registry stand-in and reports what happened.
//
//   com_server_child MODULE_PATH
// Prints the result name of CoCreateInstance, then "loaded" or "unloaded"
// (whether MODULE_PATH is still mapped), and exits 0, normally, so that the
// loader's process-end work runs.
#include <dlfcn.h>

#include <cstdio>

#include "platform/com_apartment.h"
#include "platform/com_server_loader.h"
#include "platform/inproc_server_module.h"

int main(int argc, char** argv) {
  using namespace platform;
  if (argc != 2) return 2;
  CoInitialize();
  void* raw = nullptr;
  HRESULT hr = CoCreateInstance(test::kEchoClassId, nullptr, IDispatch::kIid, &raw);
  if (raw != nullptr) static_cast<IUnknown*>(raw)->Release();
  void* mapped = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
  if (mapped != nullptr) dlclose(mapped);
  std::printf("%s\n%s\n", resultName(hr).c_str(), mapped != nullptr ? "loaded" : "unloaded");
  std::fflush(stdout);
  CoUninitialize();
  return 0;
}
