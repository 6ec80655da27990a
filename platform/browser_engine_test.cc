// The process's browser engine with a real headless Chromium: windows
// (of their own, and popups sharing one renderer) placed, moved (negative
// positions), hidden and closed; which pages share that renderer; page
// events and bindings of a tab delivered on its owner's thread; one browser
// for concurrent first uses; the restart policy after Chromium died.
#include "platform/browser_engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser_test_support.h"
#include "platform/cdp_json_text.h"
#include "port/test_eventually.h"

namespace platform {
namespace {

// Drives the process-wide engine through its public calls and checks the outcome from both sides:
// from inside pages with evaluate(), and from the browser's own target list and process count. The
// engine outlives each test, so SetUp only stores options, the first request of a test starts
// Chromium, and TearDown must leave no browser for the next test to inherit. Results that arrive
// later are either polled with port::eventually or signalled by a handler through a mutex and
// condition variable. Sessions are locals of the test bodies, so they are gone before TearDown
// stops the browser.
class BrowserEngineTest : public ::testing::Test {
 protected:
  // Options count only for the next start, so this must come before the first use. Setting them
  // from fresh defaults also keeps one test's screen size from reaching the next test.
  void SetUp() override {
    EngineOptions options;
    options.chromium.headless = true;
    engine().configure(options);
  }
  void TearDown() override {
    EXPECT_EQ(stopBrowserAndCountLeft(), 0);
    EXPECT_EQ(countBrowsersOf(::getpid()), 0);
  }
  static BrowserEngine& engine() { return BrowserEngine::instance(); }

  // Records a failed open with its message but does not end the test, because gtest's ASSERT
  // macros need a function returning void. Callers therefore check the pointer for null before
  // using it.
  std::unique_ptr<BrowserSession> open(PageRequest request = PageRequest()) {
    std::unique_ptr<BrowserSession> session;
    port::Status s = engine().openPage(request, &session);
    EXPECT_TRUE(s.ok()) << s.message();
    return session;
  }
};

// Events a page sends come within seconds.
constexpr std::chrono::seconds kEventBound{10};

// Windows of their own and popups of the shared renderer's opener page take
// the same window calls.
class BrowserWindowKindTest : public BrowserEngineTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(BrowserWindowKindTest, WindowsArePlacedMovedHiddenAndClosed) {
  PageRequest request;
  request.shareRenderer = GetParam();
  // The position is negative on purpose, while width and height are above zero, since bounds of
  // size zero would not be applied to a new window.
  request.bounds = {-500, -300, 300, 200};
  std::unique_ptr<BrowserSession> window = open(request);
  ASSERT_NE(window, nullptr);
  WindowBounds b;
  ASSERT_TRUE(window->bounds(&b).ok());
  EXPECT_EQ(b.left, -500);
  EXPECT_EQ(b.top, -300);
  EXPECT_EQ(b.width, 300);
  EXPECT_EQ(b.height, 200);

  // The cases build on each other because they run on one window: the third sets no size and
  // expects 400 x 300, which the second left behind. A case inserted between them changes what the
  // third must expect.
  struct Case {
    WindowBounds set;
    WindowBounds expected;
  } cases[] = {
      {{-20000, -20000, 202, 77}, {-20000, -20000, 202, 77}},
      {{10, 20, 400, 300}, {10, 20, 400, 300}},
      {{-5, 7, 0, 0}, {-5, 7, 400, 300}},  // size 0 keeps the size
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(window->setBounds(c.set).ok());
    ASSERT_TRUE(window->bounds(&b).ok());
    EXPECT_EQ(b.left, c.expected.left);
    EXPECT_EQ(b.top, c.expected.top);
    EXPECT_EQ(b.width, c.expected.width);
    EXPECT_EQ(b.height, c.expected.height);
  }
  // Hiding moves the window to kHiddenPosition on both axes. The width of 400 checked below is
  // still the one from the second case.
  ASSERT_TRUE(window->hide().ok());
  ASSERT_TRUE(window->bounds(&b).ok());
  EXPECT_EQ(b.left, BrowserSession::kHiddenPosition);
  EXPECT_EQ(b.top, BrowserSession::kHiddenPosition);
  EXPECT_EQ(b.width, 400) << "hiding keeps the size";
  std::string visible;
  ASSERT_TRUE(window->evaluate("document.visibilityState", &visible).ok());
  EXPECT_EQ(visible, "visible") << "a hidden panel is not minimised";

  ASSERT_TRUE(window->setContentSize(320, 240).ok());
  // The renderer learns of a window's new size a moment later.
  int width = 0, height = 0;
  // The result is not checked here: width and height keep the last values read, so on a timeout
  // the two expectations below print the size the page really had.
  port::eventually([&] {
    return window->contentSize(&width, &height).ok() && width == 320 && height == 240;
  }, kEventBound);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 240);

  // The id is taken before close() so that the target list can be searched for it afterwards. This
  // shows that the browser dropped the page, not merely that the session disconnected.
  std::string targetId = window->targetId();
  ASSERT_TRUE(window->close().ok());
  EXPECT_FALSE(window->connected());
  CdpReply targets = engine().call("Target.getTargets");
  ASSERT_TRUE(targets.ok());
  for (const nlohmann::json& info : targets.result["targetInfos"]) {
    EXPECT_NE(textField(info, "targetId"), targetId);
  }
}

// Bool() yields false and true, so each test of the suite runs twice, and the lambda turns the
// flag into a readable suffix: false gives OwnWindow.
INSTANTIATE_TEST_SUITE_P(OwnWindowOrSharedRenderer, BrowserWindowKindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SharedRenderer" : "OwnWindow";
                         });

// Pages opened with shareRenderer live in one renderer process (a crash of
// one ends them all) and cannot reach their opener; a page of its own
// window, even of the same file:// site, does not share that process, and
// the next shared page after the crash opens in a working renderer. Opened
// from several threads at once, each request gets a window of its own.
TEST_F(BrowserEngineTest, SharedRendererPagesShareOneProcessCutFromTheOpener) {
  PageFolder pages;
  std::string tabUrl = pages.add("tab.html", "<title>tab</title>");
  constexpr int kShared = 4;
  std::vector<std::string> urls;
  for (int i = 0; i < kShared; ++i) {
    urls.push_back(pages.add("panel" + std::to_string(i) + ".html",
                             "<title>panel " + std::to_string(i) + "</title>"));
  }
  PageRequest tabRequest;
  tabRequest.url = tabUrl;
  std::unique_ptr<BrowserSession> tab = open(tabRequest);
  ASSERT_NE(tab, nullptr);

  // Sized before the threads start, so each thread writes only its own element and the vector
  // never reallocates under them. No lock is needed, and the join makes the results visible here.
  std::vector<std::unique_ptr<BrowserSession>> shared(kShared);
  {
    std::vector<std::thread> openers;
    for (int i = 0; i < kShared; ++i) {
      // The index is captured by value because the loop goes on changing it while the threads run.
      // The references stay valid because the threads are joined inside this block.
      openers.emplace_back([&, i] {
        PageRequest request;
        request.url = urls[i];
        request.shareRenderer = true;
        request.bounds = {BrowserSession::kHiddenPosition, BrowserSession::kHiddenPosition, 200, 100};
        shared[i] = open(request);
      });
    }
    for (std::thread& t : openers) t.join();
  }
  std::set<std::string> targets;
  std::string opener;
  for (int i = 0; i < kShared; ++i) {
    ASSERT_NE(shared[i], nullptr);
    targets.insert(shared[i]->targetId());
    // A shared window starts at about:blank and only then goes to its url, so the title is polled.
    // Waiting for it also ensures that the opener check below looks at the panel and not at the
    // blank page.
    ASSERT_TRUE(port::eventually([&] {
      std::string title;
      return shared[i]->evaluate("document.title", &title).ok() &&
             title == "panel " + std::to_string(i);
    }, kEventBound));
    std::string cut;
    ASSERT_TRUE(shared[i]->evaluate("String(window.opener === null)", &cut).ok());
    EXPECT_EQ(cut, "true");
    CdpReply info = engine().call("Target.getTargetInfo", {{"targetId", shared[i]->targetId()}});
    ASSERT_TRUE(info.ok()) << info.message;
    const nlohmann::json& targetInfo = info.result["targetInfo"];
    // The default for an absent field is true, so a reply without canAccessOpener fails the check
    // instead of passing unnoticed.
    EXPECT_EQ(targetInfo.value("canAccessOpener", true), false);
    // The first page supplies the opener's id and the later ones are compared with it. The browser
    // still reports openerId although window.opener is null in the page.
    if (i == 0) opener = textField(targetInfo, "openerId");
    EXPECT_FALSE(opener.empty());
    EXPECT_EQ(textField(targetInfo, "openerId"), opener) << "one opener page for all";
  }
  EXPECT_EQ(targets.size(), static_cast<size_t>(kShared)) << "a window for each request";

  {
    // The watch exists before the crash command goes out, so that no crash is missed. The command
    // is sent without waiting, since a blocking call would sit out its whole timeout.
    CrashWatch watch;
    // No answer comes: the renderer is gone.
    engine().connection()->sendAsync("Page.crash", nlohmann::json::object(),
                                     shared[0]->sessionId(), nullptr);
    // Only the first page was told to crash, so a crash reported for the other three proves that
    // they ran in its renderer.
    for (int i = 0; i < kShared; ++i) {
      EXPECT_TRUE(watch.waitFor(shared[i]->targetId())) << "page " << i << " shares the renderer";
    }
    // The opener page dies with its popups, so the shared open at the end of this test cannot rely
    // on the old opener.
    EXPECT_TRUE(watch.waitFor(opener));
    std::string title;
    // Evaluating needs a live renderer, so an answer shows that the tab's process is intact. The
    // crash check for it comes after the other crashes were seen, which gives its absence some
    // weight.
    ASSERT_TRUE(tab->evaluate("document.title", &title).ok());
    EXPECT_EQ(title, "tab");
    EXPECT_FALSE(watch.crashed(tab->targetId()));
  }
  shared.clear();

  PageRequest again;
  again.url = urls[0];
  again.shareRenderer = true;
  std::unique_ptr<BrowserSession> revived = open(again);
  ASSERT_NE(revived, nullptr);
  EXPECT_TRUE(port::eventually([&] {
    std::string title;
    return revived->evaluate("document.title", &title).ok() && title == "panel 0";
  }, kEventBound));
}

TEST_F(BrowserEngineTest, TabEventsAndBindingsArriveOnTheOwnersThread) {
  PageFolder pages;
  std::string frameUrl = pages.add("frame.html", "<p>inner</p>");
  std::string pageUrl =
      pages.add("page.html", "<title>t</title><iframe src='frame.html'></iframe>");

  WorkerThread owner;
  PageRequest request;
  // With url left at about:blank, the handlers, the binding and the script can be installed before
  // navigate() loads the real page. Otherwise the first events and reports could be lost.
  request.newWindow = false;
  request.executor = owner.executor();
  std::unique_ptr<BrowserSession> tab = open(request);
  ASSERT_NE(tab, nullptr);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PageEvent> events;
  std::vector<std::string> reports;
  bool allOnOwner = true;
  ASSERT_TRUE(tab->setPageEventHandler([&](const PageEvent& e) {
                   std::lock_guard<std::mutex> lock(mutex);
                   // Once false, the flag stays false, so a single delivery on another thread
                   // fails the test however many correct ones follow.
                   allOnOwner = allOnOwner && std::this_thread::get_id() == owner.id();
                   events.push_back(e);
                   changed.notify_all();
                 })
                  .ok());
  ASSERT_TRUE(tab->addBinding("tavReport",
                              [&](const std::string& payload) {
                                std::lock_guard<std::mutex> lock(mutex);
                                allOnOwner = allOnOwner && std::this_thread::get_id() == owner.id();
                                reports.push_back(payload);
                                changed.notify_all();
                              })
                  .ok());
  // The script runs in every new document, the iframe's included. For page.html at the top,
  // pathname.split('/').pop() leaves the last path part and the payload is "top page.html"; the
  // iframe sends "frame frame.html".
  ASSERT_TRUE(tab->addScriptOnNewDocument(
                     "addEventListener('DOMContentLoaded', () => tavReport("
                     "(window === top ? 'top ' : 'frame ') + location.pathname.split('/').pop()));")
                  .ok());
  ASSERT_TRUE(tab->navigate(pageUrl).ok());

  // Reads events without locking, so the caller must hold the mutex.
  auto has = [&](PageEvent::Kind kind) {
    for (const PageEvent& e : events) {
      if (e.kind == kind) return true;
    }
    return false;
  };
  // Page events and binding calls are separate messages, so the wait asks for both the load event
  // and two reports.
  ASSERT_TRUE(waitUntil(mutex, changed,
                        [&] { return has(PageEvent::Kind::kLoaded) && reports.size() >= 2; }));
  // Handlers may still append on the owner's thread, so the lock is held while the vectors are
  // read.
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_TRUE(allOnOwner);
  // The two documents may report in either order. Sorting puts "frame ..." before "top ..." and
  // makes the comparison exact.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"frame frame.html", "top page.html"}));

  std::string topFrame;
  std::string childParent;
  bool frameNavigated = false;
  for (const PageEvent& e : events) {
    if (e.kind != PageEvent::Kind::kNavigated) continue;
    // Matching both the url and an empty parent id picks the top frame's navigation. The iframe's
    // parentFrameId must then equal this frame's id.
    if (e.url == pageUrl && e.parentFrameId.empty()) topFrame = e.frameId;
    if (e.url == frameUrl) {
      frameNavigated = true;
      childParent = e.parentFrameId;
    }
  }
  ASSERT_FALSE(topFrame.empty());
  EXPECT_TRUE(frameNavigated);
  EXPECT_EQ(childParent, topFrame);
  EXPECT_TRUE(has(PageEvent::Kind::kStartedLoading));
  EXPECT_TRUE(has(PageEvent::Kind::kDomContentLoaded));
  EXPECT_TRUE(has(PageEvent::Kind::kStoppedLoading));
}

TEST_F(BrowserEngineTest, ConcurrentFirstUsesStartOneBrowser) {
  // Holds only if the test before stopped its browser; with one already running, the threads would
  // not race for the first start.
  ASSERT_EQ(engine().state(), BrowserEngine::State::kNotStarted);
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<BrowserSession>> sessions(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { sessions[i] = open(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& session : sessions) {
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->connected());
  }
  // Working sessions alone would not reveal a second browser, so the processes belonging to this
  // one are counted.
  EXPECT_EQ(countBrowsersOf(::getpid()), 1);
}

TEST_F(BrowserEngineTest, AfterChromiumDiedCallsFailUntilAnExplicitRestart) {
  WorkerThread owner;
  PageRequest request;
  request.executor = owner.executor();
  std::unique_ptr<BrowserSession> old = open(request);
  ASSERT_NE(old, nullptr);
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  old->setClosedHandler([&] {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    changed.notify_all();
  });

  // The pid is kept because browserPid() gives -1 once no browser runs, and it is needed to wait
  // for the old processes and to compare with the new browser.
  pid_t first = engine().browserPid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  std::string text;
  port::Status s = old->evaluate("1", &text);
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(waitUntil(mutex, changed, [&] { return closed; }));
  EXPECT_FALSE(old->connected());

  EXPECT_EQ(engine().state(), BrowserEngine::State::kEnded);
  EXPECT_EQ(waitForNoBrowserProcesses(first, std::string()), 0);
  std::unique_ptr<BrowserSession> refused;
  s = engine().openPage(PageRequest(), &refused);
  EXPECT_FALSE(s.ok()) << "no new browser without restart()";
  // The error has to name restart, so that whoever reads it learns the one way out of this state.
  EXPECT_NE(s.message().find("restart"), std::string::npos) << s.message();
  EXPECT_EQ(refused, nullptr);
  EXPECT_FALSE(engine().ensureStarted().ok());
  EXPECT_EQ(engine().call("Browser.getVersion").error, CdpError::kDisconnected);

  ASSERT_TRUE(engine().restart().ok());
  EXPECT_NE(engine().browserPid(), first);
  std::unique_ptr<BrowserSession> fresh = open();
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->evaluate("String(2 + 2)", &text).ok());
  EXPECT_EQ(text, "4");
  // The new browser is running at this point, so the failure shows that an old session is not
  // silently connected to it.
  EXPECT_FALSE(old->evaluate("1").ok()) << "sessions of the old browser stay dead";
}

TEST_F(BrowserEngineTest, HeadlessWorkAreaIsTheConfiguredScreenThatPagesSee) {
  EngineOptions options;
  options.chromium.headless = true;
  options.headlessScreenWidth = 1600;
  options.headlessScreenHeight = 900;
  // Replaces the options from SetUp, which works because no browser has started yet; workArea()
  // below is the first use and starts it with this size.
  engine().configure(options);
  ScreenArea area;
  ASSERT_TRUE(engine().workArea(&area).ok());
  EXPECT_EQ(area.left, 0);
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.width, 1600);
  EXPECT_EQ(area.height, 900);
  std::unique_ptr<BrowserSession> page = open();
  std::string seen;
  // The page's own view is compared as text, 1600 + 'x' + 900 giving "1600x900", so the engine's
  // answer and what scripts see cannot drift apart.
  ASSERT_TRUE(page->evaluate("screen.availWidth + 'x' + screen.availHeight", &seen).ok());
  EXPECT_EQ(seen, "1600x900");
}

// A panel is a window of its own, so whatever Chromium adds to every window
// is paid per panel: a window must not bring browser-interface documents
// (the WebUI omnibox popups, a renderer's worth of memory) along.
TEST_F(BrowserEngineTest, NewWindowsBringNoBrowserInterfaceDocuments) {
  std::vector<std::unique_ptr<BrowserSession>> windows;
  for (int i = 0; i < 2; ++i) windows.push_back(open());
  for (const auto& window : windows) {
    ASSERT_NE(window, nullptr);
    // An answer from each page shows that its window is up before the targets are listed.
    ASSERT_TRUE(window->evaluate("1").ok());
  }
  // Every kind of target, not only pages.
  CdpReply targets = engine().call("Target.getTargets",
                                   {{"filter", nlohmann::json::array({nlohmann::json::object()})}});
  ASSERT_TRUE(targets.ok()) << targets.message;
  int pages = 0;
  for (const nlohmann::json& info : targets.result["targetInfos"]) {
    std::string type = textField(info, "type");
    std::string url = textField(info, "url");
    if (type == "page") ++pages;
    EXPECT_NE(type, "browser_ui") << url;
    EXPECT_EQ(url.rfind("chrome://", 0), std::string::npos) << type << " " << url;
  }
  // Guards against an empty list, which would pass the loop without checking anything. It is a
  // lower bound because the browser's start page may be listed as well.
  EXPECT_GE(pages, 2);
}

}  // namespace
}  // namespace platform
