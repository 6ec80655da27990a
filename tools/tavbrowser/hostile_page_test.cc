// Hostile pages in a tab with the helper object: a flood of events with
// forged details, attempts to reach the report binding, a thousand frames, a
// page that navigates without end. The tabs must stay responsive, memory
// bounded, the region valid, and the panel must only ever be asked to run
// the helper object's own texts.
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/tab_browser.h"
#include "tools/tavbrowser/tavbrowser_test_support.h"

namespace tavbrowser_test {
namespace {

using HostilePageTest = HelperObjectFixture;

// The texts the helper object sends, and nothing else.
const std::regex kOwnTexts(
    "^(gW\\(\\)\\.hide\\(\\);)?"
    "((tavOnClick\\(-?\\d+, -?\\d+, [12]\\);)|(tavOnUrlTip\\(-?\\d+, -?\\d+, [01]\\);)|"
    "(tavOnPointMove\\(-?\\d+, "
    "-?\\d+\\);)|((Vp\\(\\)\\.x=-?\\d+;Vp\\(\\)\\.y=-?\\d+;)?gW\\(\\)\\.show\\(-?\\d+, "
    "-?\\d+\\);))?$");

TEST_F(HostilePageTest, FloodsAndForgeriesLeaveTheTabResponsive) {
  // A page that sends 20,000 synthetic events at once, tries to find the
  // binding, and forges event details.
  server_.page("/flood", R"(<!doctype html><html><head><title>Flood</title></head><body>
<a id="l" href="#"><img alt="" width="50" height="50"></a><p id="p" style="height:50px">p</p><script>
window.bindingSeen = typeof window.__tavExtReport;
addEventListener('load', function () {
  var target = document.getElementById('p');
  try {
    for (var i = 0; i < 20000; ++i) {
      target.dispatchEvent(new MouseEvent(i % 2 ? 'mousemove' : 'mouseover',
          {bubbles: true, clientX: 1e12, clientY: -1e12, screenX: 1e300, button: 99}));
    }
    window.flooded = 'true';
  } catch (e) { window.flooded = String(e); }
});
</script></body></html>)");
  BrowserTab* tab = openTab(server_.url("/flood"));
  ASSERT_NE(tab, nullptr);
  auto page = attachById(tab->targetId());
  auto panel = attachByUrl("/tavExt.html");
  ASSERT_TRUE(page && panel);
  ASSERT_TRUE(eventually([&] { return eval(*page, "String(window.flooded)") == "true"; },
                         std::chrono::seconds(60)))
      << eval(*page, "String(window.flooded) + ' ' + location.href");
  EXPECT_EQ(eval(*page, "window.bindingSeen"), "undefined");
  EXPECT_GT(platform::droppedTabReports(), 0);
  // Still responsive: a real move over the link is reported.
  ASSERT_TRUE(eventually([&] { return sessions().count(server_.url("/flood")) == 1; }));
  eval(*panel, "window.ran = []");
  page->call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", 20}, {"y", 20}});
  page->call("Input.dispatchMouseEvent", {{"type", "mouseMoved"}, {"x", 22}, {"y", 21}});
  EXPECT_TRUE(eventually([&] {
    for (const auto& t : ran(*panel)) {
      if (t == "tavOnPointMove(22, 21);") return true;
    }
    return false;
  }));

  // Whatever the pages sent, the panel ran only the helper object's texts.
  for (const auto& t : ran(*panel)) EXPECT_TRUE(std::regex_match(t, kOwnTexts)) << t;
  // The region is intact: another process lists it.
  tavtest::TavRun list = tavtest::tav({"--json", "sessions"});
  EXPECT_EQ(list.code(), 0) << list.err;
}

// This process's proportional set size in KiB (it plays tavbrowser: the tabs,
// their threads and the helper objects live here), or -1.
long ownPssKiB() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
  }
  return -1;
}

std::string titledPage(const std::string& title, const std::string& body = "text") {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body +
         "</body></html>";
}

// While a hostile page loads in one tab, another tab of the process still
// captures its pages; memory stays within a generous bound; the region is
// listed by another process; closing the hostile tab clears its record.
//
// The hostile page's own capture is not waited for: Chromium alone takes
// more than a minute to load a thousand frames on a busy two-core machine
// (a plain headless Chromium, without tavbrowser, loaded about 600 of them in
// 50 s), and a page that leaves at once may never raise its load event.
TEST_F(HostilePageTest, AThousandFramesOrANavigationLoopLeaveTheOtherTabsWorking) {
  std::ostringstream frames;
  for (int i = 0; i < 1000; ++i)
    frames << "<iframe width=4 height=4 src='/frame?" << i << "'></iframe>";
  server_.page("/frames", titledPage("Frames", frames.str()));
  server_.page("/frame", titledPage("Frame"));
  server_.page("/loop", titledPage("Loop",
                                   "<script>setTimeout(function () {"
                                   "location.replace('/loop?' + Math.random()); }, 0);</script>"));
  struct Case {
    const char* path;     // the hostile page
    const char* counted;  // the requests that show it is at work
    int wanted;
  };
  const Case cases[] = {{"/frames", "/frame", 200}, {"/loop", "/loop", 30}};
  int step = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string first = "/other" + std::to_string(step++);
    const std::string second = "/other" + std::to_string(step++);
    server_.page(first, titledPage("First"));
    server_.page(second, titledPage("Second"));
    BrowserTab* other = openTab(server_.url(first));
    ASSERT_NE(other, nullptr);
    auto otherPage = attachById(other->targetId());
    ASSERT_TRUE(otherPage);
    ASSERT_TRUE(eventually([&] { return sessions().count(server_.url(first)) == 1; }));
    const long before = ownPssKiB();

    BrowserTab* hostile = openTab(server_.url(c.path));
    ASSERT_NE(hostile, nullptr);
    ASSERT_TRUE(
        eventually([&] { return server_.hits(c.counted) >= c.wanted; }, std::chrono::seconds(120)))
        << server_.hits(c.counted) << " requests";

    ASSERT_TRUE(otherPage->navigate(server_.url(second)).ok());
    EXPECT_TRUE(eventually([&] { return sessions().count(server_.url(second)) == 1; },
                           std::chrono::seconds(60)));
    const long after = ownPssKiB();
    EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " after";

    tavtest::TavRun list = tavtest::tav({"--json", "sessions"});
    ASSERT_EQ(list.code(), 0) << list.err;
    for (const auto& [url, fields] : sessions()) {
      EXPECT_TRUE(url == server_.url(second) || url.rfind(server_.url(c.path), 0) == 0) << url;
    }
    hostile->close();
    other->close();
    EXPECT_TRUE(sessions().empty());
  }
}

}  // namespace
}  // namespace tavbrowser_test
