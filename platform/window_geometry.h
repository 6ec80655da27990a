// Rect: a rectangle in window coordinates (right and bottom exclusive), as
// the window system passes positions and sizes. A plain value.
#pragma once

namespace platform {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  static Rect fromPositionAndSize(int x, int y, int width, int height) {
    return Rect{x, y, x + width, y + height};
  }
  Rect offsetBy(int dx, int dy) const { return Rect{left + dx, top + dy, right + dx, bottom + dy}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform
