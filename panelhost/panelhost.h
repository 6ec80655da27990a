// libPanelhost.so: HTML panels shown in the process's Chromium, each on a
// thread of its own, driven through these exports. Callers (the helper
// object, the installer, tests) bind them by name; a panel is identified by
// its PanelParam pointer, which callers treat as an opaque handle.
//
//   wbInit     starts a panel (a new group when capacity > 0; otherwise a
//              panel of the group of the sibling panel given as
//              parentOrSibling) and waits until its window exists; null for
//              a null region or lock, a full group, or no thread. A panel
//              whose page could not be opened comes back without a window.
//              parentOrSibling: a window handle (capacity > 0) or a
//              PanelParam pointer (capacity <= 0).
//   wbHook     attaches the group to a browser window (browser and page
//              window are handed to the panel threads as marshalled streams)
//   wbShow, wbSize, wbPos, wbHide, wbRun
//              store into the panel's record and post a request to its thread
//   wbWait     waits for the panel's ready signal (the first panel of a
//              group raises it whenever it is hidden)
//   wbBusy, wbVisible, panelhost, wbClear
//              the group's busy value, the visible flags, the panel window
//
// Every export may be called from any thread; only wbInit and wbWait block.
#pragma once

#include <cstdint>

#include "platform/com_unknown.h"
#include "platform/message_queue.h"
#include "platform/web_browser.h"

class ZuMem;
class ZuNamedSync;
struct PanelParam;

extern "C" {
PanelParam* wbInit(ZuMem* mem, ZuNamedSync* sync, uintptr_t parentOrSibling, const char* name,
                   int capacity);
int wbHook(PanelParam* panel, int aiBrowserId, platform::IWebBrowser2* browser,
           platform::IUnknown* pageWindow, int aiOff);
void wbShow(PanelParam* panel, int x, int y, int width, int height, int limitW, int limitH);
void wbSize(PanelParam* panel, int width, int height, int limitW, int limitH);
void wbPos(PanelParam* panel, int x, int y, int limitW, int limitH);
void wbHide(PanelParam* panel);
void wbRun(PanelParam* panel, PanelParam* anchor, const char* script);
void wbWait(PanelParam* panel);
int wbBusy(PanelParam* panel);
int wbVisible(PanelParam* panel);
platform::HWND panelhost(PanelParam* panel);
void wbClear(PanelParam* panel);
}
