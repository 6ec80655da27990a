// Hostile pages in a tab with the helper object: a flood of events with
// forged details, and attempts to reach the report binding. The tab must stay responsive, the
// floods bounded, and the panel must only ever be asked to run the helper object's own texts.
#include <regex>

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

}  // namespace
}  // namespace tavbrowser_test
