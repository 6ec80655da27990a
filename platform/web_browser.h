// The browser-shaped interfaces that hosts and add-ons call on: a page
// (IWebBrowser2), its document (IHTMLDocument2, IHTMLDocument3), the
// document's window (IHTMLWindow2), its elements and the details of a
// document event. They hold only the calls the system makes.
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
class IHTMLEventObj;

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
  // The event being handled in the window right now (one reference), or
  // null outside a document event.
  virtual HRESULT get_event(IHTMLEventObj** event) = 0;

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

class IHTMLElement : public IUnknown {
 public:
  static constexpr Guid kIid{0x3050F1FF, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
  // The tag name as the document gives it (upper case for HTML).
  virtual HRESULT get_tagName(Bstr* tag) = 0;
  // The parent element, or null for the root (S_OK either way).
  virtual HRESULT get_parentElement(IHTMLElement** parent) = 0;
  // An attribute's value: VT_BSTR, or VT_EMPTY when absent. flags as the
  // original (0: as written).
  virtual HRESULT getAttribute(const Bstr& name, std::int32_t flags, Variant* value) = 0;
  // The element's document (an IHTMLDocument2), one reference.
  virtual HRESULT get_document(IDispatch** document) = 0;

 protected:
  ~IHTMLElement() = default;
};

class IHTMLElementCollection : public IUnknown {
 public:
  static constexpr Guid kIid{0x3050F21F, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
  virtual HRESULT get_length(std::int32_t* length) = 0;
  // The element at index (a number in name or index); null past the end.
  virtual HRESULT item(const Variant& name, const Variant& index, IDispatch** element) = 0;

 protected:
  ~IHTMLElementCollection() = default;
};

class IHTMLDocument3 : public IUnknown {
 public:
  static constexpr Guid kIid{0x3050F485, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
  // The document's elements of one tag name, in document order.
  virtual HRESULT getElementsByTagName(const Bstr& name, IHTMLElementCollection** elements) = 0;

 protected:
  ~IHTMLDocument3() = default;
};

// The details of one document event, read by its handlers.
class IHTMLEventObj : public IUnknown {
 public:
  static constexpr Guid kIid{0x3050F32D, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
  // The element the event happened on (null when there is none).
  virtual HRESULT get_srcElement(IHTMLElement** element) = 0;
  // 1 left, 2 right, 4 middle (sums for several).
  virtual HRESULT get_button(std::int32_t* button) = 0;
  virtual HRESULT get_clientX(std::int32_t* x) = 0;
  virtual HRESULT get_clientY(std::int32_t* y) = 0;
  virtual HRESULT get_screenX(std::int32_t* x) = 0;
  virtual HRESULT get_screenY(std::int32_t* y) = 0;

 protected:
  ~IHTMLEventObj() = default;
};

inline constexpr Guid IID_IWebBrowser2 = IWebBrowser2::kIid;
inline constexpr Guid IID_IHTMLDocument2 = IHTMLDocument2::kIid;
inline constexpr Guid IID_IHTMLWindow2 = IHTMLWindow2::kIid;
inline constexpr Guid IID_IHTMLDocument3 = IHTMLDocument3::kIid;
inline constexpr Guid IID_IHTMLElement = IHTMLElement::kIid;
inline constexpr Guid IID_IHTMLEventObj = IHTMLEventObj::kIid;

}  // namespace platform
