/*
 * Drives one browser page over a shared DevTools protocol connection. Commands block for a reply,
 * bounded by the session's timeout, while events arrive on the connection's reader thread, are
 * sorted by routeSessionEvent() and run the owner's handlers through the session's executor. The
 * state both sides need lives in Shared, which closures keep alive after the session object is
 * gone; its stopped flag then keeps handlers from running. Requests and script calls that stop the
 * page are answered from the same posted work, and the page goes on when the answer is sent.
 * Handlers are stored before the command that makes Chromium report their events, so early events
 * find them.
 */
#include "platform/browser_session.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <optional>
#include <vector>

#include "platform/browser_engine.h"
#include "platform/cdp_base64.h"
#include "platform/cdp_json_text.h"
#include "platform/x11_window_stack.h"

namespace platform {

// Puts the command's name in front of the browser's message, so a failed navigation reads
// "Page.navigate: " and then the reason.
port::Status statusOf(const CdpReply& reply, std::string_view what) {
  if (reply.ok()) return port::Status::Ok();
  return port::Status::Error(std::string(what) + ": " + reply.message);
}

// Builds a plain text answer for an intercepted request; the body travels as bytes and is base64
// encoded later, in answerRequest().
FetchAnswer FetchAnswer::text(std::string body) {
  FetchAnswer answer;
  // The intercepted address is usually of another origin than the page, which could not read the
  // response without the allow-origin header. no-store keeps a repeated request from being served
  // out of the cache instead of reaching the handler.
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                    {"Access-Control-Allow-Origin", "*"},
                    {"Cache-Control", "no-store"}};
  answer.body = std::move(body);
  return answer;
}

// Marks the request as failed, without status or body. answerRequest() turns this into a network
// error, which a synchronous XMLHttpRequest in the page sees as a NetworkError exception.
FetchAnswer FetchAnswer::failure() {
  FetchAnswer answer;
  answer.networkError = true;
  return answer;
}

// What the event routing needs; it outlives the session object while
// closures handed to the executor still hold it.
struct BrowserSession::Shared {
  // Weak, because the connection's sinks hold this struct: a strong pointer would make a cycle,
  // and work still queued in an executor would keep the connection alive. Users lock it and must
  // cope with null.
  std::weak_ptr<CdpConnection> connection;
  std::string sessionId;
  CdpExecutor executor;
  std::atomic<bool> stopped{false};  // the session object is gone: run nothing
  std::atomic<bool> closed{false};   // the target or the connection is gone

  std::mutex mutex;  // guards the handlers and detached
  std::condition_variable detachedChanged;
  bool detached = false;  // Chromium reported the session's end (reader thread)
  std::function<void(const PageEvent&)> onPage;
  // Keyed by binding name; adding a name again replaces its handler. The number is the script
  // context the call came from.
  std::map<std::string, std::function<void(const std::string&, std::int64_t)>> bindings;
  std::function<FetchAnswer(const InterceptedRequest&)> onRequest;
  // An empty optional means "no answer": the page's function then returns its own value.
  std::function<std::optional<std::string>(const std::string&)> onPausedCall;
  // This and the other pausedCall fields are also guarded by mutex: answerPausedCalls() writes
  // some on the caller's thread while the reader thread uses them.
  std::string pausedCallBreakpoint;  // the breakpoint id of the call channel
  std::string pausedCallScriptUrl;
  std::string targetId;             // also the id of the page's top frame
  std::int64_t pausedCallContext = 0;  // the top document's script context
  std::string pausedCallScript;     // its first script of pausedCallScriptUrl
  std::function<void()> onClosed;

  // Not held together with mutex anywhere here, so the two have no lock order; keep it that way.
  // Neither is held while a handler runs.
  std::mutex holdMutex;  // guards the two below
  int callsBeingAnswered = 0;
  std::vector<std::string> heldScripts;  // runScript() requests made meanwhile

  // Runs work on the owner's executor, or drops it once the session object is gone. Work already
  // queued can still start after that, so the closures check stopped again themselves.
  void post(std::function<void()> work) {
    if (stopped.load()) return;
    if (executor) {
      executor(std::move(work));
    } else {
      // Without an executor the work runs right here, which for events means on the reader thread.
      work();
    }
  }
  // On the reader thread, so that close() can wait for it whatever thread
  // the executor runs on.
  void markDetached() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      detached = true;
    }
    detachedChanged.notify_all();
  }
  // The end of a session can be reported several times: by its own detach event, by the browser's
  // session and by the lost connection. The exchange lets the first report through and makes the
  // rest do nothing.
  void closeOnce() {
    if (closed.exchange(true)) return;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      handler = onClosed;
    }
    // Called on a copy with the mutex released, so that the handler may itself call
    // setClosedHandler() without deadlock.
    if (handler && !stopped.load()) handler();
  }
};

namespace {

using Shared = BrowserSession::Shared;

// Looks the handler up when the work runs, not when the event arrives, so a handler replaced in
// between gets the event.
void deliverPageEvent(const std::shared_ptr<Shared>& shared, PageEvent event) {
  shared->post([shared, event = std::move(event)] {
    if (shared->stopped.load()) return;
    std::function<void(const PageEvent&)> handler;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      handler = shared->onPage;
    }
    if (handler) handler(event);
  });
}

// Sends the answer without waiting for a reply, since this may run on the reader thread. With the
// connection gone there is no page left to answer.
void answerRequest(const std::shared_ptr<Shared>& shared, const std::string& requestId,
                   const FetchAnswer& answer) {
  std::shared_ptr<CdpConnection> connection = shared->connection.lock();
  if (!connection) return;
  if (answer.networkError) {
    connection->sendAsync("Fetch.failRequest",
                          {{"requestId", requestId}, {"errorReason", "Failed"}}, shared->sessionId,
                          nullptr);
    return;
  }
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [name, value] : answer.headers) {
    headers.push_back({{"name", name}, {"value", value}});
  }
  connection->sendAsync("Fetch.fulfillRequest",
                        {{"requestId", requestId},
                         {"responseCode", answer.status},
                         {"responseHeaders", std::move(headers)},
                         {"body", encodeBase64(answer.body)}},
                        shared->sessionId, nullptr);
}

// Converts the protocol's request object; header values that are not strings are left out.
InterceptedRequest requestOf(const nlohmann::json& request) {
  InterceptedRequest out;
  out.url = textField(request, "url");
  out.method = textField(request, "method");
  if (const nlohmann::json* headers = fieldOf(request, "headers");
      headers && headers->is_object()) {
    for (auto it = headers->begin(); it != headers->end(); ++it) {
      if (it.value().is_string()) out.headers.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  // postDataEntries carry the exact bytes; postData is the same body as a
  // text, kept for older browsers.
  const nlohmann::json* entries = fieldOf(request, "postDataEntries");
  // A body can come in several pieces, each encoded separately, so each is decoded before joining:
  // "YWI=" and "Yw==" give "ab" and "c", together "abc". Joining the encoded texts first would put
  // padding in the middle. An empty array leaves the body empty.
  if (entries != nullptr && entries->is_array()) {
    for (const nlohmann::json& entry : *entries) {
      std::string bytes;
      if (decodeBase64(textField(entry, "bytes"), &bytes)) out.body += bytes;
    }
  } else {
    out.body = textField(request, "postData");
  }
  return out;
}

// Turns a stopped request into a handler call on the executor. Without a request id no answer
// could be addressed, so such an event is dropped.
void onRequestPaused(const std::shared_ptr<Shared>& shared, const nlohmann::json& params) {
  std::string requestId = textField(params, "requestId");
  if (requestId.empty()) return;
  const nlohmann::json* fields = fieldOf(params, "request");
  // Shared so that copying the posted closure does not copy a possibly large body. If the event
  // has no request object, the handler still gets an empty one, because the page needs an answer
  // either way.
  auto request = std::make_shared<InterceptedRequest>(
      requestOf(fields != nullptr ? *fields : nlohmann::json::object()));
  // The frame id belongs to the event, not to the request object inside it, so requestOf() cannot
  // fill it in.
  request->frameId = textField(params, "frameId");
  shared->post([shared, requestId, request] {
    std::function<FetchAnswer(const InterceptedRequest&)> handler;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      handler = shared->onRequest;
    }
    // A stopped request must be answered, or the page waits for it forever.
    FetchAnswer answer =
        handler && !shared->stopped.load() ? handler(*request) : FetchAnswer::failure();
    answerRequest(shared, requestId, answer);
  });
}

// Sends the script and ignores its outcome: neither a result nor an exception in the page is
// reported to anyone.
void sendScript(const std::shared_ptr<Shared>& shared, const std::string& expression) {
  if (std::shared_ptr<CdpConnection> connection = shared->connection.lock()) {
    connection->sendAsync("Runtime.evaluate", {{"expression", expression}}, shared->sessionId, nullptr);
  }
}

// Lets the stopped page go on, then sends the scripts held meanwhile (the
// page runs them after its call returned).
void resumePage(const std::shared_ptr<Shared>& shared, bool heldCall) {
  std::shared_ptr<CdpConnection> connection = shared->connection.lock();
  if (connection) connection->sendAsync("Debugger.resume", nlohmann::json::object(), shared->sessionId, nullptr);
  // A stop that was not a call was not counted in callsBeingAnswered, so it must not be counted
  // down.
  if (!heldCall) return;
  std::vector<std::string> held;
  {
    std::lock_guard<std::mutex> lock(shared->holdMutex);
    // With two calls open the first to finish brings the count from 2 to 1 and leaves the scripts
    // held; the second brings it to 0 and releases them.
    if (--shared->callsBeingAnswered > 0) return;
    // Taken out under the lock and sent after it is released, so runScript() on another thread is
    // not blocked by the sending.
    held.swap(shared->heldScripts);
  }
  for (const std::string& script : held) sendScript(shared, script);
}

// Remembers the call channel's script of each new top document: the first
// one of its URL there, which the page cannot have replaced (the script runs
// before the document's own).
void onScriptParsed(const std::shared_ptr<Shared>& shared, const nlohmann::json& params) {
  // A target's id equals the id of its top frame, so this drops scripts of frames inside the page.
  const nlohmann::json* aux = fieldOf(params, "executionContextAuxData");
  if (aux == nullptr || textField(*aux, "frameId") != shared->targetId) return;
  std::int64_t context = integerField(params, "executionContextId");
  std::lock_guard<std::mutex> lock(shared->mutex);
  // The first match in a context wins. If context 3 gave script "41", a later script "57" with the
  // same URL in context 3 is ignored; after a navigation, context 8 differs from 3 and its first
  // match replaces "41". The URL is empty until answerPausedCalls() sets it, and until then
  // nothing matches.
  if (shared->pausedCallScriptUrl.empty() || context == shared->pausedCallContext ||
      textField(params, "url") != shared->pausedCallScriptUrl) {
    return;
  }
  shared->pausedCallContext = context;
  shared->pausedCallScript = textField(params, "scriptId");
}

// Decides whether a stop is a call to answer. It must have hit the channel's breakpoint, in the
// remembered script, with a string as `this`; a stop failing one of these is simply resumed, so
// the page does not hang.
void onPaused(const std::shared_ptr<Shared>& shared, const nlohmann::json& params) {
  std::string breakpoint;
  std::string script;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    breakpoint = shared->pausedCallBreakpoint;
    script = shared->pausedCallScript;
  }
  bool ours = false;
  if (const nlohmann::json* hits = fieldOf(params, "hitBreakpoints");
      !breakpoint.empty() && hits != nullptr && hits->is_array()) {
    // One stop can hit several breakpoints, so ours may be anywhere in the list.
    for (const nlohmann::json& hit : *hits) ours = ours || (hit.is_string() && hit.get_ref<const std::string&>() == breakpoint);
  }
  const nlohmann::json* frames = fieldOf(params, "callFrames");
  const nlohmann::json* self = nullptr;
  if (ours && frames != nullptr && frames->is_array() && !frames->empty()) {
    const nlohmann::json* location = fieldOf(frames->front(), "location");
    // A breakpoint set by URL also stops in other scripts with that URL, such as a copy in a frame
    // or one evaluated again later. The script id tells them apart.
    if (location != nullptr && !script.empty() && textField(*location, "scriptId") == script) {
      // The request is the `this` value of the innermost frame. The channel's function must be in
      // strict mode: otherwise a string `this` is wrapped in an object and fails the type test
      // below.
      self = fieldOf(frames->front(), "this");
    }
  }
  if (self == nullptr || textField(*self, "type") != "string" || fieldOf(*self, "value") == nullptr) {
    resumePage(shared, false);  // not a call: a page's own `debugger` statement, a stray stop
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared->holdMutex);
    // Counted here, before the work is posted, so that runScript() holds scripts even while the
    // call still waits in the executor's queue. The matching resumePage(shared, true) counts it
    // down.
    ++shared->callsBeingAnswered;
  }
  auto request = std::make_shared<std::string>(textField(*self, "value"));
  shared->post([shared, request] {
    std::function<std::optional<std::string>(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      handler = shared->onPausedCall;
    }
    std::optional<std::string> answer;
    // A session that ended meanwhile gives no answer, and the page is resumed with the function's
    // own value.
    if (handler && !shared->stopped.load()) answer = handler(*request);
    std::shared_ptr<CdpConnection> connection = shared->connection.lock();
    // resumePage() is needed even without a connection: it cannot resume then, but it still lowers
    // the count and empties the held scripts.
    if (!answer || !connection) {
      resumePage(shared, true);
      return;
    }
    // The return value must be in place before the page goes on: Chromium
    // may run a resume sent at once before it.
    connection->sendAsync("Debugger.setReturnValue", {{"newValue", {{"value", std::move(*answer)}}}},
                          shared->sessionId, [shared](CdpReply) { resumePage(shared, true); });
  });
  // A post dropped because the session is gone must not leave the page
  // stopped; the target closes with the session then.
}

// Runs on the reader thread: picks the events the session handles and hands
// only those to the executor.
void routeSessionEvent(const std::shared_ptr<Shared>& shared, const std::string& method,
                       const nlohmann::json& params) {
  if (method == "Fetch.requestPaused") {
    onRequestPaused(shared, params);
  } else if (method == "Debugger.paused") {
    onPaused(shared, params);
  } else if (method == "Debugger.scriptParsed") {
    // Handled directly on the reader thread, as onPaused() is, so a script's id is stored before a
    // later stop in that script is judged.
    onScriptParsed(shared, params);
  } else if (method == "Runtime.bindingCalled") {
    std::string name = textField(params, "name");
    std::string payload = textField(params, "payload");
    std::int64_t contextId = integerField(params, "executionContextId");
    // The fields are copied out first because params is just a reference and the work may run
    // after this function has returned.
    shared->post([shared, name, payload, contextId] {
      if (shared->stopped.load()) return;
      std::function<void(const std::string&, std::int64_t)> handler;
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        auto it = shared->bindings.find(name);
        // A call for a name without a handler is dropped silently.
        if (it != shared->bindings.end()) handler = it->second;
      }
      if (handler) handler(payload, contextId);
    });
  } else if (method == "Runtime.executionContextCreated") {
    const nlohmann::json* context = fieldOf(params, "context");
    const nlohmann::json* aux = context != nullptr ? fieldOf(*context, "auxData") : nullptr;
    if (aux == nullptr) return;
    const nlohmann::json* isDefault = fieldOf(*aux, "isDefault");
    // Passes on just the frame's main context; isolated worlds, which have contexts of their own,
    // are skipped.
    if (isDefault == nullptr || !isDefault->is_boolean() || !isDefault->get<bool>()) return;
    PageEvent event;
    event.kind = PageEvent::Kind::kContextCreated;
    event.frameId = textField(*aux, "frameId");
    // The same id arrives with binding calls as executionContextId, so an owner can match a call
    // to the frame it came from.
    event.contextId = integerField(*context, "id");
    deliverPageEvent(shared, std::move(event));
  } else if (method.compare(0, 5, "Page.") == 0) {
    PageEvent event;
    if (method == "Page.frameStartedNavigating") {
      event.kind = PageEvent::Kind::kStartedNavigating;
      event.frameId = textField(params, "frameId");
      event.url = textField(params, "url");
      std::string type = textField(params, "navigationType");
      // Both kinds keep the current document, as a jump to an anchor or a history step between
      // anchors does. Other types, such as a reload, leave the flag false.
      event.sameDocument = type == "sameDocument" || type == "historySameDocument";
    } else if (method == "Page.navigatedWithinDocument") {
      event.kind = PageEvent::Kind::kNavigatedWithinDocument;
      event.frameId = textField(params, "frameId");
      event.url = textField(params, "url");
    } else if (method == "Page.frameStartedLoading") {
      event.kind = PageEvent::Kind::kStartedLoading;
      event.frameId = textField(params, "frameId");
    } else if (method == "Page.frameNavigated") {
      const nlohmann::json* frame = fieldOf(params, "frame");
      if (frame == nullptr) return;
      event.kind = PageEvent::Kind::kNavigated;
      event.frameId = textField(*frame, "id");
      // Absent for the top frame, which is how a handler can tell it from an inner one.
      event.parentFrameId = textField(*frame, "parentId");
      // Chromium reports the fragment apart from the URL and with its "#", so "page.html" and
      // "#top" join to "page.html#top".
      event.url = textField(*frame, "url") + textField(*frame, "urlFragment");
    } else if (method == "Page.domContentEventFired") {
      // This event and the load event name no frame, so frameId stays unset.
      event.kind = PageEvent::Kind::kDomContentLoaded;
    } else if (method == "Page.loadEventFired") {
      event.kind = PageEvent::Kind::kLoaded;
    } else if (method == "Page.frameStoppedLoading") {
      event.kind = PageEvent::Kind::kStoppedLoading;
      event.frameId = textField(params, "frameId");
    } else {
      // Other Page events end here, before anything is posted to the executor.
      return;
    }
    deliverPageEvent(shared, std::move(event));
  } else if (method == "Inspector.targetCrashed") {
    PageEvent event;
    event.kind = PageEvent::Kind::kCrashed;
    deliverPageEvent(shared, std::move(event));
  } else if (method == "Inspector.detached") {
    shared->markDetached();
    shared->post([shared] { shared->closeOnce(); });
  }
}

}  // namespace

// Fills Shared before the sinks are added, because events can arrive on the reader thread from
// that moment. The sinks capture Shared and not this, so an event being routed during destruction
// does not touch a dead object.
BrowserSession::BrowserSession(std::shared_ptr<CdpConnection> connection, std::string targetId,
                               std::string sessionId, int windowId, bool ownsTarget,
                               CdpExecutor executor, std::chrono::milliseconds timeout)
    : connection_(std::move(connection)),
      targetId_(std::move(targetId)),
      sessionId_(std::move(sessionId)),
      windowId_(windowId),
      ownsTarget_(ownsTarget),
      timeout_(timeout),
      shared_(std::make_shared<Shared>()) {
  shared_->connection = connection_;
  shared_->sessionId = sessionId_;
  shared_->targetId = targetId_;
  shared_->executor = std::move(executor);
  std::shared_ptr<Shared> shared = shared_;
  CdpSink sessionSink;
  sessionSink.onEvent = [shared](const std::string& method, const nlohmann::json& params) {
    routeSessionEvent(shared, method, params);
  };
  // A lost connection counts as the end of the session too, which also releases a close() that is
  // waiting.
  sessionSink.onDisconnected = [shared] {
    shared->markDetached();
    shared->post([shared] { shared->closeOnce(); });
  };
  sessionSink_ = connection_->addSink(sessionId_, std::move(sessionSink));

  // The browser's own session reports the end of ours.
  CdpSink browserSink;
  std::string mine = sessionId_;
  std::string target = targetId_;
  browserSink.onEvent = [shared, mine, target](const std::string& method,
                                               const nlohmann::json& params) {
    // The connection serves other pages as well, so their reports must be filtered out by id.
    // Either the session's detachment or the target's destruction is enough.
    bool ours = (method == "Target.detachedFromTarget" && textField(params, "sessionId") == mine) ||
                (method == "Target.targetDestroyed" && textField(params, "targetId") == target);
    if (!ours) return;
    shared->markDetached();
    shared->post([shared] { shared->closeOnce(); });
  };
  browserSink_ = connection_->addSink(std::string(), std::move(browserSink));
}

// stopped is set first, so no handler newly starts while the sinks are being removed. The final
// command is sent without waiting; use close() to wait for the page to be gone.
BrowserSession::~BrowserSession() {
  shared_->stopped.store(true);
  connection_->removeSink(sessionSink_);
  connection_->removeSink(browserSink_);
  // The target has already ended or been closed, so there is nothing to close or detach.
  if (shared_->closed.exchange(true)) return;
  if (ownsTarget_) {
    connection_->sendAsync("Target.closeTarget", {{"targetId", targetId_}}, std::string(), nullptr);
  } else {
    // A target this session does not own stays open; just the attachment ends.
    connection_->sendAsync("Target.detachFromTarget", {{"sessionId", sessionId_}}, std::string(),
                           nullptr);
  }
}

// closed is set by posted work, so after the page ends this can stay true until the executor gets
// to it.
bool BrowserSession::connected() const {
  return connection_->connected() && !shared_->closed.load();
}

// Sends a command to this page's session and waits for the reply, up to timeout_.
CdpReply BrowserSession::call(std::string_view method, const nlohmann::json& params) {
  return connection_->send(method, params, sessionId_, timeout_);
}

// Like call(), but addressed to the browser itself, as window and target commands need.
CdpReply BrowserSession::browserCall(std::string_view method, const nlohmann::json& params) {
  return connection_->send(method, params, std::string(), timeout_);
}

// Turns a protocol domain on once per session. The lock is held during the command, so a second
// caller waits and then finds the domain enabled. A failure leaves the flag false, and the next
// caller tries again.
port::Status BrowserSession::enableDomain(const char* method, bool* enabled) {
  std::lock_guard<std::mutex> lock(enableMutex_);
  if (*enabled) return port::Status::Ok();
  CdpReply reply = call(method);
  if (!reply.ok()) return statusOf(reply, method);
  *enabled = true;
  return port::Status::Ok();
}

// Writes to out after the reply has been checked, so on an error the caller's values are
// unchanged.
port::Status BrowserSession::bounds(WindowBounds* out) {
  CdpReply reply = browserCall("Browser.getWindowBounds", {{"windowId", windowId_}});
  if (!reply.ok()) return statusOf(reply, "Browser.getWindowBounds");
  const nlohmann::json* b = fieldOf(reply.result, "bounds");
  if (b == nullptr) return port::Status::Error("Browser.getWindowBounds: no bounds in the reply");
  out->left = static_cast<int>(integerField(*b, "left"));
  out->top = static_cast<int>(integerField(*b, "top"));
  out->width = static_cast<int>(integerField(*b, "width"));
  out->height = static_cast<int>(integerField(*b, "height"));
  return port::Status::Ok();
}

// Brings the page's window to the top of the display's stack, giving the browser's process id and
// the window's current bounds to find it by. A headless browser has no window there, so that case
// succeeds at once.
port::Status BrowserSession::raise() {
  BrowserEngine& engine = BrowserEngine::instance();
  if (engine.headless()) return port::Status::Ok();
  WindowBounds where;
  port::Status found = bounds(&where);
  if (!found.ok()) return found;
  return raiseBrowserWindowOnDisplay(engine.browserPid(), where);
}

port::Status BrowserSession::activate() {
  return statusOf(call("Page.bringToFront"), "Page.bringToFront");
}

port::Status BrowserSession::setBounds(const WindowBounds& bounds) {
  // The normal state in the same call: a minimised or maximised window takes
  // no position, and a panel is never left minimised.
  nlohmann::json b = {{"left", bounds.left}, {"top", bounds.top}, {"windowState", "normal"}};
  // A size of 0 or less is left out of the command and the window keeps its own: left 10, top 20,
  // width 0, height 0 just moves it.
  if (bounds.width > 0) b["width"] = bounds.width;
  if (bounds.height > 0) b["height"] = bounds.height;
  return statusOf(browserCall("Browser.setWindowBounds", {{"windowId", windowId_}, {"bounds", b}}),
                  "Browser.setWindowBounds");
}

// Reports the page's layout size in CSS pixels, not device pixels: at a scale of 2, a view 1600
// device pixels wide gives 800.
port::Status BrowserSession::contentSize(int* width, int* height) {
  CdpReply reply = call("Page.getLayoutMetrics");
  if (!reply.ok()) return statusOf(reply, "Page.getLayoutMetrics");
  const nlohmann::json* viewport = fieldOf(reply.result, "cssLayoutViewport");
  if (viewport == nullptr) return port::Status::Error("Page.getLayoutMetrics: no viewport");
  *width = static_cast<int>(integerField(*viewport, "clientWidth"));
  *height = static_cast<int>(integerField(*viewport, "clientHeight"));
  return port::Status::Ok();
}

// Tries to resize the real window first. If that is refused, its error is dropped and the result
// of the fallback is returned.
port::Status BrowserSession::setContentSize(int width, int height) {
  CdpReply reply = browserCall("Browser.setContentsSize",
                               {{"windowId", windowId_}, {"width", width}, {"height", height}});
  if (reply.ok()) return port::Status::Ok();
  // A headless window's bounds do not reach its page, and Chromium may
  // refuse the call for it: size the page's view directly.
  CdpReply emulated =
      call("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", height}, {"deviceScaleFactor", 0}, {"mobile", false}});
  return statusOf(emulated, "Emulation.setDeviceMetricsOverride");
}

// Returns once the navigation has been accepted or refused, not when the page has loaded; page
// events tell about loading.
port::Status BrowserSession::navigate(const std::string& url) {
  CdpReply reply = call("Page.navigate", {{"url", url}});
  if (!reply.ok()) return statusOf(reply, "Page.navigate");
  // A navigation that fails, for instance because the host is not found, still gets a successful
  // reply, with the reason in errorText.
  std::string error = textField(reply.result, "errorText");
  if (!error.empty()) return port::Status::Error("Page.navigate(" + url + "): " + error);
  return port::Status::Ok();
}

// Runs an expression and returns its value as text. An exception in the page becomes an error
// status, and resultText is then left as it was.
port::Status BrowserSession::evaluate(const std::string& expression, std::string* resultText) {
  CdpReply reply = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
  if (!reply.ok()) return statusOf(reply, "Runtime.evaluate");
  if (const nlohmann::json* details = fieldOf(reply.result, "exceptionDetails")) {
    std::string text = textField(*details, "text", "exception");
    if (const nlohmann::json* exception = fieldOf(*details, "exception")) {
      // The description names the actual error, such as "TypeError: ...", where text is often just
      // "Uncaught".
      std::string description = textField(*exception, "description");
      if (!description.empty()) text = description;
    }
    return port::Status::Error("Runtime.evaluate: " + text);
  }
  if (resultText != nullptr) {
    resultText->clear();
    const nlohmann::json* result = fieldOf(reply.result, "result");
    const nlohmann::json* value = result ? fieldOf(*result, "value") : nullptr;
    // A string is returned without quotes, other values in their JSON form: 'abc' gives abc and 1
    // + 1 gives 2. undefined carries no value and gives an empty text, and so does NaN, which JSON
    // cannot express.
    if (value != nullptr) {
      *resultText = value->is_string() ? value->get<std::string>() : dumpProtocolText(*value);
    }
  }
  return port::Status::Ok();
}

// Runs a script without waiting. While a paused call is being answered the script is held, since
// the stopped page could otherwise run it in the middle of that call. A handler may therefore use
// this freely; its script runs after the call has returned.
void BrowserSession::runScript(const std::string& expression) {
  {
    std::lock_guard<std::mutex> lock(shared_->holdMutex);
    if (shared_->callsBeingAnswered > 0) {
      shared_->heldScripts.push_back(expression);
      return;
    }
  }
  sendScript(shared_, expression);
}

// Takes effect from the next document on; the one already loaded does not run the script, so call
// this before navigate().
port::Status BrowserSession::addScriptOnNewDocument(const std::string& source) {
  port::Status enabled = enableDomain("Page.enable", &pageEnabled_);
  if (!enabled.ok()) return enabled;
  return statusOf(call("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}),
                  "Page.addScriptToEvaluateOnNewDocument");
}

// There is one handler per session, and a new one replaces it. It stays stored even if enabling
// the domain fails.
port::Status BrowserSession::setPageEventHandler(std::function<void(const PageEvent&)> handler) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->onPage = std::move(handler);
  }
  return enableDomain("Page.enable", &pageEnabled_);
}

port::Status BrowserSession::addBinding(const std::string& name,
                                        std::function<void(const std::string&)> handler) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Wrapped to fit the common handler type; the context id is dropped.
    shared_->bindings[name] = [handler = std::move(handler)](const std::string& payload,
                                                             std::int64_t) { handler(payload); };
  }
  port::Status enabled = enableDomain("Runtime.enable", &runtimeEnabled_);
  if (!enabled.ok()) return enabled;
  return statusOf(call("Runtime.addBinding", {{"name", name}}), "Runtime.addBinding");
}

// Like addBinding(), but the handler also learns which script context called. Both use the same
// map, so one name cannot have a handler of each kind.
port::Status BrowserSession::addContextBinding(
    const std::string& name,
    std::function<void(const std::string& payload, std::int64_t contextId)> handler) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->bindings[name] = std::move(handler);
  }
  port::Status enabled = enableDomain("Runtime.enable", &runtimeEnabled_);
  if (!enabled.ok()) return enabled;
  return statusOf(call("Runtime.addBinding", {{"name", name}}), "Runtime.addBinding");
}

// There is one handler per session: a second call replaces both it and the pattern. Fetch is
// enabled on this session alone, so other pages' requests are not stopped.
port::Status BrowserSession::interceptRequests(
    const std::string& urlPattern, std::function<FetchAnswer(const InterceptedRequest&)> handler) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->onRequest = std::move(handler);
  }
  // The Request stage stops a request before it is sent, so the address need not exist.
  nlohmann::json pattern = {{"urlPattern", urlPattern}, {"requestStage", "Request"}};
  return statusOf(call("Fetch.enable", {{"patterns", nlohmann::json::array({pattern})}}),
                  "Fetch.enable");
}

port::Status BrowserSession::answerPausedCalls(
    const std::string& scriptUrl, int line, int column,
    std::function<std::optional<std::string>(const std::string&)> handler) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->onPausedCall = std::move(handler);
    // Must be stored before Debugger.enable, which makes Chromium report the scripts already
    // parsed; onScriptParsed() needs the URL to recognise them.
    shared_->pausedCallScriptUrl = scriptUrl;
  }
  CdpReply enabled = call("Debugger.enable");
  if (!enabled.ok()) return statusOf(enabled, "Debugger.enable");
  CdpReply set = call("Debugger.setBreakpointByUrl", {{"url", scriptUrl},
                                                       {"lineNumber", line},
                                                       {"columnNumber", column}});
  if (!set.ok()) return statusOf(set, "Debugger.setBreakpointByUrl");
  std::string id = textField(set.result, "breakpointId");
  if (id.empty()) return port::Status::Error("Debugger.setBreakpointByUrl: no breakpoint id");
  // Until the id is stored, onPaused() takes a stop at the breakpoint for a stray one and resumes
  // the page unanswered. Navigate after this function has returned.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->pausedCallBreakpoint = id;
  return port::Status::Ok();
}

// Set this early: a handler set after the end of the session has been processed is not called.
void BrowserSession::setClosedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->onClosed = std::move(handler);
}

// Closes the target, whether or not this session owns it, and waits until Chromium reports it
// gone. A session already marked closed returns at once.
port::Status BrowserSession::close() {
  if (shared_->closed.load()) return port::Status::Ok();
  CdpReply reply = browserCall("Target.closeTarget", {{"targetId", targetId_}});
  if (!reply.ok()) return statusOf(reply, "Target.closeTarget");
  // Set before the wait, so a closeOnce() that runs later finds it true and skips the closed
  // handler, and the destructor sends no second close.
  shared_->closed.store(true);
  // Chromium answers before the target is gone; its detach report follows.
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // The condition is checked before sleeping, so a report that came before this point is not
  // missed. markDetached() runs on the reader thread, so the wait ends even when this thread is
  // the one the executor uses.
  if (!shared_->detachedChanged.wait_for(lock, timeout_, [this] { return shared_->detached; })) {
    return port::Status::Error("Target.closeTarget: the target did not go away");
  }
  return port::Status::Ok();
}

}  // namespace platform
