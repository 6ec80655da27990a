// Document-event reports of a tab's pages.
//
// Every document of a tab (top page and frames) runs kTabReporterScript
// before its own scripts. It listens in the capture phase (so a page that
// stops propagation still reports) for the events the helper objects follow
// and calls the binding kTabReportBinding with one JSON object per event:
//
//   {"e": NAME, "tag": T, "ptag": P, "b": B, "cx": X, "cy": Y, "sx": X, "sy": Y}
//
//   e      one of the names of TabEventKind
//   tag    the source element's tag name ("" for none); ptag its parent
//          element's ("" for none)
//   b      buttons: 1 left, 2 right, 4 middle (sums for several)
//   cx cy  client coordinates (relative to the document's viewport)
//   sx sy  screen coordinates
//
// Pages can call the binding themselves, so a report is untrusted data:
// parseTabReport accepts only that exact shape, with bounded sizes and
// numbers in range, and a report never names anything to run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com_dispatch.h"
#include "platform/platform_api.h"

namespace platform {

inline constexpr char kTabReportBinding[] = "__tavExtReport";
TAV_PLATFORM_API extern const char* const kTabReporterScript;

// Limits of a report.
inline constexpr size_t kMaxTabReportBytes = 512;
inline constexpr size_t kMaxTagNameBytes = 64;
inline constexpr std::int32_t kMaxReportCoordinate = 1000000;

enum class TabEventKind {
  kClick,
  kMouseDown,
  kMouseUp,
  kMouseMove,
  kSelectStart,
  kMouseOver,
  kMouseOut,
  kKeyDown,
  kFocusIn,
  kDeactivate,
  kFocusOut,
};

struct TabReport {
  TabEventKind kind = TabEventKind::kClick;
  std::string tag;
  std::string parentTag;
  std::int32_t button = 0;
  std::int32_t clientX = 0;
  std::int32_t clientY = 0;
  std::int32_t screenX = 0;
  std::int32_t screenY = 0;
};

// True and *report filled when payload is a well-formed report (above);
// false for anything else, *report then unspecified.
TAV_PLATFORM_API bool parseTabReport(std::string_view payload, TabReport* report);

// The document event's dispatch id (com_site.h) of a kind.
TAV_PLATFORM_API DispId dispIdOf(TabEventKind kind);

}  // namespace platform
