/*
 * Keeps the process's panel groups and starts, places, shows, hides and scripts their panels. An
 * operation stores its values in the PanelParam and, where the window has to react, posts a
 * request that the panel's thread handles. initPanel comes first: it makes or joins a group,
 * starts the panel's thread and waits on the panel's ready record. hookPanel hands the browser and
 * page objects to the group as streams, because the panel threads may use them only after
 * unmarshalling.
 */
#include "panelhost/panel_host.h"

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/window_system.h"
#include "port/shared_library.h"
#include "region/diagnostics.h"
#include "region/region_attach.h"
#include "region/settings.h"

namespace panel_host {
namespace {

constexpr char kContentPath[] = "/src/XpclinkChrome/{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}/content/";

// Groups live until the process ends; the list only grows. Kept on the heap
// and never destroyed, so that panel threads still running at exit never
// meet a destroyed list.
std::mutex& groupsMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<PanelGlobal*>& groups() {
  static std::vector<PanelGlobal*>* g = new std::vector<PanelGlobal*>;
  return *g;
}

ZuMem* gHostMem = nullptr;
ZuNamedSync* gHostSync = nullptr;

void postRequest(PanelParam* panel, int request) {
  // Read once, so that the handle tested is also the one posted to.
  platform::HWND window = panel->window.load();
  // A request to a panel without a window is lost, as a post to no window is.
  if (window != 0) platform::PostMessage(window, panelMessage(), request, reinterpret_cast<intptr_t>(panel));
}

// A limit of zero or less keeps the stored one. The height is stored 5 lower: 800 becomes 795.
void storeLimits(PanelGlobal* group, int limitW, int limitH) {
  if (limitW > 0) group->limitWidth = limitW;
  if (limitH > 0) group->limitHeight = limitH - 5;
}

bool anchorHidden(const PanelParam* panel) {
  PanelParam* anchor = panel->anchor.load();
  return anchor != nullptr && anchor->visible.load() == 0;
}

// Time-critical priority of a normal process: the best nice value this
// process may take for the thread. Real-time classes are not used: a busy
// page would starve the machine.
void raiseThreadPriority() {
  pid_t tid = static_cast<pid_t>(platform::currentThreadId());
  // Goes from the strongest value to the weakest and stops at the first the system grants. If none
  // is granted, the thread keeps its priority. Linux applies PRIO_PROCESS with a thread id to that
  // thread alone.
  for (int nice = -20; nice < 0; ++nice) {
    if (setpriority(PRIO_PROCESS, tid, nice) == 0) return;
  }
}

}  // namespace

platform::UINT panelMessage() {
  static const platform::UINT message = platform::RegisterWindowMessage(kPanelMessageName);
  return message;
}

LockRecord& hostLock() {
  static LockRecord* lock = new LockRecord(1);
  return *lock;
}

ZuMem* hostMem() { return gHostMem; }
ZuNamedSync* hostSync() { return gHostSync; }

std::string contentFolder() {
  std::string install = ZuGetWorkingDirectory().str();
  if (install.empty()) {
    // A library in /opt/app/bin gives /opt/app as the installation.
    std::string bin = port::moduleDir(reinterpret_cast<const void*>(&contentFolder));
    size_t slash = bin.rfind('/');
    // kContentPath brings its own leading slash, so trailing ones are dropped here.
    install = slash == std::string::npos ? std::string() : bin.substr(0, slash);
  }
  while (install.size() > 1 && install.back() == '/') install.pop_back();
  return install + kContentPath;
}

std::string pagePath(const std::string& name) { return contentFolder() + name + ".html"; }

bool isPanel(const PanelParam* p) {
  if (p == nullptr) return false;
  std::lock_guard<std::mutex> hold(groupsMutex());
  for (PanelGlobal* g : groups()) {
    // Only addresses are compared, so p may be any value. The whole capacity counts, including
    // records whose panel has not been started.
    if (p >= &g->panels[0] && p < &g->panels[0] + g->capacity) return true;
  }
  return false;
}

// A positive capacity makes a new group, with parentOrSibling as its parent window; otherwise
// parentOrSibling must be a panel whose group is joined. Returns null without a region, for an
// unknown sibling, when the group is full or when no thread can be started.
PanelParam* initPanel(ZuMem* mem, ZuNamedSync* sync, uintptr_t parentOrSibling, const char* name,
                      int capacity) {
  if (mem == nullptr || sync == nullptr) return nullptr;
  attachRegion(mem, sync);
  if (gHostMem == nullptr) {
    gHostMem = mem;
    gHostSync = sync;
  }
  std::string pageName = name != nullptr ? name : "";
  logMessage("\nwbInit, process(%d), szUrl(%s)!!!!!!!!!!!!!!!!!!!!!!!!!", static_cast<int>(getpid()),
             pageName.c_str());

  PanelGlobal* group = nullptr;
  if (capacity > 0) {
    group = new PanelGlobal;
    group->hWndParent = static_cast<platform::HWND>(parentOrSibling);
    group->capacity = capacity;
    group->panels = std::make_unique<PanelParam[]>(capacity);
    // The back pointers are set before the group is listed, so a panel that isPanel accepts can be
    // followed to its group.
    for (int i = 0; i < capacity; ++i) group->panels[i].group = group;
    std::lock_guard<std::mutex> hold(groupsMutex());
    groups().push_back(group);
  } else {
    PanelParam* sibling = reinterpret_cast<PanelParam*>(parentOrSibling);
    if (!isPanel(sibling)) return nullptr;
    group = sibling->group;
  }

  PanelParam* panel = nullptr;
  {
    // Two panel scripts may start panels of one group at once.
    LockRecordGuard hold(group->groupLock);
    if (capacity <= 0) {
      // A name already present in the joined group gives back that panel and starts no second
      // thread.
      for (int i = 0; i < group->count; ++i) {
        if (group->panels[i].name.str() == pageName) return &group->panels[i];
      }
    }
    if (group->count >= group->capacity) return nullptr;
    // Claimed under the lock, so two callers cannot get the same record. With capacity 4 and count
    // 3, this hands out index 3 and the next new name gets null.
    panel = &group->panels[group->count++];
  }
  panel->anchor = nullptr;
  panel->x = 0;
  panel->y = 0;
  panel->width = 0;
  panel->height = 0;
  panel->visible = 0;
  panel->name = ZuStr(pageName.c_str());
  panel->handler = nullptr;
  panel->userData = nullptr;

  try {
    // The thread is detached and keeps a bare pointer, which stays valid because groups are not
    // freed.
    std::thread([panel] {
      raiseThreadPriority();
      wbThreadFunc(panel);
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  panel->ready.wait();
  return panel;
}

int hookPanel(PanelParam* panel, int aiBrowserId, platform::IWebBrowser2* browser,
              platform::IUnknown* pageWindow, int aiOff) {
  PanelGlobal* group = panel->group;
  logMessage(
      "\r\nwbHook(%d_%d) started!!!!!!!!!!!!!!!!!!!!!!!!!, aiBrowserId(%d), aiOff(%d), "
      "lpGlobal->hWndParent(%d)",
      static_cast<int>(getpid()), static_cast<int>(platform::currentThreadId()), aiBrowserId, aiOff,
      static_cast<int>(group->hWndParent));
  // An id of zero or less only asks for the stored id and changes nothing.
  if (aiBrowserId <= 0) return group->aiBrowserId;
  group->aiBrowserId = aiBrowserId;
  if (aiOff > 0) group->aiOff = aiOff;

  platform::ComPtr<platform::IUnknown> topWindow;
  platform::ComPtr<platform::MarshalStream> browserStream;
  if (browser != nullptr) {
    platform::marshalInterface(browser, &browserStream);
    platform::ComPtr<platform::IDispatch> documentDispatch;
    platform::ComPtr<platform::IHTMLDocument2> document;
    platform::ComPtr<platform::IHTMLWindow2> window;
    // If a step of this chain fails, topWindow stays null and the root streams below are left as
    // they were.
    if (SUCCEEDED(browser->get_Document(documentDispatch.put())) &&
        SUCCEEDED(documentDispatch.as(&document)) &&
        SUCCEEDED(document->get_parentWindow(window.put()))) {
      window.as(&topWindow);
    }
  }

  LockRecordGuard hold(group->groupLock);
  if (browser != nullptr) {
    group->browserStream = browserStream;
    group->browser = browser;
  }
  // Each record gets streams of its own, since taking one uses it up. Records not yet started are
  // filled too, so a panel started later finds its objects waiting.
  for (int i = 0; i < group->capacity; ++i) {
    PanelParam& p = group->panels[i];
    // Hooking the same page window again without a browser leaves the streams alone, so one
    // already taken is not refilled. A null page window that differs from the last one empties
    // them.
    if (browser != nullptr || pageWindow != group->lastWindow) {
      p.windowStream.reset();
      if (pageWindow != nullptr) platform::marshalInterface(pageWindow, &p.windowStream);
    }
    if (topWindow) {
      p.rootStream.reset();
      platform::marshalInterface(topWindow.get(), &p.rootStream);
    }
  }
  group->lastWindow = pageWindow;
  logMessage("\r\nwbHook(%d_%d) ended!!!", static_cast<int>(getpid()),
             static_cast<int>(platform::currentThreadId()));
  return group->aiBrowserId;
}

void showPanel(PanelParam* panel, int x, int y, int width, int height, int limitW, int limitH) {
  // Behind a hidden anchor the whole request is dropped, position, size and limits included;
  // sizePanel still stores its values and only holds back the post.
  if (anchorHidden(panel)) return;
  // A -1 in either coordinate keeps both stored ones, so (-1, 50) moves nothing. A negative width
  // or height does the same for the size.
  if (x != -1 && y != -1) {
    panel->x = x;
    panel->y = y;
  }
  if (width >= 0 && height >= 0) {
    panel->width = width;
    panel->height = height;
  }
  storeLimits(panel->group, limitW, limitH);
  postRequest(panel, kRequestShow);
}

void sizePanel(PanelParam* panel, int width, int height, int limitW, int limitH) {
  panel->width = width;
  panel->height = height;
  storeLimits(panel->group, limitW, limitH);
  if (!anchorHidden(panel)) postRequest(panel, kRequestShow);
}

// Posts nothing: the new position waits in the record for the next show request.
void positionPanel(PanelParam* panel, int x, int y, int limitW, int limitH) {
  panel->x = x;
  panel->y = y;
  storeLimits(panel->group, limitW, limitH);
}

void hidePanel(PanelParam* panel) {
  if (panel->visible.load() == 0) return;
  logMessage("\nwbHide, url_%s", panel->name.str().c_str());
  // Cleared before the post, so that panels anchored to this one count it as hidden at once.
  panel->visible = 0;
  postRequest(panel, kRequestHide);
}

void runInPanel(PanelParam* panel, PanelParam* anchor, const char* script) {
  if (script == nullptr) return;
  // Replaced on each call with a script, even by null, and later show requests test this anchor
  // too. An empty script still sets the anchor and clears the pending text, but posts nothing.
  panel->anchor = anchor;
  {
    LockRecordGuard hold(panel->group->groupLock);
    panel->script = ZuStr(script);
  }
  if (script[0] != '\0') postRequest(panel, kRequestRun);
}

void waitForPanel(PanelParam* panel) {
  if (panel != nullptr) panel->ready.wait();
}

}  // namespace panel_host
