// A minimal in-process server for the loader tests (inproc_server_module.h).
#include "platform/inproc_server_module.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com_class_factory.h"
#include "platform/com_server_loader.h"
#include "platform/com_variant.h"
#include "platform/message_queue.h"

namespace {

using namespace platform;

// Live objects and factories plus outstanding LockServer locks. DllCanUnloadNow agrees to an
// unload only at zero. Atomic, since objects may come and go on different threads.
std::atomic<int> gObjectsAndLocks{0};

// Opens and closes the file for each line, so a line is written out even when the process ends
// right after. An unset or empty variable turns logging off.
void logLine(const char* line) {
  const char* path = std::getenv("TAV_TEST_SERVER_LOG");
  if (path == nullptr || *path == '\0') return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

class EchoObject final : public ComObject<IDispatch> {
 public:
  EchoObject() { ++gObjectsAndLocks; }
  ~EchoObject() override { --gObjectsAndLocks; }

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t, IUnknown** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count, DispId* ids) override {
    // With no names there is no names[0] to read.
    if (count == 0) return S_OK;
    if (names[0] == u"threadId") {
      ids[0] = test::kThreadIdMember;
    } else if (names[0] == u"echo") {
      ids[0] = test::kEchoMember;
    } else {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return S_OK;
  }
  // The answer is built in a local and moved out only on success, so a failing call leaves the
  // caller's result untouched. A null result is accepted and the answer discarded.
  HRESULT Invoke(DispId member, std::uint16_t, const DispParams& params, Variant* result) override {
    Variant value;
    if (member == test::kThreadIdMember) {
      value = Variant::fromInt(static_cast<std::int32_t>(currentThreadId()));
    } else if (member == test::kEchoMember) {
      if (params.count < 1) return DISP_E_BADPARAMCOUNT;
      // Arguments are stored last to first, as in COM: a call with "a", "b" arrives as {"b", "a"},
      // and args[2 - 1] is "a".
      value = params.args[params.count - 1];
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (result != nullptr) *result = std::move(value);
    return S_OK;
  }
};

class EchoFactory final : public ComObject<IClassFactory> {
 public:
  EchoFactory() { ++gObjectsAndLocks; }
  ~EchoFactory() override { --gObjectsAndLocks; }

  HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // adopt takes over the reference the new object starts with, and QueryInterface adds the
    // caller's. If the interface is not supported, the local pointer drops the only reference and
    // the object is destroyed here.
    auto object = ComPtr<EchoObject>::adopt(new EchoObject);
    return object->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool lock) override {
    gObjectsAndLocks += lock ? 1 : -1;
    return S_OK;
  }
};

}  // namespace

TAV_INPROC_SERVER_EXPORT int DllMain(void*, unsigned reason, void* reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    std::string program = mainProgramPath();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& c : program) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (program.find("explorer.exe") != std::string::npos) {
      logLine("refuse");
      return 0;
    }
    logLine("attach");
  } else if (reason == DLL_PROCESS_DETACH) {
    // A non-null reserved argument marks a detach at process end, a null one an explicit unload,
    // as on Windows.
    logLine(reserved != nullptr ? "detach at exit" : "detach");
  }
  return 1;
}

// Here iid names an interface of the factory, not of the object it makes. The local reference goes
// on return, which leaves the caller's as the only one.
TAV_INPROC_SERVER_EXPORT HRESULT DllGetClassObject(const Guid& clsid, const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != test::kEchoClassId) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = ComPtr<EchoFactory>::adopt(new EchoFactory);
  return factory->QueryInterface(iid, out);
}

TAV_INPROC_SERVER_EXPORT HRESULT DllCanUnloadNow() {
  return gObjectsAndLocks.load() == 0 ? S_OK : S_FALSE;
}
