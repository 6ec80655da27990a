#include "setup/firefox_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "setup/install_paths.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

class FirefoxProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tav-home-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::string home_;
};

// Which profile is used, for profiles folders as Firefox leaves them.
TEST_F(FirefoxProfileTest, ThePrecedenceOfFirefoxsOwnRecords) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;
    std::map<std::string, std::string> files;
    std::string expected;  // folder name, or "" for none
  } cases[] = {
      {"installs.ini names the used profile",
       {"a.default", "b.default-esr"},
       {{"installs.ini", "[4F96D1932A9F858E]\nDefault=b.default-esr\nLocked=1\n"},
        {"profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=a.default\nDefault=1\n"}},
       "b.default-esr"},
      {"installs.ini names a missing folder: profiles.ini next",
       {"a.default", "b.default-esr"},
       {{"installs.ini", "[X]\nDefault=gone.default\n"},
        {"profiles.ini",
         "[InstallX]\nDefault=b.default-esr\n[Profile0]\nPath=a.default\nDefault=1\n"}},
       "b.default-esr"},
      {"profiles.ini with Default=1",
       {"a.default", "c.work"},
       {{"profiles.ini",
         "[General]\nStartWithLastProfile=1\n\n[Profile1]\nName=w\nIsRelative=1\nPath=c."
         "work\nDefault=1\n\n"
         "[Profile0]\nName=d\nIsRelative=1\nPath=a.default\n"}},
       "c.work"},
      {"the only profile",
       {"only.work"},
       {{"profiles.ini", "[Profile0]\r\nPath=only.work\r\n"}},
       "only.work"},
      {"an absolute path",
       {"abs.work"},
       {{"profiles.ini", "[Profile0]\nIsRelative=0\nPath=HOME/abs.work\nDefault=1\n"}},
       "abs.work"},
      {"no records: the first 'default' folder in byte order",
       {"xyz.default", "abc.work", "b.default-esr"},
       {},
       "b.default-esr"},
      {"no records, no 'default' folder", {"abc.work", "Default.work"}, {}, ""},
  };
  for (const Case& c : cases) {
    std::string folder = home_ + "/" + c.what;
    fs::create_directories(folder);
    for (const std::string& f : c.folders) fs::create_directories(folder + "/" + f);
    for (const auto& [name, text] : c.files) {
      std::string t = text;
      size_t at = t.find("HOME");
      if (at != std::string::npos) t.replace(at, 4, folder);
      std::ofstream(folder + "/" + name) << t;
    }
    std::string error;
    std::string used = firefoxUsedProfile(folder, &error);
    if (c.expected.empty()) {
      EXPECT_EQ(used, "") << c.what;
      EXPECT_FALSE(error.empty()) << c.what;
    } else {
      EXPECT_EQ(used, folder + "/" + c.expected) << c.what;
    }
  }
}

TEST_F(FirefoxProfileTest, TheProfilesFolder) {
  std::string error;
  EXPECT_EQ(firefoxProfilesFolder("", &error), "");
  EXPECT_NE(error.find("HOME"), std::string::npos);
  EXPECT_EQ(firefoxProfilesFolder(home_, &error), "");
  fs::create_directories(home_ + "/.config/mozilla/firefox");
  EXPECT_EQ(firefoxProfilesFolder(home_), home_ + "/.config/mozilla/firefox");
  fs::create_directories(home_ + "/.mozilla/firefox");
  EXPECT_EQ(firefoxProfilesFolder(home_), home_ + "/.mozilla/firefox");
}

TEST(InstallPathsTest, InstallationFolderOfAProgram) {
  EXPECT_EQ(installDirOfProgram("/opt/tavext/bin/tavsetup"), "/opt/tavext");
  EXPECT_EQ(installDirOfProgram("/A/bin/x"), "/A");
  EXPECT_EQ(installDirOfProgram("//A//bin/x"), "/A");
  EXPECT_EQ(installDirOfProgram("/bin/x"), "");
  EXPECT_EQ(installDirOfProgram("relative/bin/x"), "");
}

}  // namespace
}  // namespace setup
