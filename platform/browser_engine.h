// BrowserEngine: the process's one Chromium and its protocol connection,
// shared by every module of the process (this library exists once per
// process).
//
// Start: on first use (openPage, workArea, ensureStarted), once, whichever
// thread gets there first; others wait for that start.
//
// Restart policy: when Chromium ends on its own (crashed, killed), every
// call fails at once with an error and the engine's state is kEnded. It does
// NOT start a new browser by itself: ensureStarted() and openPage() keep
// failing, so a window asked for afterwards comes back as an error (a panel
// without a window). restart() is the explicit choice to start a new one;
// sessions of the old browser stay dead.
//
// End: the browser never outlives the process. At normal exit (atexit) the
// engine stops it (ends the pipe, waits up to two seconds, kills the rest)
// and refuses to start another; if the process is killed, the browser gets
// SIGKILL from the kernel (ChromiumProcess).
//
// Threading: every method is thread-safe. Methods that talk to Chromium
// block for its reply (bounded by the call timeout) and must not be called
// from the protocol reader thread, i.e. not from handlers running with the
// default (inline) executor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/browser_session.h"
#include "platform/cdp_connection.h"
#include "platform/chromium_process.h"
#include "platform/platform_api.h"
#include "port/status.h"

namespace platform {

struct EngineOptions {
  ChromiumOptions chromium;
  // The screen of a headless browser (pages see it as screen.width and
  // screen.height; workArea() answers it).
  int headlessScreenWidth = 1920;
  int headlessScreenHeight = 1080;
  // Longest wait for one reply of Chromium.
  std::chrono::milliseconds callTimeout = CdpConnection::kDefaultTimeout;
};

// What openPage makes.
struct PageRequest {
  // The first page. To have scripts, bindings or interception in place
  // before a page's own scripts run, open about:blank, set them up on the
  // session, then navigate().
  std::string url = "about:blank";
  bool newWindow = true;  // false: a new tab in the last active window
  // Initial window bounds (used with newWindow when width and height > 0).
  WindowBounds bounds;
  // Do not bring the new window to the front.
  bool background = true;
  // With newWindow: open the window as a popup of a hidden page that the
  // engine keeps (kSharedOpenerUrl), so that every page opened this way
  // shares that page's renderer process instead of starting one of its own
  // (each renderer costs tens of MiB). Meant for the process's own file://
  // pages: a page of another site still gets a process of its own. The
  // window starts at about:blank with window.opener cut (the pages cannot
  // reach the hidden page nor, through it, each other), then goes to url.
  // Pages in one renderer share its main thread: while one is stopped (a
  // debugger stop, a synchronous request) the others wait, and a crash ends
  // them all. Popup windows have no tab strip. With a display, the keyboard
  // focus a new popup takes goes back to the window that had it.
  bool shareRenderer = false;
  // Where the session's handlers run (see BrowserSession).
  CdpExecutor executor;
};

// The screen area windows may use, in screen pixels.
struct ScreenArea {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class TAV_PLATFORM_API BrowserEngine {
 public:
  // The hidden page that opens the windows of PageRequest::shareRenderer: an
  // empty file:// document, so that file:// pages are of its site. On first
  // use the browser's start page loads it (so the shared renderer is the
  // one the start page has anyway); when that page is gone, a hidden window
  // of its own. Made again when it is gone (closed, crashed, a new browser);
  // it stays while the browser runs, also when the last of its windows has
  // closed.
  static constexpr char kSharedOpenerUrl[] = "file:///dev/null";

  enum class State {
    kNotStarted,  // no browser yet (or stopped by stop())
    kRunning,
    kEnded,     // the browser ended on its own: calls fail until restart()
    kShutDown,  // the process is exiting: nothing starts any more
  };

  static BrowserEngine& instance();

  // Options for the next start (the running browser keeps its own).
  void configure(const EngineOptions& options);

  // Starts the browser unless it runs. Fails in kEnded and kShutDown.
  port::Status ensureStarted();
  // Stops whatever browser there is and starts a new one (not in kShutDown).
  port::Status restart();
  // Stops the browser; the next use starts a new one.
  void stop();

  State state();
  bool headless();
  pid_t browserPid();  // -1 when no browser runs
  // The running browser's connection, or null.
  std::shared_ptr<CdpConnection> connection();

  // A new page target, attached. Starts the browser on first use.
  port::Status openPage(const PageRequest& request, std::unique_ptr<BrowserSession>* session);
  // A session on an existing page target (for example one a page opened).
  port::Status attachPage(const std::string& targetId, CdpExecutor executor,
                          std::unique_ptr<BrowserSession>* session);

  // The desktop's work area: the screen less panels such as a task bar, as
  // the window manager reports it to pages (screen.avail*); headless, the
  // configured screen size.
  port::Status workArea(ScreenArea* area);

  // A command to the browser itself (sessionId "").
  CdpReply call(std::string_view method, const nlohmann::json& params = nlohmann::json::object());

 private:
  struct SharedOpener;
  BrowserEngine();
  ~BrowserEngine();
  static void stopAtExit();
  port::Status startLocked();
  port::Status runningConnection(std::shared_ptr<CdpConnection>* connection,
                                 std::chrono::milliseconds* timeout);
  void stopLocked();
  void noticeEndLocked();
  port::Status openSharedPage(const std::shared_ptr<CdpConnection>& connection,
                              std::chrono::milliseconds timeout, const PageRequest& request,
                              std::unique_ptr<BrowserSession>* session);
  port::Status openPopupLocked(const std::shared_ptr<CdpConnection>& connection,
                               std::chrono::milliseconds timeout, const WindowBounds& bounds,
                               std::string* targetId);
  port::Status makeOpenerLocked(const std::shared_ptr<CdpConnection>& connection,
                                std::chrono::milliseconds timeout);

  std::mutex mutex_;  // guards everything below; held across a start
  EngineOptions options_;
  State state_ = State::kNotStarted;
  std::unique_ptr<ChromiumProcess> process_;
  std::shared_ptr<CdpConnection> connection_;
  std::chrono::milliseconds timeout_ = CdpConnection::kDefaultTimeout;
  bool haveWorkArea_ = false;
  ScreenArea workArea_;
  std::string startPageId_;  // the page the browser opened with, or ""

  // Serialises popups of the opener page (a new popup is told from the
  // others by the target list before and after) and guards opener_.
  std::mutex openerMutex_;
  std::unique_ptr<SharedOpener> opener_;  // the kSharedOpenerUrl page, or null
};

}  // namespace platform
