/*
 * Talks to the X server over XCB to bring a browser window to the front without focusing it, and
 * to read or restore the keyboard focus. Each public function opens its own connection, which
 * closes on return, so no state is kept between calls. Raising searches the window tree by process
 * id and exact bounds, polling until the window is in place, then restacks it. For the focus, a
 * caller reads the focused window first and hands that id back once something else may have taken
 * the focus.
 */
#include "platform/x11_window_stack.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// The first attempt doesn't sleep, so the pauses add up to 19 * 5 = 95 ms, plus the time the
// requests take.
constexpr int kPlaceAttempts = 20;
constexpr std::chrono::milliseconds kPollInterval{5};
constexpr int kFocusAttempts = 100;  // 0.5 s for a popup to take the focus

// XCB allocates replies and errors with malloc and leaves them to the caller, hence free and not
// delete.
struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The display string may select a screen other than the first. Returns XCB_WINDOW_NONE when the
// number is beyond the server's screens.
xcb_window_t rootOf(xcb_connection_t* connection, int screenNumber) {
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i) {
    if (i == screenNumber) return it.data->root;
  }
  return XCB_WINDOW_NONE;
}

std::vector<xcb_window_t> childrenOf(xcb_connection_t* connection, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // The children array lies inside the reply, so it is copied out before the reply is freed.
  return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

// The process a window's client says it belongs to; -1 when it says nothing.
long ownerPid(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t pidAtom) {
  Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
      nullptr));
  // A missing property, or one of another type, yields an empty value. The length check keeps the
  // memcpy below within the reply.
  if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4) {
    return -1;
  }
  std::uint32_t pid = 0;
  std::memcpy(&pid, xcb_get_property_value(property.get()), sizeof pid);
  return static_cast<long>(pid);
}

bool hasScreenBounds(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root,
                     const WindowBounds& bounds) {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  // The geometry reply gives a position relative to the parent, which may be a window manager's
  // frame. Translating the window's own corner 0,0 to the root gives its place on the screen.
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
  return geometry && origin && geometry->width == bounds.width &&
         geometry->height == bounds.height && origin->dst_x == bounds.left &&
         origin->dst_y == bounds.top;
}

// The window of process pid at bounds on the screen, or none. Top-level
// windows are the root's children, or one level down when a window manager
// has put each into a frame of its own.
xcb_window_t findBrowserWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pidAtom, long pid,
                               const WindowBounds& bounds) {
  for (xcb_window_t top : childrenOf(c, root)) {
    std::vector<xcb_window_t> clients{top};
    // A top-level window without a process id is taken for a frame and its children are examined
    // instead; one that has an id is examined itself and not descended into.
    if (ownerPid(c, top, pidAtom) < 0) clients = childrenOf(c, top);
    for (xcb_window_t window : clients) {
      // The process id is compared first, which spares the two geometry requests for windows of
      // other processes.
      if (ownerPid(c, window, pidAtom) == pid && hasScreenBounds(c, window, root, bounds)) {
        return window;
      }
    }
  }
  return XCB_WINDOW_NONE;
}

// A connection to $DISPLAY (null when there is none) and its screen.
Connection connectToDisplay(int* screenNumber) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return nullptr;
  // xcb_connect returns an object even when it fails, so the result gets its owner before the
  // error check and is released on that path too.
  Connection connection(xcb_connect(display, screenNumber));
  if (xcb_connection_has_error(connection.get()) != 0) return nullptr;
  return connection;
}

xcb_window_t focusOf(xcb_connection_t* c) {
  Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  // None and PointerRoot name no window.
  if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
    return XCB_WINDOW_NONE;
  }
  return focus->focus;
}

}  // namespace

std::uint32_t keyboardFocusOnDisplay() {
  int screenNumber = 0;
  Connection connection = connectToDisplay(&screenNumber);
  return connection ? focusOf(connection.get()) : std::uint32_t{XCB_WINDOW_NONE};
}

port::Status keepKeyboardFocusOnDisplay(std::uint32_t window) {
  // No window had the focus before, so there is nothing to give back and no connection is opened.
  if (window == XCB_WINDOW_NONE) return port::Status::Ok();
  int screenNumber = 0;
  Connection connection = connectToDisplay(&screenNumber);
  if (!connection) return port::Status::Error("no X display");
  xcb_connection_t* c = connection.get();
  for (int attempt = 0; attempt < kFocusAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPollInterval);
    // The focus hasn't moved yet, so keep waiting. If it stays for all 100 attempts, the loop runs
    // out and the result is Ok.
    if (focusOf(c) == window) continue;
    // The checked form lets the server's refusal be read back here. The focus is given back once;
    // a later change of focus is not followed.
    Reply<xcb_generic_error_t> error(xcb_request_check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME)));
    // The window may have gone meanwhile: then the focus is not ours to give.
    if (error) return port::Status::Error("X display refused to give the focus back");
    return port::Status::Ok();
  }
  return port::Status::Ok();
}

port::Status raiseBrowserWindowOnDisplay(pid_t browserPid, const WindowBounds& bounds) {
  if (browserPid <= 0) return port::Status::Error("no browser process");
  int screenNumber = 0;
  Connection connection = connectToDisplay(&screenNumber);
  if (!connection) return port::Status::Error("no X display to connect to");
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = rootOf(c, screenNumber);
  const char kPidName[] = "_NET_WM_PID";
  // The length leaves out the terminating zero, as X names are sent with their length (11 here).
  // With only_if_exists the server answers None for an unknown name, and then no window can carry
  // that property.
  Reply<xcb_intern_atom_reply_t> pidAtom(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, /*only_if_exists=*/1, sizeof kPidName - 1, kPidName), nullptr));
  if (root == XCB_WINDOW_NONE || !pidAtom || pidAtom->atom == XCB_ATOM_NONE) {
    return port::Status::Error("no browser window on the X display");
  }

  // The browser moves its windows asynchronously: a window just placed may
  // reach its place on the display a moment after the browser said so.
  xcb_window_t window = XCB_WINDOW_NONE;
  // The tree is read anew on each attempt, since windows may appear, move or vanish between two
  // polls.
  for (int attempt = 0; attempt < kPlaceAttempts && window == XCB_WINDOW_NONE; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kPollInterval);
    window = findBrowserWindow(c, root, pidAtom->atom, browserPid, bounds);
  }
  if (window == XCB_WINDOW_NONE) {
    return port::Status::Error("no browser window on the X display at that place");
  }
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  // Without a sibling in the request, "above" means the top of the stack. Waiting for the check
  // also ensures that the server has handled the request before the connection closes.
  Reply<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above)));
  if (error) return port::Status::Error("X display refused to raise the window");
  return port::Status::Ok();
}

}  // namespace platform
