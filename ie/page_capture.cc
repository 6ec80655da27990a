// CExtIE: browser events, document sinks and the capture of the tab's page
// (address, title, icon) into its browser record.
#include <strings.h>

#include "ie/ext_ie.h"
#include "ie/page_address.h"
#include "region/named_sync.h"
#include "region/record_text.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/zu_url.h"

using namespace platform;

namespace {

// The browser object's document as IHTMLDocument2, or null.
ComPtr<IHTMLDocument2> documentOf(IWebBrowser2* browser) {
  ComPtr<IDispatch> dispatch;
  ComPtr<IHTMLDocument2> document;
  if (browser == nullptr || FAILED(browser->get_Document(dispatch.put())) || !dispatch)
    return nullptr;
  dispatch.as(&document);
  return document;
}

std::string narrowLower(const Bstr& text) {
  ZuStr value(bstrToUtf8(text));
  value.toLower();
  return value.str();
}

}  // namespace

void CExtIE::onNavigationStart(IDispatch* browser) {
  ComPtr<IWebBrowser2> navigating;
  if (browser == nullptr || FAILED(queryInterface(browser, &navigating)) ||
      navigating.get() != browser_.get()) {
    return;  // a frame's navigation
  }
  m_bCaptured = false;
  dropSinks();
  m_bBrowserChanged = true;
}

void CExtIE::onDownloadComplete() {
  ComPtr<IHTMLDocument2> document = documentOf(browser_.get());
  if (!document) return;
  for (const auto& sink : sinks_) {
    if (sink->document() == document.get()) return;
  }
  addSink(std::move(document));
}

void CExtIE::onDocumentComplete(IDispatch* browser) {
  ComPtr<IWebBrowser2> completed;
  if (browser == nullptr || FAILED(queryInterface(browser, &completed))) return;
  ComPtr<IHTMLDocument2> document = documentOf(completed.get());
  if (!document) return;
  ComPtr<IDispatch> tabDispatch;
  browser_.as(&tabDispatch);
  if (tabDispatch.get() != browser) {
    addSink(std::move(document));  // a frame: no search for an existing sink
    return;
  }
  capturePage();
}

void CExtIE::addSink(ComPtr<IHTMLDocument2> document) {
  auto sink = ComPtr<CDocumentSink>::adopt(
      new CDocumentSink(static_cast<int>(sinks_.size()), this, std::move(document)));
  sink->subscribe();
  sinks_.push_back(std::move(sink));
}

void CExtIE::dropSinks() {
  while (!sinks_.empty()) {
    sinks_.back()->drop();
    sinks_.pop_back();
  }
  activeDocument_ = -1;
}

void CExtIE::capturePage() {
  if (m_bCaptured || !browser_) return;
  ComPtr<IHTMLDocument2> document = documentOf(browser_.get());
  ComPtr<IHTMLDocument3> document3;
  if (!document || FAILED(document.as(&document3))) return;
  ComPtr<IHTMLElementCollection> heads;
  std::int32_t headCount = 0;
  if (FAILED(document3->getElementsByTagName(u"head", heads.put())) || !heads ||
      FAILED(heads->get_length(&headCount)) || headCount == 0) {
    return;
  }
  Bstr location;
  if (FAILED(browser_->get_LocationURL(&location))) return;
  const std::string address = bstrToUtf8(location);

  ZuNamedSync* sync = zuRecordLock();
  {
    RecordLockGuard hold(sync);
    ZuBrowser* record = findBrowser(getRoot(sync), m_iBrowserId);
    if (record == nullptr) return;
    if (!isNewPageAddress(address, record->URL.str())) return;
  }
  // A record holds addresses of at most kMaxRecordText bytes, and a cut
  // address would name another page: such a page is not captured.
  if (address.size() > kMaxRecordText) return;

  Bstr titleText;
  if (FAILED(document->get_title(&titleText))) return;
  const std::string title = bstrToUtf8(titleText);
  if (title.empty()) return;
  std::string icon = iconAddress(document3.get(), address);
  if (icon.size() > kMaxRecordText) icon.clear();
  m_bBrowserChanged = true;
  {
    RecordLockGuard hold(sync);
    ZuBrowser* record = findBrowser(getRoot(sync), m_iBrowserId);
    if (record != nullptr) {
      // A full region leaves the fields it could not fill empty; the tab
      // goes on.
      RegionFullRaises raises(zuMem());
      try {
        record->URL = ZuStr(address);
        record->ICON = ZuStr(icon);
        record->TITLE = ZuStr(cutAtCharBoundary(title));
      } catch (const RegionFull&) {
      }
    }
  }
  m_bCaptured = true;
}

std::string CExtIE::iconAddress(IHTMLDocument3* document, const std::string& pageAddress) {
  ComPtr<IHTMLElementCollection> links;
  std::int32_t count = 0;
  if (FAILED(document->getElementsByTagName(u"link", links.put())) || !links ||
      FAILED(links->get_length(&count))) {
    return std::string();
  }
  ComPtr<IHTMLElement> iconLink;
  for (std::int32_t i = 0; i < count && !iconLink; ++i) {
    ComPtr<IDispatch> item;
    ComPtr<IHTMLElement> element;
    if (FAILED(links->item(Variant::fromI4(i), Variant::fromI4(i), item.put())) || !item ||
        FAILED(item.as(&element))) {
      continue;
    }
    Variant rel;
    element->getAttribute(u"rel", 0, &rel);
    std::string relText =
        rel.type() == VT_BSTR ? narrowLower(bstrFromUtf8(rel.utf8())) : std::string();
    if (relText == "shortcut icon" || relText == "icon") iconLink = element;
  }
  if (!iconLink) return std::string();
  Variant hrefValue;
  iconLink->getAttribute(u"href", 0, &hrefValue);
  const std::string href = hrefValue.utf8();
  ZuUrl url{ZuStr(pageAddress)};
  const std::string protocol = url.Protocol.str();
  const std::string site = url.Site.str();
  std::string icon;
  if (href.size() >= 4 && strncasecmp(href.c_str(), "http", 4) == 0) {
    icon = href;
  } else {
    icon = protocol + "://" + site + (href.empty() || href[0] != '/' ? "/" : "") + href;
  }
  if (icon == protocol + "://" + site + "/favicon.ico") icon.clear();
  return icon;
}
