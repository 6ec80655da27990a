// CExtIE: document events, the hook and the script texts sent to the tab
// panel "tavExt".
#include <string>

#include "ie/ext_ie.h"
#include "ie/panel_entries.h"
#include "platform/window_system.h"
#include "region/region_attach.h"
#include "region/zu_str.h"

using namespace platform;

namespace {

std::string lowerTag(IHTMLElement* element) {
  Bstr tag;
  if (element == nullptr || FAILED(element->get_tagName(&tag))) return std::string();
  ZuStr text(bstrToUtf8(tag));
  text.toLower();
  return text.str();
}

std::string num(std::int32_t value) { return std::to_string(value); }

}  // namespace

bool isLink(IHTMLElement* element) {
  if (element == nullptr) return false;
  if (lowerTag(element) == "a") return true;
  ComPtr<IHTMLElement> parent;
  if (FAILED(element->get_parentElement(parent.put())) || !parent) return false;
  return lowerTag(parent.get()) == "a";
}

void CExtIE::onDocumentEvent(int sink, DispId id) {
  EventDetails d;
  switch (id) {
    case DISPID_HTMLDOCUMENTEVENTS_ONCLICK:
      if (readDetails(sink, &d)) onLinkClick(d);
      break;
    case DISPID_HTMLDOCUMENTEVENTS_ONMOUSEDOWN:
      if (readDetails(sink, &d)) onMouseDown(d);
      break;
    case DISPID_HTMLDOCUMENTEVENTS_ONMOUSEUP:
      if (readDetails(sink, &d)) onMouseUp(d);
      break;
    case DISPID_HTMLDOCUMENTEVENTS_ONMOUSEMOVE:
      if (readDetails(sink, &d)) onMouseMove(d);
      break;
    case DISPID_HTMLDOCUMENTEVENTS_ONSELECTSTART:
      if (readDetails(sink, &d)) m_bSelecting = true;
      break;
    case DISPID_HTMLDOCUMENTEVENTS_ONMOUSEOVER:
      if (readDetails(sink, &d)) onMouseOver(d);
      break;
    case DISPID_HTMLDOCUMENTEVENTS_ONMOUSEOUT:
      readDetails(sink, &d);
      break;
    case DISPID_HTMLDOCUMENTEVENTS_ONKEYDOWN:
      onKeyDown();
      break;
    default:  // focus in, focus out, deactivate: nothing
      break;
  }
}

bool CExtIE::readDetails(int sink, EventDetails* d) {
  CDocumentSink* found = nullptr;
  for (const auto& s : sinks_) {
    if (s->index() == sink) found = s.get();
  }
  if (found == nullptr || found->document() == nullptr) return false;
  activeDocument_ = sink;
  ComPtr<IHTMLWindow2> window;
  ComPtr<IHTMLEventObj> event;
  if (FAILED(found->document()->get_parentWindow(window.put())) || !window ||
      FAILED(window->get_event(event.put())) || !event) {
    return false;
  }
  event->get_srcElement(d->element.put());
  event->get_button(&d->button);
  event->get_screenX(&d->sx);
  event->get_screenY(&d->sy);
  event->get_clientX(&d->cx);
  event->get_clientY(&d->cy);
  return true;
}

void CExtIE::hook(const EventDetails& d) {
  if (!d.element || m_pPanel == nullptr) return;
  int px = d.sx, py = d.sy;
  ScreenToClient(m_hWndIE, &px, &py);
  int offset = py - d.cy;
  ComPtr<IDispatch> elementDocument;
  ComPtr<IDispatch> tabDocument;
  if (FAILED(d.element->get_document(elementDocument.put())) || !elementDocument) return;
  if (FAILED(browser_->get_Document(tabDocument.put())) ||
      elementDocument.get() != tabDocument.get()) {
    offset = 0;  // the element is in a frame
  }
  ComPtr<IHTMLDocument2> document;
  ComPtr<IHTMLWindow2> window;
  ComPtr<IUnknown> pageWindow;
  if (FAILED(elementDocument.as(&document)) || FAILED(document->get_parentWindow(window.put())) ||
      !window || FAILED(window.as(&pageWindow))) {
    return;
  }
  m_iBrowserId =
      panelEntries().wbHook(m_pPanel, m_iBrowserId, m_bBrowserChanged ? browser_.get() : nullptr,
                            pageWindow.get(), offset);
  m_bBrowserChanged = false;
}

// Visible and not busy: the panel may be hidden by what the user does.
bool CExtIE::panelShowsIdle() {
  return panelEntries().wbVisible(m_pPanel) != 0 && panelEntries().wbBusy(m_pPanel) == 0;
}

void CExtIE::onLinkClick(const EventDetails& d) {
  if (!isLink(d.element.get())) return;
  if (m_pPanel == nullptr || panelEntries().wbBusy(m_pPanel) == 1) return;
  hook(d);
  panelEntries().wbRun(m_pPanel, nullptr,
                       ("tavOnClick(" + num(d.cx) + ", " + num(d.cy) + ", 1);").c_str());
}

void CExtIE::onMouseDown(const EventDetails& d) {
  if (d.button != 2) return;
  if (m_pPanel == nullptr || panelEntries().wbBusy(m_pPanel) == 1 || !m_bOverLink) return;
  hook(d);
  panelEntries().wbRun(m_pPanel, nullptr,
                       ("tavOnClick(" + num(d.cx) + ", " + num(d.cy) + ", 2);").c_str());
}

void CExtIE::onMouseUp(const EventDetails& d) {
  if (d.button != 1) return;
  if (!m_bSelecting) return;
  if (m_pPanel == nullptr && panelEntries().wbInit != nullptr) {
    m_pPanel = panelEntries().wbInit(zuMem(), zuRecordLock(), m_hWndIE, "tavExt", 4);
  }
  if (m_pPanel != nullptr && panelEntries().wbBusy(m_pPanel) == 0) {
    int px = d.sx, py = d.sy;
    ScreenToClient(m_hWndIE, &px, &py);
    if (!m_bOverLink) hook(d);
    std::string text;
    if (d.cx >= 0) text = "Vp().x=" + num(d.cx) + ";" + "Vp().y=" + num(d.cy) + ";";
    text += "gW().show(" + num(px) + ", " + num(py) + ");";
    panelEntries().wbRun(m_pPanel, nullptr, text.c_str());
  }
  m_bSelecting = false;
}

void CExtIE::onMouseMove(const EventDetails& d) {
  if (m_pPanel == nullptr) return;
  std::string text;
  if (panelShowsIdle()) text += "gW().hide();";
  if (m_bOverLink) text += "tavOnPointMove(" + num(d.cx) + ", " + num(d.cy) + ");";
  if (!text.empty()) panelEntries().wbRun(m_pPanel, nullptr, text.c_str());
}

void CExtIE::onMouseOver(const EventDetails& d) {
  if (m_pPanel == nullptr) return;
  std::string text;
  if (panelShowsIdle()) text += "gW().hide();";
  hook(d);
  if (isLink(d.element.get())) {
    text += "tavOnUrlTip(" + num(d.cx) + ", " + num(d.cy) + ", 1);";
    m_bOverLink = true;
  } else {
    text += "tavOnUrlTip(0, 0, 0);";
    m_bOverLink = false;
  }
  panelEntries().wbRun(m_pPanel, nullptr, text.c_str());
}

void CExtIE::onKeyDown() {
  if (m_pPanel != nullptr && panelShowsIdle())
    panelEntries().wbRun(m_pPanel, nullptr, "gW().hide();");
}
