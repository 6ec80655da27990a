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
  BrowserEngine() = default;
  static void stopAtExit();
  port::Status startLocked();
  port::Status runningConnection(std::shared_ptr<CdpConnection>* connection,
                                 std::chrono::milliseconds* timeout);
  void stopLocked();
  void noticeEndLocked();

  std::mutex mutex_;  // guards everything below; held across a start
  EngineOptions options_;
  State state_ = State::kNotStarted;
  std::unique_ptr<ChromiumProcess> process_;
  std::shared_ptr<CdpConnection> connection_;
  std::chrono::milliseconds timeout_ = CdpConnection::kDefaultTimeout;
  bool haveWorkArea_ = false;
  ScreenArea workArea_;
};

}  // namespace platform
