// The installed tavsetup, without the panel: start-up, status, attach and
// detach of both browsers, and the failures they must survive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firefox/host/host_registration_path.h"
#include "port/instance_root.h"
#include "port/registry.h"
#include "setup/firefox_prefs.h"
#include "setup/native_host_manifest.h"
#include "setup/tavsetup_test_support.h"

namespace setup {
namespace {

namespace fs = std::filesystem;
using port::RegKey;
using port::RegRoot;

// writeHelperScript gives this key's default value as %InstallDir%/bin/libBholink.so, so reading
// it back also shows that the placeholder was expanded.
constexpr char kHelperClass[] = "CLSID\\{0D1C3B5A-0000-4000-8000-000000000001}\\InprocServer32";
// This entry lies under HKLM while the class lies under HKCR, so the two keys together show that
// both roots are written by attach and cleared by detach.
constexpr char kHelperEntry[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
    "Objects\\{0D1C3B5A-0000-4000-8000-000000000001}";

// A key that does not open yields the text "<no key>", so a failed comparison tells a missing key
// from a wrong value. An empty `name` reads the value that the script writes as "@=".
std::string registryValue(RegRoot root, const std::string& key, const std::string& name) {
  RegKey k;
  if (!RegKey::open(root, key, &k).ok()) return "<no key>";
  std::string value;
  k.readString(name, &value);
  return value;
}

bool keyExists(RegRoot root, const std::string& key) {
  RegKey k;
  return RegKey::open(root, key, &k).ok();
}

// Adds nothing to the fixture but a suite name. gtest builds a new fixture for each test, so
// settings, registry keys and profiles never carry over from one test to the next.
class TavsetupTest : public InstalledSetupTest {};

// "help" serves as a command that does no more than start up. InstallDir is written at each start,
// but DatDir only gets its default of prefix_ + "/dat" when none is saved.
TEST_F(TavsetupTest, EveryStartRecordsTheInstallationAndAFirstStartTheDataFolder) {
  tavtest::TavRun run = tavsetup({"help"});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(setting("InstallDir"), prefix_);
  EXPECT_EQ(setting("DatDir"), prefix_ + "/dat");
  EXPECT_TRUE(fs::is_directory(prefix_ + "/dat"));
  // Only the start-up: the install state is not made.
  EXPECT_EQ(setting("InstallCfg"), "");

  // A data folder outside the prefix must survive the next start, while the wrong InstallDir saved
  // beside it is replaced. Words that form no command still exit with 0.
  std::string elsewhere = base_ + "/data";
  fs::create_directories(elsewhere);
  setSetting("DatDir", elsewhere.c_str());
  setSetting("InstallDir", "/somewhere/else");
  run = tavsetup({"some", "other", "words"});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(setting("InstallDir"), prefix_);
  EXPECT_EQ(setting("DatDir"), elsewhere);
}

// The state in words and as its text, with the browsers' presence refreshed;
// status records nothing.
TEST_F(TavsetupTest, StatusRefreshesPresence) {
  // The first character of the state is the ie side, the second Firefox: "0" detached, "1"
  // attached, "9" browser not found. In the third case chromium is missing, so "1100000000" shows
  // as "9100000000"; in the first it is back, so the "9" turns into "0". Either Firefox program
  // name counts as present, later characters such as the final "7" are kept, and an empty state
  // starts from ten zeros.
  struct Case {
    std::vector<std::string> programs;
    std::string saved, shown, words;
  } cases[] = {
      {{"chromium", "firefox-esr"},
       "9100000000",
       "0100000000",
       "tavbrowser (ie): detached\nFirefox: attached\n"},
      {{"chromium", "firefox"},
       "1000000007",
       "1000000007",
       "tavbrowser (ie): attached\nFirefox: detached\n"},
      {{"firefox-esr"},
       "1100000000",
       "9100000000",
       "tavbrowser (ie): not installed\nFirefox: attached\n"},
      {{"chromium"}, "", "0900000000", "tavbrowser (ie): detached\nFirefox: not installed\n"},
  };
  for (const Case& c : cases) {
    setBrowsers(c.programs);
    setSetting("InstallCfg", c.saved.c_str());
    tavtest::TavRun run = tavsetup({"status"});
    EXPECT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(run.out, c.words + "InstallCfg: " + c.shown + "\n") << c.saved;
    EXPECT_EQ(setting("InstallCfg"), c.saved);
  }
}

TEST_F(TavsetupTest, AttachAndDetachBothBrowsers) {
  makeProfiles();
  writeHelperScript();
  // Gives Chromium a configuration folder in HOME, where the second host manifest checked below is
  // expected.
  fs::create_directories(home_ + "/.config/chromium");
  // Taken after the profiles and the Chromium folder exist, because the detach at the end must
  // bring HOME back to exactly this set of paths.
  std::set<std::string> before = listTree(home_);

  tavtest::TavRun run = tavsetup({"attach", "all"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  EXPECT_EQ(run.out, "IE attach: successful.\nFirefox attach: successful.\n");
  // No state was saved before, so it starts as ten zeros and each successful attach turns its own
  // character into "1".
  EXPECT_EQ(setting("InstallCfg"), "1100000000");
  EXPECT_EQ(registryValue(RegRoot::kClassesRoot, kHelperClass, ""), prefix_ + "/bin/libBholink.so");
  EXPECT_EQ(registryValue(RegRoot::kLocalMachine, kHelperEntry, "NoExplorer"), "1");

  // The used profile (not the first "default" one) holds the extension.
  EXPECT_EQ(read(extensionInProfile() + "/content/tavConfig.html"),
            read(contentFolder() + "/tavConfig.html"));
  EXPECT_EQ(read(extensionInProfile() + "/content/BholinkReg.txt"),
            read(contentFolder() + "/BholinkReg.txt"));
  // a1.default sorts first and even carries Default=1 in profiles.ini, but installs.ini names
  // b2.default-esr. Choosing by order or by that flag would put the extension into the unused
  // profile.
  EXPECT_FALSE(fs::exists(home_ + "/.mozilla/firefox/a1.default/extensions"));
  EXPECT_EQ(read(usedProfile() + "/user.js"), userPrefsWithOurs(""));
  // One manifest for each browser, both naming the same host program inside the installed prefix.
  for (const std::string& manifest :
       {firefoxHostManifestPath(home_),
        home_ + "/.config/chromium/NativeMessagingHosts/com.tavext.xpclink.json"}) {
    nlohmann::json m = nlohmann::json::parse(read(manifest), nullptr, false);
    EXPECT_EQ(m.value("name", ""), "com.tavext.xpclink") << manifest;
    EXPECT_EQ(m.value("path", ""), prefix_ + "/bin/tavxpchost") << manifest;
  }

  // Attaching again: one fresh copy, caches deleted, the preference lines once.
  std::ofstream(extensionInProfile() + "/stale.txt") << "from the first copy";
  std::ofstream(usedProfile() + "/compreg.dat") << "cache";
  std::ofstream(usedProfile() + "/xpti.dat") << "cache";
  // An ofstream makes no folders, so the folder must exist before the stale registration file can
  // be planted.
  std::filesystem::create_directories(xpclink::hostRegistrationFolder());
  std::ofstream(xpclink::hostRegistrationFile()) << "cache";
  run = tavsetup({"attach", "all"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  // The planted file would survive a copy laid over the old one; its absence shows that the
  // extension folder is deleted and made anew.
  EXPECT_FALSE(fs::exists(extensionInProfile() + "/stale.txt"));
  EXPECT_TRUE(fs::exists(extensionInProfile() + "/content/tavConfig.html"));
  EXPECT_FALSE(fs::exists(usedProfile() + "/compreg.dat"));
  EXPECT_FALSE(fs::exists(usedProfile() + "/xpti.dat"));
  EXPECT_FALSE(fs::exists(xpclink::hostRegistrationFile())) << "the host registers anew";
  // The same text as after the first attach: a second attach must not append the preference lines
  // again.
  EXPECT_EQ(read(usedProfile() + "/user.js"), userPrefsWithOurs(""));

  run = tavsetup({"detach", "all"});
  ASSERT_EQ(run.code(), 0) << run.out << run.err;
  EXPECT_EQ(run.out, "IE detach: successful.\nFirefox detach: successful.\n");
  EXPECT_EQ(setting("InstallCfg"), "0000000000");
  // Looks at the parent of kHelperClass, since removing only InprocServer32 would leave the class
  // itself registered.
  EXPECT_FALSE(keyExists(RegRoot::kClassesRoot, "CLSID\\{0D1C3B5A-0000-4000-8000-000000000001}"));
  EXPECT_FALSE(keyExists(RegRoot::kLocalMachine, kHelperEntry));
  // listTree lists folders as well as files, so an empty "extensions" or "NativeMessagingHosts"
  // folder left by attach would fail here too.
  EXPECT_EQ(listTree(home_), before) << "a file of ours is left";
}

TEST_F(TavsetupTest, OneSideAtATimeAndDetachWithoutAFolder) {
  makeProfiles();
  writeHelperScript();
  std::ofstream(usedProfile() + "/compreg.dat") << "cache";
  std::ofstream(usedProfile() + "/user.js") << "user_pref(\"mine\", 1);";
  // Claims that Firefox is attached although no extension folder was ever copied. Detach must
  // still succeed, and the trailing "42" shows whether it rewrites more than its own character.
  setSetting("InstallCfg", "1100000042");

  tavtest::TavRun run = tavsetup({"detach", "firefox"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "Firefox detach: successful.\n");
  EXPECT_EQ(setting("InstallCfg"), "1000000042");
  EXPECT_FALSE(fs::exists(usedProfile() + "/compreg.dat"));
  // The user's own line stays byte for byte, even without a newline at its end.
  EXPECT_EQ(read(usedProfile() + "/user.js"), "user_pref(\"mine\", 1);");

  run = tavsetup({"attach", "ie"});
  ASSERT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(run.out, "IE attach: successful.\n");
  // The ie side was already "1", yet the attach runs and reports again. Firefox keeps its "0", and
  // no extension appears in the profile.
  EXPECT_EQ(setting("InstallCfg"), "1000000042");
  EXPECT_FALSE(fs::exists(extensionInProfile()));

  // A missing side, an unknown side and one word too many are usage errors with exit code 2,
  // unlike a step that ran and failed, which gives 1.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"attach"}, {"attach", "opera"}, {"detach", "all", "firefox"}}) {
    run = tavsetup(bad);
    EXPECT_EQ(run.code(), 2) << bad.size();
    EXPECT_NE(run.err.find("usage"), std::string::npos);
  }
  // Wrong usage leaves the saved state as it was.
  EXPECT_EQ(setting("InstallCfg"), "1000000042");
}

// Steps that fail say why, exit 1, record the side as detached, and leave
// nothing that the next attach or detach cannot repair.
TEST_F(TavsetupTest, FailedStepsAreReportedAndRepairable) {
  makeProfiles();
  fs::remove(contentFolder() + "/BholinkReg.txt");  // an installation without the script

  tavtest::TavRun run = tavsetup({"attach", "ie"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.out.find("IE attach: failed."), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("BholinkReg.txt"), std::string::npos) << run.err;
  EXPECT_EQ(setting("InstallCfg").substr(0, 1), "0");

  // The value "x=1" stands before any [key] header, so it belongs to no key; the error must name
  // the line where the script went wrong.
  writeRegistryScript("x=1\n[HKCU\\Software\\TavExtTest]\n");
  run = tavsetup({"attach", "ie"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find("line 1"), std::string::npos) << run.err;

  // A local machine root that cannot hold keys, then repaired.
  writeHelperScript();
  // Each registry root is a folder below the configuration folder, so a plain file under the name
  // HKLM stops keys from being created there.
  std::string hklm = port::configDir() + "/registry/HKLM";
  fs::create_directories(port::configDir() + "/registry");
  std::ofstream(hklm) << "not a folder";
  run = tavsetup({"attach", "ie"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find("HKLM"), std::string::npos) << run.err;
  EXPECT_EQ(setting("InstallCfg").substr(0, 1), "0");
  fs::remove(hklm);
  // The same command succeeds as soon as the obstacle is gone, so the failed attempt left nothing
  // that needs clearing by hand.
  run = tavsetup({"attach", "ie"});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(setting("InstallCfg").substr(0, 1), "1");

  // A profile that cannot take the extension folder.
  std::set<std::string> before = listTree(home_);
  // The snapshot above is older than this file, so the file has to be removed again before the
  // trees are compared.
  std::ofstream(usedProfile() + "/extensions") << "a file where the folder goes";
  run = tavsetup({"attach", "firefox"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.out.find("Firefox attach: failed.\n\tFirefox must have been run once."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("extensions"), std::string::npos) << run.err;
  // Only the Firefox character is "0"; the ie side keeps the "1" from its successful attach above.
  EXPECT_EQ(setting("InstallCfg").substr(0, 2), "10");
  fs::remove(usedProfile() + "/extensions");
  EXPECT_EQ(listTree(home_), before) << "the failed attach left files";
  run = tavsetup({"attach", "firefox"});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(setting("InstallCfg").substr(0, 2), "11");

  // No HOME: no profile to attach to or detach from.
  home_env_.set(nullptr);
  run = tavsetup({"detach", "firefox"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.out.find("Firefox detach: failed.\n\tFirefox must be closed."), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("HOME"), std::string::npos) << run.err;
  // A failed detach leaves the side recorded as attached, unlike a failed attach, which records
  // "0". The later "detach all" can therefore still finish the work.
  EXPECT_EQ(setting("InstallCfg").substr(0, 2), "11");
  home_env_.set(home_.c_str());
  run = tavsetup({"detach", "all"});
  EXPECT_EQ(run.code(), 0) << run.err;
  EXPECT_EQ(listTree(home_), before);

  // Firefox never run: no profiles folder.
  fs::remove_all(home_ + "/.mozilla");
  // The message must name the folder that was looked for, so that the user can see Firefox has no
  // profiles yet.
  run = tavsetup({"attach", "firefox"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_NE(run.err.find(".mozilla/firefox"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace setup
