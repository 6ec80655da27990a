// The browser-shaped interfaces that hosts and add-ons call on: a page
// (IWebBrowser2), its document (IHTMLDocument2) and the document's window
// (IHTMLWindow2). They hold only the calls the system makes.
//
// The objects behind them (page_browser.h) talk to Chromium over the
// protocol, which is thread-safe, so they are free-threaded (IAgileObject):
// a marshalled stream hands them to another thread as themselves.
// Reference rules are IUnknown's (com_unknown.h).
#pragma once

#include <cstdint>

#include "platform/com_dispatch.h"
#include "platform/com_variant.h"
#include "platform/message_queue.h"

namespace platform {

class IHTMLWindow2;

class IHTMLDocument2 : public IUnknown {
 public:
  static constexpr Guid kIid{0x332C4425, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
  // The window the document is shown in (one reference).
  virtual HRESULT get_parentWindow(IHTMLWindow2** window) = 0;
  virtual HRESULT get_title(Bstr* title) = 0;
  virtual HRESULT get_URL(Bstr* url) = 0;

 protected:
  ~IHTMLDocument2() = default;
};

class IHTMLWindow2 : public IUnknown {
 public:
  static constexpr Guid kIid{0x332C4427, 0x26CB, 0x11D0, {0xB4, 0x83, 0x00, 0xC0, 0x4F, 0xD9, 0x01, 0x19}};
  // Runs code in the window's document. Only "javascript" (any letter case,
  // or empty) is a language; the result is dropped and the call does not
  // wait for the script to run.
  virtual HRESULT execScript(const Bstr& code, const Bstr& language, Variant* result) = 0;
  virtual HRESULT get_document(IHTMLDocument2** document) = 0;

 protected:
  ~IHTMLWindow2() = default;
};

class IWebBrowser2 : public IUnknown {
 public:
  static constexpr Guid kIid{0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};
  // Navigates the page, or with targetFrame "_blank" opens url in a new
  // window of the same browser. flags, postData and headers are accepted
  // and not used.
  virtual HRESULT Navigate(const Bstr& url, const Variant& flags, const Variant& targetFrame,
                           const Variant& postData, const Variant& headers) = 0;
  virtual HRESULT get_Document(IDispatch** document) = 0;
  // The window that shows the page (0 when it has none).
  virtual HRESULT get_HWND(HWND* hwnd) = 0;
  virtual HRESULT get_LocationURL(Bstr* url) = 0;
  virtual HRESULT Stop() = 0;

 protected:
  ~IWebBrowser2() = default;
};

inline constexpr Guid IID_IWebBrowser2 = IWebBrowser2::kIid;
inline constexpr Guid IID_IHTMLDocument2 = IHTMLDocument2::kIid;
inline constexpr Guid IID_IHTMLWindow2 = IHTMLWindow2::kIid;

}  // namespace platform
