// Page capture end to end: the helper object loaded through the registry
// stand-in into a tab of this process's headless Chromium, pages from a local
// server, and the tab's record read by another process (tav sessions).
//
// Each step navigates the one tab and waits for the page's own witness: a
// mouse-over that the page raises after its load, which reaches the probe
// panel ("tavOnUrlTip(0, 0, 0);") after the helper object has handled the
// page's completion, since the tab's events are handled in order.
#include <cstdlib>
#include <fstream>

#include "tools/tavbrowser/tavbrowser_test_support.h"

namespace tavbrowser_test {
namespace {

// Raised after the load event (and after anything the page does at load).
const char kWitness[] = R"(<script>
addEventListener('load', function () { setTimeout(function () {
  document.documentElement.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
}, 150); });
</script>)";

std::string htmlPage(const std::string& title, const std::string& head,
                     const std::string& body = "text") {
  return "<!doctype html><html><head><title>" + title + "</title>" + head + "</head><body>" + body +
         kWitness + "</body></html>";
}

struct Record {
  std::string url;  // "" when the record must be as the step before left it
  std::string title;
  std::string icon;
};

class PageCaptureTest : public HelperObjectFixture {
 protected:
  // Navigates the tab to url and waits until the probe panel got the page's
  // witness; then the record is read by tav.
  void visit(const std::string& url) {
    ASSERT_TRUE(tabPage_);
    eval(*panel_, "window.ran = []");
    ASSERT_TRUE(tabPage_->navigate(url).ok());
    ASSERT_TRUE(eventually([&] {
      for (const std::string& t : ran(*panel_)) {
        if (t == "tavOnUrlTip(0, 0, 0);") return true;
      }
      return false;
    })) << url;
  }
  void expectRecord(const Record& r, const std::string& step) {
    auto records = sessions();
    ASSERT_EQ(records.size(), 1u) << step;
    EXPECT_EQ(records.begin()->first, r.url) << step;
    EXPECT_EQ(records.begin()->second.first, r.title) << step;
    EXPECT_EQ(records.begin()->second.second, r.icon) << step;
  }
  void start() {
    server_.page("/start", htmlPage("Start", ""));
    BrowserTab* tab = openTab(server_.url("/start"));
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->helperCount(), 1);
    panel_ = attachByUrl("/tavExt.html");
    ASSERT_TRUE(panel_);
    tabPage_ = attachById(tab->targetId());
    ASSERT_TRUE(tabPage_);
    ASSERT_TRUE(eventually([&] { return sessions().count(server_.url("/start")) == 1; }));
    // The start page's own witness, so that it cannot stand for the next
    // page's.
    ASSERT_TRUE(eventually([&] {
      for (const std::string& t : ran(*panel_)) {
        if (t == "tavOnUrlTip(0, 0, 0);") return true;
      }
      return false;
    }));
  }

  std::unique_ptr<platform::BrowserSession> panel_;
  std::unique_ptr<platform::BrowserSession> tabPage_;
};

TEST_F(PageCaptureTest, IconLinksFollowTheRelAndAddressRules) {
  start();
  struct Case {
    const char* path;
    const char* links;
    std::string icon;  // expected ICON
  };
  const Case cases[] = {
      {"/upper", R"(<link rel="stylesheet" href="a.css"><link rel="ICON" href="img/a.ico">)",
       "http://127.0.0.1/img/a.ico"},
      {"/shortcut", R"(<link rel="Shortcut Icon" href="/img/s.ico">)",
       "http://127.0.0.1/img/s.ico"},
      {"/not-icons",
       R"(<link rel=" icon" href="/lead.ico"><link rel="apple-touch-icon" href="/t.png">)", ""},
      {"/third-before-fifth",
       R"(<link rel="stylesheet" href="1.css"><link rel="preload" href="2.js" as="script"><link rel="icon" href="/third.ico"><link rel="alternate" href="/4"><link rel="shortcut icon" href="/fifth.ico">)",
       "http://127.0.0.1/third.ico"},
      {"/absolute", R"(<link rel="icon" href="http://icons.example/x.ico">)",
       "http://icons.example/x.ico"},
      {"/default-icon", R"(<link rel="icon" href="/favicon.ico">)", ""},
      {"/no-links", "", ""},
  };
  for (const Case& c : cases) {
    server_.page(c.path, htmlPage(std::string("Title of ") + c.path, c.links));
    visit(server_.url(c.path));
    expectRecord({server_.url(c.path), std::string("Title of ") + c.path, c.icon}, c.path);
  }
}

TEST_F(PageCaptureTest, PagesThatMustNotWriteLeaveTheRecord) {
  start();
  server_.page("/kept", htmlPage("Kept", R"(<link rel="icon" href="/kept.ico">)"));
  visit(server_.url("/kept"));
  const Record kept{server_.url("/kept"), "Kept", "http://127.0.0.1/kept.ico"};
  expectRecord(kept, "kept");

  // An empty title; a document without "head" (SVG); a page whose only
  // titled document is a frame; a file: page.
  server_.page("/empty-title", htmlPage("", ""));
  server_.page("/svg",
               "<svg xmlns='http://www.w3.org/2000/svg'><title>SVG title</title><script>"
               "setTimeout(function () { document.documentElement.dispatchEvent("
               "new MouseEvent('mouseover', {bubbles: true})); }, 300);</script></svg>",
               "image/svg+xml");
  server_.page("/framed", htmlPage("Framed", R"(<link rel="icon" href="/framed.ico">)"));
  server_.page("/frames",
               htmlPage("", "", "<iframe src='/framed'></iframe><iframe src='/framed'></iframe>"));
  const std::string file = tmp_ + "/local.html";
  std::ofstream(file) << htmlPage("Local file", R"(<link rel="icon" href="/f.ico">)");
  for (const std::string& url : {server_.url("/empty-title"), server_.url("/svg"),
                                 server_.url("/frames"), "file://" + file}) {
    visit(url);
    expectRecord(kept, url);
  }

  // The same address again (the server now gives another title): nothing.
  server_.page("/kept", htmlPage("Changed", R"(<link rel="icon" href="/changed.ico">)"));
  visit(server_.url("/kept"));
  visit(server_.url("/empty-title"));  // in between, nothing written either
  visit(server_.url("/kept"));
  expectRecord(kept, "same address again");
}

TEST_F(PageCaptureTest, HttpsAndHttpInCapitalsAreCapturedAsTheBrowserShowsThem) {
  start();
  PageServer secure(/*tls=*/true);
  secure.page("/secure", htmlPage("Secure", R"(<link rel="icon" href="img/s.ico">)"));
  server_.page("/capitals", htmlPage("Capitals", ""));
  const std::string capitals = server_.url("/capitals");
  struct Case {
    std::string typed;  // the address navigated to
    Record record;
  };
  const Case cases[] = {
      {secure.url("/secure"), {secure.url("/secure"), "Secure", "https://127.0.0.1/img/s.ico"}},
      // Chromium writes the scheme in lower case, so "HTTP" as typed is
      // captured as "http".
      {"HTTP" + capitals.substr(4), {capitals, "Capitals", ""}},
  };
  for (const Case& c : cases) {
    visit(c.typed);
    expectRecord(c.record, c.typed);
  }
}

TEST_F(PageCaptureTest, AnAddressThePanelSetBeforeTheLoadWritesNothing) {
  start();
  // The panel learns the tab's id at the hook of the page's witness (raised
  // a little after the load), and sets the next address itself, as the
  // panel script does.
  std::string id;
  ASSERT_TRUE(eventually([&] {
    id = eval(*panel_, "window.external.ZuExecute('wbBrowserGet')");
    return std::atoi(id.c_str()) > 0;
  })) << id;
  const std::string preset = server_.url("/preset");
  server_.page("/preset", htmlPage("Preset", R"(<link rel="icon" href="/preset.ico">)"));
  eval(*panel_, "window.external.ZuExecute('wdUrlSet', '" + id + "', '" + preset + "')");
  ASSERT_EQ(sessions().count(preset), 1u);
  visit(preset);
  expectRecord({preset, "Start", ""}, "address set by the panel");
}

TEST_F(PageCaptureTest, ATitleSetAfterTheLoadIsCapturedAtTheNextCompletion) {
  start();
  // Empty at the load event: the helper object has handled that completion
  // (and written nothing) once the page's witness reached the panel.
  server_.page("/later", htmlPage("", ""));
  visit(server_.url("/later"));
  // Only then the page names itself and moves to an anchor, which completes
  // the top document once more; its witness follows.
  eval(*panel_, "window.ran = []");
  eval(*tabPage_,
       "document.title = 'Later'; location.hash = 'named';"
       "setTimeout(function () { document.documentElement.dispatchEvent("
       "new MouseEvent('mouseover', {bubbles: true})); }, 150); 'ok'");
  ASSERT_TRUE(eventually([&] {
    for (const std::string& t : ran(*panel_)) {
      if (t == "tavOnUrlTip(0, 0, 0);") return true;
    }
    return false;
  }));
  expectRecord({server_.url("/later#named"), "Later", ""}, "later title");
}

}  // namespace
}  // namespace tavbrowser_test
