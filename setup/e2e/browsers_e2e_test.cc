// Attaching to and detaching from real browsers, end to end: an installation
// made with `cmake --install`, a HOME whose Firefox profile Firefox ESR made
// itself on a first run, tavsetup attach all, then the real Firefox ESR
// (headless, started as a user starts it) and the installed tavbrowser
// visit pages of a local server while the real tav reads the browser
// records; then tavsetup detach all, and neither browser loads anything of
// ours nor does the profile keep a file of ours.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "port/test_eventually.h"
#include "setup/e2e/browser_process.h"
#include "setup/e2e/local_page_server.h"
#include "setup/native_host_manifest.h"
#include "setup/tavsetup_test_support.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kFirefox[] = "/usr/bin/firefox-esr";
constexpr auto kBrowserBound = 90s;  // a browser's first start on a busy machine
constexpr auto kAbsenceWait = 5s;    // after a page has loaded, for a record that must not come

// Each check runs tav or reads files: every 200 ms is often enough.
bool eventually(const std::function<bool()>& done, std::chrono::seconds bound) {
  return port::eventually(done, bound, 200ms);
}

class BrowsersEndToEndTest : public InstalledSetupTest {
 protected:
  void SetUp() override {
    InstalledSetupTest::SetUp();
    // The real browsers, found on the real PATH (not the stand-ins).
    path_env_.set(realPath_.c_str());
    display_env_.set(nullptr);
  }

  nlohmann::json sessions() {
    tavtest::TavRun run = tavtest::runTav({"--json", "sessions"}, "", prefix_ + "/bin/tav");
    nlohmann::json rows = run.outJson();
    return rows.is_array() ? rows : nlohmann::json::array();
  }
  // The record of `url` once it has its title; null when there is none.
  nlohmann::json recordOf(const std::string& url) {
    for (const nlohmann::json& row : sessions()) {
      if (row.value("isUrl", "") == url && !row.value("isTitle", "").empty()) return row;
    }
    return nullptr;
  }
  bool anyRecordOf(const std::string& url) {
    for (const nlohmann::json& row : sessions()) {
      if (row.value("isUrl", "") == url) return true;
    }
    return false;
  }

  std::string profilesFolder() const { return home_ + "/.config/mozilla/firefox"; }

  // The profile Firefox made on its first start, as installs.ini names it.
  std::string firefoxDefaultProfile() {
    std::ifstream in(profilesFolder() + "/installs.ini");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Default=", 0) == 0) return profilesFolder() + "/" + line.substr(8);
    }
    return std::string();
  }

  // Firefox's own first start: it makes its profile and the ini files.
  void firstFirefoxStart() {
    BrowserProcess firefox({kFirefox, "--headless", "about:blank"}, base_ + "/firefox-first.log");
    ASSERT_TRUE(eventually(
        [&] {
          std::string profile = firefoxDefaultProfile();
          return !profile.empty() && fs::exists(profile + "/prefs.js");
        },
        kBrowserBound))
        << read(base_ + "/firefox-first.log");
    EXPECT_TRUE(firefox.stop());
  }

  // Firefox started on `url` as a user starts it (its default profile, no
  // remote control), until the page has loaded and `done` holds.
  bool visitWithFirefox(const std::string& path, const std::function<bool()>& done) {
    BrowserProcess firefox({kFirefox, "--headless", server_.url(path)}, base_ + "/firefox.log");
    bool loaded = eventually([&] { return server_.wasLoaded(path); }, kBrowserBound);
    bool held = loaded && eventually(done, kBrowserBound);
    EXPECT_TRUE(firefox.stop());
    return held;
  }
  bool visitWithTavbrowser(const std::string& path, const std::function<bool()>& done) {
    BrowserProcess browser({prefix_ + "/bin/tavbrowser", "--headless", server_.url(path)},
                           tavbrowserLog(path));
    bool loaded = eventually([&] { return server_.wasLoaded(path); }, kBrowserBound);
    bool held = loaded && eventually(done, kBrowserBound);
    EXPECT_TRUE(browser.stop());
    return held;
  }
  std::string tavbrowserLog(const std::string& path) const { return base_ + path + ".log"; }

  // Waits a little after the load for a record that must not appear.
  std::function<bool()> noRecordFor(const std::string& path) {
    return [this, path] {
      std::this_thread::sleep_for(kAbsenceWait);
      return !anyRecordOf(server_.url(path));
    };
  }

  // Paths below `folder` that name our extension or program files, and
  // files whose text names our extension id.
  static std::set<std::string> namingUs(const std::string& folder) {
    std::set<std::string> found;
    for (const std::string& relative : listTree(folder)) {
      std::string full = folder + "/" + relative;
      bool named = relative.find(kExtensionId) != std::string::npos ||
                   relative.find("Xpclink") != std::string::npos ||
                   relative.find(kNativeHostName) != std::string::npos;
      bool mentions = fs::is_regular_file(full) && !fs::is_symlink(full) &&
                      read(full).find(kExtensionId) != std::string::npos;
      if (named || mentions) found.insert(relative);
    }
    return found;
  }

  std::string realPath_ = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  ScopedEnv display_env_{"DISPLAY", std::getenv("DISPLAY")};
  LocalPageServer server_;
};

TEST_F(BrowsersEndToEndTest, AttachLoadsUsInBothBrowsersAndDetachLeavesNothingOfOurs) {
  server_.page("/firefox-attached", "Firefox attached");
  server_.page("/tavbrowser-attached", "tavbrowser attached");
  server_.page("/firefox-detached", "Firefox detached");
  server_.page("/tavbrowser-detached", "tavbrowser detached");

  ASSERT_NO_FATAL_FAILURE(firstFirefoxStart());
  std::string profile = firefoxDefaultProfile();
  std::set<std::string> homeBefore = listTree(home_);

  tavtest::TavRun run = tavsetup({"attach", "all"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  EXPECT_EQ(setting("InstallCfg").substr(0, 2), "11");
  // tavsetup chose the profile Firefox uses.
  ASSERT_TRUE(fs::exists(profile + "/extensions/" + kExtensionId + "/manifest.json"));

  nlohmann::json record;
  EXPECT_TRUE(visitWithFirefox("/firefox-attached",
                               [&] {
                                 record = recordOf(server_.url("/firefox-attached"));
                                 return !record.is_null();
                               }))
      << "no record of the page Firefox visited\n"
      << read(base_ + "/firefox.log");
  if (!record.is_null()) {
    EXPECT_EQ(record.value("iiAgent", ""), "20000");
    EXPECT_EQ(record.value("isTitle", ""), "Firefox attached");
  }

  record = nullptr;
  EXPECT_TRUE(visitWithTavbrowser("/tavbrowser-attached",
                                  [&] {
                                    record = recordOf(server_.url("/tavbrowser-attached"));
                                    return !record.is_null();
                                  }))
      << "no record of the page tavbrowser visited\n"
      << read(tavbrowserLog("/tavbrowser-attached"));
  EXPECT_NE(read(tavbrowserLog("/tavbrowser-attached")).find(", 1 helper object(s)"),
            std::string::npos);
  if (!record.is_null()) {
    EXPECT_EQ(record.value("iiAgent", ""), "10000");
    EXPECT_EQ(record.value("isTitle", ""), "tavbrowser attached");
  }

  // Firefox recorded the add-on in its own files meanwhile (its UUID in
  // prefs.js at exit; extension-preferences.json is saved later, so only
  // some runs hold it by now).
  EXPECT_EQ(namingUs(profile).count("prefs.js"), 1u);

  run = tavsetup({"detach", "all"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  EXPECT_EQ(setting("InstallCfg").substr(0, 2), "00");
  EXPECT_EQ(namingUs(home_ + "/.mozilla"), std::set<std::string>());
  EXPECT_FALSE(fs::exists(firefoxHostManifestPath(home_)));

  EXPECT_TRUE(visitWithFirefox("/firefox-detached", noRecordFor("/firefox-detached")))
      << "Firefox still reports pages after the detach\n"
      << read(base_ + "/firefox.log");
  EXPECT_TRUE(visitWithTavbrowser("/tavbrowser-detached", noRecordFor("/tavbrowser-detached")))
      << "tavbrowser still reports pages after the detach\n"
      << read(tavbrowserLog("/tavbrowser-detached"));
  EXPECT_NE(read(tavbrowserLog("/tavbrowser-detached")).find(", 0 helper object(s)"),
            std::string::npos)
      << read(tavbrowserLog("/tavbrowser-detached"));

  // Firefox, started again, dropped the add-on from its own lists, and
  // detach took our entries out of the files Firefox keeps them in after a
  // folder vanishes: nothing in HOME names the extension any more.
  std::set<std::string> left = namingUs(home_);
  std::string listed;
  for (const std::string& path : left) listed += " " + path;
  EXPECT_EQ(left, std::set<std::string>()) << "names our extension after detach:" << listed;
  // The folder the Firefox host manifest needed goes with it.
  EXPECT_EQ(fs::exists(home_ + "/.mozilla"), homeBefore.count(".mozilla") != 0);
}

}  // namespace
}  // namespace setup
