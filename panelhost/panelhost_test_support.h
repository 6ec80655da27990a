// Test helpers for the panel host: a test's own instance root and install
// folder with small pages of its own, libPanelhost.so loaded by name as its
// callers load it, and a window into a panel's page for checks.
//
// Header-only, for *_test.cc files.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "panelhost/panelhost.h"
#include "platform/browser_engine.h"
#include "platform/window_system.h"
#include "port/shared_library.h"
#include "port/test_eventually.h"
#include "port/test_root.h"
#include "region/region_attach.h"
#include "region/settings.h"

namespace panel_host {

inline constexpr char kContentSubfolder[] =
    "/src/XpclinkChrome/{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}/content/";

// The exports, bound by name from libPanelhost.so.
struct PanelExports {
  decltype(&::wbInit) wbInit = nullptr;
  decltype(&::wbHook) wbHook = nullptr;
  decltype(&::wbShow) wbShow = nullptr;
  decltype(&::wbSize) wbSize = nullptr;
  decltype(&::wbPos) wbPos = nullptr;
  decltype(&::wbHide) wbHide = nullptr;
  decltype(&::wbRun) wbRun = nullptr;
  decltype(&::wbWait) wbWait = nullptr;
  decltype(&::wbBusy) wbBusy = nullptr;
  decltype(&::wbVisible) wbVisible = nullptr;
  decltype(&::panelhost) panelhost = nullptr;
  decltype(&::wbClear) wbClear = nullptr;

  bool load(const std::string& path) {
    port::SharedLibrary lib;
    if (!port::SharedLibrary::open(path, &lib).ok()) return false;
#define TAV_BIND(name) name = reinterpret_cast<decltype(name)>(lib.symbol(#name))
    TAV_BIND(wbInit);
    TAV_BIND(wbHook);
    TAV_BIND(wbShow);
    TAV_BIND(wbSize);
    TAV_BIND(wbPos);
    TAV_BIND(wbHide);
    TAV_BIND(wbRun);
    TAV_BIND(wbWait);
    TAV_BIND(wbBusy);
    TAV_BIND(wbVisible);
    TAV_BIND(panelhost);
    TAV_BIND(wbClear);
#undef TAV_BIND
    return wbInit && wbHook && wbShow && wbSize && wbPos && wbHide && wbRun && wbWait && wbBusy &&
           wbVisible && panelhost && wbClear;
  }
};

// A page every test panel shows: it keeps the texts of the scripts it is
// asked to run in window.ran.
inline constexpr char kProbePage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.ran = []; function note(t) { window.ran.push(String(t)); }</script>
</head><body>probe</body></html>
)";

using port::eventually;

class PanelHostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = root_.path() + "/install";
    std::filesystem::create_directories(install_ + kContentSubfolder);
    for (const char* name : {"probe", "one", "two", "three", "four", "five"}) writePage(name, kProbePage);
    attachRegion();
    setSetting("InstallDir", install_.c_str());
    ASSERT_TRUE(wb_.load(std::string(TAV_BIN_DIR) + "/libPanelhost.so"));
  }

  void writePage(const std::string& name, const std::string& html) {
    std::ofstream(install_ + kContentSubfolder + name + ".html") << html;
  }

  PanelParam* newGroup(platform::HWND parent, const char* name, int capacity = 4) {
    return wb_.wbInit(zuMem(), zuRecordLock(), parent, name, capacity);
  }

  // A protocol session on the page of a panel (found by its window's page
  // file, once the page has committed), for checks from outside. The panels
  // of earlier tests in this process show pages of the same names from
  // other folders.
  std::unique_ptr<platform::BrowserSession> pageOf(PanelParam* panel) {
    std::string path = platform::GetWindowText(wb_.panelhost(panel));
    if (path.empty()) return nullptr;
    std::unique_ptr<platform::BrowserSession> session;
    eventually([&] {
      platform::CdpReply targets = platform::BrowserEngine::instance().call("Target.getTargets");
      if (!targets.ok()) return false;
      for (const auto& info : targets.result["targetInfos"]) {
        if (info.value("type", "") == "page" && filePathOf(info.value("url", "")) == path) {
          return platform::BrowserEngine::instance().attachPage(info.value("targetId", ""), {}, &session).ok();
        }
      }
      return false;
    });
    return session;
  }

  // The file path of a file:// address ("" for any other address).
  static std::string filePathOf(const std::string& url) {
    const std::string scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0) return "";
    std::string path;
    for (size_t i = scheme.size(); i < url.size(); ++i) {
      if (url[i] == '%' && i + 2 < url.size() && std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
        path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += url[i];
      }
    }
    return path;
  }

  // Runs expression in the page and gives its result text ("" on failure).
  static std::string eval(platform::BrowserSession& page, const std::string& expression) {
    std::string out;
    port::Status s = page.evaluate(expression, &out);
    return s.ok() ? out : "<error: " + s.message() + ">";
  }

  // The page has loaded and its window.external is ours.
  static bool ready(platform::BrowserSession& page) {
    return eventually([&] {
      return eval(page, "document.readyState === 'complete' && "
                        "typeof window.external.ZuExecute === 'function' ? 'y' : 'n'") == "y";
    });
  }

  port::ScopedTestRoot root_;
  std::string install_;
  PanelExports wb_;
};

}  // namespace panel_host
