// The panel call mechanism: a script injected into one page defines
// window.external.ZuExecute as a synchronous request to a reserved https
// address, which the host intercepts on that page's target alone and
// answers from C++ on the page owner's thread. An ordinary page that posts
// to the same address gets a network error and never reaches the handler.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "platform/browser_engine.h"
#include "platform/browser_test_support.h"

namespace platform {
namespace {

constexpr const char* kReserved = "https://tavext.invalid/execute";

// The panel side of the call: the first argument is the request body, the
// handler's text the return value. (Argument conversion belongs to the
// panel host; this shows the transport.)
const std::string kInjected = std::string(R"(
(function () {
  window.external.ZuExecute = function (text) {
    const request = new XMLHttpRequest();
    request.open('POST', ')") +
                              kReserved + R"(', false);
    request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    request.send(String(text));
    return request.responseText;
  };
})();
)";

// What a hostile page would do by hand.
const std::string kHostileCall = std::string(R"((() => {
  try {
    const request = new XMLHttpRequest();
    request.open('POST', ')") + kReserved +
                                 R"(', false);
    request.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    request.send('wdClipDelete');
    return 'answered ' + request.status + ' ' + request.responseText;
  } catch (e) {
    return e.name;
  }
})())";

class BrowserInterceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions options;
    options.chromium.headless = true;
    BrowserEngine::instance().configure(options);
    ASSERT_FALSE(pages_.path().empty());
    // The page's own script looks for the call while the page loads.
    panelUrl_ = pages_.add("panel.html",
                           "<title>panel</title><script>document.title = typeof "
                           "window.external.ZuExecute;</script>");
    webUrl_ = pages_.add("web.html", "<title>web</title>");
  }
  void TearDown() override { EXPECT_EQ(stopBrowserAndCountLeft(), 0); }
  PageFolder pages_;
  std::string panelUrl_;
  std::string webUrl_;
};

TEST_F(BrowserInterceptTest, OnlyThePanelPageReachesTheHandler) {
  WorkerThread panelThread;
  std::atomic<int> calls{0};
  std::atomic<bool> allOnPanelThread{true};
  std::string lastBody;
  std::mutex bodyMutex;

  PageRequest request;
  request.executor = panelThread.executor();
  std::unique_ptr<BrowserSession> panel;
  ASSERT_TRUE(BrowserEngine::instance().openPage(request, &panel).ok());
  ASSERT_TRUE(panel->addScriptOnNewDocument(kInjected).ok());
  ASSERT_TRUE(panel
                  ->interceptRequests(std::string(kReserved) + "*",
                                      [&](const InterceptedRequest& r) {
                                        ++calls;
                                        if (std::this_thread::get_id() != panelThread.id()) {
                                          allOnPanelThread = false;
                                        }
                                        std::lock_guard<std::mutex> lock(bodyMutex);
                                        lastBody = r.body;
                                        if (r.method != "POST" || r.url != kReserved) {
                                          return FetchAnswer::failure();
                                        }
                                        return FetchAnswer::text("got " +
                                                                 std::to_string(r.body.size()) +
                                                                 ":" + r.body.substr(0, 8));
                                      })
                  .ok());
  ASSERT_TRUE(panel->navigate(panelUrl_).ok());
  std::string title;
  for (int i = 0; i < 200 && title != "function"; ++i) {
    ASSERT_TRUE(panel->evaluate("document.title", &title).ok());
    if (title != "function") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(title, "function") << "the call exists before the page's own scripts run";

  struct Case {
    const char* what;
    std::string argument;  // a JavaScript expression
    std::string expectedReturn;
    std::string expectedBody;
  } cases[] = {
      {"text", "'abc'", "got 3:abc", "abc"},
      {"empty", "''", "got 0:", ""},
      {"1 MiB", "'z'.repeat(1048576)", "got 1048576:zzzzzzzz", std::string(1 << 20, 'z')},
      {"lone surrogate", "'a' + String.fromCharCode(0xD800)", "got 4:a\xEF\xBF\xBD",
       "a\xEF\xBF\xBD"},
  };
  int expectedCalls = 0;
  for (const Case& c : cases) {
    std::string returned;
    port::Status s = panel->evaluate("window.external.ZuExecute(" + c.argument + ")", &returned);
    ASSERT_TRUE(s.ok()) << c.what << ": " << s.message();
    EXPECT_EQ(returned, c.expectedReturn) << c.what;
    ++expectedCalls;
    std::lock_guard<std::mutex> lock(bodyMutex);
    EXPECT_EQ(lastBody, c.expectedBody) << c.what;
  }
  EXPECT_EQ(calls.load(), expectedCalls);
  EXPECT_TRUE(allOnPanelThread.load());

  // An ordinary page of the same browser: no ZuExecute, and the reserved
  // address is not answered for it.
  std::unique_ptr<BrowserSession> web;
  ASSERT_TRUE(BrowserEngine::instance().openPage(PageRequest(), &web).ok());
  ASSERT_TRUE(web->navigate(webUrl_).ok());
  std::string type;
  ASSERT_TRUE(web->evaluate("typeof window.external.ZuExecute", &type).ok());
  EXPECT_EQ(type, "undefined");
  std::string outcome;
  ASSERT_TRUE(web->evaluate(kHostileCall, &outcome).ok());
  EXPECT_EQ(outcome, "NetworkError");
  EXPECT_EQ(calls.load(), expectedCalls) << "the handler never saw the web page's request";

  // And the panel still works after that.
  std::string again;
  ASSERT_TRUE(panel->evaluate("window.external.ZuExecute('again')", &again).ok());
  EXPECT_EQ(again, "got 5:again");
}

}  // namespace
}  // namespace platform
