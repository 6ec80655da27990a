// Titles, reviews, keywords and addresses come from web pages: a clip whose
// texts hold markup and script is shown as those very characters, and
// nothing of it runs. Each page is watched for the signs of execution: a
// flag the payloads set, elements the markup would make, and Content
// Security Policy reports (the policy would stop an inline handler, and
// report that it did).
#include "extension/e2e/panel_page_test_support.h"

namespace panel_pages {
namespace {

using platform::GetDesktopWindow;

const std::string kTitle = "<img src=x onerror=\"window.top.ran='title'\"><b>Bold</b>";
const std::string kReview = "\"><script>window.top.ran='review'</script><img src=x onerror=window.top.ran=1>";
const std::string kKeyword = "<i>kw</i>\"><script>ran=2</script>";
const std::string kAddress = "https://evil.example/\"><script>ran=3</script><img src=x onerror=ran=4>";

// Watches the page from now on; read with kSigns.
constexpr char kWatch[] =
    "window.violations = 0;"
    "document.addEventListener('securitypolicyviolation', () => { window.violations++; });"
    "window.ran = 'nothing'; 'watching'";
constexpr char kSigns[] =
    "JSON.stringify([window.ran, window.violations, "
    "document.querySelectorAll('body img, body script, body b, body i').length])";
constexpr char kClean[] = "[\"nothing\",0,0]";

class HostileTextTest : public PanelPageTest {
 protected:
  int saveHostileClip() {
    return saveClip({kAddress, "--keyword", kKeyword, "--title", kTitle, "--points", "6", "--review",
                     kReview});
  }
};

TEST_F(HostileTextTest, ClipManagerShowsMarkupAsText) {
  int clip = saveHostileClip();
  ASSERT_GT(clip, 0);
  PanelParam* panel = newGroup(GetDesktopWindow(), "tavClips", 4);
  ASSERT_NE(panel, nullptr);
  Page& manager = pageOf(panel);
  ASSERT_EQ(eval(manager, kWatch), "watching");
  wb_.wbRun(panel, nullptr, "tavClipsOpen({}).then(() => { window.opened = 1; });");
  ASSERT_TRUE(until(manager, "window.opened === 1"));

  std::string row = "#clip-list li[data-clip=\"" + std::to_string(clip) + "\"]";
  EXPECT_EQ(text(manager, row + " .clip-title"), kTitle);
  EXPECT_EQ(text(manager, row + " .chip"), kKeyword);
  EXPECT_EQ(eval(manager, "document.querySelector(" + js(row + " .clip-address") + ").title"), kAddress);
  screenshots(manager, "tavClips-hostile");

  click(manager, row + " .clip-title");
  ASSERT_TRUE(until(manager, "!document.getElementById('detail-review').disabled"));
  EXPECT_EQ(text(manager, "#detail-title"), kTitle);
  EXPECT_EQ(text(manager, "#detail-address"), kAddress);
  EXPECT_EQ(eval(manager, "document.getElementById('detail-review').value"), kReview);
  click(manager, "#detail-delete");
  ASSERT_TRUE(until(manager, "!document.getElementById('confirm').hidden"));
  EXPECT_NE(text(manager, "#confirm-text").find(kTitle), std::string::npos);
  press(manager, "Escape");

  EXPECT_EQ(eval(manager, kSigns), kClean);
}

TEST_F(HostileTextTest, TabPanelShowsMarkupAsText) {
  int clip = saveHostileClip();
  ASSERT_GT(clip, 0);
  PanelParam* panel = newGroup(GetDesktopWindow(), "tavExt", 4);
  ASSERT_NE(panel, nullptr);
  Page& ext = pageOf(panel);
  ASSERT_EQ(eval(ext, kWatch), "watching");
  // A page that links to the clipped address and holds the keyword's
  // first word to select.
  std::string html =
      "<p style='font:20px sans-serif;margin:40px'><a id=link href='" + kAddress + "'>link</a> "
      "<span id=word>kw</span></p>";
  Tab tab = openTab(panel, ext, html, "https://host.example/", "Host");
  std::string linkAddress = eval(*tab.page, "document.getElementById('link').href");

  // The link tip, when the store knows the address as the browser writes it.
  int tipClip = saveClip({linkAddress, "--keyword", kKeyword, "--title", kTitle, "--review", kReview});
  ASSERT_GT(tipClip, 0);
  double x, y;
  ASSERT_TRUE(centreOf(*tab.page, "#link", &x, &y));
  std::string tip = "tavOnUrlTip(" + std::to_string(static_cast<int>(x)) + ", " +
                    std::to_string(static_cast<int>(y)) + ", 1);";
  wb_.wbRun(panel, nullptr, tip.c_str());
  ASSERT_TRUE(until(ext, "document.body.dataset.view === 'tip'"));
  // The tip's chip is cut short, to the characters as they are.
  EXPECT_EQ(text(ext, "#tip-clips .chip"), kKeyword.substr(0, 27) + "\u2026");
  EXPECT_EQ(text(ext, "#tip-review"), "\u201c" + kReview + "\u201d");

  // Find: the selection "kw" matches the keyword's words.
  click(*tab.page, "#word", 2);
  ASSERT_EQ(eval(*tab.page, "String(getSelection())"), "kw");
  wb_.wbRun(panel, nullptr, "Vp().x=50;Vp().y=50;gW().show(70, 150);");
  ASSERT_TRUE(until(ext, "document.body.dataset.view === 'bar'"));
  click(ext, "#bar-find");
  ASSERT_TRUE(until(ext, "document.body.dataset.view === 'find'"));
  EXPECT_EQ(eval(ext, "[...document.querySelectorAll('#find-results .result-title')]"
                      ".map(e => e.textContent).join('|')"),
            kTitle + "|" + kTitle);
  EXPECT_EQ(eval(ext, "document.querySelector('#find-results .chip').textContent"), kKeyword);

  // The form, from the link: the title field holds the text as it is.
  click(ext, "#find-clip");
  ASSERT_TRUE(until(ext, "document.body.dataset.view === 'form'"));
  EXPECT_EQ(eval(ext, "document.getElementById('form-keyword').value"), "kw");

  EXPECT_EQ(eval(ext, kSigns), kClean);
}

}  // namespace
}  // namespace panel_pages
