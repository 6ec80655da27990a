// PanelBrowser: a panel's page in the process's Chromium and the wiring that
// makes its window.external the panel's ScriptExternal.
//
// It opens the page target (a hidden popup window sharing one renderer with
// the process's other panels, or a window of its own when that fails), puts the bridge
// script (external_bridge.h) into every document of that target, answers
// the script's calls on that target alone (stops at the bridge function and
// the intercepted bridge address), and loads the page file. Calls
// arrive on the panel's thread (the session's executor posts there) and are
// answered only while the top document is a page of the content folder: if
// a panel navigates elsewhere, the bridge answers nothing there.
//
// When the page's renderer crashes (with it every panel sharing it), the
// page the panel showed is loaded anew in a new renderer: a panel is not
// left dead for the rest of the process. A page that crashes on every load
// is given up after a few tries.
//
// Objects that calls hand to the page (the page window of "panelhostdowGet")
// are kept in a table of handles until the panel's top document changes.
//
// Used on the panel's thread only, except where noted.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "panelhost/com_results.h"
#include "panelhost/script_external.h"
#include "platform/browser_session.h"
#include "platform/message_queue.h"
#include "port/status.h"

namespace panel_host {

class PanelBrowser {
 public:
  PanelBrowser() = default;
  PanelBrowser(const PanelBrowser&) = delete;
  PanelBrowser& operator=(const PanelBrowser&) = delete;

  // Opens the page target, hidden, with its handlers running on `owner`.
  // contentUrl is the file: address of the content folder (ending in "/");
  // pageUrl the page to load.
  port::Status open(platform::ThreadId owner, const std::string& contentUrl,
                    const std::string& pageUrl);
  // Closes the target; no handler runs afterwards.
  void close();

  ScriptExternal& external() { return external_; }
  std::shared_ptr<platform::BrowserSession> session() const { return session_; }

  // The answer to one bridge request body (external_bridge.h), as JSON text.
  // Public for tests of the wire format.
  std::string answer(const std::string& requestBody);

 private:
  void onPageEvent(const platform::PageEvent& event);
  void reloadAfterCrash();
  platform::FetchAnswer onBridgeRequest(const platform::InterceptedRequest& request);
  std::optional<std::string> onPausedCall(const std::string& request);

  ScriptExternal external_;
  std::shared_ptr<platform::BrowserSession> session_;
  std::string contentUrl_;
  std::string pageUrl_;  // the page the panel was opened with
  std::string topUrl_;
  int crashesSinceLoad_ = 0;
  std::map<int, platform::ComPtr<platform::IUnknown>> objects_;
  int nextHandle_ = 1;
};

// file:// address of a path, with the bytes that addresses may not hold
// percent-encoded.
std::string fileUrlOf(const std::string& path);

}  // namespace panel_host
