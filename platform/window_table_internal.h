// The window table behind window_system.h: every window object of the
// process, the screen size and the taskbar. Internal to the runtime.
//
// Lock order: a window's surfaceMutex may be held while taking the table's
// mu, never the other way round; the table's mu is never held while a window
// procedure or a surface runs, nor while a queue's lock is taken.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace platform {

struct WindowObject {
  HWND handle = 0;
  ThreadId owner = 0;  // 0: belongs to no thread (desktop, taskbar)
  WindowProc proc;     // fixed at creation

  // Guarded by WindowTable::mu.
  HWND parent = 0;
  Rect rect;  // relative to the parent
  bool visible = false;
  bool destroying = false;
  std::uint32_t style = 0;  // without WS_VISIBLE, which `visible` stands for
  std::uint32_t exStyle = 0;
  std::string className;
  std::string text;
  std::shared_ptr<WindowSurface> surface;

  // Held around every call into the surface (window_surface.h). Recursive:
  // a surface that serves incoming calls while it waits may be re-entered
  // for its own window on its own thread.
  std::recursive_mutex surfaceMutex;
};

struct WindowTable {
  std::mutex mu;
  // Guarded by mu. Ordered by handle, which is creation order.
  std::map<HWND, std::shared_ptr<WindowObject>> windows;
  HWND nextHandle = kFirstWindowHandle;
  HWND desktop = 0;
  HWND taskbar = 0;
  int screenWidth = 1920;
  int screenHeight = 1080;
  int taskbarHeight = 0;

  // Under mu.
  std::shared_ptr<WindowObject> findLocked(HWND hwnd) const;
  Rect screenRectLocked(const WindowObject& window) const;
  bool isTopLevelLocked(const WindowObject& window) const;
  std::vector<std::shared_ptr<WindowObject>> descendantsLocked(HWND hwnd) const;
  // A new window in the table (its handle assigned); nullptr when the
  // handles are used up.
  std::shared_ptr<WindowObject> addLocked(std::shared_ptr<WindowObject> window);
};

// The process's table, with the desktop window in it. Never destroyed.
WindowTable& windowTable();

std::shared_ptr<WindowObject> findWindowObject(HWND hwnd);

}  // namespace platform
