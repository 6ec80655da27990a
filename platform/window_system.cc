/*
 * Carries out the window calls on one shared table of reference-counted window objects, guarded by
 * a single table lock. A call that changes placement or visibility finds the window and updates it
 * under that lock, releases it, then tells the window's surface under a per-window surface lock;
 * after a move the descendants' surfaces are told too. Where both locks are held, the surface lock
 * is taken first. Window procedures are called without the table lock and on the owner thread,
 * either directly or through that thread's queue when the sender is elsewhere. The desktop is the
 * entry with owner 0, which the calls that move, show or destroy windows refuse.
 */
#include "platform/window_system.h"

#include <utility>

#include "platform/thread_queue_internal.h"
#include "platform/window_table_internal.h"

namespace platform {
namespace {

// What a surface call needs of a window, read in one go under the table lock.
struct SurfaceView {
  // A counted reference, so the surface stays alive through the call even if the window gives it
  // up meanwhile.
  std::shared_ptr<WindowSurface> surface;
  HWND parent = 0;
  Rect screenRect;
  bool visible = false;
};

// Calls `apply` with the window's surface and current state, under the
// window's surface lock (calls for one window never overlap, and each sees
// the latest state).
template <typename Apply>
void withSurface(const std::shared_ptr<WindowObject>& window, Apply apply) {
  // Recursive because a surface that waits serving incoming calls can be re-entered on this thread
  // for the same window. It is taken before the table lock; code taking the two in the other order
  // could deadlock with this.
  std::lock_guard<std::recursive_mutex> surfaceLock(window->surfaceMutex);
  SurfaceView view;
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    view.surface = window->surface;
    view.parent = window->parent;
    view.screenRect = table.screenRectLocked(*window);
    view.visible = window->visible;
  }
  // The table lock is free again by now: it is not recursive, and the surface may call
  // GetWindowRect or GetParent, which take it. A window whose surface removeFromTable has taken
  // away gets no call.
  if (view.surface) apply(*view.surface, view);
}

// After a window moved: its descendants moved on the screen too.
void moveDescendantSurfaces(HWND hwnd) {
  // The list is gathered under the table lock and the surfaces are called after it is released.
  // withSurface works out each rectangle anew, so a descendant that moved in between still gets
  // its current position, and one destroyed in between is passed over.
  std::vector<std::shared_ptr<WindowObject>> descendants;
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    descendants = table.descendantsLocked(hwnd);
  }
  for (const auto& d : descendants) {
    withSurface(d, [](WindowSurface& s, const SurfaceView& v) { s.setScreenRect(v.screenRect); });
  }
}

// The caller holds a counted reference, so the procedure may destroy its own window and still
// return through a live function object. The table lock must not be held here, because procedures
// call back into the window functions. An empty proc would throw if called, hence the test.
LRESULT callProcedure(const std::shared_ptr<WindowObject>& window, UINT message, WPARAM wParam,
                      LPARAM lParam) {
  return window->proc ? window->proc(window->handle, message, wParam, lParam) : 0;
}

// Children that belong to another thread survive their parent's
// destruction as hidden top-level windows.
void orphanChild(const std::shared_ptr<WindowObject>& child) {
  {
    // The rectangle's numbers stay and are now read from the screen's corner: a child at 10, 20 in
    // a parent at 100, 200 goes from 110, 220 to 10, 20 on the screen. That is why its own
    // descendants' surfaces are moved at the end.
    std::lock_guard<std::mutex> lock(windowTable().mu);
    child->parent = 0;
    child->visible = false;
    child->style &= ~WS_CHILD;
  }
  withSurface(child, [](WindowSurface& s, const SurfaceView& v) {
    s.hide();
    s.setParent(0, v.screenRect);
  });
  moveDescendantSurfaces(child->handle);
}

// Takes the surface away and erases the handle in one step under both locks, then calls destroy()
// with only the surface lock held. A withSurface call for this window therefore either finishes
// before destroy() or finds no surface. The local reference is declared outside the lock's scope,
// so it is released after the mutex.
void removeFromTable(const std::shared_ptr<WindowObject>& window) {
  std::shared_ptr<WindowSurface> surface;
  {
    std::lock_guard<std::recursive_mutex> surfaceLock(window->surfaceMutex);
    {
      std::lock_guard<std::mutex> lock(windowTable().mu);
      surface = std::move(window->surface);
      windowTable().windows.erase(window->handle);
    }
    if (surface) surface->destroy();
  }
}

// Removes first and adds second, so a bit named in both ends up set: 0x5 with remove 0x3 and add
// 0x2 gives 0x4, then 0x6.
bool changeStyle(HWND hwnd, std::uint32_t remove, std::uint32_t add, bool extended) {
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  std::shared_ptr<WindowObject> w = table.findLocked(hwnd);
  if (!w || w->owner == 0) return false;
  std::uint32_t& bits = extended ? w->exStyle : w->style;
  if (!extended) {
    // Visibility changes go through ShowWindow, which tells the surface.
    remove &= ~WS_VISIBLE;
    add &= ~WS_VISIBLE;
  }
  bits = (bits & ~remove) | add;
  return true;
}

}  // namespace

std::shared_ptr<WindowObject> WindowTable::findLocked(HWND hwnd) const {
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second;
}

// Adds up the parents' offsets on the way to the top: a window at 10, 20 in a parent at 100, 200
// that is itself top-level lands at 110, 220. The size is unchanged. If a parent has already left
// the table, the walk stops with the sum so far.
Rect WindowTable::screenRectLocked(const WindowObject& window) const {
  Rect r = window.rect;
  HWND parent = window.parent;
  // The chain is acyclic (SetParent refuses cycles) and ends at 0 or the
  // desktop, which sits at the screen's origin.
  while (parent != 0 && parent != desktop) {
    std::shared_ptr<WindowObject> p = findLocked(parent);
    if (!p) break;
    r = r.offsetBy(p->rect.left, p->rect.top);
    parent = p->parent;
  }
  return r;
}

bool WindowTable::isTopLevelLocked(const WindowObject& window) const {
  return window.parent == 0 || window.parent == desktop;
}

std::vector<std::shared_ptr<WindowObject>> WindowTable::descendantsLocked(HWND hwnd) const {
  std::vector<std::shared_ptr<WindowObject>> found;
  std::vector<HWND> parents{hwnd};
  // Works through a list of parents still to be searched, scanning the whole table once for each.
  // A window is listed before its own children. The loop ends because the parent links have no
  // cycles.
  while (!parents.empty()) {
    HWND parent = parents.back();
    parents.pop_back();
    for (const auto& [handle, w] : windows) {
      if (w->parent == parent && handle != desktop) {
        found.push_back(w);
        parents.push_back(handle);
      }
    }
  }
  return found;
}

std::shared_ptr<WindowObject> WindowTable::addLocked(std::shared_ptr<WindowObject> window) {
  if (nextHandle == 0) return nullptr;  // every id has been used once
  window->handle = nextHandle++;
  windows[window->handle] = window;
  return window;
}

// The table is never deleted, so threads still running while the process exits can go on using it.
// The static's initialiser runs once even when threads race to it, and no other thread can see the
// table yet, so addLocked needs no lock here.
WindowTable& windowTable() {
  static WindowTable* table = [] {
    auto* t = new WindowTable;
    auto desktop = std::make_shared<WindowObject>();
    desktop->className = "#32769";
    desktop->visible = true;
    desktop->rect = Rect{0, 0, t->screenWidth, t->screenHeight};
    t->desktop = t->addLocked(std::move(desktop))->handle;
    return t;
  }();
  return *table;
}

// The reference keeps the object alive after the lock is released, but not its place in the table:
// the window may be destroyed right after. State that can change, such as the parent, must be read
// under the lock again.
std::shared_ptr<WindowObject> findWindowObject(HWND hwnd) {
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  return table.findLocked(hwnd);
}

bool windowExists(HWND hwnd) { return findWindowObject(hwnd) != nullptr; }

HWND CreateWindow(const WindowCreateParams& params) {
  // Comes before the window enters the table, so a thread that finds the window can also find a
  // queue to post to.
  createMessageQueue();
  auto window = std::make_shared<WindowObject>();
  window->owner = currentThreadId();
  window->proc = params.proc;
  window->className = params.className;
  window->text = params.windowName;
  // Visibility lives in the separate visible flag, which starts out false; GetWindowStyle puts
  // WS_VISIBLE back into its answer.
  window->style = params.style & ~WS_VISIBLE;
  window->exStyle = params.exStyle;
  window->parent = params.parent;
  // One default replaces all four numbers: x = CW_USEDEFAULT with a width of 200 still gives 640 x
  // 480 at 0, 0.
  window->rect = (params.x == CW_USEDEFAULT || params.width == CW_USEDEFAULT)
                     ? kDefaultWindowRect
                     : Rect::fromPositionAndSize(params.x, params.y, params.width, params.height);
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    // The parent is checked under the same lock that adds the window, so it cannot leave the table
    // between the two steps.
    if (params.parent != 0 && !table.findLocked(params.parent)) return 0;
    if (!table.addLocked(window)) return 0;
  }
  HWND hwnd = window->handle;

  CreateStruct create;
  create.createParams = params.createParams;
  create.parent = params.parent;
  create.rect = window->rect;
  create.style = params.style;
  create.exStyle = params.exStyle;
  create.className = params.className;
  create.windowName = params.windowName;
  // The handle already works during WM_CREATE, so the procedure can use it for other calls. create
  // is a local, so its pointer is good only until the procedure returns. After a refusal the
  // procedure still gets WM_DESTROY and WM_NCDESTROY through DestroyWindow.
  if (callProcedure(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (!IsWindow(hwnd)) return 0;  // the procedure destroyed it
  if (params.surface) setWindowSurface(hwnd, params.surface);
  if ((params.style & WS_VISIBLE) != 0) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

bool DestroyWindow(HWND hwnd) {
  std::shared_ptr<WindowObject> window;
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    window = table.findLocked(hwnd);
    if (!window || window->owner == 0 || window->owner != currentThreadId()) return false;
    // Set under the lock before any message goes out, so a procedure that calls DestroyWindow
    // again from WM_DESTROY gets false instead of recursing.
    if (window->destroying) return false;
    window->destroying = true;
  }
  callProcedure(window, WM_DESTROY, 0, 0);
  std::vector<std::shared_ptr<WindowObject>> children;
  {
    // Children are gathered after WM_DESTROY, so those its handler created or destroyed are
    // accounted for. The copy is needed because destroying a child takes this lock and erases from
    // the map being walked.
    std::lock_guard<std::mutex> lock(windowTable().mu);
    for (const auto& [handle, w] : windowTable().windows) {
      if (w->parent == hwnd) children.push_back(w);
    }
  }
  for (const auto& child : children) {
    // A child already destroyed by a sibling's handler is harmless here: its handle is no longer
    // found and the call returns false.
    if (child->owner == window->owner) {
      DestroyWindow(child->handle);
    } else {
      orphanChild(child);
    }
  }
  // Sent while the handle is still in the table, so the procedure can use it one last time.
  callProcedure(window, WM_NCDESTROY, 0, 0);
  removeFromTable(window);
  return true;
}

// Both lists are made under one lock before anything is removed, because the orphans are
// recognised by the handles of the owned windows. Only direct children need orphaning; windows
// deeper down keep their parent and move along with it.
void removeWindowsOfEndingThread(ThreadId thread) {
  std::vector<std::shared_ptr<WindowObject>> owned;
  std::vector<std::shared_ptr<WindowObject>> orphans;
  {
    std::lock_guard<std::mutex> lock(windowTable().mu);
    for (const auto& [handle, w] : windowTable().windows) {
      if (w->owner == thread) owned.push_back(w);
    }
    for (const auto& [handle, w] : windowTable().windows) {
      if (w->owner == thread) continue;
      for (const auto& o : owned) {
        if (w->parent == o->handle) orphans.push_back(w);
      }
    }
  }
  for (const auto& w : owned) removeFromTable(w);
  for (const auto& w : orphans) orphanChild(w);
}

bool IsWindow(HWND hwnd) { return windowExists(hwnd); }

ThreadId GetWindowThreadId(HWND hwnd) {
  std::shared_ptr<WindowObject> w = findWindowObject(hwnd);
  return w ? w->owner : 0;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool* delivered) {
  if (delivered != nullptr) *delivered = false;
  std::shared_ptr<WindowObject> window = findWindowObject(hwnd);
  if (!window || window->owner == 0) return 0;
  // Queuing to itself would leave this thread waiting for its own call, so the procedure is called
  // directly.
  if (window->owner == currentThreadId()) {
    if (delivered != nullptr) *delivered = true;
    return callProcedure(window, message, wParam, lParam);
  }
  std::shared_ptr<ThreadQueue> queue = findQueue(window->owner);
  if (!queue) return 0;
  // Both callbacks hold copies of this event while the wait is on this one, so the copies must
  // share one state.
  CallEvent done;
  LRESULT result = 0;
  bool ran = false;
  QueueItem item;
  item.kind = QueueItem::Kind::kCall;
  // This thread waits until `done` is set, so the locals may be captured by
  // reference.
  item.run = [window, message, wParam, lParam, &result, &ran, done]() mutable {
    // The window may have been destroyed while the call was queued. Then ran stays false and the
    // sender answers 0, but done is set all the same so that the wait ends.
    if (windowExists(window->handle)) {
      result = callProcedure(window, message, wParam, lParam);
      ran = true;
    }
    done.set();
  };
  // Ends the wait without running the procedure, so *delivered stays false and the answer is 0.
  item.dropped = [done]() mutable { done.set(); };
  if (!queue->post(std::move(item))) return 0;
  // Gives up this reference so that the wait does not prolong the life of the owner's queue.
  queue.reset();
  done.wait();
  if (delivered != nullptr) *delivered = ran;
  return result;
}

LRESULT DispatchMessage(const Message& msg) {
  if (msg.hwnd == 0) return 0;
  std::shared_ptr<WindowObject> window = findWindowObject(msg.hwnd);
  // A message fetched by another thread is dropped, which keeps the procedure on its owner. This
  // also covers a window destroyed after its message was posted.
  if (!window || window->owner != currentThreadId()) return 0;
  return callProcedure(window, msg.message, msg.wParam, msg.lParam);
}

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == 0) return PostThreadMessage(currentThreadId(), message, wParam, lParam);
  // The window is checked only at posting time; true means the message was queued, not that a
  // procedure will run.
  std::shared_ptr<WindowObject> window = findWindowObject(hwnd);
  if (!window || window->owner == 0) return false;
  std::shared_ptr<ThreadQueue> queue = findQueue(window->owner);
  if (!queue) return false;
  QueueItem item;
  item.kind = QueueItem::Kind::kMessage;
  item.message = Message{hwnd, message, wParam, lParam};
  return queue->post(std::move(item));
}

HWND GetParent(HWND hwnd) {
  std::shared_ptr<WindowObject> w = findWindowObject(hwnd);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(windowTable().mu);
  return w->parent;
}

HWND SetParent(HWND hwnd, HWND parent) {
  std::shared_ptr<WindowObject> window;
  HWND previous = 0;
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    window = table.findLocked(hwnd);
    if (!window || window->owner == 0) return 0;
    if (parent != 0) {
      if (!table.findLocked(parent)) return 0;
      // The new parent must not be the window or one of its descendants.
      for (HWND p = parent; p != 0 && p != table.desktop;) {
        // Walks up from the new parent. With B a child of A, SetParent(A, B) starts at B, steps up
        // to A, meets hwnd and fails. Check and change share one lock, so two threads cannot build
        // a cycle between them.
        if (p == hwnd) return 0;
        std::shared_ptr<WindowObject> up = table.findLocked(p);
        p = up ? up->parent : 0;
      }
    }
    // A window with parent 0 reports the desktop as its previous parent, which leaves 0 to mean
    // failure. Style bits, WS_CHILD included, are not touched.
    previous = window->parent == 0 ? table.desktop : window->parent;
    window->parent = parent;
  }
  withSurface(window,
              [](WindowSurface& s, const SurfaceView& v) { s.setParent(v.parent, v.screenRect); });
  moveDescendantSurfaces(hwnd);
  return previous;
}

bool GetWindowRect(HWND hwnd, Rect* rect) {
  if (rect == nullptr) return false;
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  std::shared_ptr<WindowObject> w = table.findLocked(hwnd);
  if (!w) return false;
  *rect = table.screenRectLocked(*w);
  return true;
}

bool ScreenToClient(HWND hwnd, int* x, int* y) {
  if (x == nullptr || y == nullptr) return false;
  Rect screen;
  // With the window at 300, 200 on the screen, the point 310, 250 becomes 10, 50. Points left of
  // or above the window come out negative.
  if (!GetWindowRect(hwnd, &screen)) return false;
  *x -= screen.left;
  *y -= screen.top;
  return true;
}

bool GetClientRect(HWND hwnd, Rect* rect) {
  if (rect == nullptr) return false;
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  std::shared_ptr<WindowObject> w = table.findLocked(hwnd);
  if (!w) return false;
  *rect = Rect{0, 0, w->rect.width(), w->rect.height()};
  return true;
}

bool getWindowPlacementRect(HWND hwnd, Rect* rect) {
  if (rect == nullptr) return false;
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  std::shared_ptr<WindowObject> w = table.findLocked(hwnd);
  if (!w) return false;
  *rect = w->rect;
  return true;
}

bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  std::shared_ptr<WindowObject> window;
  bool placementChanged = false;
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    window = table.findLocked(hwnd);
    if (!window || window->owner == 0) return false;
    // Move and resize are applied in turn, each keeping what the other governs: {10, 10, 110, 60}
    // moved to 50, 70 with SWP_NOSIZE becomes {50, 70, 150, 120}.
    Rect r = window->rect;
    if ((flags & SWP_NOMOVE) == 0) r = Rect::fromPositionAndSize(x, y, r.width(), r.height());
    if ((flags & SWP_NOSIZE) == 0) r = Rect::fromPositionAndSize(r.left, r.top, width, height);
    placementChanged = !(r == window->rect);
    window->rect = r;
    // The table records no order among siblings, only the topmost bit; HWND_TOP leaves that bit
    // alone and reaches the surface as raiseToTop.
    if ((flags & SWP_NOZORDER) == 0) {
      if (insertAfter == HWND_TOPMOST) window->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) window->exStyle &= ~WS_EX_TOPMOST;
    }
    // With both flags given, hiding wins, here and in the surface calls below, which keep the same
    // order.
    if ((flags & SWP_SHOWWINDOW) != 0) window->visible = true;
    if ((flags & SWP_HIDEWINDOW) != 0) window->visible = false;
  }
  const bool raise =
      (flags & SWP_NOZORDER) == 0 && (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST);
  withSurface(window, [&](WindowSurface& s, const SurfaceView& v) {
    if (placementChanged) s.setScreenRect(v.screenRect);
    if (raise) s.raiseToTop();
    if ((flags & SWP_SHOWWINDOW) != 0) s.show();
    if ((flags & SWP_HIDEWINDOW) != 0) s.hide();
  });
  if (placementChanged) moveDescendantSurfaces(hwnd);
  return true;
}

bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  // SWP_NOZORDER keeps HWND_TOP from raising the window.
  return SetWindowPos(hwnd, HWND_TOP, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

bool BringWindowToTop(HWND hwnd) {
  // The zeros are ignored because both the position and the size are kept; only the raise takes
  // effect.
  return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool SetForegroundWindow(HWND hwnd) {
  std::shared_ptr<WindowObject> window;
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    window = table.findLocked(hwnd);
    if (!window || window->owner == 0) return false;
  }
  // Nothing changes in the table, and the answer is true even when the window has no surface to
  // activate.
  withSurface(window, [](WindowSurface& s, const SurfaceView&) { s.activate(); });
  return true;
}

bool ShowWindow(HWND hwnd, int command) {
  std::shared_ptr<WindowObject> window;
  bool wasVisible = false;
  // Minimising commands are not offered (a hidden panel must keep running).
  if (command != SW_HIDE && command != SW_SHOWNORMAL && command != SW_SHOWNOACTIVATE &&
      command != SW_SHOW && command != SW_SHOWNA) {
    return false;
  }
  const bool show = command != SW_HIDE;
  {
    WindowTable& table = windowTable();
    std::lock_guard<std::mutex> lock(table.mu);
    window = table.findLocked(hwnd);
    if (!window || window->owner == 0) return false;
    // This is the window's own flag, so a window shown inside a hidden parent still reports true.
    // False can also mean that there is no such window.
    wasVisible = window->visible;
    window->visible = show;
  }
  withSurface(window, [show](WindowSurface& s, const SurfaceView&) {
    if (show) {
      s.show();
    } else {
      s.hide();
    }
  });
  return wasVisible;
}

bool IsWindowVisible(HWND hwnd) {
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  // Climbs until a hidden window or parent 0. A window placed under the desktop passes through the
  // desktop's entry, which is visible; a parent no longer in the table ends the loop with false.
  for (std::shared_ptr<WindowObject> w = table.findLocked(hwnd); w;
       w = table.findLocked(w->parent)) {
    if (!w->visible) return false;
    if (w->parent == 0) return true;
  }
  return false;
}

std::uint32_t GetWindowStyle(HWND hwnd) {
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  std::shared_ptr<WindowObject> w = table.findLocked(hwnd);
  return w ? (w->style | (w->visible ? WS_VISIBLE : 0)) : 0;
}

std::uint32_t GetWindowExStyle(HWND hwnd) {
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  std::shared_ptr<WindowObject> w = table.findLocked(hwnd);
  return w ? w->exStyle : 0;
}

bool ModifyStyle(HWND hwnd, std::uint32_t remove, std::uint32_t add) {
  return changeStyle(hwnd, remove, add, /*extended=*/false);
}

bool ModifyStyleEx(HWND hwnd, std::uint32_t remove, std::uint32_t add) {
  return changeStyle(hwnd, remove, add, /*extended=*/true);
}

std::string GetWindowText(HWND hwnd) {
  std::lock_guard<std::mutex> lock(windowTable().mu);
  std::shared_ptr<WindowObject> w = windowTable().findLocked(hwnd);
  return w ? w->text : std::string();
}

bool SetWindowText(HWND hwnd, std::string_view text) {
  std::lock_guard<std::mutex> lock(windowTable().mu);
  std::shared_ptr<WindowObject> w = windowTable().findLocked(hwnd);
  if (!w) return false;
  w->text = std::string(text);
  return true;
}

std::string GetClassName(HWND hwnd) {
  std::lock_guard<std::mutex> lock(windowTable().mu);
  std::shared_ptr<WindowObject> w = windowTable().findLocked(hwnd);
  return w ? w->className : std::string();
}

HWND FindWindow(std::string_view className, std::string_view windowName) {
  // Folds only A to Z, so "shell_traywnd" matches "Shell_TrayWnd" while other bytes must be equal.
  // It serves the class name; the title below is compared exactly.
  auto sameText = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  // Handles count upwards, so the first match is the oldest window as long as the map is walked in
  // handle order.
  for (const auto& [handle, w] : table.windows) {
    // The desktop has to be excluded by handle because it passes the top-level test itself.
    if (!table.isTopLevelLocked(*w) || handle == table.desktop || w->destroying) continue;
    if (!sameText(w->className, className)) continue;
    if (!windowName.empty() && w->text != windowName) continue;
    return handle;
  }
  return 0;
}

bool setWindowSurface(HWND hwnd, std::shared_ptr<WindowSurface> surface) {
  std::shared_ptr<WindowObject> window = findWindowObject(hwnd);
  if (!window || window->owner == 0) return false;
  // Declared outside the lock's scope so that the last reference to the old surface, and perhaps
  // its destructor, goes after the surface lock is released.
  std::shared_ptr<WindowSurface> old;
  {
    std::lock_guard<std::recursive_mutex> surfaceLock(window->surfaceMutex);
    SurfaceView view;
    {
      WindowTable& table = windowTable();
      std::lock_guard<std::mutex> lock(table.mu);
      old = std::exchange(window->surface, surface);
      view.parent = window->parent;
      view.screenRect = table.screenRectLocked(*window);
      view.visible = window->visible;
    }
    // The old surface is finished before the new one is attached, and the surface lock spans both,
    // so no other thread's call slips in between. Setting the surface the window already has calls
    // neither.
    if (old && old != surface) old->destroy();
    if (surface && surface != old)
      surface->attach(hwnd, view.parent, view.screenRect, view.visible);
  }
  return true;
}

std::shared_ptr<WindowSurface> getWindowSurface(HWND hwnd) {
  std::lock_guard<std::mutex> lock(windowTable().mu);
  std::shared_ptr<WindowObject> w = windowTable().findLocked(hwnd);
  return w ? w->surface : nullptr;
}

}  // namespace platform
