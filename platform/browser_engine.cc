#include "platform/browser_engine.h"

#include <algorithm>
#include <cstdlib>

#include "platform/cdp_json_text.h"

namespace platform {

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

// A headed browser opens with one blank window (the start page keeps the
// browser from ending when the last of our windows closes). It is nobody's
// window: move it off the screen, as hidden panels are, rather than leave it
// on the user's desktop.
void hideStartWindows(CdpConnection& connection, std::chrono::milliseconds timeout) {
  CdpReply targets =
      connection.send("Target.getTargets", nlohmann::json::object(), std::string(), timeout);
  const nlohmann::json* infos = fieldOf(targets.result, "targetInfos");
  if (!targets.ok() || infos == nullptr || !infos->is_array()) return;
  for (const nlohmann::json& info : *infos) {
    if (textField(info, "type") != "page") continue;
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
  if (!process->headless()) hideStartWindows(*connection, timeout_);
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
