/*
 * Shows one panel's page in a window that lives on the panel's thread. create opens the page first
 * and then the window, whose surface holds the page's session; onCreate then registers the script
 * handlers, publishes the handle in the panel's record and parks the window off screen. Later
 * requests arrive as the panel message, which carries just a code: position, size, anchor and
 * script are read from the record when the request is handled. Other threads write that record
 * too, so the order in which its fields are read, cleared and set matters.
 */
#include "panelhost/panel_window.h"

#include <mutex>

#include "panelhost/panel_commands.h"
#include "panelhost/panel_host.h"
#include "panelhost/panel_placement.h"
#include "platform/page_browser.h"
#include "region/diagnostics.h"

namespace panel_host {
namespace {

constexpr char kWindowClass[] = "_Kite_Window_Class";

// Makes a panel's Chromium window follow its window: placement and
// visibility. Hidden means parked off screen in the normal state, never
// minimised (a minimised page freezes its timers). A child window is drawn
// over its parent, so a child panel comes to the front whenever it shows
// (its parent, the tab's window, may have been raised since); raising
// leaves the keyboard focus where it is.
class PageSurface final : public platform::WindowSurface {
 public:
  explicit PageSurface(std::shared_ptr<platform::BrowserSession> session)
      : session_(std::move(session)) {}

  void attach(platform::HWND, platform::HWND parent, const platform::Rect& rect, bool visible) override {
    std::lock_guard<std::mutex> hold(mutex_);
    parent_ = parent;
    rect_ = rect;
    visible_ = visible;
    applyLocked();
  }
  void setScreenRect(const platform::Rect& rect) override {
    std::lock_guard<std::mutex> hold(mutex_);
    rect_ = rect;
    // While hidden, the new rectangle is just remembered; moving the session now would bring the
    // parked page back on screen. show applies the latest one.
    if (visible_) applyLocked();
  }
  void show() override {
    std::lock_guard<std::mutex> hold(mutex_);
    visible_ = true;
    applyLocked();
    if (isChild()) raiseLocked();
  }
  void hide() override {
    std::lock_guard<std::mutex> hold(mutex_);
    visible_ = false;
    applyLocked();
  }
  void raiseToTop() override {
    std::lock_guard<std::mutex> hold(mutex_);
    raiseLocked();
  }
  void activate() override {
    std::lock_guard<std::mutex> hold(mutex_);
    port::Status activated = session_->activate();
    if (!activated.ok()) logMessage("\nPanelWindow activate, %s", activated.message().c_str());
  }
  void setParent(platform::HWND parent, const platform::Rect& rect) override {
    {
      // The lock ends before setScreenRect, which takes the same non-recursive mutex and would
      // otherwise deadlock.
      std::lock_guard<std::mutex> hold(mutex_);
      parent_ = parent;
    }
    setScreenRect(rect);
  }
  // Nothing to do: PanelWindow closes the page itself through browser_.close().
  void destroy() override {}

 private:
  // The caller holds mutex_.
  void applyLocked() {
    if (!visible_) {
      session_->hide();
      return;
    }
    int width = rect_.width();
    int height = rect_.height();
    // A size is sent when it is positive and differs from the last one accepted, so a plain move
    // of a 202 x 77 panel skips this call. A failed call leaves the old values, and the next apply
    // tries again.
    if (width > 0 && height > 0 && (width != sizedWidth_ || height != sizedHeight_)) {
      if (session_->setContentSize(width, height).ok()) {
        sizedWidth_ = width;
        sizedHeight_ = height;
      }
    }
    session_->moveTo(rect_.left, rect_.top);
  }
  bool isChild() const { return parent_ != 0 && parent_ != platform::GetDesktopWindow(); }
  void raiseLocked() {
    port::Status raised = session_->raise();
    if (!raised.ok()) logMessage("\nPanelWindow raise, %s", raised.message().c_str());
  }

  std::shared_ptr<platform::BrowserSession> session_;
  std::mutex mutex_;  // calls for one window never overlap; this orders the fields
  platform::HWND parent_ = 0;
  platform::Rect rect_;
  bool visible_ = false;
  int sizedWidth_ = 0;
  int sizedHeight_ = 0;
};

}  // namespace

PanelWindow::~PanelWindow() {
  // hwnd_ is never reset, so IsWindow tells whether the window has already been destroyed. It goes
  // before the page closes, because its surface still uses the session.
  if (hwnd_ != 0 && platform::IsWindow(hwnd_)) platform::DestroyWindow(hwnd_);
  browser_.close();
}

bool PanelWindow::create() {
  std::string path = pagePath(panel_->name.str());
  // The page comes first because the surface below needs its session. On failure no window is
  // made, and wbThreadFunc still raises the ready signal so that wbInit can return.
  port::Status opened =
      browser_.open(platform::currentThreadId(), fileUrlOf(contentFolder()), fileUrlOf(path));
  if (!opened.ok()) {
    logMessage("\nPanelWindow::create, %s", opened.message().c_str());
    return false;
  }
  platform::WindowCreateParams params;
  params.className = kWindowClass;
  params.windowName = path;
  params.style = platform::WS_VISIBLE | platform::WS_CLIPSIBLINGS | platform::WS_CLIPCHILDREN;
  params.createParams = panel_;
  // The procedure captures this, so the window must not outlive the object; the destructor sees to
  // that.
  params.proc = [this](platform::HWND h, platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
    return windowProc(h, m, w, l);
  };
  params.surface = std::make_shared<PageSurface>(browser_.session());
  // hwnd_ is set only once CreateWindow has returned, which is why onCreate works with the handle
  // it is passed.
  hwnd_ = platform::CreateWindow(params);
  if (hwnd_ == 0) {
    browser_.close();
    return false;
  }
  return true;
}

bool PanelWindow::PreTranslateMessage(platform::Message* msg) {
  bool input = (msg->message >= platform::WM_KEYFIRST && msg->message <= platform::WM_KEYLAST) ||
               (msg->message >= platform::WM_MOUSEFIRST && msg->message <= platform::WM_MOUSELAST);
  if (!input || hwnd_ == 0) return false;
  // The page sees a forwarded message first, so that it could translate
  // accelerator keys; one it consumed is not dispatched.
  return platform::SendMessage(hwnd_, platform::WM_FORWARDMSG, 0,
                               reinterpret_cast<platform::LPARAM>(msg)) != 0;
}

platform::LRESULT PanelWindow::windowProc(platform::HWND hwnd, platform::UINT message,
                                          platform::WPARAM wParam, platform::LPARAM) {
  if (message == platform::WM_CREATE) return onCreate(hwnd);
  if (message == panelMessage()) {
    switch (static_cast<int>(wParam)) {
      case kRequestHide:
        onHide();
        break;
      case kRequestShow:
        onShow();
        break;
      case kRequestRun:
        onRun();
        break;
      // An unknown code is ignored but still answered with 1, like the known ones.
      default:
        break;
    }
    return 1;
  }
  // On a normal end wbThreadFunc has removed both already. This covers a window destroyed while
  // the loop still runs, where PreTranslateMessage would go on sending input to a dead handle.
  if (message == platform::WM_DESTROY) {
    if (platform::MessageLoop* loop = platform::getMessageLoop()) {
      loop->RemoveMessageFilter(this);
      loop->RemoveIdleHandler(this);
    }
  }
  return 0;
}

platform::LRESULT PanelWindow::onCreate(platform::HWND hwnd) {
  PanelGlobal* group = panel_->group;
  browser_.external().appendHandler(panelScriptDispatch, panel_);
  if (panel_->handler != nullptr) browser_.external().appendHandler(panel_->handler, panel_->userData);
  panel_->window = hwnd;

  PanelBox box{panel_->x, panel_->y, panel_->width, panel_->height};
  // -1 stands for a size not given yet; either one skips this move.
  if (box.width != -1 && box.height != -1) platform::MoveWindow(hwnd, box.x, box.y, box.width, box.height, false);

  const platform::HWND desktop = platform::GetDesktopWindow();
  // Only the first panel of a desktop group becomes free-standing; in every other case the panel
  // is made a child of the group's parent window.
  if (group->hWndParent == desktop && panel_->isFirstOfGroup()) {
    logMessage("\r\nCIEView::OnCreate(%d), pParam->hWndParent == ::GetDesktopWindow()",
               static_cast<int>(hwnd));
    platform::ModifyStyle(hwnd, platform::WS_CAPTION | platform::WS_THICKFRAME, 0);
    platform::ModifyStyleEx(hwnd, platform::WS_EX_CLIENTEDGE | platform::WS_EX_WINDOWEDGE,
                            platform::WS_EX_TOPMOST);
    platform::SetParent(hwnd, 0);
    platform::Rect screen;
    platform::GetClientRect(desktop, &screen);
    platform::Rect taskbar;
    platform::HWND tray = platform::FindWindow("Shell_TrayWnd");
    // Without a taskbar the empty rectangle gives height 0, so nothing is taken off the screen
    // height for it.
    if (tray == 0 || !platform::GetClientRect(tray, &taskbar)) taskbar = platform::Rect{};
    DesktopLimits limits = desktopLimits(screen.width(), screen.height(), taskbar.height());
    group->limitWidth = limits.limitWidth;
    group->limitHeight = limits.limitHeight;
    centreInLimits(box, limits);
    panel_->x = box.x;
    panel_->y = box.y;
  } else {
    platform::ModifyStyle(hwnd, platform::WS_CAPTION | platform::WS_THICKFRAME, platform::WS_CHILD);
    platform::ModifyStyleEx(hwnd,
                            platform::WS_EX_APPWINDOW | platform::WS_EX_CLIENTEDGE | platform::WS_EX_WINDOWEDGE,
                            platform::WS_EX_TOOLWINDOW | platform::WS_EX_TOPMOST);
    platform::SetParent(hwnd, group->hWndParent);
    group->limitWidth = 0;
    group->limitHeight = 0;
  }
  // Parked until the first show. The record's x and y stay as they are, so onShow can still place
  // the panel from them.
  platform::MoveWindow(hwnd, kHiddenPosition, kHiddenPosition, panel_->width, panel_->height, false);
  panel_->browserControl = platform::makePageBrowser(browser_.session(), hwnd);
  return 0;
}

void PanelWindow::onHide() {
  // wbHide cleared the flag on its caller's thread, but a show request
  // still running here may have set it again after that: the hide, handled
  // after the show, leaves it cleared.
  panel_->visible = 0;
  platform::ShowWindow(hwnd_, platform::SW_HIDE);
  // Hiding the first panel is what releases wbWait; hiding another panel of the group raises
  // nothing.
  if (panel_->isFirstOfGroup()) panel_->ready.raise();
}

void PanelWindow::onShow() {
  PanelGlobal* group = panel_->group;
  // Read once: the field is atomic and other threads may change it, so the whole request works
  // with one anchor.
  PanelParam* anchor = panel_->anchor.load();
  const bool desktopParent = group->hWndParent == platform::GetDesktopWindow();
  PanelBox box{panel_->x, panel_->y, panel_->width, panel_->height};
  ShowContext context;
  context.hasAnchor = anchor != nullptr;
  if (anchor != nullptr) {
    context.anchorX = anchor->x;
    context.anchorY = anchor->y;
  }
  context.desktopParent = desktopParent;
  context.limitWidth = group->limitWidth;
  context.limitHeight = group->limitHeight;
  context.offset = group->aiOff;
  placeForShow(box, context);
  // The result is stored, anchor included: a panel at (10, 20) anchored to one at (100, 50), with
  // no offset, is stored as (110, 70).
  panel_->x = box.x;
  panel_->y = box.y;

  if (anchor != nullptr) {
    if (desktopParent) platform::SetForegroundWindow(hwnd_);
    // The anchor is raised before this panel, so the panel ends up above it.
    if (!anchor->isFirstOfGroup()) platform::BringWindowToTop(anchor->window);
    platform::BringWindowToTop(hwnd_);
    // Used once. If it stayed, the next show would add the anchor's position again, turning (110,
    // 70) into (210, 120).
    panel_->anchor = nullptr;
  }
  platform::MoveWindow(hwnd_, box.x, box.y, box.width, box.height, true);
  platform::ShowWindow(hwnd_, platform::SW_SHOW);
  // Set last, so whoever sees the flag set by this request knows that the move and the show have
  // been carried out.
  panel_->visible = 1;
}

void PanelWindow::onRun() {
  ZuStr script;
  {
    // Taking and clearing the text under one lock makes each stored script run at most once; a
    // second queued request finds it empty and returns. The lock is released before the script
    // runs, so the group is not held up by the page.
    LockRecordGuard hold(panel_->group->groupLock);
    script = panel_->script;
    panel_->script = ZuStr();
  }
  if (script.empty() || !panel_->browserControl) return;
  platform::ComPtr<platform::IDispatch> documentDispatch;
  platform::ComPtr<platform::IHTMLDocument2> document;
  platform::ComPtr<platform::IHTMLWindow2> window;
  // The script was cleared above, so a failure at any of these steps drops it; it is not tried
  // again.
  if (FAILED(panel_->browserControl->get_Document(documentDispatch.put())) ||
      FAILED(documentDispatch.as(&document)) || FAILED(document->get_parentWindow(window.put()))) {
    return;
  }
  window->execScript(platform::bstrFromUtf8(script.str()), u"javascript", nullptr);
}

}  // namespace panel_host
