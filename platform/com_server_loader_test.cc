/*
 * Runs the server loader end to end against a real shared library. Each test writes InprocServer32
 * keys, asks for objects through CoCreateInstance or CoGetClassObject, and then compares two
 * outside witnesses: whether the library is mapped, and what its DllMain wrote to a log file. The
 * log's path reaches the library through an environment variable, so it has to be set before the
 * first load. The last test moves the same checks into child processes, because the host program's
 * path and the end of the process are what it varies.
 */
#include "platform/com_server_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/com_apartment.h"
#include "platform/com_variant.h"
#include "platform/inproc_server_module.h"
#include "port/registry.h"
#include "port/test_child_process.h"
#include "port/test_root.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test::kEchoClassId;

class ServerLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The apartment belongs to this thread, and the loader refuses a thread without one. A fatal
    // failure here makes gtest skip the test body.
    ASSERT_EQ(CoInitialize(), S_OK);
    logPath_ = root_.path() + "/server.log";
    ::setenv("TAV_TEST_SERVER_LOG", logPath_.c_str(), 1);
    registerServer(kEchoClassId, modulePath_);
  }
  void TearDown() override {
    ::unsetenv("TAV_TEST_SERVER_LOG");
    // The ComPtrs local to a test body are gone by now, so their objects were released while the
    // apartment still existed.
    CoUninitialize();
  }

  // An empty path creates the key but leaves its default value unset, which is how a test gets a
  // registered class without a library. A failed ASSERT leaves only this helper, so a test that
  // calls it directly runs on with the failure recorded.
  static void registerServer(const Guid& clsid, const std::string& path) {
    port::RegKey key;
    std::string keyPath = "CLSID\\" + clsid.toString() + "\\InprocServer32";
    ASSERT_TRUE(port::RegKey::create(port::RegRoot::kClassesRoot, keyPath, &key).ok());
    if (!path.empty()) {
      ASSERT_TRUE(key.writeString("", path).ok());
    }
    ASSERT_TRUE(key.writeString("ThreadingModel", "apartment").ok());
  }
  bool moduleLoaded() const {
    // RTLD_NOLOAD answers a handle only if the library is already mapped, so the probe never loads
    // it. A successful probe still adds a dlopen reference; without the dlclose below, the probe
    // itself would keep the library mapped and the unload checks would fail.
    void* handle = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  }
  // A log file that does not exist reads as an empty string.
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  port::ScopedTestRoot root_;
  const std::string modulePath_ = std::string(TAV_BIN_DIR) + "/" + test::kServerModuleName;
  std::string logPath_;
};

TEST_F(ServerLoaderTest, AnAcceptingServerMakesObjectsAndIsUnloadedOnceUnused) {
  // Loaded servers stay until they are freed, so no earlier code in this process may have left the
  // library mapped.
  ASSERT_FALSE(moduleLoaded());
  ComPtr<IDispatch> echo;
  ASSERT_EQ(CoCreateInstance(kEchoClassId, nullptr, &echo), S_OK) << lastServerLoadError();
  EXPECT_TRUE(moduleLoaded());
  EXPECT_EQ(lastServerLoadError(), "");
  Variant arg = Variant::fromUtf8("hello");
  Variant result;
  ASSERT_EQ(echo->Invoke(test::kEchoMember, DISPATCH_METHOD, DispParams{&arg, 1}, &result), S_OK);
  EXPECT_EQ(result.utf8(), "hello");

  void* raw = nullptr;
  ASSERT_EQ(CoGetClassObject(kEchoClassId, IClassFactory::kIid, &raw), S_OK);
  auto factory = ComPtr<IClassFactory>::adopt(static_cast<IClassFactory*>(raw));
  void* aggregated = nullptr;
  EXPECT_EQ(factory->CreateInstance(echo.get(), IUnknown::kIid, &aggregated),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(aggregated, nullptr);
  // The lock has to be the only thing left in use: the factory and the object are both released
  // before the unload attempt, so staying mapped can only be due to LockServer.
  ASSERT_EQ(factory->LockServer(true), S_OK);
  factory.reset();
  echo.reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(moduleLoaded()) << "a locked server stays";

  // The lock outlives the factory that took it, so a newly fetched factory can undo it. The
  // earlier reference in raw was adopted, so overwriting raw loses nothing.
  ASSERT_EQ(CoGetClassObject(kEchoClassId, IClassFactory::kIid, &raw), S_OK);
  factory = ComPtr<IClassFactory>::adopt(static_cast<IClassFactory*>(raw));
  factory->LockServer(false);
  // The factory's code lives in the library, so its reference must go before the library may be
  // unmapped.
  factory.reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(moduleLoaded());
  // Loaded once per process until then; a later use loads it again.
  ASSERT_EQ(CoCreateInstance(kEchoClassId, nullptr, &echo), S_OK);
  EXPECT_TRUE(moduleLoaded());
  // The two CoGetClassObject calls found the library loaded and added no line; only the first
  // load, the unload and the reload show up.
  EXPECT_EQ(log(), "attach\ndetach\nattach\n");
}

TEST_F(ServerLoaderTest, MissingPiecesGiveClearErrors) {
  const Guid unregistered{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  const Guid noPath{0x11111111, 0x2222, 0x3333, {5, 5, 5, 5, 5, 5, 5, 5}};
  const Guid missingFile{0x11111111, 0x2222, 0x3333, {6, 6, 6, 6, 6, 6, 6, 6}};
  const Guid noExports{0x11111111, 0x2222, 0x3333, {7, 7, 7, 7, 7, 7, 7, 7}};
  const Guid otherClass{0x11111111, 0x2222, 0x3333, {8, 8, 8, 8, 8, 8, 8, 8}};
  // The class called unregistered gets no key at all, while this one gets a key without a path:
  // two different error codes.
  registerServer(noPath, "");
  registerServer(missingFile, root_.path() + "/no-such-library.so");
  // This library loads successfully but lacks the entry point, so the failure comes after dlopen.
  registerServer(noExports, std::string(TAV_BIN_DIR) + "/libTavPlatform.so");
  registerServer(otherClass, modulePath_);  // the library knows no such class

  struct Case {
    Guid clsid;
    HRESULT expected;
    std::string inMessage;
  };
  const Case cases[] = {
      {unregistered, REGDB_E_CLASSNOTREG, "HKEY_CLASSES_ROOT\\CLSID\\" + unregistered.toString()},
      {noPath, REGDB_E_READREGDB, "no library path"},
      {missingFile, CO_E_DLLNOTFOUND, "no-such-library.so"},
      {noExports, CO_E_ERRORINDLL, "no DllGetClassObject export"},
      {otherClass, CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
  };
  for (const Case& c : cases) {
    ComPtr<IDispatch> object;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, &object), c.expected) << c.clsid.toString();
    EXPECT_FALSE(object);
    // The text belongs to the calling thread's last call, so it is checked before the next row
    // overwrites it.
    EXPECT_NE(lastServerLoadError().find(c.inMessage), std::string::npos) << lastServerLoadError();
  }

  // Starts as S_OK so that a thread that never stored its answer would fail the check. The class
  // is properly registered; only the new thread's lack of CoInitialize can cause the error.
  HRESULT withoutApartment = S_OK;
  std::thread other([&] {
    void* raw = nullptr;
    withoutApartment = CoGetClassObject(kEchoClassId, IClassFactory::kIid, &raw);
  });
  other.join();
  EXPECT_EQ(withoutApartment, CO_E_NOTINITIALIZED);
}

TEST_F(ServerLoaderTest, TheShellIsRefusedAndOthersAreDetachedAtProcessEnd) {
  const std::string child = std::string(TAV_BIN_DIR) + "/com_server_child";
  struct Case {
    std::string program;
    std::string result;
    std::string mapped;
    std::string log;
  };
  const std::string shell = root_.path() + "/WINDOWS/Explorer.EXE";
  const std::string browser = root_.path() + "/iexplore.exe";
  fs::create_directories(root_.path() + "/WINDOWS");
  // Copies, not symbolic links: /proc/self/exe resolves a link to its target, and both cases would
  // then show the same program path.
  fs::copy_file(child, shell);
  fs::copy_file(child, browser);
  const Case cases[] = {
      {shell, "E_DLLINITFAILED", "unloaded", "refuse\n"},
      {browser, "S_OK", "loaded", "attach\ndetach at exit\n"},
  };
  for (const Case& c : cases) {
    // Each case compares the whole log, so lines from the previous child must not remain.
    fs::remove(logPath_);
    port::ChildProcess process = port::ChildProcess::start(c.program, {modulePath_});
    ASSERT_TRUE(process.running());
    EXPECT_EQ(process.readLine(), c.result) << c.program;
    EXPECT_EQ(process.readLine(), c.mapped) << c.program;
    // The exit line is written while the child ends, so the log is read only after wait() returns.
    EXPECT_TRUE(port::exitedWith(process.wait(), 0));
    EXPECT_EQ(log(), c.log) << c.program;
  }
}

}  // namespace
}  // namespace platform
