// Process-wide state of the panel host and the operations behind its
// exports (panelhost.h). The exports and the panel script's "wb" commands
// both call these.
#pragma once

#include <string>

#include "panelhost/panel_records.h"

class ZuMem;
class ZuNamedSync;

namespace panel_host {

// The registered message that carries requests to a panel's thread, and its
// request codes (wParam; lParam is the PanelParam).
inline constexpr char kPanelMessageName[] = "_Kite_Window_Message";
inline constexpr int kRequestHide = 0;
inline constexpr int kRequestShow = 1;
inline constexpr int kRequestRun = 7;

platform::UINT panelMessage();

// The host lock: guards the running-thread count and the once-per-process
// start and stop of the store connection.
LockRecord& hostLock();

// The ZuMem and record lock the host adopted (null before the first wbInit).
ZuMem* hostMem();
ZuNamedSync* hostSync();

// Where the panel pages are: the installation's content folder. The
// installation is the setting "InstallDir", or, when no installer has
// recorded one, the folder above the one this library was loaded from.
std::string contentFolder();
// The page file of a panel name.
std::string pagePath(const std::string& name);

// True when p is a panel record of some group of this process (scripts hand
// panels around as decimal texts, which must be checked before use).
bool isPanel(const PanelParam* p);

// The operations of the exports.
PanelParam* initPanel(ZuMem* mem, ZuNamedSync* sync, uintptr_t parentOrSibling,
                      const char* name, int capacity);
int hookPanel(PanelParam* panel, int aiBrowserId, platform::IWebBrowser2* browser,
              platform::IUnknown* pageWindow, int aiOff);
void showPanel(PanelParam* panel, int x, int y, int width, int height, int limitW, int limitH);
void sizePanel(PanelParam* panel, int width, int height, int limitW, int limitH);
void positionPanel(PanelParam* panel, int x, int y, int limitW, int limitH);
void hidePanel(PanelParam* panel);
void runInPanel(PanelParam* panel, PanelParam* anchor, const char* script);
void waitForPanel(PanelParam* panel);

// The thread of one panel.
void wbThreadFunc(PanelParam* panel);

}  // namespace panel_host
