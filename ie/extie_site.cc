// CExtIE: site, attach and detach, class description, browser event entry.
#include <unistd.h>

#include <atomic>

#include "bridge/store_entries.h"
#include "ie/attach_state.h"
#include "ie/bholink_ids.h"
#include "ie/ext_ie.h"
#include "ie/panel_entries.h"
#include "region/diagnostics.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "region/zu_browser.h"

using namespace platform;

namespace {

std::atomic<int> gObjectsInUse{0};

// "InstallCfg" begins with "1": the add-on is attached to this browser.
bool installedForThisBrowser() {
  ZuStr setting = getSetting("InstallCfg");
  std::string text = setting.str();
  return !text.empty() && text[0] == '1';
}

// The coclass description the library carries.
class ExtIETypeInfo final : public ComObject<ITypeInfo> {
 public:
  HRESULT GetClassIds(Guid* clsid, Guid* defaultInterface) override {
    if (clsid == nullptr || defaultInterface == nullptr) return E_POINTER;
    *clsid = CLSID_CExtIE;
    *defaultInterface = IUnknown::kIid;
    return S_OK;
  }
  HRESULT GetDocumentation(Bstr* name, Bstr* libraryName, Bstr* libraryDoc) override {
    if (name != nullptr) *name = u"CExtIE";
    if (libraryName != nullptr) *libraryName = bstrFromUtf8(kBholinkLibraryName);
    if (libraryDoc != nullptr) *libraryDoc = bstrFromUtf8(kBholinkTypeLibrary);
    return S_OK;
  }
};

}  // namespace

int bholinkObjectsInUse() { return gObjectsInUse.load(); }
void bholinkObjectMade() { ++gObjectsInUse; }
void bholinkObjectGone() { --gObjectsInUse; }

CExtIE::CExtIE() { bholinkObjectMade(); }

CExtIE::~CExtIE() {
  // A browser that releases the object without taking its site first: end
  // the subscriptions, which hold no reference to it, before it goes.
  dropSinks();
  if (browser_) detachBrowser();
  bholinkObjectGone();
}

void CExtIE::keepSite(IUnknown* site) { site_ = ComPtr<IUnknown>(site); }

HRESULT CExtIE::SetSite(IUnknown* site) {
  if (site != nullptr) {
    attach(site);
  } else {
    detach();
  }
  return S_OK;
}

HRESULT CExtIE::GetSite(const Guid& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!site_) return E_FAIL;
  return site_->QueryInterface(iid, out);
}

HRESULT CExtIE::GetClassInfo(ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = new ExtIETypeInfo;
  return S_OK;
}

void CExtIE::attach(IUnknown* site) {
  if (!installedForThisBrowser()) {
    keepSite(site);
    return;
  }
  ComPtr<IWebBrowser2> browser;
  if (FAILED(queryInterface(site, &browser)) || !attachBrowser(browser.get())) {
    keepSite(site);
    return;
  }
  browser_->get_HWND(&m_hWndIE);
  ComPtr<IServiceProvider> services;
  if (SUCCEEDED(browser_.as(&services))) {
    void* raw = nullptr;
    if (SUCCEEDED(services->QueryService(SID_SShellBrowser, IOleWindow::kIid, &raw)) &&
        raw != nullptr) {
      auto window = ComPtr<IOleWindow>::adopt(static_cast<IOleWindow*>(raw));
      HWND hwnd = 0;
      if (SUCCEEDED(window->GetWindow(&hwnd))) m_hWndIE = hwnd;
    }
  }

  enterAttach();
  if (storeEntries().wdBrowserInit != nullptr) {
    m_iBrowserId = storeEntries().wdBrowserInit(kAgentIe, nullptr);
  }
  if (m_pPanel == nullptr && panelEntries().wbInit != nullptr) {
    m_pPanel = panelEntries().wbInit(zuMem(), zuRecordLock(), m_hWndIE, "tavExt", 4);
  }
  logMessage("\nCExtIE::SetSite(%d_%d), pUnkSite(%d), m_hWndIE(%d)", static_cast<int>(getpid()),
             static_cast<int>(platform::currentThreadId()),
             static_cast<int>(reinterpret_cast<intptr_t>(site)), static_cast<int>(m_hWndIE));
  keepSite(site);
}

void CExtIE::detach() {
  if (!installedForThisBrowser()) {
    site_.reset();
    return;
  }
  logMessage("\nCExtIE::SetSite(NULL)(%d_%d), m_hWndIE(%d)", static_cast<int>(getpid()),
             static_cast<int>(platform::currentThreadId()), static_cast<int>(m_hWndIE));
  // An object that never attached (its setting said otherwise then) has
  // nothing to undo and no share of the attach count.
  bool attached = static_cast<bool>(browser_);
  if (m_pPanel != nullptr) panelEntries().wbHook(m_pPanel, 0, nullptr, nullptr, 0);
  if (m_iBrowserId != 0 && storeEntries().wdBrowserClear != nullptr) {
    storeEntries().wdBrowserClear(m_iBrowserId);
    m_iBrowserId = 0;
  }
  detachBrowser();
  if (attached) leaveAttach();
  site_.reset();
}

bool CExtIE::attachBrowser(IWebBrowser2* browser) {
  ComPtr<IEventSource> events;
  if (browser == nullptr || FAILED(queryInterface(browser, &events))) return false;
  browser_ = ComPtr<IWebBrowser2>(browser);
  std::uint32_t cookie = 0;
  if (SUCCEEDED(events->Advise(DIID_DWebBrowserEvents2, static_cast<IDispatch*>(this), &cookie))) {
    browserCookie_ = cookie;
  }
  m_bCaptured = false;
  return true;
}

void CExtIE::detachBrowser() {
  if (!browser_) return;
  browser_->Stop();
  dropSinks();
  logMessage("\nCWebBrowser2::detachBrowser(%d)", static_cast<int>(platform::currentThreadId()));
  ComPtr<IEventSource> events;
  if (browserCookie_ != 0 && SUCCEEDED(browser_.as(&events))) events->Unadvise(browserCookie_);
  browserCookie_ = 0;
  browser_.reset();
}

HRESULT CExtIE::GetTypeInfoCount(std::uint32_t* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CExtIE::GetTypeInfo(std::uint32_t, IUnknown** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CExtIE::GetIDsOfNames(const std::u16string*, std::uint32_t count, DispId* ids) {
  for (std::uint32_t i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT CExtIE::Invoke(DispId member, std::uint16_t, const DispParams& params, Variant*) {
  // The browser object is the first argument (the last in the array).
  IDispatch* browser = params.count > 0 ? params.args[params.count - 1].dispatch() : nullptr;
  switch (member) {
    case DISPID_BEFORENAVIGATE2:
      onNavigationStart(browser);
      break;
    case DISPID_DOWNLOADCOMPLETE:
      onDownloadComplete();
      break;
    case DISPID_DOCUMENTCOMPLETE:
      onDocumentComplete(browser);
      break;
    default:
      break;
  }
  return S_OK;
}
