// The interfaces through which a browser and the objects it hosts find each
// other: a hosted object's site (IObjectWithSite), services of the browser
// (IServiceProvider, IOleWindow), a class's own description
// (IProvideClassInfo, ITypeInfo) and event subscription (IEventSource).
//
// Reference and thread rules are IUnknown's (com_unknown.h).
#pragma once

#include <cstdint>

#include "platform/com_dispatch.h"
#include "platform/com_variant.h"
#include "platform/message_queue.h"

namespace platform {

class IObjectWithSite : public IUnknown {
 public:
  static constexpr Guid kIid{
      0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};
  // The host gives the object its site (null takes it away).
  virtual HRESULT SetSite(IUnknown* site) = 0;
  // The held site asked for iid; E_FAIL and null when none is held.
  virtual HRESULT GetSite(const Guid& iid, void** out) = 0;

 protected:
  ~IObjectWithSite() = default;
};

class IServiceProvider : public IUnknown {
 public:
  static constexpr Guid kIid{
      0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};
  virtual HRESULT QueryService(const Guid& service, const Guid& iid, void** out) = 0;

 protected:
  ~IServiceProvider() = default;
};

class IOleWindow : public IUnknown {
 public:
  static constexpr Guid kIid{0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  virtual HRESULT GetWindow(HWND* hwnd) = 0;

 protected:
  ~IOleWindow() = default;
};

// The service of a browser that answers its frame window.
inline constexpr Guid SID_SShellBrowser{0x000214E2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The description of one class (a coclass of a type library).
class ITypeInfo : public IUnknown {
 public:
  static constexpr Guid kIid{0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // The class id and the id of its default interface.
  virtual HRESULT GetClassIds(Guid* clsid, Guid* defaultInterface) = 0;
  // The class's name and the name and description of its library.
  virtual HRESULT GetDocumentation(Bstr* name, Bstr* libraryName, Bstr* libraryDoc) = 0;

 protected:
  ~ITypeInfo() = default;
};

class IProvideClassInfo : public IUnknown {
 public:
  static constexpr Guid kIid{
      0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

 protected:
  ~IProvideClassInfo() = default;
};

// Event subscription, the connection points of the original platform in one
// interface: Advise subscribes sink to the events of eventIid (each event
// is sink->Invoke(dispatch id, DISPATCH_METHOD, arguments)); the cookie
// ends it. Events run on the source's thread, one at a time; a sink that
// unadvises inside an event gets no later one.
class IEventSource : public IUnknown {
 public:
  static constexpr Guid kIid{
      0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
  // CONNECT_E_NOCONNECTION for an event interface the source does not raise.
  virtual HRESULT Advise(const Guid& eventIid, IDispatch* sink, std::uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;

 protected:
  ~IEventSource() = default;
};

inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);

// A browser's events. Arguments (reverse order, com_dispatch.h): BeforeNavigate2
// and DocumentComplete carry the browser object (VT_DISPATCH) first and the
// address (VT_BSTR) second; DownloadComplete none.
inline constexpr Guid DIID_DWebBrowserEvents2{
    0x34A715A0, 0x6587, 0x11D0, {0x92, 0x4A, 0x00, 0x20, 0xAF, 0xC7, 0xAC, 0x4D}};
inline constexpr DispId DISPID_BEFORENAVIGATE2 = 250;
inline constexpr DispId DISPID_DOWNLOADCOMPLETE = 104;
inline constexpr DispId DISPID_DOCUMENTCOMPLETE = 259;

// A document's events; no arguments: handlers read the details from the
// document window's event (IHTMLWindow2::get_event).
inline constexpr Guid DIID_HTMLDocumentEvents{
    0x3050F260, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONCLICK = -600;
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONKEYDOWN = -602;
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONMOUSEDOWN = -605;
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONMOUSEMOVE = -606;
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONMOUSEUP = -607;
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONSELECTSTART = static_cast<DispId>(0x8001000C);
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONMOUSEOVER = static_cast<DispId>(0x80010008);
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONMOUSEOUT = static_cast<DispId>(0x80010009);
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONFOCUSIN = 1048;
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONDEACTIVATE = 1045;
inline constexpr DispId DISPID_HTMLDOCUMENTEVENTS_ONFOCUSOUT = 1049;

}  // namespace platform
