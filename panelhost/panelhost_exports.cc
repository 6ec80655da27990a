// The exports of libPanelhost.so (panelhost.h), visible through panelhost.map.
#include "panelhost/panelhost.h"

#include "panelhost/panel_host.h"

#define PANELHOST_EXPORT __attribute__((visibility("default")))

extern "C" {

PANELHOST_EXPORT PanelParam* wbInit(ZuMem* mem, ZuNamedSync* sync, uintptr_t parentOrSibling,
                                    const char* name, int capacity) {
  return panel_host::initPanel(mem, sync, parentOrSibling, name, capacity);
}

PANELHOST_EXPORT int wbHook(PanelParam* panel, int aiBrowserId, platform::IWebBrowser2* browser,
                            platform::IUnknown* pageWindow, int aiOff) {
  if (panel == nullptr) return 0;
  return panel_host::hookPanel(panel, aiBrowserId, browser, pageWindow, aiOff);
}

PANELHOST_EXPORT void wbShow(PanelParam* panel, int x, int y, int width, int height, int limitW,
                             int limitH) {
  if (panel != nullptr) panel_host::showPanel(panel, x, y, width, height, limitW, limitH);
}

PANELHOST_EXPORT void wbSize(PanelParam* panel, int width, int height, int limitW, int limitH) {
  if (panel != nullptr) panel_host::sizePanel(panel, width, height, limitW, limitH);
}

PANELHOST_EXPORT void wbPos(PanelParam* panel, int x, int y, int limitW, int limitH) {
  if (panel != nullptr) panel_host::positionPanel(panel, x, y, limitW, limitH);
}

PANELHOST_EXPORT void wbHide(PanelParam* panel) {
  if (panel != nullptr) panel_host::hidePanel(panel);
}

PANELHOST_EXPORT void wbRun(PanelParam* panel, PanelParam* anchor, const char* script) {
  if (panel != nullptr) panel_host::runInPanel(panel, anchor, script);
}

PANELHOST_EXPORT void wbWait(PanelParam* panel) { panel_host::waitForPanel(panel); }

PANELHOST_EXPORT int wbBusy(PanelParam* panel) { return panel != nullptr ? panel->group->busy.load() : 0; }

// The panel's visible flag, or'ed with the next panel's of the group, as its
// callers expect (they decide by it whether the tab's panels are on screen).
// The last panel of a group has no next one.
PANELHOST_EXPORT int wbVisible(PanelParam* panel) {
  if (panel == nullptr) return 0;
  int visible = panel->visible.load();
  PanelGlobal* group = panel->group;
  if (panel + 1 < &group->panels[0] + group->capacity) visible |= (panel + 1)->visible.load();
  return visible;
}

PANELHOST_EXPORT platform::HWND panelhost(PanelParam* panel) {
  return panel != nullptr ? panel->window.load() : 0;
}

PANELHOST_EXPORT void wbClear(PanelParam*) {}

}  // extern "C"
