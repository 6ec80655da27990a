#include "platform/browser_engine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "platform/cdp_json_text.h"
#include "platform/x11_window_stack.h"

namespace platform {

// The opener page of the shared renderer and whether its renderer crashed
// (a crashed page answers no script: a call would only wait out its
// timeout).
struct BrowserEngine::SharedOpener {
  explicit SharedOpener(std::unique_ptr<BrowserSession> s) : session(std::move(s)) {
    std::shared_ptr<std::atomic<bool>> flag = crashed;
    watching = session->setPageEventHandler([flag](const PageEvent& event) {
      if (event.kind == PageEvent::Kind::kCrashed) flag->store(true);
    }).ok();
  }

  bool usable() const { return watching && session->connected() && !crashed->load(); }

  std::unique_ptr<BrowserSession> session;
  std::shared_ptr<std::atomic<bool>> crashed = std::make_shared<std::atomic<bool>>(false);
  bool watching = false;  // a crash would be seen
};

BrowserEngine::BrowserEngine() = default;
BrowserEngine::~BrowserEngine() = default;

BrowserEngine& BrowserEngine::instance() {
  // Never destroyed: threads of the process may still hold it while static
  // destructors run. The browser itself is stopped by the atexit handler.
  static BrowserEngine* engine = [] {
    auto* e = new BrowserEngine();
    std::atexit(&BrowserEngine::stopAtExit);
    return e;
  }();
  return *engine;
}

void BrowserEngine::stopAtExit() {
  BrowserEngine& engine = instance();
  std::lock_guard<std::mutex> lock(engine.mutex_);
  engine.stopLocked();
  engine.state_ = State::kShutDown;
}

void BrowserEngine::configure(const EngineOptions& options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
}

void BrowserEngine::noticeEndLocked() {
  if (state_ != State::kRunning) return;
  if (connection_->connected() && !process_->exited()) return;
  // Reap the browser and sweep its helpers now; sessions keep the dead
  // connection and fail on it.
  stopLocked();
  state_ = State::kEnded;
}

namespace {

// The browser opens with one blank page (the start page keeps the browser
// from ending when the last of our windows closes); its id, or "".
// Headed, it is nobody's window: move it off the screen, as hidden panels
// are, rather than leave it on the user's desktop.
std::string findStartPage(CdpConnection& connection, std::chrono::milliseconds timeout,
                          bool hide) {
  CdpReply targets =
      connection.send("Target.getTargets", nlohmann::json::object(), std::string(), timeout);
  const nlohmann::json* infos = fieldOf(targets.result, "targetInfos");
  if (!targets.ok() || infos == nullptr || !infos->is_array()) return std::string();
  std::string startPage;
  for (const nlohmann::json& info : *infos) {
    if (textField(info, "type") != "page") continue;
    if (startPage.empty()) startPage = textField(info, "targetId");
    if (!hide) continue;
    CdpReply window =
        connection.send("Browser.getWindowForTarget", {{"targetId", textField(info, "targetId")}},
                        std::string(), timeout);
    if (!window.ok()) continue;
    connection.send("Browser.setWindowBounds",
                    {{"windowId", integerField(window.result, "windowId")},
                     {"bounds",
                      {{"left", BrowserSession::kHiddenPosition},
                       {"top", BrowserSession::kHiddenPosition},
                       {"windowState", "normal"}}}},
                    std::string(), timeout);
  }
  return startPage;
}

}  // namespace

port::Status BrowserEngine::ensureStarted() {
  std::lock_guard<std::mutex> lock(mutex_);
  noticeEndLocked();
  switch (state_) {
    case State::kRunning:
      return port::Status::Ok();
    case State::kNotStarted:
      return startLocked();
    case State::kEnded:
      return port::Status::Error("Chromium has ended; no browser until restart()");
    case State::kShutDown:
      return port::Status::Error("the process is exiting: Chromium is stopped");
  }
  return port::Status::Error("bad engine state");
}

port::Status BrowserEngine::restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::kShutDown) {
    return port::Status::Error("the process is exiting: Chromium is stopped");
  }
  stopLocked();
  state_ = State::kNotStarted;
  return startLocked();
}

void BrowserEngine::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopLocked();
  if (state_ != State::kShutDown) state_ = State::kNotStarted;
}

port::Status BrowserEngine::startLocked() {
  std::unique_ptr<ChromiumProcess> process;
  port::ScopedFd pipe;
  ChromiumOptions chromium = options_.chromium;
  // The screen pages see in a headless browser (a headed one has the
  // display's).
  if (ChromiumProcess::willBeHeadless(chromium)) {
    chromium.extraArguments.push_back("--screen-info={" +
                                      std::to_string(options_.headlessScreenWidth) + "x" +
                                      std::to_string(options_.headlessScreenHeight) + "}");
  }
  port::Status started = ChromiumProcess::start(chromium, &process, &pipe);
  if (!started.ok()) return started;
  auto connection = std::make_shared<CdpConnection>(std::move(pipe));
  timeout_ = options_.callTimeout;
  // The first reply tells that the browser is up and speaks the protocol.
  CdpReply version = connection->send("Browser.getVersion", nlohmann::json::object(), std::string(),
                                      std::max(timeout_, std::chrono::milliseconds(30000)));
  if (!version.ok()) {
    connection->close();
    process->stop();
    return statusOf(version, "starting Chromium");
  }
  startPageId_ = findStartPage(*connection, timeout_, !process->headless());
  process_ = std::move(process);
  connection_ = std::move(connection);
  haveWorkArea_ = false;
  state_ = State::kRunning;
  return port::Status::Ok();
}

void BrowserEngine::stopLocked() {
  if (connection_) connection_->close();
  if (process_) process_->stop();
  process_.reset();
  // Sessions may still hold the (closed) connection; it stays valid for them.
  connection_.reset();
}

BrowserEngine::State BrowserEngine::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  noticeEndLocked();
  return state_;
}

bool BrowserEngine::headless() {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_ ? process_->headless() : false;
}

pid_t BrowserEngine::browserPid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return process_ ? process_->pid() : -1;
}

std::shared_ptr<CdpConnection> BrowserEngine::connection() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connection_;
}

CdpReply BrowserEngine::call(std::string_view method, const nlohmann::json& params) {
  std::shared_ptr<CdpConnection> connection;
  std::chrono::milliseconds timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    noticeEndLocked();
    connection = connection_;
    timeout = timeout_;
  }
  if (!connection) {
    CdpReply reply;
    reply.error = CdpError::kDisconnected;
    reply.message = "Chromium is not running";
    return reply;
  }
  return connection->send(method, params, std::string(), timeout);
}

namespace {

port::Status attachTarget(const std::shared_ptr<CdpConnection>& connection,
                          std::chrono::milliseconds timeout, const std::string& targetId,
                          CdpExecutor executor, bool ownsTarget,
                          std::unique_ptr<BrowserSession>* session) {
  CdpReply attached = connection->send(
      "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, std::string(), timeout);
  if (!attached.ok()) return statusOf(attached, "Target.attachToTarget");
  std::string sessionId = textField(attached.result, "sessionId");
  if (sessionId.empty()) return port::Status::Error("Target.attachToTarget: no session id");
  CdpReply window = connection->send("Browser.getWindowForTarget", {{"targetId", targetId}},
                                     std::string(), timeout);
  if (!window.ok()) {
    connection->sendAsync("Target.detachFromTarget", {{"sessionId", sessionId}}, std::string(),
                          nullptr);
    return statusOf(window, "Browser.getWindowForTarget");
  }
  int windowId = static_cast<int>(integerField(window.result, "windowId", -1));
  *session = std::make_unique<BrowserSession>(connection, targetId, sessionId, windowId, ownsTarget,
                                              std::move(executor), timeout);
  return port::Status::Ok();
}

}  // namespace

port::Status BrowserEngine::runningConnection(std::shared_ptr<CdpConnection>* connection,
                                              std::chrono::milliseconds* timeout) {
  port::Status started = ensureStarted();
  if (!started.ok()) return started;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connection_) return port::Status::Error("Chromium is not running");
  *connection = connection_;
  *timeout = timeout_;
  return port::Status::Ok();
}

port::Status BrowserEngine::openPage(const PageRequest& request,
                                     std::unique_ptr<BrowserSession>* session) {
  std::shared_ptr<CdpConnection> connection;
  std::chrono::milliseconds timeout;
  port::Status running = runningConnection(&connection, &timeout);
  if (!running.ok()) return running;

  nlohmann::json params = {
      {"url", request.url}, {"newWindow", request.newWindow}, {"background", request.background}};
  if (request.newWindow && request.bounds.width > 0 && request.bounds.height > 0) {
    params["left"] = request.bounds.left;
    params["top"] = request.bounds.top;
    params["width"] = request.bounds.width;
    params["height"] = request.bounds.height;
  }
  if (request.shareRenderer && request.newWindow) {
    return openSharedPage(connection, timeout, request, session);
  }
  CdpReply created = connection->send("Target.createTarget", params, std::string(), timeout);
  if (!created.ok()) return statusOf(created, "Target.createTarget");
  std::string targetId = textField(created.result, "targetId");
  if (targetId.empty()) return port::Status::Error("Target.createTarget: no target id");
  port::Status attached =
      attachTarget(connection, timeout, targetId, request.executor, true, session);
  if (!attached.ok()) {
    connection->sendAsync("Target.closeTarget", {{"targetId", targetId}}, std::string(), nullptr);
  }
  return attached;
}

namespace {

// Longest wait for a page to show (the opener's document, a popup's target).
constexpr std::chrono::milliseconds kShowWait{5000};
constexpr std::chrono::milliseconds kShowPoll{10};

// The ids of the page targets whose opener is openerId.
bool popupsOf(CdpConnection& connection, std::chrono::milliseconds timeout,
              const std::string& openerId, std::set<std::string>* ids) {
  CdpReply targets =
      connection.send("Target.getTargets", nlohmann::json::object(), std::string(), timeout);
  const nlohmann::json* infos = fieldOf(targets.result, "targetInfos");
  if (!targets.ok() || infos == nullptr || !infos->is_array()) return false;
  ids->clear();
  for (const nlohmann::json& info : *infos) {
    if (textField(info, "type") == "page" && textField(info, "openerId") == openerId) {
      ids->insert(textField(info, "targetId"));
    }
  }
  return true;
}

}  // namespace

port::Status BrowserEngine::makeOpenerLocked(const std::shared_ptr<CdpConnection>& connection,
                                             std::chrono::milliseconds timeout) {
  opener_.reset();  // a page left from before (crashed, or of an ended browser)
  std::string startPage;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    startPage = startPageId_;
  }
  // The start page is there anyway, with a renderer of its own: as the
  // opener it costs nothing more. (Loading it anew also revives it after a
  // crash.) A window of our own when it is gone.
  std::unique_ptr<BrowserSession> opener;
  if (!startPage.empty() &&
      attachTarget(connection, timeout, startPage, CdpExecutor(), false, &opener).ok() &&
      !opener->navigate(kSharedOpenerUrl).ok()) {
    opener.reset();
  }
  if (!opener) {
    CdpReply created = connection->send("Target.createTarget",
                                        {{"url", kSharedOpenerUrl},
                                         {"newWindow", true},
                                         {"background", true},
                                         {"left", BrowserSession::kHiddenPosition},
                                         {"top", BrowserSession::kHiddenPosition},
                                         {"width", 100},
                                         {"height", 100}},
                                        std::string(), timeout);
    if (!created.ok()) return statusOf(created, "Target.createTarget (opener page)");
    std::string targetId = textField(created.result, "targetId");
    if (targetId.empty()) return port::Status::Error("Target.createTarget: no target id");
    port::Status attached =
        attachTarget(connection, timeout, targetId, CdpExecutor(), true, &opener);
    if (!attached.ok()) {
      connection->sendAsync("Target.closeTarget", {{"targetId", targetId}}, std::string(), nullptr);
      return attached;
    }
  }
  // Popups opened before the file:// document is in place would belong to
  // the blank document's site.
  const auto deadline = std::chrono::steady_clock::now() + kShowWait;
  std::string href;
  while (!opener->evaluate("location.href", &href).ok() || href != kSharedOpenerUrl) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return port::Status::Error("the opener page did not load " + std::string(kSharedOpenerUrl));
    }
    std::this_thread::sleep_for(kShowPoll);
  }
  opener_ = std::make_unique<SharedOpener>(std::move(opener));
  return port::Status::Ok();
}

port::Status BrowserEngine::openPopupLocked(const std::shared_ptr<CdpConnection>& connection,
                                            std::chrono::milliseconds timeout,
                                            const WindowBounds& bounds, std::string* targetId) {
  if (!opener_ || !opener_->usable()) {
    port::Status made = makeOpenerLocked(connection, timeout);
    if (!made.ok()) return made;
  }
  std::set<std::string> before;
  if (!popupsOf(*connection, timeout, opener_->session->targetId(), &before)) {
    return port::Status::Error("Target.getTargets failed");
  }
  // Chromium keeps a popup's position on the screen: it is moved to its
  // place once attached.
  const int width = bounds.width > 0 ? bounds.width : 200;
  const int height = bounds.height > 0 ? bounds.height : 100;
  const std::string features = "popup,left=0,top=0,width=" + std::to_string(width) +
                               ",height=" + std::to_string(height);
  // A popup needs a user gesture; the page is ours and has no script.
  CdpReply opened = opener_->session->call(
      "Runtime.evaluate",
      {{"expression", "String(!!window.open('about:blank', '_blank', '" + features + "'))"},
       {"userGesture", true},
       {"returnByValue", true}});
  if (!opened.ok()) return statusOf(opened, "window.open in the opener page");
  const nlohmann::json* result = fieldOf(opened.result, "result");
  if (result == nullptr || textField(*result, "value") != "true") {
    return port::Status::Error("window.open in the opener page made no window");
  }
  const auto deadline = std::chrono::steady_clock::now() + kShowWait;
  std::set<std::string> after;
  while (std::chrono::steady_clock::now() < deadline) {
    if (popupsOf(*connection, timeout, opener_->session->targetId(), &after)) {
      for (const std::string& id : after) {
        if (before.count(id) == 0) {
          *targetId = id;
          return port::Status::Ok();
        }
      }
    }
    std::this_thread::sleep_for(kShowPoll);
  }
  return port::Status::Error("the popup of the opener page did not show as a target");
}

port::Status BrowserEngine::openSharedPage(const std::shared_ptr<CdpConnection>& connection,
                                           std::chrono::milliseconds timeout,
                                           const PageRequest& request,
                                           std::unique_ptr<BrowserSession>* session) {
  std::string targetId;
  {
    std::lock_guard<std::mutex> lock(openerMutex_);
    // With a display, a popup takes the keyboard focus from the user's
    // window as it shows (a window of our own opens in the background): the
    // focus goes back at once. Under the lock, so that a popup opened at the
    // same moment by another thread is never taken for the user's window.
    const std::uint32_t focused = headless() ? 0 : keyboardFocusOnDisplay();
    port::Status opened = openPopupLocked(connection, timeout, request.bounds, &targetId);
    if (!opened.ok() && opener_) {
      // The opener page may have crashed or been closed: once more with a
      // new one.
      opener_.reset();
      opened = openPopupLocked(connection, timeout, request.bounds, &targetId);
    }
    if (!opened.ok()) return opened;
    // A window that closed meanwhile has no focus to get back: the page is
    // made all the same.
    if (focused != 0) (void)keepKeyboardFocusOnDisplay(focused);
  }
  std::unique_ptr<BrowserSession> popup;
  port::Status attached = attachTarget(connection, timeout, targetId, request.executor, true, &popup);
  if (!attached.ok()) {
    connection->sendAsync("Target.closeTarget", {{"targetId", targetId}}, std::string(), nullptr);
    return attached;
  }
  // Cut the way back to the opener page (and through it to the other
  // popups); the popup stays in the opener's renderer.
  std::string opener;
  port::Status cut = popup->evaluate("window.opener = null; String(window.opener)", &opener);
  if (cut.ok() && opener != "null") cut = port::Status::Error("window.opener stays " + opener);
  if (!cut.ok()) return cut;  // popup's destructor closes the target
  if (request.bounds.width > 0 && request.bounds.height > 0) {
    port::Status placed = popup->setBounds(request.bounds);
    if (!placed.ok()) return placed;
  }
  if (request.url != "about:blank") {
    port::Status navigated = popup->navigate(request.url);
    if (!navigated.ok()) return navigated;
  }
  *session = std::move(popup);
  return port::Status::Ok();
}

port::Status BrowserEngine::attachPage(const std::string& targetId, CdpExecutor executor,
                                       std::unique_ptr<BrowserSession>* session) {
  std::shared_ptr<CdpConnection> connection;
  std::chrono::milliseconds timeout;
  port::Status running = runningConnection(&connection, &timeout);
  if (!running.ok()) return running;
  return attachTarget(connection, timeout, targetId, std::move(executor), false, session);
}

port::Status BrowserEngine::workArea(ScreenArea* area) {
  port::Status started = ensureStarted();
  if (!started.ok()) return started;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (haveWorkArea_) {
      *area = workArea_;
      return port::Status::Ok();
    }
    if (process_ && process_->headless()) {
      workArea_ = {0, 0, options_.headlessScreenWidth, options_.headlessScreenHeight};
      haveWorkArea_ = true;
      *area = workArea_;
      return port::Status::Ok();
    }
  }
  // A display: ask a page what the window manager leaves for windows.
  PageRequest request;
  request.bounds = {BrowserSession::kHiddenPosition, BrowserSession::kHiddenPosition, 100, 100};
  std::unique_ptr<BrowserSession> probe;
  port::Status opened = openPage(request, &probe);
  if (!opened.ok()) return opened;
  std::string text;
  port::Status evaluated = probe->evaluate(
      "JSON.stringify([screen.availLeft|0, screen.availTop|0, screen.availWidth|0,"
      " screen.availHeight|0])",
      &text);
  probe->close();
  if (!evaluated.ok()) return evaluated;
  nlohmann::json numbers = parseProtocolText(text);
  int values[4];
  for (int i = 0; i < 4; ++i) {
    if (!numbers.is_array() || numbers.size() != 4 || !numbers[i].is_number_integer()) {
      return port::Status::Error("screen area: unexpected answer " + text);
    }
    values[i] = numbers[i].get<int>();
  }
  ScreenArea measured{values[0], values[1], values[2], values[3]};
  std::lock_guard<std::mutex> lock(mutex_);
  workArea_ = measured;
  haveWorkArea_ = true;
  *area = measured;
  return port::Status::Ok();
}

}  // namespace platform
