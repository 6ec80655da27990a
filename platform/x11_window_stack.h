// Stacking order and keyboard focus of the browser's windows on an X display.
//
// Chromium raises a window only when it activates it, which also takes the
// keyboard focus. A panel shown beside the pointer must come to the front
// without taking the focus from the tab the user works in, so the raise goes
// to the X server directly: the browser's window is found by the process that
// owns it (_NET_WM_PID) and its place on the screen, and restacked above its
// siblings (with a window manager, as a request the manager carries out).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/browser_session.h"
#include "port/status.h"

namespace platform {

// Raises the window of browser process `browserPid` whose screen position
// and size are `bounds`, on the display $DISPLAY names. An error when there
// is no display or no such window.
port::Status raiseBrowserWindowOnDisplay(pid_t browserPid, const WindowBounds& bounds);

// The window that has the keyboard focus on $DISPLAY; 0 when there is no
// display or no window has the focus.
std::uint32_t keyboardFocusOnDisplay();

// A window the browser opens as the page asks (a popup) takes the keyboard
// focus as it shows. Waits a moment for the focus to leave `window`, which
// had it before, and gives it back; nothing when it never left.
port::Status keepKeyboardFocusOnDisplay(std::uint32_t window);

}  // namespace platform
