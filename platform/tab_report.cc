/*
 * Carries DOM events from a page to native code as short JSON texts. In the page, each listener
 * hands its event to report, which picks the source element (the parent when the target is a text
 * node), clamps the coordinates and sends one object of eight fields. For presses, event.button 0,
 * 1 or 2 becomes 1, 4 or 2; other events send the low three bits of event.buttons. On the native
 * side parseTabReport checks such a text and fills a TabReport, whose kind dispIdOf turns into a
 * dispatch id. Both look things up in the constant table kKinds and keep no state between calls.
 */
#include "platform/tab_report.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/com_site.h"

namespace platform {

// The reporter keeps its own references to what it uses, taken before any
// page script runs, and removes the binding from the page's global object so
// that the page's own scripts do not find it there. (A page can still forge
// reports by other means; they are checked all the same.)
const char* const kTabReporterScript = R"JS((function () {
  'use strict';
  var send = window.__tavExtReport;
  if (typeof send !== 'function') return;
  try { delete window.__tavExtReport; } catch (e) {}
  var stringify = JSON.stringify, round = Math.round, call = Function.prototype.call;
  var addListener = EventTarget.prototype.addEventListener;
  var elementOf = function (node) {
    if (node && node.nodeType === 3) node = node.parentElement;
    return node && node.nodeType === 1 ? node : null;
  };
  var tagOf = function (element) {
    var tag = element ? element.tagName : '';
    return typeof tag === 'string' ? tag.slice(0, 64) : '';
  };
  var number = function (value) {
    value = round(+value || 0);
    return value > 1000000 ? 1000000 : (value < -1000000 ? -1000000 : value);
  };
  var mouseButton = [1, 4, 2];
  var report = function (name, event, pressed) {
    var source = elementOf(event.target), b = 0;
    if (pressed) b = mouseButton[event.button] || 0; else b = (event.buttons | 0) & 7;
    var text = stringify({e: name, tag: tagOf(source), ptag: tagOf(source && source.parentElement),
      b: b, cx: number(event.clientX), cy: number(event.clientY),
      sx: number(event.screenX), sy: number(event.screenY)});
    try { call.call(send, window, text); } catch (e) {}
  };
  var listen = function (target, type, name, pressed) {
    call.call(addListener, target, type, function (event) { report(name, event, pressed); }, true);
  };
  listen(document, 'click', 'click', true);
  listen(document, 'mousedown', 'mousedown', true);
  listen(document, 'mouseup', 'mouseup', true);
  listen(document, 'mousemove', 'mousemove', false);
  listen(document, 'selectstart', 'selectstart', false);
  listen(document, 'mouseover', 'mouseover', false);
  listen(document, 'mouseout', 'mouseout', false);
  listen(document, 'keydown', 'keydown', false);
  listen(document, 'focusin', 'focusin', false);
  listen(document, 'focusout', 'focusout', false);
  listen(window, 'blur', 'deactivate', false);
})();)JS";

namespace {

struct KindName {
  const char* name;
  TabEventKind kind;
  DispId dispId;
};

// Names must equal, byte for byte, the third argument of listen in the script, not the DOM event
// type: the window's blur arrives as deactivate. Reports of a listener without a row here are
// refused. Row order is free.
constexpr KindName kKinds[] = {
    {"click", TabEventKind::kClick, DISPID_HTMLDOCUMENTEVENTS_ONCLICK},
    {"mousedown", TabEventKind::kMouseDown, DISPID_HTMLDOCUMENTEVENTS_ONMOUSEDOWN},
    {"mouseup", TabEventKind::kMouseUp, DISPID_HTMLDOCUMENTEVENTS_ONMOUSEUP},
    {"mousemove", TabEventKind::kMouseMove, DISPID_HTMLDOCUMENTEVENTS_ONMOUSEMOVE},
    {"selectstart", TabEventKind::kSelectStart, DISPID_HTMLDOCUMENTEVENTS_ONSELECTSTART},
    {"mouseover", TabEventKind::kMouseOver, DISPID_HTMLDOCUMENTEVENTS_ONMOUSEOVER},
    {"mouseout", TabEventKind::kMouseOut, DISPID_HTMLDOCUMENTEVENTS_ONMOUSEOUT},
    {"keydown", TabEventKind::kKeyDown, DISPID_HTMLDOCUMENTEVENTS_ONKEYDOWN},
    {"focusin", TabEventKind::kFocusIn, DISPID_HTMLDOCUMENTEVENTS_ONFOCUSIN},
    {"deactivate", TabEventKind::kDeactivate, DISPID_HTMLDOCUMENTEVENTS_ONDEACTIVATE},
    {"focusout", TabEventKind::kFocusOut, DISPID_HTMLDOCUMENTEVENTS_ONFOCUSOUT},
};

// A tag name as documents write them: letters, digits, '-', '_', ':' and '.'.
bool readTag(const nlohmann::json& value, std::string* out) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxTagNameBytes) return false;
  // Plain ASCII ranges, so the locale has no say and bytes of multi-byte UTF-8 characters are
  // refused. An empty text skips the loop and passes, as an event without a source element needs.
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == ':' || c == '.';
    if (!ok) return false;
  }
  *out = text;
  return true;
}

// Takes a whole number from low to high, both included, and writes *out only on success. high must
// not be negative: the unsigned branch casts it to uint64_t, where it would become a huge bound.
bool readNumber(const nlohmann::json& value, std::int32_t low, std::int32_t high,
                std::int32_t* out) {
  double number = 0;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // is_number_integer also holds for unsigned values, so they are split off here. Read as
    // int64_t, 18446744073709551615 would turn into -1 and pass as a coordinate.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) return false;
      number = static_cast<double>(value.get<std::uint64_t>());
    } else {
      number = static_cast<double>(value.get<std::int64_t>());
    }
  } else if (value.is_number_float()) {
    number = value.get<double>();
    // 1.0 equals its floor and passes, 1.5 does not; 1e300 is whole too and is left to the range
    // check below.
    if (!std::isfinite(number) || number != std::floor(number)) return false;
  } else {
    return false;
  }
  // Must come before the cast, since converting an out-of-range double to int32_t is undefined.
  if (number < low || number > high) return false;
  *out = static_cast<std::int32_t>(number);
  return true;
}

}  // namespace

bool parseTabReport(std::string_view payload, TabReport* report) {
  if (report == nullptr || payload.size() > kMaxTabReportBytes) return false;
  // The false turns exceptions off: bad text gives a discarded value, which is no object and fails
  // the next test.
  nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
  // Exactly eight keys here, and eight found by name below, leave no room for an extra one.
  if (!value.is_object() || value.size() != 8) return false;
  const auto name = value.find("e");
  if (name == value.end() || !name->is_string()) return false;
  bool known = false;
  for (const KindName& k : kKinds) {
    if (name->get_ref<const std::string&>() == k.name) {
      report->kind = k.kind;
      known = true;
    }
  }
  if (!known) return false;
  // The pointers lead into value and hold only while it lives unchanged.
  auto field = [&](const char* key) -> const nlohmann::json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const nlohmann::json* tag = field("tag");
  const nlohmann::json* parentTag = field("ptag");
  const nlohmann::json* button = field("b");
  const nlohmann::json* cx = field("cx");
  const nlohmann::json* cy = field("cy");
  const nlohmann::json* sx = field("sx");
  const nlohmann::json* sy = field("sy");
  if (!tag || !parentTag || !button || !cx || !cy || !sx || !sy) return false;
  // Buttons add up to at most 1 + 2 + 4 = 7. The script clamps to these same coordinate bounds, so
  // a position beyond them arrives as exactly 1000000 and passes.
  return readTag(*tag, &report->tag) && readTag(*parentTag, &report->parentTag) &&
         readNumber(*button, 0, 7, &report->button) &&
         readNumber(*cx, -kMaxReportCoordinate, kMaxReportCoordinate, &report->clientX) &&
         readNumber(*cy, -kMaxReportCoordinate, kMaxReportCoordinate, &report->clientY) &&
         readNumber(*sx, -kMaxReportCoordinate, kMaxReportCoordinate, &report->screenX) &&
         readNumber(*sy, -kMaxReportCoordinate, kMaxReportCoordinate, &report->screenY);
}

// Kinds from a successful parseTabReport come from this same table, so they find a row.
DispId dispIdOf(TabEventKind kind) {
  for (const KindName& k : kKinds) {
    if (k.kind == kind) return k.dispId;
  }
  return DISPID_UNKNOWN;
}

}  // namespace platform
