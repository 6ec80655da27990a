// CExtIE: the browser helper object, one per browser tab, living on the
// tab's thread (apartment threading: every method runs there).
//
// The browser gives it a site (SetSite): when the setting "InstallCfg"
// begins with "1" it attaches to the tab: subscribes to the tab browser's
// events, starts the process's store connection with the first tab, gets a
// browser record and the tab panel "tavExt". SetSite with none detaches.
// Events then drive the page capture (page_capture.cc) and the pointer
// tracking (pointer_tracking.cc).
//
// The object is its own browser event sink (IDispatch: BeforeNavigate2,
// DownloadComplete, DocumentComplete) and keeps one CDocumentSink per
// subscribed document. It cannot be aggregated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ie/document_sink.h"
#include "platform/com_site.h"
#include "platform/web_browser.h"

struct PanelParam;

class CExtIE final : public platform::ComObject<platform::IObjectWithSite,
                                                platform::IProvideClassInfo, platform::IDispatch> {
 public:
  CExtIE();
  ~CExtIE() override;

  // --- IObjectWithSite
  platform::HRESULT SetSite(platform::IUnknown* site) override;
  platform::HRESULT GetSite(const platform::Guid& iid, void** out) override;
  // --- IProvideClassInfo
  platform::HRESULT GetClassInfo(platform::ITypeInfo** info) override;
  // --- IDispatch: the tab browser's events
  platform::HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  platform::HRESULT GetTypeInfo(std::uint32_t index, platform::IUnknown** info) override;
  platform::HRESULT GetIDsOfNames(const std::u16string* names, std::uint32_t count,
                                  platform::DispId* ids) override;
  platform::HRESULT Invoke(platform::DispId member, std::uint16_t flags,
                           const platform::DispParams& params, platform::Variant* result) override;

  // A document event from the sink of index `sink` (document_sink.h).
  void onDocumentEvent(int sink, platform::DispId id);

  // For tests and diagnostics.
  int browserId() const { return m_iBrowserId; }
  PanelParam* panel() const { return m_pPanel; }
  size_t sinkCount() const { return sinks_.size(); }

 private:
  // attach and detach (extie_site.cc)
  void attach(platform::IUnknown* site);
  void detach();
  bool attachBrowser(platform::IWebBrowser2* browser);
  void detachBrowser();
  void keepSite(platform::IUnknown* site);

  // page capture (page_capture.cc)
  void onNavigationStart(platform::IDispatch* browser);
  void onDownloadComplete();
  void onDocumentComplete(platform::IDispatch* browser);
  void addSink(platform::ComPtr<platform::IHTMLDocument2> document);
  void dropSinks();
  void capturePage();
  std::string iconAddress(platform::IHTMLDocument3* document, const std::string& pageAddress);

  // pointer tracking (pointer_tracking.cc)
  struct EventDetails {
    platform::ComPtr<platform::IHTMLElement> element;
    std::int32_t button = 0;
    std::int32_t sx = 0, sy = 0, cx = 0, cy = 0;
  };
  bool readDetails(int sink, EventDetails* details);
  void hook(const EventDetails& d);
  void onLinkClick(const EventDetails& d);
  void onMouseDown(const EventDetails& d);
  void onMouseUp(const EventDetails& d);
  void onMouseMove(const EventDetails& d);
  void onMouseOver(const EventDetails& d);
  void onKeyDown();
  bool panelShowsIdle();

  platform::ComPtr<platform::IUnknown> site_;
  platform::HWND m_hWndIE = 0;
  bool m_bSelecting = false;
  bool m_bOverLink = false;
  platform::ComPtr<platform::IWebBrowser2> browser_;  // the tab browser
  std::int32_t m_iBrowserId = 0;
  bool m_bBrowserChanged = true;
  PanelParam* m_pPanel = nullptr;

  // The CWebBrowser2 part: the subscription and the document sinks.
  std::uint32_t browserCookie_ = 0;
  std::vector<platform::ComPtr<CDocumentSink>> sinks_;
  int activeDocument_ = -1;
  bool m_bCaptured = false;
};

// isLink: the element is an "a", or its parent is (no further ancestors).
bool isLink(platform::IHTMLElement* element);

// Objects and factory locks alive in this library (DllCanUnloadNow).
int bholinkObjectsInUse();
void bholinkObjectMade();
void bholinkObjectGone();
