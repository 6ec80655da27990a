// Pointer tracking end to end: real input (Input.dispatchMouseEvent,
// Input.dispatchKeyEvent) into a tab of this process's headless Chromium,
// the helper object loaded through the registry stand-in, and a probe tab
// panel that keeps every script text it is asked to run.
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "tools/tavbrowser/tavbrowser_test_support.h"

namespace tavbrowser_test {
namespace {

const char kPage[] = R"(<!doctype html><html><head><title>Pointer</title><style>
body { margin: 0; font: 16px monospace; }
p, a, b, span { display: block; height: 40px; margin: 0; }
#img { display: block; width: 80px; height: 40px; }
iframe { position: absolute; left: 0; top: 240px; width: 300px; height: 100px; border: 0; }
</style></head><body>
<p id="plain">plain words to select here and there</p>
<a href="#x" id="link"><img id="img" alt="" src="data:image/gif;base64,R0lGODlhAQABAAAAACw="></a>
<a href="#y"><span><b id="deep">deep bold words</b></span></a>
<p id="other">other words</p>
<iframe src="/frame"></iframe>
</body></html>)";

const char kFrame[] = R"(<!doctype html><html><head><title>Frame</title></head>
<body style="margin:0"><p id="inner" style="height:60px;margin:0">inside the frame</p></body></html>)";

struct Point {
  int x = 0;
  int y = 0;
};

class PointerTrackingTest : public HelperObjectFixture {
 protected:
  void SetUp() override {
    HelperObjectFixture::SetUp();
    log_ = root_.path() + "/debug.log";
    setSetting("DebugLvl", "1");
    setSetting("DebugLog", log_);
    server_.page("/pointer", kPage);
    server_.page("/frame", kFrame);
    BrowserTab* tab = openTab(server_.url("/pointer"));
    ASSERT_NE(tab, nullptr);
    panel_ = attachByUrl("/tavExt.html");
    page_ = attachById(tab->targetId());
    ASSERT_TRUE(panel_ && page_);
    ASSERT_TRUE(eventually([&] { return sessions().count(server_.url("/pointer")) == 1; }));
    page_->call("Emulation.setDeviceMetricsOverride",
                {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1}, {"mobile", false}});
  }

  // The centre of an element of the top document.
  Point centre(const std::string& id) {
    std::string text = eval(
        *page_, "(() => { const r = document.getElementById('" + id +
                    "').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ',' + "
                    "Math.round(r.top + r.height / 2); })()");
    Point p;
    std::sscanf(text.c_str(), "%d,%d", &p.x, &p.y);
    return p;
  }

  void mouse(const char* type, Point p, const char* button = "none", int clickCount = 0) {
    platform::CdpReply r = page_->call(
        "Input.dispatchMouseEvent",
        {{"type", type}, {"x", p.x}, {"y", p.y}, {"button", button}, {"clickCount", clickCount}});
    ASSERT_TRUE(r.ok()) << r.message;
  }
  void key() {
    for (const char* type : {"keyDown", "keyUp"}) {
      platform::CdpReply r = page_->call(
          "Input.dispatchKeyEvent",
          {{"type", type}, {"key", "Shift"}, {"code", "ShiftLeft"}, {"windowsVirtualKeyCode", 16}});
      ASSERT_TRUE(r.ok()) << r.message;
    }
  }
  std::string panelCall(const std::string& args) {
    return eval(*panel_, "String(window.external.ZuExecute(" + args + "))");
  }

  // Clears the probe, runs act, then waits until the probe holds the
  // witness text (the last that act causes) and gives everything it ran.
  // A text the panel has not run yet when the next arrives is replaced by
  // it (a mouse-over and the move of the same input, for example), so
  // checks look at the witness and at what must not be there.
  template <typename Act>
  std::vector<std::string> texts(Act act, const std::string& witness) {
    return textsUntil(
        act, [&](const std::string& t) { return t == witness; }, witness);
  }
  template <typename Act, typename Witness>
  std::vector<std::string> textsUntil(Act act, Witness isWitness, const std::string& what) {
    eval(*panel_, "window.ran = []");
    act();
    std::vector<std::string> got;
    bool seen = eventually([&] {
      got = ran(*panel_);
      for (const auto& t : got) {
        if (isWitness(t)) return true;
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no " << what << " in " << join(got);
    return got;
  }
  static std::string join(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& t : list) out += "[" + t + "]";
    return out;
  }
  static std::string at(const char* name, Point p, const char* tail = "") {
    return std::string(name) + "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + tail + ");";
  }
  // Moves from `from` onto an element of no link (the witness of a step
  // that may itself send nothing).
  std::string leaveToPlain() { return "tavOnUrlTip(0, 0, 0);"; }

  std::string log_;
  std::unique_ptr<platform::BrowserSession> panel_;
  std::unique_ptr<platform::BrowserSession> page_;
};

TEST_F(PointerTrackingTest, LinksTipsMovesAndClicks) {
  Point img = centre("img");
  Point deep = centre("deep");
  Point plain = centre("plain");
  Point other = centre("other");

  // An image inside a link is a link (its parent is the "a").
  // (The move report proves the tip found a link: it follows only a tip
  // over a link.)
  auto got = texts([&] { mouse("mouseMoved", img); }, at("tavOnPointMove", img));
  EXPECT_EQ(got.back(), at("tavOnPointMove", img));
  Point next{img.x + 3, img.y + 1};
  got = texts([&] { mouse("mouseMoved", next); }, at("tavOnPointMove", next));
  EXPECT_EQ(got, std::vector<std::string>{at("tavOnPointMove", next)});
  // A click on the link, and a right button over it.
  got = texts(
      [&] {
        mouse("mousePressed", next, "left", 1);
        mouse("mouseReleased", next, "left", 1);
      },
      at("tavOnClick", next, ", 1"));
  EXPECT_EQ(got, std::vector<std::string>{at("tavOnClick", next, ", 1")});
  got = texts(
      [&] {
        mouse("mousePressed", next, "right", 1);
        mouse("mouseReleased", next, "right", 1);
      },
      at("tavOnClick", next, ", 2"));
  EXPECT_EQ(got, std::vector<std::string>{at("tavOnClick", next, ", 2")});

  // Text in a bold run two levels below a link is no link: the tip goes,
  // and a right button there sends nothing.
  got = texts([&] { mouse("mouseMoved", deep); }, "tavOnUrlTip(0, 0, 0);");
  EXPECT_EQ(got, std::vector<std::string>{"tavOnUrlTip(0, 0, 0);"});
  got = texts(
      [&] {
        mouse("mousePressed", deep, "right", 1);
        mouse("mouseReleased", deep, "right", 1);
        mouse("mouseMoved", other);
      },
      "tavOnUrlTip(0, 0, 0);");
  EXPECT_EQ(got, std::vector<std::string>{"tavOnUrlTip(0, 0, 0);"});
  (void)plain;
}

TEST_F(PointerTrackingTest, SelectionsShowThePanelUnlessBusyAndLeftOfTheDocument) {
  Point plain = centre("plain");
  Point start{5, plain.y};
  Point end{plain.x + 40, plain.y};
  auto select = [&](Point from, Point to) {
    mouse("mouseMoved", from);
    mouse("mousePressed", from, "left", 1);
    mouse("mouseMoved", {(from.x + to.x) / 2, to.y}, "left");
    mouse("mouseMoved", to, "left");
    mouse("mouseReleased", to, "left", 1);
  };
  // The show point is the release point in the tab window's client
  // coordinates (below the page by the browser's own top area).
  const std::regex shown("^Vp\\(\\)\\.x=" + std::to_string(end.x) +
                         ";Vp\\(\\)\\.y=" + std::to_string(end.y) + ";gW\\(\\)\\.show\\(" +
                         std::to_string(end.x) + ", [0-9]+\\);$");
  auto got =
      textsUntil([&] { select(start, end); },
                 [&](const std::string& t) { return std::regex_match(t, shown); }, "the show");
  EXPECT_FALSE(got.empty());

  // Released left of the document (cx below 0): only the show.
  Point outside{-20, plain.y};
  got = textsUntil([&] { select(end, outside); },
                   [](const std::string& t) { return t.rfind("gW().show(-20, ", 0) == 0; },
                   "a show at -20");
  for (const auto& t : got) EXPECT_EQ(t.find("Vp()"), std::string::npos) << t;

  // Busy 2 blocks the show (the witness: a tip without a hide).
  ASSERT_EQ(panelCall("'wbBusy', '0'"), "undefined");
  panelCall("'wbBusy', '2'");
  ASSERT_EQ(panelCall("'wbBusy', '10000'"), "2");
  got = texts(
      [&] {
        select(start, end);
        mouse("mouseMoved", centre("img"));
      },
      at("tavOnPointMove", centre("img")));
  for (const auto& t : got) EXPECT_EQ(t.find("show"), std::string::npos) << t;
}

// A selection released over a link shows the panel with the same text but
// no hook of its own (the link's mouse-over hooked already); released over
// an element of no link, the release hooks. The panel host logs each hook,
// written before the show text is sent, so the count is read after it.
TEST_F(PointerTrackingTest, ASelectionReleasedOverALinkShowsWithoutAHook) {
  auto hooks = [&] {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    int n = 0;
    for (size_t at = text.find("aiBrowserId("); at != std::string::npos;
         at = text.find("aiBrowserId(", at + 1)) {
      ++n;
    }
    return n;
  };
  struct Case {
    const char* to;
    bool overLink;
    int releaseHooks;
  } cases[] = {
      {"img", true, 0},
      {"other", false, 1},
  };
  for (const Case& c : cases) {
    // A press inside an old selection would drag it instead of selecting.
    eval(*page_, "getSelection().removeAllRanges(); 'ok'");
    Point from = centre("plain");
    Point to = centre(c.to);
    mouse("mouseMoved", from);
    // Dragged onto the element: its mouse-over (which hooks) has been
    // handled once its witness arrives; over a link the move report that
    // follows may stand in for the tip.
    const std::string overWitness = c.overLink ? at("tavOnPointMove", to) : leaveToPlain();
    textsUntil(
        [&] {
          mouse("mousePressed", from, "left", 1);
          mouse("mouseMoved", to, "left");
        },
        [&](const std::string& t) {
          return t == overWitness || (c.overLink && t.rfind("tavOnUrlTip(", 0) == 0 &&
                                      t.find(", 1);") != std::string::npos);
        },
        std::string("the mouse-over of ") + c.to);
    const int before = hooks();
    auto got =
        textsUntil([&] { mouse("mouseReleased", to, "left", 1); },
                   [](const std::string& t) { return t.find("gW().show(") != std::string::npos; },
                   std::string("the show over ") + c.to);
    EXPECT_EQ(hooks() - before, c.releaseHooks) << c.to << ": " << join(got);
  }
}

TEST_F(PointerTrackingTest, AVisibleIdlePanelIsHiddenByMovesAndKeysUnlessBusy) {
  Point img = centre("img");
  Point plain = centre("plain");
  mouse("mouseMoved", plain);
  panelCall("'wbShow', '0', '10', '10', '200', '100', '0', '0'");
  // Each move hides; over a link the move report follows in the same text.
  auto got = texts([&] { mouse("mouseMoved", {plain.x + 1, plain.y}); }, "gW().hide();");
  EXPECT_EQ(got, std::vector<std::string>{"gW().hide();"});
  got = texts([&] { mouse("mouseMoved", img); }, "gW().hide();" + at("tavOnPointMove", img));
  Point next{img.x + 2, img.y + 2};
  got = texts([&] { mouse("mouseMoved", next); }, "gW().hide();" + at("tavOnPointMove", next));
  EXPECT_EQ(got, std::vector<std::string>{"gW().hide();" + at("tavOnPointMove", next)});
  got = texts([&] { mouse("mouseMoved", {plain.x + 5, plain.y}); }, "gW().hide();");
  for (const auto& t : got) EXPECT_EQ(t.find("tavOnPointMove"), std::string::npos) << t;
  got = texts([&] { key(); }, "gW().hide();");
  EXPECT_EQ(got, std::vector<std::string>{"gW().hide();"});

  // Busy 2: no hides, and clicks on links still go through; busy 1 stops
  // them (witness: the tip of the next element).
  panelCall("'wbBusy', '0'");
  panelCall("'wbBusy', '2'");
  got = texts(
      [&] {
        key();
        mouse("mouseMoved", img);
        mouse("mousePressed", img, "left", 1);
        mouse("mouseReleased", img, "left", 1);
      },
      at("tavOnClick", img, ", 1"));
  for (const auto& t : got) EXPECT_EQ(t.find("hide"), std::string::npos) << t;
  panelCall("'wbBusy', '0'");
  panelCall("'wbBusy', '1'");
  got = texts(
      [&] {
        mouse("mousePressed", img, "left", 1);
        mouse("mouseReleased", img, "left", 1);
        mouse("mouseMoved", plain);
      },
      "tavOnUrlTip(0, 0, 0);");
  EXPECT_EQ(got, std::vector<std::string>{"tavOnUrlTip(0, 0, 0);"});
}

TEST_F(PointerTrackingTest, FramesHookWithOffsetZeroAndFocusIsSilent) {
  Point plain = centre("plain");
  // Inside the frame (240 pixels down the page): the hook's offset is 0,
  // not the frame's position (the panel host logs each hook's offset).
  Point inFrame{40, 270};
  auto got = texts(
      [&] {
        mouse("mouseMoved", plain);
        mouse("mouseMoved", inFrame);
      },
      "tavOnUrlTip(0, 0, 0);");
  std::string lastHook;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    size_t at = text.rfind("aiBrowserId(");
    if (at == std::string::npos) return false;
    lastHook = text.substr(at, text.find('\n', at) - at);
    return true;
  }));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(lastHook, m, std::regex("aiOff\\((-?[0-9]+)\\)"))) << lastHook;
  EXPECT_EQ(m[1].str(), "0") << lastHook;

  // Focus moving into the frame and back, and a deactivation, send nothing
  // (witness: the tip of the next element).
  got = texts(
      [&] {
        eval(*page_,
             "document.querySelector('iframe').focus(); window.focus(); document.body.focus()");
        mouse("mouseMoved", plain);
      },
      "tavOnUrlTip(0, 0, 0);");
  EXPECT_EQ(got, std::vector<std::string>{"tavOnUrlTip(0, 0, 0);"});
}

}  // namespace
}  // namespace tavbrowser_test
