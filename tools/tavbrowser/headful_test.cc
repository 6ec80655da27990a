// A headful run under an X server of the test's own (Xvfb): the tab's window
// and, after a selection made with real input, the tab panel beside it and in
// front of it, as the display shows them. The whole display is saved as
// screenshots/tavbrowser-headful.png in the build folder.
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "tools/tavbrowser/png_file.h"
#include "tools/tavbrowser/tavbrowser_test_support.h"
#include "tools/tavbrowser/xvfb_test_display.h"

namespace tavbrowser_test {
namespace {

// A panel page that shows itself where the helper object says, in a colour
// of its own, so that the display shows where the panel is.
const char kShowingPanel[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>panel</title><style>
html, body { margin: 0; height: 100%; background: #ff8c00; font: 18px sans-serif; }
</style><script>
window.shown = '';
function tavOnClick() {}
function tavOnUrlTip() {}
function tavOnPointMove() {}
var panel = {
  show: function (x, y) {
    window.shown = x + ',' + y;
    window.external.ZuExecute('wbShow', '0', String(x), String(y), '240', '120', '0', '0');
  },
  hide: function () {}
};
function gW() { return panel; }
var point = {};
function Vp() { return point; }
</script></head><body>tavExt panel</body></html>)";

const char kPage[] = R"(<!doctype html><html><head><title>Headful</title><style>
body { margin: 0; font: 22px sans-serif; background: #ffffff; }
p { margin: 30px 20px; height: 40px; }
</style></head><body>
<p id="words">Words selected in a real window, with the panel beside them.</p>
</body></html>)";

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

bool near(const std::uint8_t* rgb, int r, int g, int b) {
  return std::abs(rgb[0] - r) < 24 && std::abs(rgb[1] - g) < 24 && std::abs(rgb[2] - b) < 24;
}

class HeadfulTest : public HelperObjectFixture {
 protected:
  void SetUp() override {
    HelperObjectFixture::SetUp();
    std::ofstream(install_ + kContentSubfolder + "tavExt.html") << kShowingPanel;
    std::filesystem::create_directories(tmp_ + "/fb");
    display_ = std::make_unique<XvfbTestDisplay>(tmp_ + "/fb", kScreenWidth, kScreenHeight);
    ASSERT_FALSE(display_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_->display().c_str(), 1);
    // New windows on the screen (Chromium's own placement puts them partly
    // left of it); the fixture's switch for the test certificate stays.
    platform::EngineOptions options;
    options.chromium.extraArguments = {TlsTestIdentity::instance().chromiumSwitch(),
                                       "--window-position=40,30", "--window-size=1000,700"};
    platform::BrowserEngine::instance().configure(options);
  }
  void TearDown() override {
    HelperObjectFixture::TearDown();
    platform::BrowserEngine::instance().stop();  // before its display goes
    display_.reset();
    unsetenv("DISPLAY");
  }
  std::unique_ptr<XvfbTestDisplay> display_;
};

TEST_F(HeadfulTest, ASelectionShowsThePanelBesideTheTab) {
  server_.page("/headful", kPage);
  BrowserTab* tab = openTab(server_.url("/headful"));
  ASSERT_NE(tab, nullptr);
  ASSERT_FALSE(platform::BrowserEngine::instance().headless());
  auto page = attachById(tab->targetId());
  auto panel = attachByUrl("/tavExt.html");
  ASSERT_TRUE(page && panel);
  ASSERT_TRUE(eventually([&] { return sessions().count(server_.url("/headful")) == 1; }));
  // Making the tab's panel left the keyboard focus where it was.
  EXPECT_EQ(eval(*panel, "String(document.hasFocus())"), "false");

  platform::WindowBounds tabWindow;
  ASSERT_TRUE(page->bounds(&tabWindow).ok());
  ASSERT_GE(tabWindow.left, 0);
  // Drag over the words with the left button.
  const std::string box = eval(*page,
                               "(() => { const r = document.getElementById('words')"
                               ".getBoundingClientRect(); return Math.round(r.left) + ',' + "
                               "Math.round(r.top + r.height / 2); })()");
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(box.c_str(), "%d,%d", &x, &y), 2) << box;
  const int endX = x + 300;
  for (auto [type, at, button] :
       {std::tuple{"mouseMoved", x + 2, "none"}, std::tuple{"mousePressed", x + 2, "left"},
        std::tuple{"mouseMoved", x + 150, "left"}, std::tuple{"mouseMoved", endX, "left"},
        std::tuple{"mouseReleased", endX, "left"}}) {
    platform::CdpReply r = page->call("Input.dispatchMouseEvent",
                                      {{"type", type},
                                       {"x", at},
                                       {"y", y},
                                       {"button", button},
                                       {"clickCount", std::string(type) == "mouseMoved" ? 0 : 1}});
    ASSERT_TRUE(r.ok()) << r.message;
  }
  EXPECT_NE(eval(*page, "String(getSelection())"), "");

  // The panel was asked to show at the release point, in the tab window's
  // client coordinates, and its window went there.
  std::string shown;
  ASSERT_TRUE(eventually([&] { return !(shown = eval(*panel, "window.shown")).empty(); }));
  int px = 0, py = 0;
  ASSERT_EQ(std::sscanf(shown.c_str(), "%d,%d", &px, &py), 2) << shown;
  EXPECT_EQ(px, endX);
  platform::WindowBounds panelWindow;
  ASSERT_TRUE(eventually([&] {
    return panel->bounds(&panelWindow).ok() && panelWindow.left > -5000 && panelWindow.width >= 200;
  })) << panelWindow.left
      << "," << panelWindow.top;
  // A child panel's position is relative to its parent window's.
  EXPECT_EQ(panelWindow.left, tabWindow.left + px);
  EXPECT_EQ(panelWindow.top, tabWindow.top + py);

  // The display shows the tab: its page's white below the words, and the
  // selection's highlight (blue) over the words dragged across. The release
  // point (endX, y) of the viewport is (px, py) of the tab window.
  const int lineY = tabWindow.top + py;
  const int viewportLeft = tabWindow.left + px - endX;
  ScreenImage screen;
  auto highlighted = [&] {
    int blue = 0;
    for (int sx = viewportLeft + x + 4; sx < viewportLeft + endX - 4; ++sx) {
      const std::uint8_t* c = screen.at(sx, lineY);
      if (c[2] > c[0] + 60) ++blue;
    }
    return blue;
  };
  ASSERT_TRUE(lineY + 200 < kScreenHeight && viewportLeft + endX < kScreenWidth);
  EXPECT_TRUE(eventually([&] { return display_->screen(&screen) && highlighted() > 150; }))
      << highlighted() << " highlighted pixels on the words' line";
  EXPECT_TRUE(near(screen.at(viewportLeft + x + 100, lineY + 200), 0xff, 0xff, 0xff));

  // The panel is in front of the tab's window (its page's orange, at the
  // foot of the panel window, below the browser's own bar), and the tab
  // kept the keyboard focus.
  const int panelX = panelWindow.left + panelWindow.width / 2;
  const int panelY = panelWindow.top + panelWindow.height - 12;
  ASSERT_TRUE(panelX < kScreenWidth && panelY < kScreenHeight);
  EXPECT_TRUE(eventually([&] {
    return display_->screen(&screen) && near(screen.at(panelX, panelY), 0xff, 0x8c, 0x00);
  })) << "colour at the panel's foot: " << int(screen.at(panelX, panelY)[0]) << ","
      << int(screen.at(panelX, panelY)[1]) << "," << int(screen.at(panelX, panelY)[2]);
  EXPECT_EQ(eval(*page, "String(document.hasFocus())"), "true");
  EXPECT_EQ(eval(*panel, "String(document.hasFocus())"), "false");

  const std::string folder = std::string(TAV_SCREENSHOT_DIR);
  std::filesystem::create_directories(folder);
  const std::string png = folder + "/tavbrowser-headful.png";
  ASSERT_TRUE(display_->screen(&screen));
  ASSERT_TRUE(writePng(png, screen.width, screen.height, screen.rgb));
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
}

}  // namespace
}  // namespace tavbrowser_test
