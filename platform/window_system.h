// The window system: window objects named by handles, their placement and
// visibility, their window procedures, the desktop window, and registered
// messages.
//
// A window handle (HWND, message_queue.h) is the id of a window object. Ids
// are never reused within a process; 0 is "no window". Small values below
// kFirstWindowHandle are never handles (HWND_TOP and friends).
//
// A window belongs to the thread that created it (its owner): its window
// procedure runs only there (DispatchMessage of posted messages, SendMessage
// from any thread), and only the owner may destroy it. When the owner ends,
// its remaining windows are removed without messages. Placement, visibility,
// styles and parent may be changed from any thread; each change is applied
// to the window's surface (window_surface.h) on the changing thread.
//
// Coordinates: a window's rectangle is relative to its parent's top-left
// corner; for a top-level window (parent 0 or the desktop) that is the screen.
// Windows have no frame or menu here: the client rectangle is the window's
// size. There is no minimised or maximised state; hiding never minimises.
//
// Every function is thread-safe. Functions that play a Windows facility keep
// its name; they answer false/0 for a handle that names no window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/message_queue.h"
#include "platform/platform_api.h"
#include "platform/window_geometry.h"
#include "platform/window_surface.h"

namespace platform {

inline constexpr HWND kFirstWindowHandle = 0x10000;

// Messages the window system sends.
inline constexpr UINT WM_CREATE = 0x0001;     // lParam: const CreateStruct*; -1 refuses
inline constexpr UINT WM_DESTROY = 0x0002;    // the window is going; children still exist
inline constexpr UINT WM_NCDESTROY = 0x0082;  // last message; the handle dies after it
// Numbers other code uses with this window system.
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYLAST = 0x0109;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSELAST = 0x020E;
inline constexpr UINT WM_FORWARDMSG = 0x037F;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
inline constexpr UINT kFirstRegisteredMessage = 0xC000;
inline constexpr UINT kLastRegisteredMessage = 0xFFFF;

// Window styles (only those in use).
inline constexpr std::uint32_t WS_POPUP = 0x80000000;
inline constexpr std::uint32_t WS_CHILD = 0x40000000;
inline constexpr std::uint32_t WS_VISIBLE = 0x10000000;
inline constexpr std::uint32_t WS_CLIPSIBLINGS = 0x04000000;
inline constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000;
inline constexpr std::uint32_t WS_CAPTION = 0x00C00000;
inline constexpr std::uint32_t WS_THICKFRAME = 0x00040000;  // sizing frame
// Extended styles.
inline constexpr std::uint32_t WS_EX_TOPMOST = 0x00000008;
inline constexpr std::uint32_t WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr std::uint32_t WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr std::uint32_t WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr std::uint32_t WS_EX_APPWINDOW = 0x00040000;

// ShowWindow commands. SW_MINIMIZE is not offered: windows are never minimised.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_SHOWNA = 8;

// SetWindowPos.
inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
inline constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
// The rectangle of a window created with CW_USEDEFAULT.
inline constexpr Rect kDefaultWindowRect{0, 0, 640, 480};

using WindowProc = std::function<LRESULT(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;

// What WM_CREATE's lParam points to.
struct CreateStruct {
  void* createParams = nullptr;
  HWND parent = 0;
  Rect rect;  // relative to the parent
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::string className;
  std::string windowName;
};

struct WindowCreateParams {
  std::string className;   // for FindWindow; any text
  std::string windowName;  // the window text
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  int x = CW_USEDEFAULT;  // CW_USEDEFAULT in x or width: kDefaultWindowRect
  int y = CW_USEDEFAULT;
  int width = CW_USEDEFAULT;
  int height = CW_USEDEFAULT;
  HWND parent = 0;
  void* createParams = nullptr;            // handed to WM_CREATE
  WindowProc proc;                         // may be empty: every message answers 0
  std::shared_ptr<WindowSurface> surface;  // may be null (setWindowSurface later)
};

// Creates a window owned by the calling thread (whose queue it makes if
// needed) and sends it WM_CREATE before returning. 0 when the parent does
// not exist or WM_CREATE answered -1 (the window is then destroyed again).
// The surface, if any, is attached after WM_CREATE; then the window is shown
// if its style has WS_VISIBLE.
TAV_PLATFORM_API HWND CreateWindow(const WindowCreateParams& params);
// Owner thread only (false from other threads): sends WM_DESTROY, destroys
// the child windows of the same owner (children of other owners become
// top-level and hidden), sends WM_NCDESTROY, tells the surface, and frees the
// handle.
TAV_PLATFORM_API bool DestroyWindow(HWND hwnd);
TAV_PLATFORM_API bool IsWindow(HWND hwnd);
// The owner thread of the window; 0 for none (desktop, no such window).
TAV_PLATFORM_API ThreadId GetWindowThreadId(HWND hwnd);

// Calls the window procedure of hwnd with the message and returns its
// result. From the owner thread it is a direct call; from another thread the
// call is carried to the owner (served ahead of its posted messages, also in
// its nested waits) while this thread waits, serving its own incoming calls.
// *delivered (optional) tells whether the procedure ran; 0 is answered when
// not (no such window, owner ended).
TAV_PLATFORM_API LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     bool* delivered = nullptr);

// Parent and placement.
TAV_PLATFORM_API HWND GetParent(HWND hwnd);
// Makes the window a child of parent (0: top-level) keeping its rectangle
// relative to the new parent. Returns the previous parent, or 0 on failure
// (no such window, a parent that does not exist or would make a cycle).
TAV_PLATFORM_API HWND SetParent(HWND hwnd, HWND parent);
// The rectangle on the screen.
TAV_PLATFORM_API bool GetWindowRect(HWND hwnd, Rect* rect);
// Turns a screen point into the client coordinates of hwnd (its top-left
// corner on screen is 0, 0). The desktop's client coordinates are the
// screen's. False, and the point unchanged, for a handle of no window.
TAV_PLATFORM_API bool ScreenToClient(HWND hwnd, int* x, int* y);
// {0, 0, width, height}.
TAV_PLATFORM_API bool GetClientRect(HWND hwnd, Rect* rect);
// The rectangle relative to the parent.
TAV_PLATFORM_API bool getWindowPlacementRect(HWND hwnd, Rect* rect);
TAV_PLATFORM_API bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
// insertAfter HWND_TOP or HWND_TOPMOST raises the window (unless
// SWP_NOZORDER); SWP_SHOWWINDOW / SWP_HIDEWINDOW show or hide it.
TAV_PLATFORM_API bool SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int width, int height,
                                   UINT flags);
TAV_PLATFORM_API bool BringWindowToTop(HWND hwnd);
TAV_PLATFORM_API bool SetForegroundWindow(HWND hwnd);

// Visibility. ShowWindow takes the SW_ commands above (others change nothing
// and answer false) and returns whether the window was visible before.
TAV_PLATFORM_API bool ShowWindow(HWND hwnd, int command);
// The window's own visible flag and those of all its parents.
TAV_PLATFORM_API bool IsWindowVisible(HWND hwnd);

// Styles. ModifyStyle removes then adds bits; false for no such window.
TAV_PLATFORM_API std::uint32_t GetWindowStyle(HWND hwnd);
TAV_PLATFORM_API std::uint32_t GetWindowExStyle(HWND hwnd);
TAV_PLATFORM_API bool ModifyStyle(HWND hwnd, std::uint32_t remove, std::uint32_t add);
TAV_PLATFORM_API bool ModifyStyleEx(HWND hwnd, std::uint32_t remove, std::uint32_t add);

// Text and lookup.
TAV_PLATFORM_API std::string GetWindowText(HWND hwnd);
TAV_PLATFORM_API bool SetWindowText(HWND hwnd, std::string_view text);
TAV_PLATFORM_API std::string GetClassName(HWND hwnd);
// The first top-level window (by creation) of that class, and title when
// title is not empty; 0 when none.
TAV_PLATFORM_API HWND FindWindow(std::string_view className, std::string_view windowName = {});

// Attaches (or with null detaches) the window's surface; the new surface gets
// attach() with the current state. The old one gets destroy().
TAV_PLATFORM_API bool setWindowSurface(HWND hwnd, std::shared_ptr<WindowSurface> surface);
TAV_PLATFORM_API std::shared_ptr<WindowSurface> getWindowSurface(HWND hwnd);

// The desktop: a window that always exists, covers the screen and belongs to
// no thread. Its client rectangle is the screen; the work area is the screen
// less the taskbar (the window of class "Shell_TrayWnd", which exists only
// while a taskbar height above 0 is set).
TAV_PLATFORM_API HWND GetDesktopWindow();
// The screen size; 1920 x 1080 until the browser engine (or a test) sets the
// real one. Sizes below 1 are refused.
TAV_PLATFORM_API bool setScreenSize(int width, int height);
// A taskbar along the bottom of the screen of that height; 0 removes it.
TAV_PLATFORM_API void setTaskbarHeight(int height);
TAV_PLATFORM_API Rect getWorkArea();

// The message id of a name: the same id for the same name (letter case
// ignored) for the life of the process, from kFirstRegisteredMessage up; 0
// for an empty name or when the range is used up.
TAV_PLATFORM_API UINT RegisterWindowMessage(std::string_view name);

}  // namespace platform
