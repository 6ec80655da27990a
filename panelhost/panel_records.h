// The records of the panel host: PanelGlobal, one per group of panels, and
// PanelParam, one per panel. Callers outside the host hold a PanelParam
// pointer as an opaque panel handle.
//
// A group is made by the wbInit that names a capacity and lives until the
// process ends; its panel records are made with it. Which thread writes what:
//  * numbers and handles (visible, window, x, y, width, height, anchor, the
//    limits, busy, aiOff) are single words written by the calling thread
//    before it posts a request; the panel thread reads them when the request
//    arrives (the post orders the writes before the handling);
//  * the pending script text and the window and root streams are guarded by
//    the group lock (both sides hold it while they touch them).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/script_dispatch.h"
#include "panelhost/com_results.h"
#include "panelhost/lock_record.h"
#include "platform/com_marshal.h"
#include "platform/message_queue.h"
#include "platform/web_browser.h"
#include "region/zu_str.h"

struct PanelGlobal;

struct PanelParam {
  std::atomic<int> visible{0};
  std::atomic<platform::HWND> window{0};
  // The panel's thread (wbThreadFunc): its kernel thread id once running.
  std::atomic<platform::ThreadId> threadId{0};
  ZuStr name;    // the page name; the page file is name + ".html"
  ZuStr script;  // guarded by the group lock
  // The panel's own page, set when the window is created.
  platform::ComPtr<platform::IWebBrowser2> browserControl;
  panel_host::LockRecord ready{0};
  std::atomic<PanelParam*> anchor{nullptr};
  platform::ComPtr<platform::MarshalStream> windowStream;  // guarded by the group lock
  platform::ComPtr<platform::MarshalStream> rootStream;    // guarded by the group lock
  std::atomic<int> x{0};
  std::atomic<int> y{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  ScriptDispatchFunc handler = nullptr;
  void* userData = nullptr;
  PanelGlobal* group = nullptr;

  bool isFirstOfGroup() const;
};

struct PanelGlobal {
  std::atomic<int> busy{0};
  panel_host::LockRecord groupLock{1};
  platform::HWND hWndParent = 0;
  std::atomic<int> aiOff{0};
  std::atomic<int> limitWidth{0};
  std::atomic<int> limitHeight{0};
  int count = 0;  // panels started so far; changed by wbInit only
  int capacity = 0;
  std::unique_ptr<PanelParam[]> panels;
  platform::ComPtr<platform::MarshalStream> browserStream;  // guarded by the group lock
  std::atomic<int> aiBrowserId{0};
  // Kept for comparison only: never called from a panel thread.
  platform::IWebBrowser2* browser = nullptr;
  platform::IUnknown* lastWindow = nullptr;
};

inline bool PanelParam::isFirstOfGroup() const {
  return group != nullptr && this == &group->panels[0];
}
