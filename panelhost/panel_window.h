// PanelWindow: the window of one panel. Made on the panel's thread by
// wbThreadFunc; shows the panel's page (PanelBrowser) in a Chromium window
// that follows the window's placement and visibility (a window surface),
// places itself as a free-standing top-most panel centred on the desktop or
// as a child of a browser window, and carries out the requests of the
// registered panel message: hide, show at the stored position, run the
// stored script.
//
// Lives on the panel's thread, and only there.
#pragma once

#include <memory>

#include "panelhost/panel_browser.h"
#include "panelhost/panel_records.h"
#include "platform/message_loop.h"
#include "platform/window_system.h"

namespace panel_host {

class PanelWindow final : public platform::MessageFilter, public platform::IdleHandler {
 public:
  explicit PanelWindow(PanelParam* panel) : panel_(panel) {}
  ~PanelWindow();
  PanelWindow(const PanelWindow&) = delete;
  PanelWindow& operator=(const PanelWindow&) = delete;

  // Opens the page and creates the window; false when either fails (the
  // panel then has no window).
  bool create();
  platform::HWND hwnd() const { return hwnd_; }

  bool PreTranslateMessage(platform::Message* msg) override;
  void OnIdle() override {}

 private:
  platform::LRESULT windowProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                               platform::LPARAM lParam);
  platform::LRESULT onCreate(platform::HWND hwnd);
  void onHide();
  void onShow();
  void onRun();

  PanelParam* panel_;
  platform::HWND hwnd_ = 0;
  PanelBrowser browser_;
};

}  // namespace panel_host
