// BrowserSession: one page target of the process's Chromium (a panel
// window, a tab) and the protocol session attached to it.
//
// Made by BrowserEngine::openPage (a new window or tab; the session owns the
// target and closes it when destroyed) or BrowserEngine::attachPage (an
// existing target; the session only detaches).
//
// Threading contract:
//  * Methods may be called from any thread; blocking ones wait for
//    Chromium's reply up to the engine's call timeout and fail at once when
//    the browser has ended. A thread that handles this session's events must
//    not make a blocking call on its own page while that page may be waiting
//    for it (a page in a synchronous request answered by interceptRequests'
//    handler cannot run script): use runScript(), which does not wait.
//  * Every handler (page events, bindings, interception, closed) runs
//    through the executor given when the session was made: with a "post to
//    thread T" executor, on thread T, one at a time and in the order Chromium
//    sent the events. The default executor runs them on the protocol reader
//    thread, where they must not block.
//  * After the destructor returns, no handler of the session starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/cdp_connection.h"
#include "platform/platform_api.h"
#include "port/status.h"

namespace platform {

// A window's outer bounds in screen pixels; positions may be negative.
struct WindowBounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Navigation and load progress of one frame of the page.
struct PageEvent {
  enum class Kind {
    kStartedNavigating,  // a navigation begins (url: where to); frameId
    kStartedLoading,     // frameId
    kNavigated,          // a document was committed (url); frameId, parentFrameId ("" for top)
    kDomContentLoaded,   // top frame's DOMContentLoaded
    kLoaded,             // top frame's load event
    kStoppedLoading,     // frameId
    kNavigatedWithinDocument,  // a same-document navigation (url); frameId
    kContextCreated,     // a frame's main script context (contextId); frameId
    kCrashed,            // the page's renderer process ended (the target stays)
  };
  Kind kind = Kind::kStartedLoading;
  std::string frameId;
  std::string parentFrameId;
  std::string url;
  // kStartedNavigating: the navigation stays in the same document (an
  // anchor, history.pushState).
  bool sameDocument = false;
  // kContextCreated: the context's id, which binding reports carry.
  std::int64_t contextId = 0;
};

// A request of the page that matched interceptRequests' pattern, stopped
// before it left the browser.
struct InterceptedRequest {
  std::string url;
  std::string method;
  std::string body;  // the request body's bytes (empty when there is none)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string frameId;  // the frame that made it (the top frame's is the target id)
};

// How to answer an intercepted request.
struct TAV_PLATFORM_API FetchAnswer {
  bool networkError = false;  // fail the request as a network error instead
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // 200 with body as UTF-8 text, readable from any origin (pages loaded from
  // file:// have the null origin).
  TAV_PLATFORM_API static FetchAnswer text(std::string body);
  TAV_PLATFORM_API static FetchAnswer failure();
};

class TAV_PLATFORM_API BrowserSession {
 public:
  // A hidden panel stays in the normal window state at this position:
  // a minimised page has its timers frozen.
  static constexpr int kHiddenPosition = -10000;

  struct Shared;  // state shared with the event routing
  BrowserSession(std::shared_ptr<CdpConnection> connection, std::string targetId,
                 std::string sessionId, int windowId, bool ownsTarget, CdpExecutor executor,
                 std::chrono::milliseconds timeout);
  // Stops every handler, then closes an owned target (without waiting) or
  // detaches from one that was attached to.
  ~BrowserSession();
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  const std::string& targetId() const { return targetId_; }
  const std::string& sessionId() const { return sessionId_; }
  int windowId() const { return windowId_; }
  // False once the target was closed or detached, or the browser ended.
  bool connected() const;

  // --- the window
  port::Status bounds(WindowBounds* out);
  // Moves and sizes the window in the normal state (un-minimising it).
  // A width or height of 0 or less keeps the current one.
  port::Status setBounds(const WindowBounds& bounds);
  port::Status moveTo(int left, int top) { return setBounds({left, top, 0, 0}); }
  // Moves the window to kHiddenPosition (size unchanged).
  port::Status hide() { return moveTo(kHiddenPosition, kHiddenPosition); }
  // Brings the window in front of the browser's other windows without
  // taking the keyboard focus (Chromium's own activation would). Nothing to
  // do when the process's browser is headless.
  port::Status raise();
  // Brings the window to the front and gives it the keyboard focus.
  port::Status activate();
  // The size of the page's layout viewport (what the page sees).
  port::Status contentSize(int* width, int* height);
  // Sizes the window so that the page sees width by height (when the
  // browser resizes the window itself, the page sees it a moment later).
  port::Status setContentSize(int width, int height);

  // --- the page
  port::Status navigate(const std::string& url);
  // Runs expression in the top frame and waits for it. *resultText (when
  // given) receives a string result as it is, undefined as "", and any
  // other value as its JSON text. A thrown exception is an error.
  port::Status evaluate(const std::string& expression, std::string* resultText = nullptr);
  // Runs expression without waiting; its result and failure are dropped.
  void runScript(const std::string& expression);
  // Source to run in every new document of the page (all frames) before
  // the document's own scripts. Applies from the next navigation on.
  port::Status addScriptOnNewDocument(const std::string& source);

  // --- events (each handler replaces an earlier one of its kind)
  port::Status setPageEventHandler(std::function<void(const PageEvent&)> handler);
  // Makes window[name](payload) report to handler in every frame of the
  // page from the next document on. Pages can call it too: the payload is
  // untrusted data.
  port::Status addBinding(const std::string& name,
                          std::function<void(const std::string& payload)> handler);
  // Stops this page's requests whose URL matches urlPattern (protocol
  // wildcards: * and ?) and answers each with handler's FetchAnswer. Only
  // this target is affected: other pages' requests to the same address go
  // to the network.
  port::Status interceptRequests(const std::string& urlPattern,
                                 std::function<FetchAnswer(const InterceptedRequest&)> handler);
  // A synchronous call channel from the page: the page calls a function of
  // the script whose source URL is scriptUrl, with the request text as its
  // `this` (a strict-mode function keeps a primitive `this`); the page stops
  // at the function's return (a breakpoint at line, column, both counted
  // from 0), handler's answer becomes the function's return value and the
  // page goes on. A nullopt answer leaves the return value as it is.
  // Only the first script of that URL in the top frame's document answers
  // (frames and later look-alike scripts get their function's own value);
  // every other stop of the page (a `debugger` statement) goes on at once.
  // While a call is being answered, runScript() requests wait: they run
  // after the call returns, as they would after a blocking request.
  port::Status answerPausedCalls(const std::string& scriptUrl, int line, int column,
                                 std::function<std::optional<std::string>(const std::string&)> handler);
  // addBinding with the id of the script context that called (a frame's
  // main context, see PageEvent::kContextCreated), so that reports can be
  // told apart by frame. Page events then include kContextCreated.
  port::Status addContextBinding(
      const std::string& name,
      std::function<void(const std::string& payload, std::int64_t contextId)> handler);
  // Called once when the target goes away (closed, detached) or the browser
  // ends.
  void setClosedHandler(std::function<void()> handler);

  // Closes the target and waits until Chromium reports it gone.
  port::Status close();

  // Any other protocol command on this session.
  CdpReply call(std::string_view method, const nlohmann::json& params = nlohmann::json::object());

 private:
  port::Status enableDomain(const char* method, bool* enabled);
  CdpReply browserCall(std::string_view method, const nlohmann::json& params);

  std::shared_ptr<CdpConnection> connection_;
  std::string targetId_;
  std::string sessionId_;
  int windowId_;
  bool ownsTarget_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<Shared> shared_;
  uint64_t sessionSink_ = 0;
  uint64_t browserSink_ = 0;
  bool pageEnabled_ = false;     // Page.enable sent
  bool runtimeEnabled_ = false;  // Runtime.enable sent
  std::mutex enableMutex_;       // guards the two flags above
};

// The text of a failed reply, for a Status.
TAV_PLATFORM_API port::Status statusOf(const CdpReply& reply, std::string_view what);

}  // namespace platform
