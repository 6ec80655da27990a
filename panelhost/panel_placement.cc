/*
 * Works out panel positions by integer arithmetic alone: the first placement takes desktopLimits
 * and then centreInLimits, while each show request goes through placeForShow.
 */
#include "panelhost/panel_placement.h"

namespace panel_host {

DesktopLimits desktopLimits(int desktopWidth, int desktopHeight, int taskbarHeight) {
  return DesktopLimits{desktopWidth, desktopHeight - taskbarHeight};
}

void centreInLimits(PanelBox& box, const DesktopLimits& limits) {
  box.x = (limits.limitWidth - box.width) / 2;
  box.y = (limits.limitHeight - box.height) / 2;
}

void placeForShow(PanelBox& box, const ShowContext& c) {
  if (c.hasAnchor) {
    box.x += c.anchorX;
    box.y += c.anchorY;
  } else if (c.desktopParent) {
    if (box.x <= kCentreRequest) box.x = (c.limitWidth - box.width) / 2;
    if (box.y <= kCentreRequest) box.y = (c.limitHeight - box.height) / 2;
  }
  if (c.limitWidth > 0 && box.x + box.width > c.limitWidth) box.x = c.limitWidth - box.width;
  if (c.limitHeight > 0 && box.y + box.height > c.offset + c.limitHeight) {
    box.y = c.offset + c.limitHeight - box.height;
  }
  // Raising to 0 comes last, so an oversized panel keeps its left and top edges in view: width
  // 1000 under a limit of 800 gives -200, then 0.
  if (box.x < 0) box.x = 0;
  if (box.y < 0) box.y = 0;
}

}  // namespace panel_host
