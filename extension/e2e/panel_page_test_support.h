// Test helpers for the panel pages as people use them: the real pages of the
// build tree shown by libPanelhost.so (loaded by name, as its callers do) in
// a real headless Chromium, driven with real input events, with the store
// checked from outside by the real tav.
//
// Header-only, for the *_test.cc files of this folder; the test's thread.
// Every wait is on a condition (bounded against a hung test, never a timing
// check).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "panelhost/panel_records.h"
#include "panelhost/panelhost_test_support.h"
#include "platform/browser_engine.h"
#include "platform/cdp_base64.h"
#include "platform/com_apartment.h"
#include "platform/page_browser.h"
#include "tools/tav/tav_test_process.h"

namespace panel_pages {

using Page = platform::BrowserSession;

// Quotes text as a JavaScript string literal (JSON is valid JavaScript).
inline std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

// --- input, as a person gives it -------------------------------------------

inline void mouse(Page& page, const char* type, double x, double y, int clickCount = 1,
                  const char* button = "left") {
  nlohmann::json params = {{"type", type}, {"x", x}, {"y", y}, {"button", button},
                           {"clickCount", clickCount}};
  if (std::string(type) == "mouseMoved") params["button"] = "none";
  platform::CdpReply reply = page.call("Input.dispatchMouseEvent", params);
  EXPECT_TRUE(reply.ok()) << type;
}

// The centre of the first element matching selector, scrolled into view;
// false when there is none or it takes no room.
inline bool centreOf(Page& page, const std::string& selector, double* x, double* y) {
  std::string out;
  port::Status s = page.evaluate(
      "(() => { const e = document.querySelector(" + js(selector) + "); if (!e) return '';"
      "e.scrollIntoView({block: 'nearest'}); const r = e.getBoundingClientRect();"
      "if (r.width <= 0 || r.height <= 0) return '';"
      "return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()",
      &out);
  if (!s.ok() || out.empty()) return false;
  nlohmann::json point = nlohmann::json::parse(out);
  *x = point[0];
  *y = point[1];
  return true;
}

// A click with the mouse on the element's centre (moved there first).
inline void click(Page& page, const std::string& selector, int clicks = 1) {
  double x = 0, y = 0;
  ASSERT_TRUE(centreOf(page, selector, &x, &y)) << "nothing to click at " << selector;
  mouse(page, "mouseMoved", x, y);
  for (int n = 1; n <= clicks; ++n) {
    mouse(page, "mousePressed", x, y, n);
    mouse(page, "mouseReleased", x, y, n);
  }
}

struct Key {
  const char* key;
  const char* code;
  int keyCode;
  const char* text;  // what the key types ("" for none)
};

inline Key keyNamed(const std::string& name) {
  static const Key keys[] = {
      {"Enter", "Enter", 13, "\r"},       {"Escape", "Escape", 27, ""},
      {"Tab", "Tab", 9, ""},              {"ArrowRight", "ArrowRight", 39, ""},
      {"ArrowLeft", "ArrowLeft", 37, ""}, {"Home", "Home", 36, ""},
      {"End", "End", 35, ""},             {" ", "Space", 32, " "},
  };
  for (const Key& k : keys) {
    if (name == k.key) return k;
  }
  ADD_FAILURE() << "no key " << name;
  return keys[0];
}

// Modifier bits of the protocol: 2 Ctrl, 8 Shift.
inline void press(Page& page, const std::string& name, int modifiers = 0) {
  Key k = keyNamed(name);
  nlohmann::json down = {{"type", *k.text ? "keyDown" : "rawKeyDown"},
                         {"key", k.key},
                         {"code", k.code},
                         {"windowsVirtualKeyCode", k.keyCode},
                         {"modifiers", modifiers}};
  if (*k.text && modifiers == 0) down["text"] = k.text;
  EXPECT_TRUE(page.call("Input.dispatchKeyEvent", down).ok());
  EXPECT_TRUE(page.call("Input.dispatchKeyEvent", {{"type", "keyUp"},
                                                   {"key", k.key},
                                                   {"code", k.code},
                                                   {"windowsVirtualKeyCode", k.keyCode},
                                                   {"modifiers", modifiers}})
                  .ok());
}

// Ctrl+A in the focused field.
inline void selectAll(Page& page) {
  nlohmann::json key = {{"type", "rawKeyDown"}, {"key", "a"}, {"code", "KeyA"},
                        {"windowsVirtualKeyCode", 65}, {"modifiers", 2},
                        {"commands", {"selectAll"}}};
  EXPECT_TRUE(page.call("Input.dispatchKeyEvent", key).ok());
  key["type"] = "keyUp";
  key.erase("commands");
  EXPECT_TRUE(page.call("Input.dispatchKeyEvent", key).ok());
}

// Types text into the focused element one key at a time.
inline void type(Page& page, const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    // One UTF-8 character per key.
    size_t n = 1;
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) n = 4;
    else if (lead >= 0xE0) n = 3;
    else if (lead >= 0xC0) n = 2;
    std::string c = text.substr(i, n);
    i += n;
    EXPECT_TRUE(page.call("Input.dispatchKeyEvent", {{"type", "keyDown"}, {"key", c}, {"text", c}}).ok());
    EXPECT_TRUE(page.call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", c}}).ok());
  }
}

// --- looking at a page -----------------------------------------------------

// The folder of the build tree where the pages' pictures go.
inline std::string screenshotFolder() {
  std::string folder = std::string(TAV_BIN_DIR) + "/../screenshots";
  std::filesystem::create_directories(folder);
  return std::filesystem::canonical(folder).string();
}

inline void setScheme(Page& page, const char* scheme) {
  EXPECT_TRUE(page.call("Emulation.setEmulatedMedia",
                        {{"features", {{{"name", "prefers-color-scheme"}, {"value", scheme}}}}})
                  .ok());
}

// Saves name-light.png and name-dark.png of what the page shows now, and
// leaves the page in the light scheme.
inline void screenshots(Page& page, const std::string& name) {
  for (const char* scheme : {"dark", "light"}) {
    setScheme(page, scheme);
    // Two frames, so the new colours are painted.
    page.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(''))))");
    platform::CdpReply shot = page.call("Page.captureScreenshot", {{"format", "png"}});
    ASSERT_TRUE(shot.ok()) << name;
    std::string png;
    ASSERT_TRUE(platform::decodeBase64(shot.result.value("data", ""), &png));
    std::ofstream(screenshotFolder() + "/" + name + "-" + scheme + ".png", std::ios::binary) << png;
  }
}

// --- the fixture -----------------------------------------------------------

// The real pages of the build tree (the folder above bin/ is the
// installation), a test's own instance root, and the tav beside the
// libraries working on the same store.
class PanelPageTest : public panel_host::PanelHostFixture {
 protected:
  void SetUp() override {
    PanelHostFixture::SetUp();
    setSetting("InstallDir", std::filesystem::canonical(std::string(TAV_BIN_DIR) + "/..").c_str());
  }

  void TearDown() override {
    pages_.clear();
    if (comStarted_) platform::CoUninitialize();
  }

  // The session of a panel's page, ready to be driven: its window.external
  // is ours, and it behaves as the focused window.
  Page& pageOf(PanelParam* panel) {
    std::unique_ptr<Page> page = PanelHostFixture::pageOf(panel);
    EXPECT_TRUE(page && ready(*page));
    if (!page) throw std::runtime_error("no page");
    page->call("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
    setScheme(*page, "light");
    pages_.push_back(std::move(page));
    return *pages_.back();
  }

  std::string eval(Page& page, const std::string& expression) {
    return PanelHostFixture::eval(page, expression);
  }

  // Waits until expression (in the page) yields "true".
  bool until(Page& page, const std::string& expression) {
    return panel_host::eventually([&] { return eval(page, "String(!!(" + expression + "))") == "true"; });
  }

  std::string text(Page& page, const std::string& selector) {
    return eval(page, "(document.querySelector(" + js(selector) + ") || {}).textContent || ''");
  }

  // A web page in a tab of its own (the page a tab panel serves), with its
  // browser record as the browser side keeps it, hooked to the panel's
  // group as the helper object hooks it.
  struct Tab {
    std::shared_ptr<Page> page;
    std::string browserId;
  };
  Tab openTab(PanelParam* panel, Page& panelPage, const std::string& html, const std::string& address,
              const std::string& title) {
    Tab tab;
    platform::PageRequest request;
    request.url = "data:text/html;charset=utf-8;base64," + platform::encodeBase64(html);
    std::unique_ptr<Page> session;
    EXPECT_TRUE(platform::BrowserEngine::instance().openPage(request, &session).ok());
    tab.page = std::move(session);
    EXPECT_TRUE(panel_host::eventually([&] { return eval(*tab.page, "document.readyState") == "complete"; }));
    tab.page->call("Emulation.setFocusEmulationEnabled", {{"enabled", true}});
    // The capture of the browser side: the tab's record.
    tab.browserId = eval(panelPage, "window.external.ZuExecute('wdBrowserInit')");
    EXPECT_TRUE(std::stoi(tab.browserId) > 0) << tab.browserId;
    eval(panelPage, "window.external.ZuExecute('wdUrlSet', " + js(tab.browserId) + ", " + js(address) + ")");
    eval(panelPage, "window.external.ZuExecute('wdTitleSet', " + js(tab.browserId) + ", " + js(title) + ")");
    hook(panel, tab);
    return tab;
  }

  // Hands the tab's page window to the panel group (the helper object does
  // so at each pointer event that moves into a page).
  void hook(PanelParam* panel, Tab& tab) {
    if (!comStarted_) {
      platform::CoInitialize();
      comStarted_ = true;
    }
    auto browser = platform::makePageBrowser(tab.page, 0);
    auto window = platform::pageWindowOf(browser.get());
    EXPECT_EQ(wb_.wbHook(panel, std::stoi(tab.browserId), browser.get(), window.get(), 0),
              std::stoi(tab.browserId));
  }

  // The store, read from outside.
  static nlohmann::json tavJson(std::vector<std::string> args) {
    args.insert(args.begin(), "--json");
    tavtest::TavRun run = tavtest::tav(args);
    EXPECT_EQ(run.code(), 0) << run.err;
    return run.outJson();
  }
  static nlohmann::json allClips() { return tavJson({"list", "--all"}); }
  static int saveClip(const std::vector<std::string>& args) {
    std::vector<std::string> all{"save"};
    all.insert(all.end(), args.begin(), args.end());
    nlohmann::json saved = tavJson(all);
    return saved.value("clip", 0);
  }

  std::vector<std::unique_ptr<Page>> pages_;
  bool comStarted_ = false;
};

}  // namespace panel_pages
