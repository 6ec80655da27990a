// The installed tavsetup with its panel in a real (headless) Chromium. A
// test page of our own stands in for the configuration page: it records the
// state it found, writes the request the test left in a setting, and hides
// itself, as the real page does when the user clicks Apply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "port/registry.h"
#include "setup/tavsetup_test_support.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

constexpr char kRequestPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>request</title></head><body><script>
(function () {
  'use strict';
  var x = window.external;
  x.ZuExecute('wdEnvSet', 'SetupTestSeen', x.ZuExecute('wdEnvGet', 'InstallCfg') || '');
  var request = x.ZuExecute('wdEnvGet', 'SetupTestRequest');
  if (request) x.ZuExecute('wdEnvSet', 'InstallCfg', request);
  // The installer's show request may arrive after this script ran; a hide
  // before the panel is shown does nothing, so ask until it takes.
  setInterval(function () { x.ZuExecute('wbHide', '0'); }, 50);
})();
</script></body></html>
)";

constexpr char kHelperKey[] = "CLSID\\{0D1C3B5A-0000-4000-8000-000000000001}";

bool helperRegistered() {
  port::RegKey key;
  return port::RegKey::open(port::RegRoot::kClassesRoot, kHelperKey, &key).ok();
}

class TavsetupPanelTest : public InstalledSetupTest {
 protected:
  void SetUp() override {
    InstalledSetupTest::SetUp();
    makeProfiles();
    writeHelperScript();
    for (const char* page : {"tavConfig", "other"}) {
      std::ofstream(contentFolder() + "/" + page + ".html") << kRequestPage;
    }
  }
  // Runs tavsetup with `args` after storing `saved` and the page's request.
  tavtest::TavRun runWithPage(const std::vector<std::string>& args, const std::string& saved,
                              const std::string& request) {
    setSetting("InstallCfg", saved.c_str());
    setSetting("SetupTestRequest", request.c_str());
    setSetting("SetupTestSeen", "");
    return tavsetup(args);
  }
};

// An empty command and "run tavConfig" alike refresh the state before the
// page opens; a page that asks for nothing changes nothing.
TEST_F(TavsetupPanelTest, TheStateThePageFinds) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> browsers;
    std::string saved, seen;
  } cases[] = {
      {{}, {"chromium", "firefox-esr"}, "9100000000", "0100000000"},
      {{"run", "tavConfig"}, {"chromium", "firefox-esr"}, "9100000000", "0100000000"},
      {{"run", "tavConfig"}, {"firefox"}, "1100000000", "9100000000"},
      {{}, {"chromium", "firefox-esr"}, "", "0000000000"},
  };
  for (const Case& c : cases) {
    setBrowsers(c.browsers);
    tavtest::TavRun run = runWithPage(c.args, c.saved, "");
    EXPECT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(setting("SetupTestSeen"), c.seen) << c.saved;
    EXPECT_EQ(setting("InstallCfg"), c.seen) << c.saved;
    EXPECT_EQ(run.out, "") << c.saved;
  }
  EXPECT_EQ(setting("InstallVersion"), "1.00");
}

// 'x1000000000' after '0100000000': the first side attached, Firefox
// detached, and the new state recorded.
TEST_F(TavsetupPanelTest, ARequestAttachesOneSideAndDetachesTheOther) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"run", "tavConfig"}}) {
    tavtest::TavRun run = runWithPage(args, "0100000000", "x1000000000");
    EXPECT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(setting("SetupTestSeen"), "0100000000");
    EXPECT_EQ(run.out, "IE attach: successful.\nFirefox detach: successful.\n");
    EXPECT_EQ(setting("InstallCfg"), "1000000000");
    EXPECT_TRUE(helperRegistered());
    ASSERT_EQ(port::regDeleteKey(port::RegRoot::kClassesRoot, kHelperKey).ok(), true);
  }

  // Firefox attached through the page, and then left alone by a request
  // whose second character is neither "0" nor "1".
  tavtest::TavRun run = runWithPage({}, "1000000000", "r0100000000");
  EXPECT_EQ(run.out, "IE detach: successful.\nFirefox attach: successful.\n");
  EXPECT_EQ(setting("InstallCfg"), "0100000000");
  EXPECT_TRUE(fs::exists(extensionInProfile()));
  // Position 1 keeps the request's character.
  run = runWithPage({}, "0100000000", "r1x00000000");
  EXPECT_EQ(run.out, "IE attach: successful.\n");
  EXPECT_EQ(setting("InstallCfg"), "1x00000000");
  EXPECT_TRUE(fs::exists(extensionInProfile()));
}

// A page that writes a text of the same length, and any page but
// tavConfig, leave everything as the page left it.
TEST_F(TavsetupPanelTest, NoRequestNoStep) {
  // The panel's Chromium keeps caches in HOME; the profiles are ours to check.
  std::set<std::string> profileBefore = listTree(home_ + "/.mozilla");
  tavtest::TavRun run = runWithPage({}, "0100000000", "1111111111");
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(setting("InstallCfg"), "1111111111");
  EXPECT_FALSE(helperRegistered());

  run = runWithPage({"run", "other"}, "9100000000", "x1111111111");
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(setting("SetupTestSeen"), "9100000000");
  EXPECT_EQ(setting("InstallCfg"), "x1111111111");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(helperRegistered());
  EXPECT_EQ(listTree(home_ + "/.mozilla"), profileBefore);
}

TEST_F(TavsetupPanelTest, APageThatCannotOpenFailsInsteadOfWaiting) {
  tavtest::TavRun run = runWithPage({"run", "missingPage"}, "0000000000", "");
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find("missingPage"), std::string::npos) << run.err;
  run = runWithPage({"run", "../../../etc/x"}, "0000000000", "");
  EXPECT_EQ(run.code(), 2);
}

}  // namespace
}  // namespace setup
