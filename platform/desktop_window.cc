// The desktop window, the screen size and the taskbar (window_system.h).
#include "platform/window_system.h"
#include "platform/window_table_internal.h"

namespace platform {
namespace {

constexpr const char* kTaskbarClass = "Shell_TrayWnd";

// The taskbar lies along the bottom of the screen. Under the table's lock.
void placeTaskbarLocked(WindowTable& table) {
  // After the taskbar has been removed its handle is 0, and there is nothing to place.
  std::shared_ptr<WindowObject> taskbar = table.findLocked(table.taskbar);
  if (!taskbar) return;
  taskbar->rect =
      Rect{0, table.screenHeight - table.taskbarHeight, table.screenWidth, table.screenHeight};
}

}  // namespace

HWND GetDesktopWindow() { return windowTable().desktop; }

// A size below 1 by 1 is refused and changes nothing. Otherwise the size, the desktop and the
// taskbar change under one lock, so no holder of that lock sees them disagree.
bool setScreenSize(int width, int height) {
  if (width < 1 || height < 1) return false;
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  table.screenWidth = width;
  table.screenHeight = height;
  table.findLocked(table.desktop)->rect = Rect{0, 0, width, height};
  placeTaskbarLocked(table);
  return true;
}

void setTaskbarHeight(int height) {
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  // Zero or less removes the taskbar; with the height back at 0, getWorkArea returns the full
  // screen.
  if (height <= 0) {
    table.windows.erase(table.taskbar);
    table.taskbar = 0;
    table.taskbarHeight = 0;
    return;
  }
  table.taskbarHeight = height;
  // An existing taskbar is kept and only moved, so its handle survives a change of height.
  if (!table.findLocked(table.taskbar)) {
    auto taskbar = std::make_shared<WindowObject>();
    taskbar->className = kTaskbarClass;
    taskbar->visible = true;
    taskbar->exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    std::shared_ptr<WindowObject> added = table.addLocked(std::move(taskbar));
    table.taskbar = added ? added->handle : 0;
  }
  placeTaskbarLocked(table);
}

// Worked out from the stored sizes, not from the taskbar's rectangle: a 1920 by 1080 screen with
// height 40 gives {0, 0, 1920, 1040}.
Rect getWorkArea() {
  WindowTable& table = windowTable();
  std::lock_guard<std::mutex> lock(table.mu);
  return Rect{0, 0, table.screenWidth, table.screenHeight - table.taskbarHeight};
}

}  // namespace platform
