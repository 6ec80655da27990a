/*
 * Carries out a page's text commands: element 0 names the command, the rest are its parameters,
 * and the reply starts with the same name. Most commands act on the calling panel through the
 * operations in panel_host.h. Panels and objects travel as decimal addresses, and an address that
 * names a panel is checked before use. Browser and page objects reach this thread as marshalled
 * streams, taken or cloned under the group lock and unmarshalled after it is released.
 */
#include "panelhost/panel_commands.h"

#include <cinttypes>
#include <cstdlib>
#include <string>

#include "panelhost/panel_host.h"

namespace panel_host {
namespace {

// Element i of the input, or the empty text past its end.
ZuStr param(const ZuStrArray& input, int i) { return i < input.iiLen ? input[i] : ZuStr(); }
int intParam(const ZuStrArray& input, int i) { return param(input, i).toInt(); }
// A panel named by its decimal address; null unless it is one of ours.
PanelParam* panelParam(const ZuStrArray& input, int i) {
  // A missing element or a text without digits parses to 0 and so ends as null. isPanel only
  // compares addresses, so a wrong number is not dereferenced here.
  std::string text = param(input, i).str();
  auto* p = reinterpret_cast<PanelParam*>(static_cast<uintptr_t>(std::strtoull(text.c_str(), nullptr, 10)));
  return isPanel(p) ? p : nullptr;
}

ZuStr decimalOf(const void* pointer) {
  return ZuStr(std::to_string(reinterpret_cast<uintptr_t>(pointer)).c_str());
}

// "panelhostdowGet" and "wbRootGet": the object waiting in a stream, taken
// out (once) on this thread; [name, "", pointer] or [name, ""].
void takeObject(PanelParam* panel, platform::ComPtr<platform::MarshalStream> PanelParam::*stream,
                ZuStrArray& result) {
  // The move empties the field, so a second request finds nothing until hookPanel fills it again.
  platform::ComPtr<platform::MarshalStream> waiting;
  {
    LockRecordGuard hold(panel->group->groupLock);
    waiting = std::move(panel->*stream);
  }
  result.append(ZuStr());
  if (!waiting) return;
  platform::ComPtr<platform::IUnknown> object;
  if (SUCCEEDED(platform::unmarshalInterface(std::move(waiting), &object)) && object) {
    result.append(decimalOf(object.detach()));  // the caller takes this reference
  }
}

// Clones the group's stream instead of taking it, so that later commands and the other panels can
// still unmarshal the browser. Without a hooked browser the command does nothing.
void browse(PanelParam* panel, const ZuStrArray& input) {
  platform::ComPtr<platform::MarshalStream> copy;
  {
    LockRecordGuard hold(panel->group->groupLock);
    if (!panel->group->browserStream ||
        FAILED(panel->group->browserStream->clone(copy.put()))) {
      return;
    }
  }
  platform::ComPtr<platform::IWebBrowser2> browser;
  if (FAILED(platform::unmarshalInterface(std::move(copy), &browser)) || !browser) return;
  browser->Navigate(platform::bstrFromUtf8(param(input, 1).str()),
                    platform::Variant::fromInt(intParam(input, 2)),
                    platform::Variant::fromUtf8("_blank"), platform::Variant(), platform::Variant());
}

}  // namespace

ZuStrArray panelScriptDispatch(void* user, ZuStrArray input) {
  auto* panel = static_cast<PanelParam*>(user);
  ZuStrArray result;
  if (input.iiLen == 0) return result;
  const std::string command = input[0].str();
  result.append(input[0]);
  // Parameters: p0 is element 1.
  if (command == "wbHide") {
    hidePanel(panel);
  } else if (command == "wbInit") {
    // Capacity 0 makes the calling panel the sibling whose group the new panel joins. A failed
    // start is reported as the text "0".
    PanelParam* p = initPanel(hostMem(), hostSync(), reinterpret_cast<uintptr_t>(panel),
                              param(input, 2).str().c_str(), 0);
    result.append(decimalOf(p));
  } else if (command == "wbPos") {
    positionPanel(panel, intParam(input, 2), intParam(input, 3), intParam(input, 4), intParam(input, 5));
  } else if (command == "wbSize") {
    sizePanel(panel, intParam(input, 2), intParam(input, 3), intParam(input, 4), intParam(input, 5));
  } else if (command == "wbShow") {
    showPanel(panel, intParam(input, 2), intParam(input, 3), intParam(input, 4), intParam(input, 5),
              intParam(input, 6), intParam(input, 7));
  } else if (command == "wbClear") {
  } else if (command == "wbRun") {
    // An unknown target drops the command, while an unknown anchor becomes null, which means no
    // anchor.
    PanelParam* target = panelParam(input, 1);
    if (target != nullptr) {
      // An empty text reaches wbRun as no script, which changes nothing.
      std::string script = param(input, 3).str();
      if (!script.empty()) runInPanel(target, panelParam(input, 2), script.c_str());
    }
  } else if (command == "wbPtrGet") {
    result.append(decimalOf(panel));
  } else if (command == "wbBrowserGet") {
    result.append(ZuStr(std::to_string(panel->group->aiBrowserId.load()).c_str()));
  } else if (command == "panelhostdowGet") {
    takeObject(panel, &PanelParam::windowStream, result);
  } else if (command == "wbRootGet") {
    takeObject(panel, &PanelParam::rootStream, result);
  } else if (command == "wbBrowse") {
    browse(panel, input);
  } else if (command == "wbBusy") {
    // 10000 reads the counter, 0 and 1000 set it, and other values are added: from 0, the calls 1,
    // 1 and -1 leave 1.
    int value = intParam(input, 1);
    if (value == 10000) {
      result.append(ZuStr(std::to_string(panel->group->busy.load()).c_str()));
    } else if (value == 0 || value == 1000) {
      panel->group->busy = value;
    } else {
      panel->group->busy += value;
    }
  } else {
    // The empty array tells an unknown command from a known one with nothing to report, whose
    // reply still holds its name.
    return ZuStrArray();
  }
  return result;
}

}  // namespace panel_host
