// Stacking order of the browser's windows on an X display.
//
// Chromium raises a window only when it activates it, which also takes the
// keyboard focus. A panel shown beside the pointer must come to the front
// without taking the focus from the tab the user works in, so the raise goes
// to the X server directly: the browser's window is found by the process that
// owns it (_NET_WM_PID) and its place on the screen, and restacked above its
// siblings (with a window manager, as a request the manager carries out).
#pragma once

#include <sys/types.h>

#include "platform/browser_session.h"
#include "port/status.h"

namespace platform {

// Raises the window of browser process `browserPid` whose screen position
// and size are `bounds`, on the display $DISPLAY names. An error when there
// is no display or no such window.
port::Status raiseBrowserWindowOnDisplay(pid_t browserPid, const WindowBounds& bounds);

}  // namespace platform
