// libBholink.so as an in-process server, loaded through the registry
// stand-in as tavbrowser loads it: its class factory, the object's site and
// class description, and when the library may be unloaded.
#include <dlfcn.h>

#include "ie/bholink_ids.h"
#include "platform/com_apartment.h"
#include "platform/com_server_loader.h"
#include "platform/com_site.h"
#include "platform/web_browser.h"
#include "tools/tavbrowser/tavbrowser_test_support.h"

namespace tavbrowser_test {
namespace {

using namespace platform;

// A site that is no browser: it only has a window.
class WindowOnlySite final : public ComObject<IOleWindow> {
 public:
  HRESULT GetWindow(HWND* hwnd) override {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = 42;
    return S_OK;
  }
};

// Runs each test between CoInitialize and CoUninitialize, nested inside the base fixture: the base
// is set up first and torn down last.
class HelperObjectServerTest : public HelperObjectFixture {
 protected:
  void SetUp() override {
    HelperObjectFixture::SetUp();
    CoInitialize();
  }
  void TearDown() override {
    CoUninitialize();
    HelperObjectFixture::TearDown();
  }
  // The loaded library's own answer.
  static HRESULT canUnloadNow() {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so asking never
    // loads it. A library that is not loaded gives E_FAIL, which satisfies neither the S_OK nor
    // the S_FALSE expectations below.
    void* library =
        dlopen((std::string(TAV_BIN_DIR) + "/libBholink.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return E_FAIL;
    auto answer = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(library, "DllCanUnloadNow"));
    HRESULT hr = answer != nullptr ? answer() : E_FAIL;
    // A successful dlopen adds a reference even with RTLD_NOLOAD; without this call each question
    // would leave one behind and keep the library mapped.
    dlclose(library);
    return hr;
  }
};

TEST_F(HelperObjectServerTest, TheFactoryRefusesAggregationAndTheLibraryCountsWhatIsInUse) {
  ComPtr<IClassFactory> factory;
  void* raw = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_CExtIE, IClassFactory::kIid, &raw), S_OK)
      << lastServerLoadError();
  factory = ComPtr<IClassFactory>::adopt(static_cast<IClassFactory*>(raw));
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the factory is held

  auto outer = ComPtr<WindowOnlySite>::adopt(new WindowOnlySite);
  void* aggregated = nullptr;
  // A non-null outer object is a request for aggregation; the same call with nullptr succeeds
  // below.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IUnknown::kIid, &aggregated),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(aggregated, nullptr);

  void* made = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IObjectWithSite::kIid, &made), S_OK);
  auto object = ComPtr<IObjectWithSite>::adopt(static_cast<IObjectWithSite*>(made));
  // The lock is taken before the factory and the object are released, so it alone accounts for the
  // S_FALSE that follows.
  factory->LockServer(true);
  factory.reset();
  object.reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // locked
  // The first factory is gone, so a new one is fetched to undo the lock: the lock belongs to the
  // library, not to the factory object that took it.
  ASSERT_EQ(CoGetClassObject(CLSID_CExtIE, IClassFactory::kIid, &raw), S_OK);
  factory = ComPtr<IClassFactory>::adopt(static_cast<IClassFactory*>(raw));
  factory->LockServer(false);
  // This factory counts as in use too, so it must be released before the library can answer S_OK.
  factory.reset();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(HelperObjectServerTest, GetSiteAnswersTheKeptSiteAndGetClassInfoTheCoclass) {
  ComPtr<IObjectWithSite> object;
  ASSERT_EQ(CoCreateInstance(CLSID_CExtIE, nullptr, &object), S_OK) << lastServerLoadError();
  // Starts non-null so that the check after the failing call proves GetSite cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->GetSite(IUnknown::kIid, &out), E_FAIL);  // no site yet
  EXPECT_EQ(out, nullptr);

  // A site without a browser is only kept, even when installed.
  auto site = ComPtr<WindowOnlySite>::adopt(new WindowOnlySite);
  EXPECT_EQ(object->SetSite(site.get()), S_OK);
  ASSERT_EQ(object->GetSite(IOleWindow::kIid, &out), S_OK);
  auto window = ComPtr<IOleWindow>::adopt(static_cast<IOleWindow*>(out));
  // Same pointer as the site's own IOleWindow, so the object hands back the site itself and no
  // wrapper.
  EXPECT_EQ(window.get(), static_cast<IOleWindow*>(site.get()));
  EXPECT_EQ(object->GetSite(IWebBrowser2::kIid, &out), E_NOINTERFACE);
  EXPECT_TRUE(sessions().empty());  // no record for it
  // A null site drops the kept one, and GetSite fails again as it did at the start.
  EXPECT_EQ(object->SetSite(nullptr), S_OK);
  EXPECT_EQ(object->GetSite(IUnknown::kIid, &out), E_FAIL);

  ComPtr<IProvideClassInfo> provider;
  ASSERT_EQ(object.as(&provider), S_OK);
  ITypeInfo* rawInfo = nullptr;
  ASSERT_EQ(provider->GetClassInfo(&rawInfo), S_OK);
  auto info = ComPtr<ITypeInfo>::adopt(rawInfo);
  Guid clsid, defaultInterface;
  ASSERT_EQ(info->GetClassIds(&clsid, &defaultInterface), S_OK);
  EXPECT_EQ(clsid, CLSID_CExtIE);
  EXPECT_EQ(defaultInterface, IUnknown::kIid);
  Bstr name, libraryName, libraryDoc;
  ASSERT_EQ(info->GetDocumentation(&name, &libraryName, &libraryDoc), S_OK);
  EXPECT_EQ(bstrToUtf8(name), "CExtIE");
  EXPECT_EQ(bstrToUtf8(libraryName), "Bholink");
  EXPECT_EQ(bstrToUtf8(libraryDoc), "Bholink 1.0 Type Library");
}

}  // namespace
}  // namespace tavbrowser_test
