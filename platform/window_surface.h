// WindowSurface: what makes a window visible on screen. The window system
// keeps each window's state (parent, rectangle, visibility, styles) and tells
// the window's surface, when it has one, about every change; the browser
// engine supplies surfaces that are browser windows. A window without a
// surface only keeps its state.
//
// Rules for implementations:
//  * Calls come on the thread that changed the window, which need not be the
//    window's owner thread; calls for one window from different threads
//    never overlap, and each carries the window's state at the moment of the
//    call, so the last call always leaves the surface matching the window.
//  * The window system holds none of its own locks during a call except the
//    window's surface lock: a surface may read any window's state
//    (GetWindowRect, GetParent...) but should not change the placement or
//    visibility of its own window.
//  * A surface should send its request to the browser and return, or wait
//    plainly for an answer. If it waits serving incoming calls
//    (CallEvent::wait), a call served meanwhile may change the same window
//    and re-enter the surface on this thread before the first call returns.
//  * Positions are screen coordinates: a child window's rectangle is already
//    offset by its parents' positions. When a parent moves, its children's
//    surfaces get setScreenRect.
//  * hide() hides; it never minimises (a minimised page stops its timers).
//  * destroy() is the last call; the window system then drops its reference.
#pragma once

#include "platform/message_queue.h"
#include "platform/window_geometry.h"

namespace platform {

class WindowSurface {
 public:
  virtual ~WindowSurface() = default;

  // Attached to a window: its current state, all at once.
  virtual void attach(HWND window, HWND parent, const Rect& screenRect, bool visible) = 0;
  // The window moved or changed size (or a parent of it moved).
  virtual void setScreenRect(const Rect& screenRect) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Above its siblings (and, for a top-level window, above other windows);
  // the keyboard focus stays where it is.
  virtual void raiseToTop() = 0;
  // In front of other windows and given the keyboard focus: the foreground
  // window.
  virtual void activate() = 0;
  // New parent (0 or the desktop: top-level) and the resulting placement.
  virtual void setParent(HWND parent, const Rect& screenRect) = 0;
  // The window is being destroyed.
  virtual void destroy() = 0;
};

}  // namespace platform
