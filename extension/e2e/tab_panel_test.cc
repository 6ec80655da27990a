// The tab panel "tavExt" as a person meets it next to a web page: the clip
// bar at a selection, the clip form, the clips found for a selection, the
// link tip and the password prompt. The browser side's part (the hook and
// the short scripts it runs in the panel) is played by the test with the
// panel host's own exports.
#include "extension/e2e/panel_page_test_support.h"

namespace panel_pages {
namespace {

using platform::GetDesktopWindow;

constexpr char kGardenPage[] =
    "<title>Spring</title><p style='font:20px sans-serif;margin:40px'>Plant <b id=word>tulips</b> "
    "in autumn, and <a id=with href='https://clipped.example/bulbs'>read about bulbs</a> or "
    "<a id=without href='https://plain.example/other'>something else</a>.</p>";

class TabPanelTest : public PanelPageTest {
 protected:
  // The tab's panel; its first start opens the store in this process.
  void startPanel() {
    panel_ = newGroup(GetDesktopWindow(), "tavExt", 4);
    ASSERT_NE(panel_, nullptr);
    ext_ = &pageOf(panel_);
  }

  // The browser side's report of a selection that ended at (x, y).
  void selectionEnded(int x, int y) {
    std::string script = "Vp().x=" + std::to_string(x) + ";Vp().y=" + std::to_string(y) +
                         ";gW().show(" + std::to_string(x + 20) + ", " + std::to_string(y + 100) + ");";
    wb_.wbRun(panel_, nullptr, script.c_str());
  }

  // A person double-clicks the word in the tab, and the clip bar opens.
  void selectWordAndOpenBar(Tab& tab) {
    click(*tab.page, "#word", 2);
    ASSERT_EQ(eval(*tab.page, "String(getSelection())"), "tulips");
    selectionEnded(60, 50);
    ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'bar'"));
    ASSERT_TRUE(panel_host::eventually([&] { return wb_.wbVisible(panel_) != 0; }));
  }

  std::string view() { return eval(*ext_, "document.body.dataset.view"); }

  PanelParam* panel_ = nullptr;
  Page* ext_ = nullptr;
};

TEST_F(TabPanelTest, ClipBarSavesThePageWithTheSelectionAsKeyword) {
  ASSERT_NO_FATAL_FAILURE(startPanel());
  Tab tab = openTab(panel_, *ext_, kGardenPage, "https://garden.example/spring?x=1", "Spring bulbs");
  ASSERT_NO_FATAL_FAILURE(selectWordAndOpenBar(tab));
  EXPECT_EQ(text(*ext_, "#bar-quote"), "\u201ctulips\u201d");
  screenshots(*ext_, "tavExt-bar");

  click(*ext_, "#bar-clip");
  ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'form'"));
  // The form starts on the keyword, filled from the selection and the tab.
  EXPECT_EQ(eval(*ext_, "document.activeElement.id"), "form-keyword");
  EXPECT_EQ(eval(*ext_, "document.getElementById('form-keyword').value"), "tulips");
  EXPECT_EQ(eval(*ext_, "document.getElementById('form-title').value"), "Spring bulbs");
  // Keyboard only: on to the points, then the review; Ctrl+Enter saves.
  press(*ext_, "Tab");
  ASSERT_EQ(eval(*ext_, "document.activeElement.id"), "form-points");
  selectAll(*ext_);
  type(*ext_, "7");
  press(*ext_, "Tab");
  ASSERT_EQ(eval(*ext_, "document.activeElement.id"), "form-review");
  type(*ext_, "Red ones, \u00e9t\u00e9 \"best\" 100%");
  screenshots(*ext_, "tavExt-form");
  press(*ext_, "Enter", 2);
  ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'saved'"));
  screenshots(*ext_, "tavExt-saved");

  nlohmann::json clips = allClips();
  ASSERT_EQ(clips.size(), 1u) << clips.dump();
  const nlohmann::json& clip = clips[0];
  EXPECT_EQ(clip["TavClip.isKeyword"], "tulips");
  EXPECT_EQ(clip["TavClip.iiPoint"], "7");
  EXPECT_EQ(clip["TavPage.isUrl"], "https://garden.example/spring?x=1");
  EXPECT_EQ(clip["TavPage.isTitle"], "Spring bulbs");
  nlohmann::json review = tavJson({"review", clip["TavClip.iiAuto"].get<std::string>()});
  EXPECT_EQ(review[0]["TavClip.isReview"], "Red ones, \u00e9t\u00e9 \"best\" 100%") << review.dump();

  // Escape closes the panel.
  press(*ext_, "Escape");
  EXPECT_TRUE(until(*ext_, "document.body.dataset.view === 'none'"));
  EXPECT_TRUE(panel_host::eventually([&] { return wb_.wbVisible(panel_) == 0; }));
}

TEST_F(TabPanelTest, FindListsTheClipsWhoseKeywordHoldsTheSelection) {
  saveClip({"https://a.example/one", "--keyword", "tulips", "--title", "Tulip care", "--points", "3"});
  saveClip({"https://b.example/two", "--keyword", "red tulips", "--title", "Red tulips", "--points", "5"});
  saveClip({"https://c.example/three", "--keyword", "roses", "--title", "Roses"});
  ASSERT_NO_FATAL_FAILURE(startPanel());
  Tab tab = openTab(panel_, *ext_, kGardenPage, "https://garden.example/", "Garden");
  ASSERT_NO_FATAL_FAILURE(selectWordAndOpenBar(tab));

  click(*ext_, "#bar-find");
  ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'find'"))
      << "view " << view() << ", message: " << text(*ext_, "#message-text");
  EXPECT_EQ(eval(*ext_, "[...document.querySelectorAll('#find-results .result-title')]"
                        ".map(e => e.textContent).join('|')"),
            "Red tulips|Tulip care");
  // The first result has the focus, for Enter.
  EXPECT_EQ(eval(*ext_, "document.activeElement.classList.contains('result')"), "true");
  screenshots(*ext_, "tavExt-find");
  // Moving the pointer on the page does not close results a person reads.
  wb_.wbRun(panel_, nullptr, "gW().hide();tavOnUrlTip(0, 0, 0).then(() => { window.moved = 1; });");
  EXPECT_TRUE(until(*ext_, "window.moved === 1"));
  EXPECT_EQ(view(), "find");
  EXPECT_NE(wb_.wbVisible(panel_), 0);
}

TEST_F(TabPanelTest, LinkTipShowsTheClipsOfALinkedPageAndNothingForOthers) {
  saveClip({"https://clipped.example/bulbs", "--keyword", "bulbs", "--points", "4", "--review",
            "Older review"});
  saveClip({"https://clipped.example/bulbs", "--keyword", "autumn planting", "--points", "8", "--review",
            "Plant them deep\nsecond line"});
  ASSERT_NO_FATAL_FAILURE(startPanel());
  Tab tab = openTab(panel_, *ext_, kGardenPage, "https://garden.example/", "Garden");
  double wx, wy, ox, oy;
  ASSERT_TRUE(centreOf(*tab.page, "#with", &wx, &wy));
  ASSERT_TRUE(centreOf(*tab.page, "#without", &ox, &oy));
  // The browser side's report of the pointer entering a link; the page
  // notes when it has dealt with it.
  int reports = 0;
  auto tipAt = [&](double x, double y) {
    ++reports;
    std::string script = "gW().hide();tavOnUrlTip(" + std::to_string(static_cast<int>(x)) + ", " +
                         std::to_string(static_cast<int>(y)) + ", 1).then(() => { window.tipDone = " +
                         std::to_string(reports) + "; });";
    wb_.wbRun(panel_, nullptr, script.c_str());
    return until(*ext_, "window.tipDone === " + std::to_string(reports));
  };

  ASSERT_TRUE(tipAt(wx, wy));
  ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'tip'"));
  ASSERT_TRUE(panel_host::eventually([&] { return wb_.wbVisible(panel_) != 0; }));
  EXPECT_EQ(text(*ext_, "#tip-count"), "You clipped this page 2 times");
  EXPECT_EQ(eval(*ext_, "[...document.querySelectorAll('#tip-clips .tip-clip')]"
                        ".map(e => e.textContent).join('|')"),
            "autumn planting8|bulbs4");
  EXPECT_EQ(text(*ext_, "#tip-review"), "\u201cPlant them deep\u201d");
  screenshots(*ext_, "tavExt-tip");

  // A link to a page without clips: the tip goes.
  ASSERT_TRUE(tipAt(ox, oy));
  EXPECT_TRUE(panel_host::eventually([&] { return wb_.wbVisible(panel_) == 0; }));
  // Back over the clipped link, then off links altogether.
  ASSERT_TRUE(tipAt(wx, wy));
  EXPECT_TRUE(panel_host::eventually([&] { return wb_.wbVisible(panel_) != 0; }));
  wb_.wbRun(panel_, nullptr, "tavOnUrlTip(0, 0, 0);");
  EXPECT_TRUE(panel_host::eventually([&] { return wb_.wbVisible(panel_) == 0; }));
  // From a hidden panel, the link without clips shows nothing at all.
  ASSERT_TRUE(tipAt(ox, oy));
  EXPECT_EQ(wb_.wbVisible(panel_), 0);
  EXPECT_EQ(wb_.wbBusy(panel_), 0);
}

TEST_F(TabPanelTest, LockedStoreAsksForThePasswordAndKeepsNone) {
  tavtest::TavRun set = tavtest::tav({"passwd", "--password-stdin"}, "garden gate\ngarden gate\n");
  ASSERT_EQ(set.code(), 0) << set.err;
  // Setting the password logged in every TavExt process (the region is
  // this test's); locked again, the store opens locked in the panel.
  ASSERT_EQ(tavtest::tav({"lock"}).code(), 0);
  ASSERT_NO_FATAL_FAILURE(startPanel());
  Tab tab = openTab(panel_, *ext_, kGardenPage, "https://garden.example/spring", "Spring");
  EXPECT_EQ(tavtest::tav({"list"}).code(), 2);
  ASSERT_NO_FATAL_FAILURE(selectWordAndOpenBar(tab));

  click(*ext_, "#bar-clip");
  ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'login'")) << view();
  EXPECT_EQ(eval(*ext_, "document.activeElement.id"), "login-password");
  type(*ext_, "wrong");
  press(*ext_, "Enter");
  ASSERT_TRUE(until(*ext_, "document.getElementById('login-error').textContent !== ''"));
  EXPECT_EQ(eval(*ext_, "document.getElementById('login-password').getAttribute('aria-invalid')"), "true");
  EXPECT_EQ(tavtest::tav({"list"}).code(), 2);
  screenshots(*ext_, "tavExt-login");

  type(*ext_, "garden gate");
  press(*ext_, "Enter");
  ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'form'"));
  // The page keeps no password: the field is empty again.
  EXPECT_EQ(eval(*ext_, "document.getElementById('login-password').value"), "");
  EXPECT_EQ(eval(*ext_, "document.getElementById('form-keyword').value"), "tulips");
  click(*ext_, "#form-save");
  ASSERT_TRUE(until(*ext_, "document.body.dataset.view === 'saved'"));

  // The login lives in the shared region: tav, a process of its own, is
  // let in now and sees the clip.
  nlohmann::json clips = allClips();
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]["TavClip.isKeyword"], "tulips");
  EXPECT_EQ(clips[0]["TavPage.isUrl"], "https://garden.example/spring");
}

}  // namespace
}  // namespace panel_pages
