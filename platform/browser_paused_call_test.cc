// The synchronous call channel of BrowserSession::answerPausedCalls: a page
// calls a function of a script of a known source URL with the request as
// `this`, the host stops the page at the function's return and sets the
// return value. Only the top document's first script of that URL of the
// page that asked for the channel is answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/browser_engine.h"
#include "platform/browser_test_support.h"

namespace platform {
namespace {

constexpr const char* kScriptUrl = "tavext-paused-call-test.js";
// window.ask forwards its argument as `this` to answered(), whose body is
// where the host stops.
const std::string kChannel = std::string(
    "(() => {\n"
    "  'use strict';\n"
    "  const answered = function () {};\n"
    "  const ask = Function.prototype.call.bind(answered);\n"
    "  window.ask = (text) => ask(String(text));\n"
    "})();\n"
    "//# sourceURL=") + kScriptUrl + "\n";
constexpr int kLine = 2;
const int kColumn = static_cast<int>(std::string("  const answered = function () ").size());

class BrowserPausedCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions options;
    options.chromium.headless = true;
    BrowserEngine::instance().configure(options);
    ASSERT_FALSE(pages_.path().empty());
    panelUrl_ = pages_.add("panel.html", "<title>panel</title>");

    PageRequest request;
    request.executor = panelThread_.executor();
    ASSERT_TRUE(BrowserEngine::instance().openPage(request, &panel_).ok());
    ASSERT_TRUE(panel_->addScriptOnNewDocument(kChannel).ok());
    ASSERT_TRUE(panel_
                    ->answerPausedCalls(kScriptUrl, kLine, kColumn,
                                        [this](const std::string& text) -> std::optional<std::string> {
                                          ++calls_;
                                          if (onCall_) onCall_(text);
                                          if (text == "refuse") return std::nullopt;
                                          if (text == "big") return std::string(1 << 20, 'y');
                                          return "got " + std::to_string(text.size()) + ":" +
                                                 text.substr(0, 8);
                                        })
                    .ok());
    ASSERT_TRUE(panel_->navigate(panelUrl_).ok());
    ASSERT_TRUE(ready(*panel_));
  }
  void TearDown() override {
    panel_.reset();
    EXPECT_EQ(stopBrowserAndCountLeft(), 0);
  }
  static bool ready(BrowserSession& page) {
    std::string type;
    for (int i = 0; i < 200; ++i) {
      if (page.evaluate("typeof window.ask", &type).ok() && type == "function") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  static std::string eval(BrowserSession& page, const std::string& expression) {
    std::string out;
    port::Status s = page.evaluate(expression, &out);
    return s.ok() ? out : "error: " + s.message();
  }

  PageFolder pages_;
  std::string panelUrl_;
  WorkerThread panelThread_;
  std::unique_ptr<BrowserSession> panel_;
  std::atomic<int> calls_{0};
  std::function<void(const std::string&)> onCall_;  // set before a call only
};

TEST_F(BrowserPausedCallTest, ThePageGetsTheAnswerAsTheReturnValue) {
  struct Case {
    const char* what;
    std::string argument;  // a JavaScript expression
    std::string expected;  // JSON of the return value
  } cases[] = {
      {"text", "'abc'", "\"got 3:abc\""},
      {"empty", "''", "\"got 0:\""},
      {"64 KiB", "'z'.repeat(65536)", "\"got 65536:zzzzzzzz\""},
      {"lone surrogate", "'a' + String.fromCharCode(0xD800)", "\"got 4:a\xEF\xBF\xBD\""},
      {"refused: the function's own value", "'refuse'", "\"undefined\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eval(*panel_, "JSON.stringify(String(window.ask(" + c.argument + ")))"), c.expected)
        << c.what;
  }
  EXPECT_EQ(calls_.load(), 5);
  // Many calls in a row, from optimised code too.
  EXPECT_EQ(eval(*panel_, "(() => { let n = 0; for (let i = 0; i < 500; ++i) "
                          "n += window.ask('x' + i).startsWith('got ') ? 1 : 0; return String(n); })()"),
            "500");
  // A long answer.
  EXPECT_EQ(eval(*panel_, "String(window.ask('big').length)"), "1048576");
}

TEST_F(BrowserPausedCallTest, OtherStopsAndLookAlikesAreNotCalls) {
  // The page's own debugger statement: the page goes on.
  EXPECT_EQ(eval(*panel_, "debugger; 'went on'"), "went on");
  // The same script again in the top document (same URL, same place): its
  // function keeps its own value.
  EXPECT_EQ(eval(*panel_, "window.realAsk = window.ask; eval(" + nlohmann::json(kChannel).dump() +
                              "); String(window.ask('forged'))"),
            "undefined");
  // A frame of the page with the channel's script.
  eval(*panel_, "const f = document.createElement('iframe'); f.srcdoc = '<p>frame</p>';"
                "document.body.append(f)");
  std::string inFrame;
  for (int i = 0; i < 200 && inFrame != "function"; ++i) {
    inFrame = eval(*panel_, "typeof document.querySelector('iframe').contentWindow.ask");
    if (inFrame != "function") std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(inFrame, "function");
  EXPECT_EQ(eval(*panel_, "String(document.querySelector('iframe').contentWindow.ask('from frame'))"),
            "undefined");
  EXPECT_EQ(calls_.load(), 0);

  // An ordinary page of the same browser running the same script.
  std::unique_ptr<BrowserSession> web;
  ASSERT_TRUE(BrowserEngine::instance().openPage(PageRequest(), &web).ok());
  ASSERT_TRUE(web->addScriptOnNewDocument(kChannel).ok());
  ASSERT_TRUE(web->navigate(panelUrl_).ok());
  ASSERT_TRUE(ready(*web));
  EXPECT_EQ(eval(*web, "debugger; String(window.ask('wdClipDelete'))"), "undefined");
  EXPECT_EQ(calls_.load(), 0) << "the handler never saw the other page's call";
  EXPECT_EQ(eval(*panel_, "String(window.realAsk('still'))"), "got 5:still");
}

TEST_F(BrowserPausedCallTest, ScriptsRunDuringACallRunAfterIt) {
  onCall_ = [this](const std::string&) { panel_->runScript("window.order.push('script')"); };
  eval(*panel_, "window.order = ['before']; window.ask('run'); window.order.push('after')");
  std::string order;
  for (int i = 0; i < 200 && order.size() < 15; ++i) {
    order = eval(*panel_, "window.order.join()");
    if (order.size() < 15) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(order, "before,after,script");
  EXPECT_EQ(calls_.load(), 1);
}

TEST_F(BrowserPausedCallTest, ABrowserKilledDuringACallReleasesBoth) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inCall = false;
  bool killed = false;
  onCall_ = [&](const std::string&) {
    std::unique_lock<std::mutex> lock(mutex);
    inCall = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return killed; });
  };
  auto pageCall = std::async(std::launch::async, [&] { return eval(*panel_, "window.ask('stuck')"); });
  ASSERT_TRUE(waitUntil(mutex, changed, [&] { return inCall; }, std::chrono::seconds(20)));
  ASSERT_EQ(::kill(BrowserEngine::instance().browserPid(), SIGKILL), 0);
  {
    std::lock_guard<std::mutex> lock(mutex);
    killed = true;
  }
  changed.notify_all();
  ASSERT_EQ(pageCall.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(pageCall.get().compare(0, 6, "error:"), 0);
  // The handler's thread is free again.
  std::promise<void> ran;
  panelThread_.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace platform
