// Where a panel window goes: the placement rules of the panel window, kept
// free of windows and threads so that they can be checked case by case.
//
// Coordinates are in the parent's coordinates (the desktop's for a
// free-standing panel, the browser window's client area for a child panel).
// A limit of 0 means "no limit".
#pragma once

namespace panel_host {

// Values off screen that ask for centring on the desktop.
inline constexpr int kCentreRequest = -10000;
// Where a hidden window waits (hide never minimises: a minimised page
// freezes its timers).
inline constexpr int kHiddenPosition = -10000;

struct PanelBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The placement of the first panel of a desktop group when its window is
// created: the group's limits become the desktop area above the taskbar and
// the panel is centred in it (divisions truncate towards zero).
struct DesktopLimits {
  int limitWidth = 0;
  int limitHeight = 0;
};
DesktopLimits desktopLimits(int desktopWidth, int desktopHeight, int taskbarHeight);
void centreInLimits(PanelBox& box, const DesktopLimits& limits);

// The state a show request reads.
struct ShowContext {
  bool hasAnchor = false;
  int anchorX = 0;
  int anchorY = 0;
  bool desktopParent = false;
  int limitWidth = 0;
  int limitHeight = 0;
  int offset = 0;  // the group's aiOff, added to the lower limit
};

// Applies a show request to the stored box: the anchor's position is added
// (and stays added: the sums are stored), a desktop panel asked for
// kCentreRequest or less is centred, the right and lower edges are clamped
// to the limits, and negative positions are raised to 0.
void placeForShow(PanelBox& box, const ShowContext& context);

}  // namespace panel_host
