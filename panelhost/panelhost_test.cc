// libPanelhost.so driven through its exports, loaded by name, in a real
// headless Chromium, with small pages of the tests' own.
#include <cinttypes>
#include <cstdio>
#include <future>
#include <thread>

#include "panelhost/panel_records.h"
#include "panelhost/panelhost_test_support.h"
#include "platform/com_apartment.h"
#include "platform/browser_test_support.h"
#include "platform/page_browser.h"

namespace panel_host {
namespace {

using platform::GetDesktopWindow;
using platform::Rect;

Rect windowRect(platform::HWND hwnd) {
  Rect r;
  platform::GetWindowRect(hwnd, &r);
  return r;
}

// The Chromium window's own position, as the browser reports it.
std::pair<int, int> browserWindowPosition(platform::BrowserSession& page) {
  platform::WindowBounds b;
  if (!page.bounds(&b).ok()) return {-1, -1};
  return {b.left, b.top};
}

using PanelHostTest = PanelHostFixture;

TEST_F(PanelHostTest, GroupOfFourKeepsItsNames) {
  PanelParam* first = newGroup(GetDesktopWindow(), "one");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(wb_.panelhost(first), 0u);
  PanelParam* second = wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(first), "two", 0);
  PanelParam* third = wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(first), "three", 0);
  PanelParam* fourth = wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(second), "four", 0);
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  EXPECT_EQ(fourth, first + 3);
  platform::ThreadId thirdThread = third->threadId;
  // A name already started gives its panel back without a new thread.
  EXPECT_EQ(wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(fourth), "three", 0), third);
  EXPECT_EQ(third->threadId.load(), thirdThread);
  EXPECT_EQ(first->group->count, 4);
  // The group is full.
  EXPECT_EQ(wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(first), "five", 0), nullptr);
  // No region or lock, no panel.
  EXPECT_EQ(wb_.wbInit(nullptr, zuRecordLock(), GetDesktopWindow(), "one", 4), nullptr);
  EXPECT_EQ(wb_.wbInit(zuMem(), nullptr, GetDesktopWindow(), "one", 4), nullptr);
}

TEST_F(PanelHostTest, DesktopPanelIsCentredAndClamped) {
  PanelParam* panel = newGroup(GetDesktopWindow(), "probe");
  ASSERT_NE(panel, nullptr);
  platform::HWND hwnd = wb_.panelhost(panel);
  Rect work;
  platform::GetClientRect(GetDesktopWindow(), &work);

  wb_.wbShow(panel, -20000, -20000, 202, 77, 0, 0);
  ASSERT_TRUE(eventually([&] { return wb_.wbVisible(panel) != 0 && platform::IsWindowVisible(hwnd); }));
  Rect centred = Rect::fromPositionAndSize((work.width() - 202) / 2, (work.height() - 77) / 2, 202, 77);
  ASSERT_TRUE(eventually([&] { return windowRect(hwnd) == centred; })) << windowRect(hwnd).left;
  // The browser window followed.
  auto page = pageOf(panel);
  ASSERT_TRUE(page);
  EXPECT_TRUE(eventually([&] {
    return browserWindowPosition(*page) == std::make_pair(centred.left, centred.top);
  }));

  // Past the right edge: moved left onto it.
  wb_.wbShow(panel, work.width() - 20, 10, 202, 77, 0, 0);
  EXPECT_TRUE(eventually([&] { return windowRect(hwnd).left == work.width() - 202; }));
  // A limit narrower than the panel: moved left, then raised to 0; limit
  // height 600 is kept as 595.
  wb_.wbShow(panel, 50, 590, 202, 77, 100, 600);
  EXPECT_TRUE(eventually([&] { return windowRect(hwnd) == Rect::fromPositionAndSize(0, 595 - 77, 202, 77); }));
  EXPECT_EQ(panel->group->limitHeight.load(), 595);

  // Hidden: parked off screen, never minimised.
  wb_.wbHide(panel);
  EXPECT_TRUE(eventually([&] { return !platform::IsWindowVisible(hwnd); }));
  EXPECT_TRUE(eventually([&] {
    return browserWindowPosition(*page) == std::make_pair(-10000, -10000);
  }));
  EXPECT_EQ(wb_.wbVisible(panel), 0);
}

TEST_F(PanelHostTest, ChildPanelsFollowAnchorsAndClampOnlyToZero) {
  platform::WindowCreateParams tab;
  tab.className = "test browser";
  tab.x = 300;
  tab.y = 200;
  tab.width = 800;
  tab.height = 600;
  platform::HWND parent = platform::CreateWindow(tab);
  ASSERT_NE(parent, 0u);
  PanelParam* a = newGroup(parent, "one");
  PanelParam* b = wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(a), "two", 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(platform::GetParent(wb_.panelhost(a)), parent);
  EXPECT_EQ(platform::GetParent(wb_.panelhost(b)), parent);

  // A child panel has no limits: far right and far down stay; negative
  // positions go to 0.
  wb_.wbShow(a, -50, 5000, 60, 40, 0, 0);
  ASSERT_TRUE(eventually([&] { return wb_.wbVisible(a) != 0; }));
  EXPECT_TRUE(eventually([&] {
    Rect r;
    return platform::getWindowPlacementRect(wb_.panelhost(a), &r) && r == Rect::fromPositionAndSize(0, 5000, 60, 40);
  }));
  wb_.wbShow(a, 100, 50, 60, 40, 0, 0);
  ASSERT_TRUE(eventually([&] { return a->x.load() == 100 && a->y.load() == 50; }));

  // Anchored to a: a's position is added, and stays added.
  wb_.wbRun(b, a, "note('anchored')");
  wb_.wbShow(b, 10, 20, 30, 30, 0, 0);
  Rect expected = Rect::fromPositionAndSize(110, 70, 30, 30);
  EXPECT_TRUE(eventually([&] {
    Rect r;
    return platform::getWindowPlacementRect(wb_.panelhost(b), &r) && r == expected;
  }));
  EXPECT_EQ(windowRect(wb_.panelhost(b)), expected.offsetBy(300, 200));
  // Hidden and shown again: the show request has run once the flag is set.
  wb_.wbHide(b);
  wb_.wbShow(b, -1, -1, -1, 5, 0, 0);  // neither position nor size stored; posts a show
  ASSERT_TRUE(eventually([&] { return wb_.wbVisible(b) != 0; }));
  EXPECT_EQ(b->anchor.load(), nullptr);
  Rect again;
  ASSERT_TRUE(platform::getWindowPlacementRect(wb_.panelhost(b), &again));
  EXPECT_EQ(again, expected);
  // wbPos alone never moves a shown panel.
  wb_.wbPos(b, 5, 5, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  platform::getWindowPlacementRect(wb_.panelhost(b), &again);
  EXPECT_EQ(again, expected);
  // An anchor that is not shown stops wbShow altogether.
  wb_.wbHide(a);
  wb_.wbRun(b, a, "note('x')");
  wb_.wbShow(b, 1, 1, 9, 9, 0, 0);
  EXPECT_EQ(b->x.load(), 5);
  platform::DestroyWindow(parent);
}

TEST_F(PanelHostTest, RunRequestsRunAndWaitReturnsWhenTheFirstPanelHides) {
  PanelParam* panel = newGroup(GetDesktopWindow(), "probe");
  ASSERT_NE(panel, nullptr);
  auto page = pageOf(panel);
  ASSERT_TRUE(page);
  ASSERT_TRUE(ready(*page));

  wb_.wbRun(panel, nullptr, "note('first')");
  EXPECT_TRUE(eventually([&] { return eval(*page, "window.ran.join('|')") == "first"; }));
  // Only blanks: still a text, still run (the pending text is used up).
  wb_.wbRun(panel, nullptr, "   ");
  EXPECT_TRUE(eventually([&] {
    LockRecordGuard hold(panel->group->groupLock);
    return panel->script.empty();
  }));
  // An empty text is stored and nothing is posted; a null one does nothing.
  wb_.wbRun(panel, nullptr, nullptr);
  wb_.wbRun(panel, nullptr, "");
  wb_.wbRun(panel, nullptr, "note('second')");
  EXPECT_TRUE(eventually([&] { return eval(*page, "window.ran.join('|')") == "first|second"; }));

  // The page hides its own panel; that releases wbWait.
  wb_.wbShow(panel, -20000, -20000, 202, 77, 0, 0);
  ASSERT_TRUE(eventually([&] { return wb_.wbVisible(panel) != 0; }));
  auto waiter = std::async(std::launch::async, [&] { wb_.wbWait(panel); });
  EXPECT_EQ(eval(*page, "String(window.external.ZuExecute('wbHide'))"), "undefined");
  bool returned = waiter.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
  EXPECT_TRUE(returned);
  if (!returned) panel->ready.raise();  // let the waiter go before the test ends
  EXPECT_EQ(wb_.wbVisible(panel), 0);
}

TEST_F(PanelHostTest, ZuExecuteCallsTheCommands) {
  PanelParam* panel = newGroup(GetDesktopWindow(), "probe");
  PanelParam* other = wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(panel), "two", 0);
  ASSERT_NE(other, nullptr);
  auto page = pageOf(panel);
  auto otherPage = pageOf(other);
  ASSERT_TRUE(page && otherPage);
  ASSERT_TRUE(ready(*page));
  ASSERT_TRUE(ready(*otherPage));
  auto call = [&](const std::string& args) {
    return eval(*page, "JSON.stringify([window.external.ZuExecute(" + args + ")])");
  };

  std::string id = eval(*page, "window.external.ZuExecute('wdBrowserInit')");
  ASSERT_GT(std::stoi(id), 0) << id;
  EXPECT_EQ(call("'wdUrlSet', '" + id + "', 'https://a.example/'"), "[null]");  // no value
  EXPECT_EQ(call("'wdUrlGet', '" + id + "'"), "[\"https://a.example/\"]");
  EXPECT_EQ(call("'wdClipDelete', '1', '2'"), "[null]");
  // A misspelt command and an unknown method: no value, no error.
  EXPECT_EQ(call("'wbShoww', '0', '1', '2'"), "[null]");
  EXPECT_EQ(eval(*page, "JSON.stringify([window.external.NoSuchMethod(1)])"), "[null]");

  // Numbers are not texts: 10000 as a number reads as an empty text, i.e. 0.
  EXPECT_EQ(call("'wbBusy', '1000'"), "[null]");
  EXPECT_EQ(call("'wbBusy', '10000'"), "[\"1000\"]");
  EXPECT_EQ(call("'wbBusy', 10000"), "[null]");
  EXPECT_EQ(call("'wbBusy', '10000'"), "[\"0\"]");
  EXPECT_EQ(call("'wbBusy', '2'"), "[null]");
  EXPECT_EQ(wb_.wbBusy(panel), 2);

  EXPECT_EQ(call("'wbPtrGet'"), "[\"" + std::to_string(reinterpret_cast<uintptr_t>(panel)) + "\"]");
  // wbInit from a page: the group's panel of that name.
  EXPECT_EQ(call("'wbInit', '0', 'two'"), "[\"" + std::to_string(reinterpret_cast<uintptr_t>(other)) + "\"]");
  // ... and a new one, made while the calling page is stopped in the call
  // (and with it the renderer the panels share).
  const std::string made = call("'wbInit', '0', 'three'");
  PanelParam* third = nullptr;
  ASSERT_EQ(std::sscanf(made.c_str(), "[\"%" SCNuPTR "\"]", reinterpret_cast<uintptr_t*>(&third)), 1) << made;
  ASSERT_NE(third, nullptr);
  auto thirdPage = pageOf(third);
  ASSERT_TRUE(thirdPage && ready(*thirdPage));

  // wbRun into another panel, with no anchor; an empty script changes nothing.
  std::string target = std::to_string(reinterpret_cast<uintptr_t>(other));
  other->anchor = panel;
  EXPECT_EQ(call("'wbRun', '" + target + "', '0', \"note('from probe')\""), "[null]");
  EXPECT_TRUE(eventually([&] { return eval(*otherPage, "window.ran.join('|')") == "from probe"; }));
  EXPECT_EQ(other->anchor.load(), nullptr);
  other->anchor = panel;
  call("'wbRun', '" + target + "', '0', ''");
  EXPECT_EQ(other->anchor.load(), panel);
  // A p0 that is not a panel of ours does nothing.
  EXPECT_EQ(call("'wbRun', '12345', '0', \"note('no')\""), "[null]");

  // wbBrowserGet before any hook.
  EXPECT_EQ(call("'wbBrowserGet'"), "[\"0\"]");
}

TEST_F(PanelHostTest, HookHandsThePageWindowToThePanelOnce) {
  PanelParam* panel = newGroup(GetDesktopWindow(), "probe");
  ASSERT_NE(panel, nullptr);
  auto panelPage = pageOf(panel);
  ASSERT_TRUE(panelPage && ready(*panelPage));

  // A page of the "hooked browser": an ordinary page target.
  platform::PageRequest request;
  request.url = "data:text/html,<title>hooked</title><p id=p>selected words</p>";
  std::unique_ptr<platform::BrowserSession> tabSession;
  ASSERT_TRUE(platform::BrowserEngine::instance().openPage(request, &tabSession).ok());
  std::shared_ptr<platform::BrowserSession> tab(std::move(tabSession));
  ASSERT_TRUE(eventually([&] { return eval(*tab, "document.title") == "hooked"; }));
  platform::CoInitialize();
  auto browser = platform::makePageBrowser(tab, 0);
  auto window = platform::pageWindowOf(browser.get());

  EXPECT_EQ(wb_.wbHook(panel, 0, browser.get(), window.get(), 0), 0);  // id 0: nothing
  EXPECT_EQ(eval(*panelPage, "JSON.stringify(window.external.ZuExecute('panelhostdowGet'))"), "\"\"");
  EXPECT_EQ(wb_.wbHook(panel, 77, browser.get(), window.get(), 12), 77);
  EXPECT_EQ(panel->group->aiOff.load(), 12);
  EXPECT_EQ(eval(*panelPage, "window.external.ZuExecute('wbBrowserGet')"), "77");

  // First time: the page window; its run() reads what a script computes there.
  EXPECT_EQ(eval(*panelPage,
                 "const w = window.external.ZuExecute('panelhostdowGet');"
                 "typeof w === 'object' ? w.run(\"document.getElementById('p').textContent\") : 'none'"),
            "selected words");
  // Second time: used up.
  EXPECT_EQ(eval(*panelPage, "JSON.stringify(window.external.ZuExecute('panelhostdowGet'))"), "\"\"");
  // The top window object, through wbRootGet.
  EXPECT_EQ(eval(*panelPage, "window.external.ZuExecute('wbRootGet').run('document.title')"), "hooked");

  // Same page window, no browser: streams are left as they are (used up).
  EXPECT_EQ(wb_.wbHook(panel, 78, nullptr, window.get(), 0), 78);
  EXPECT_EQ(eval(*panelPage, "JSON.stringify(window.external.ZuExecute('panelhostdowGet'))"), "\"\"");
  platform::CoUninitialize();
}

TEST_F(PanelHostTest, OrdinaryPagesCannotReachTheBridge) {
  PanelParam* panel = newGroup(GetDesktopWindow(), "probe");
  auto panelPage = pageOf(panel);
  ASSERT_TRUE(panelPage && ready(*panelPage));
  std::string id = eval(*panelPage, "window.external.ZuExecute('wdBrowserInit')");
  eval(*panelPage, "window.external.ZuExecute('wdUrlSet', '" + id + "', 'https://kept.example/')");

  platform::PageRequest request;
  request.url = "data:text/html,<title>web</title>";
  std::unique_ptr<platform::BrowserSession> web;
  ASSERT_TRUE(platform::BrowserEngine::instance().openPage(request, &web).ok());
  ASSERT_TRUE(eventually([&] { return eval(*web, "document.title") == "web"; }));
  std::string attempt =
      "(() => { try { const x = new XMLHttpRequest();"
      "x.open('POST', 'https://tavext.invalid/external', false);"
      "x.setRequestHeader('Content-Type', 'text/plain');"
      "x.send(JSON.stringify({name: 'ZuExecute', args: [{s: 'wdUrlSet'}, {s: '" + id +
      "'}, {s: 'https://evil.example/'}]}));"
      "return 'status ' + x.status; } catch (e) { return e.name; } })()";
  EXPECT_EQ(eval(*web, attempt), "NetworkError");
  EXPECT_EQ(eval(*web, "typeof window.external.ZuExecute"), "undefined");
  // The faster way of panel calls, forged: a first script of the bridge's
  // source URL whose function stands where the panel's bridge has its own,
  // called with a request as `this`. No debugger is attached to an ordinary
  // page, so the function keeps its own value.
  std::unique_ptr<platform::BrowserSession> forger;
  ASSERT_TRUE(platform::BrowserEngine::instance().openPage(platform::PageRequest(), &forger).ok());
  ASSERT_TRUE(forger
                  ->addScriptOnNewDocument(
                      "(() => {\n  'use strict';\n  // The host stops at this function's return "
                      "and sets its value.\n  function answeredByHost() {}\n"
                      "  window.forged = (text) => String(Function.prototype.call.call(answeredByHost, text));\n"
                      "})();\n//# sourceURL=tavext-external-bridge.js\n")
                  .ok());
  ASSERT_TRUE(forger->navigate("data:text/html,<title>forger</title>").ok());
  ASSERT_TRUE(eventually([&] { return eval(*forger, "typeof window.forged") == "function"; }));
  EXPECT_EQ(eval(*forger, "debugger; window.forged(JSON.stringify({name: 'ZuExecute', args: [{s: 'wdUrlSet'}, "
                          "{s: '" + id + "'}, {s: 'https://evil.example/'}]}))"),
            "undefined");
  // A frame inside the panel page has the bridge script too, but neither
  // way of calling is answered for it (a short request stops the page, a
  // long one is an intercepted request).
  eval(*panelPage, "const f = document.createElement('iframe'); f.srcdoc = '<p>frame</p>';"
                   "document.body.append(f)");
  const std::string frame = "document.querySelector('iframe').contentWindow";
  ASSERT_TRUE(eventually([&] { return eval(*panelPage, "typeof " + frame + ".external.ZuExecute") == "function"; }));
  EXPECT_EQ(eval(*panelPage, "String(" + frame + ".external.ZuExecute('wdUrlSet', '" + id +
                                 "', 'https://evil.example/'))"),
            "undefined");
  EXPECT_EQ(eval(*panelPage, "String(" + frame + ".external.ZuExecute('wdUrlSet', '" + id +
                                 "', 'https://evil.example/' + 'x'.repeat(20000)))"),
            "undefined");
  // The panel, having navigated away from the content folder, is refused too.
  EXPECT_EQ(eval(*panelPage, "window.external.ZuExecute('wdUrlGet', '" + id + "')"), "https://kept.example/");
  ASSERT_TRUE(panelPage->navigate("data:text/html,<title>elsewhere</title>").ok());
  ASSERT_TRUE(eventually([&] { return eval(*panelPage, "document.title") == "elsewhere"; }));
  EXPECT_EQ(eval(*panelPage, "String(window.external.ZuExecute('wdUrlSet', '" + id + "', 'https://evil.example/'))"),
            "undefined");
  PanelParam* second = wb_.wbInit(zuMem(), zuRecordLock(), reinterpret_cast<uintptr_t>(panel), "two", 0);
  auto secondPage = pageOf(second);
  ASSERT_TRUE(secondPage && ready(*secondPage));
  EXPECT_EQ(eval(*secondPage, "window.external.ZuExecute('wdUrlGet', '" + id + "')"), "https://kept.example/");
}

TEST_F(PanelHostTest, LargeAndOddArgumentsGetDefinedAnswers) {
  PanelParam* panel = newGroup(GetDesktopWindow(), "probe");
  auto page = pageOf(panel);
  ASSERT_TRUE(page && ready(*page));
  std::string id = eval(*page, "window.external.ZuExecute('wdBrowserInit')");
  // A lone surrogate arrives as U+FFFD.
  eval(*page, "window.external.ZuExecute('wdTitleSet', '" + id + "', 'a\\ud800b')");
  EXPECT_EQ(eval(*page, "window.external.ZuExecute('wdTitleGet', '" + id + "')"), "a\xEF\xBF\xBD" "b");
  // Booleans, floats, null and plain objects are empty texts.
  EXPECT_EQ(eval(*page, "window.external.ZuExecute('wdTitleSet', '" + id + "', 1.5); "
                        "window.external.ZuExecute('wdTitleGet', '" + id + "')"),
            "");
  // One MiB of text: a defined answer, and the bridge goes on working.
  std::string big = eval(*page, "typeof window.external.ZuExecute('wdConfigSet', 'big', 'x'.repeat(1 << 20))");
  EXPECT_TRUE(big == "undefined" || big == "string") << big;
  EXPECT_EQ(eval(*page, "window.external.ZuExecute('wdUrlSet', '" + id + "', 'https://after.example/');"
                        "window.external.ZuExecute('wdUrlGet', '" + id + "')"),
            "https://after.example/");
}

// Two panels of the process, "one" and "two", with sessions on their loaded
// pages.
class SharedRendererTest : public PanelHostFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PanelHostFixture::SetUp());
    one = newGroup(GetDesktopWindow(), "one");
    two = newGroup(GetDesktopWindow(), "two");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    pageOne = pageOf(one);
    pageTwo = pageOf(two);
    ASSERT_TRUE(pageOne && ready(*pageOne));
    ASSERT_TRUE(pageTwo && ready(*pageTwo));
  }

  PanelParam* one = nullptr;
  PanelParam* two = nullptr;
  std::unique_ptr<platform::BrowserSession> pageOne;
  std::unique_ptr<platform::BrowserSession> pageTwo;
};

// The panels of a process share one renderer (a crash of one page ends the
// other too) and cannot reach each other or the page that opened them: no
// panel page has an opener. An ordinary page keeps a renderer of its own.
TEST_F(SharedRendererTest, PanelsShareOneRendererAndCannotReachEachOther) {
  EXPECT_EQ(eval(*pageOne, "String(window.opener === null)"), "true");
  EXPECT_EQ(eval(*pageTwo, "String(window.opener === null)"), "true");

  platform::PageRequest request;
  request.url = "data:text/html,<title>web</title>";
  std::unique_ptr<platform::BrowserSession> web;
  ASSERT_TRUE(platform::BrowserEngine::instance().openPage(request, &web).ok());
  ASSERT_TRUE(eventually([&] { return eval(*web, "document.title") == "web"; }));

  platform::CrashWatch watch;
  // No answer comes: the renderer is gone.
  platform::BrowserEngine::instance().connection()->sendAsync(
      "Page.crash", nlohmann::json::object(), pageOne->sessionId(), nullptr);
  EXPECT_TRUE(watch.waitFor(pageTwo->targetId()));
  EXPECT_EQ(eval(*web, "document.title"), "web");
  EXPECT_FALSE(watch.crashed(web->targetId()));
}

// A crashed renderer takes the pages of both panels with it; both come back.
TEST_F(SharedRendererTest, PanelsComeBackAfterTheirRendererCrashes) {
  eval(*pageOne, "window.before = 1");
  eval(*pageTwo, "window.before = 1");

  platform::CrashWatch watch;
  platform::BrowserEngine::instance().connection()->sendAsync(
      "Page.crash", nlohmann::json::object(), pageOne->sessionId(), nullptr);
  ASSERT_TRUE(watch.waitFor(pageOne->targetId()));

  // Each page is loaded anew (a new document), reaches the commands and
  // runs the browser side's scripts again.
  for (auto [panel, page] : {std::pair{one, pageOne.get()}, std::pair{two, pageTwo.get()}}) {
    SCOPED_TRACE(platform::GetWindowText(wb_.panelhost(panel)));
    ASSERT_TRUE(ready(*page));
    EXPECT_EQ(eval(*page, "typeof window.before"), "undefined");
    const std::string id = eval(*page, "window.external.ZuExecute('wdBrowserInit')");
    EXPECT_TRUE(!id.empty() && id[0] != '0' && id.find_first_not_of("0123456789") == std::string::npos)
        << id;
    // A long request takes the other channel (an intercepted request).
    EXPECT_EQ(eval(*page, "window.external.ZuExecute('wdTitleSet', '" + id + "', 'long title ' + "
                          "'x'.repeat(20000)); window.external.ZuExecute('wdTitleGet', '" + id + "').slice(0, 12)"),
              "long title x");
    wb_.wbRun(panel, nullptr, "note('after the crash')");
    EXPECT_TRUE(eventually([&] { return eval(*page, "window.ran.join('|')") == "after the crash"; }));
  }
}

TEST_F(PanelHostTest, KilledBrowserFailsCleanly) {
  PanelParam* panel = newGroup(GetDesktopWindow(), "probe");
  ASSERT_NE(panel, nullptr);
  pid_t browser = platform::BrowserEngine::instance().browserPid();
  ASSERT_GT(browser, 0);
  ::kill(browser, SIGKILL);
  ASSERT_TRUE(eventually([] {
    return platform::BrowserEngine::instance().state() == platform::BrowserEngine::State::kEnded;
  }));
  // Requests to the existing panel go nowhere; nothing hangs.
  wb_.wbShow(panel, 10, 10, 100, 100, 0, 0);
  wb_.wbRun(panel, nullptr, "note('lost')");
  wb_.wbHide(panel);
  // A panel made afterwards comes back without a window.
  PanelParam* late = newGroup(GetDesktopWindow(), "two");
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(wb_.panelhost(late), 0u);
}

}  // namespace
}  // namespace panel_host
