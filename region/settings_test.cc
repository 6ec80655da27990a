/*
 * Runs the settings functions against a registry and data folder that belong to one test. The
 * fixture makes a new temporary folder, publishes it in TAVEXT_ROOT before the test body and
 * deletes it afterwards. Values go in through setSetting or directly through a RegKey and come
 * back through getSetting, debugLevelOn or the directory functions, so both ends of the store are
 * compared. Settings persist between steps of one test, which makes the order of writes matter.
 */
#include "region/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "port/instance_root.h"
#include "port/registry.h"

namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/tav-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("TAVEXT_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVEXT_ROOT");
    std::error_code ec;
    // With an error_code, a failed removal is reported in ec instead of thrown out of TearDown.
    fs::remove_all(root_, ec);
  }
  static std::string read(const char* name) { return getSetting(name).str(); }

  std::string root_;
};

TEST_F(SettingsTest, MissingAndEmptySettingsReadEmpty) {
  EXPECT_EQ(getSetting("A").cStr(), nullptr);  // no key yet
  setSetting("Other", "x");
  EXPECT_EQ(getSetting("A").cStr(), nullptr);  // key, no value
  setSetting("A", "");
  ZuStr a = getSetting("A");
  EXPECT_EQ(a.cStr(), nullptr);
  EXPECT_EQ(a.length(), 0);
  // The empty value is stored as an empty string, as written.
  port::RegKey key;
  ASSERT_TRUE(port::RegKey::open(port::RegRoot::kCurrentUser, "Software\\TavExt", &key).ok());
  // The sentinel proves that readString wrote the empty text; found tells a stored empty value
  // from a missing one.
  std::string value = "sentinel";
  bool found = false;
  ASSERT_TRUE(key.readString("A", &value, &found).ok());
  EXPECT_TRUE(found);
  EXPECT_EQ(value, "");
  setSetting("B", static_cast<const char*>(nullptr));
  EXPECT_EQ(read("B"), "");
  EXPECT_EQ(getSetting(nullptr).cStr(), nullptr);
  setSetting(nullptr, "x");  // dropped, no crash
}

TEST_F(SettingsTest, ValuesAreTheRegistryKeysValues) {
  setSetting("InstallDir", "/opt/tav ext");
  setSetting("InstallCfg", ZuStr("state\twith \"quotes\" and\nlines"));
  EXPECT_EQ(ZuGetWorkingDirectory().str(), "/opt/tav ext");
  EXPECT_EQ(read("installdir"), "/opt/tav ext");
  EXPECT_EQ(read("InstallCfg"), "state\twith \"quotes\" and\nlines");
  port::RegKey key;
  // Key names ignore case and a trailing backslash, yet name() gives the spelling the key was
  // created with.
  ASSERT_TRUE(port::RegKey::open(port::RegRoot::kCurrentUser, "software\\tavext\\", &key).ok());
  EXPECT_EQ(key.name(), "HKEY_CURRENT_USER\\Software\\TavExt");
  ASSERT_TRUE(key.writeString("UserPass", "1").ok());
  EXPECT_EQ(read("UserPass"), "1");
}

TEST_F(SettingsTest, DebugLevelIsOnOnlyForExactlyOne) {
  // The null row must stay first: once a later row has written DebugLvl, the never-written state
  // is gone for this test.
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"1", true}, {"01", false},  {"1 ", false},   {" 1", false},
      {"2", false},     {"", false}, {"1\n", false}, {"true", false},
  };
  for (const auto& [value, on] : cases) {
    SCOPED_TRACE(value ? value : "(never written)");
    if (value) setSetting("DebugLvl", value);
    EXPECT_EQ(debugLevelOn(), on);
  }
}

TEST_F(SettingsTest, LongValuesAreCutToTheReadBuffer) {
  const std::string euro = "\xe2\x82\xac";  // three bytes
  // Example: 2097 letters plus this character make 2100 bytes. The cut starts at 2099, steps back
  // over two continuation bytes and stops at the lead byte, index 2097.
  struct Case {
    std::string value;
    std::string expect;
  } cases[] = {
      {std::string(2098, 'a'), std::string(2098, 'a')},
      {std::string(2099, 'a'), std::string(2099, 'a')},
      {std::string(2100, 'a'), std::string(2099, 'a')},
      {std::string(100000, 'a'), std::string(2099, 'a')},
      // A character across the cut is left out whole.
      {std::string(2097, 'a') + euro, std::string(2097, 'a')},
      {std::string(2098, 'a') + euro + "b", std::string(2098, 'a')},
      {std::string(2096, 'a') + euro + "b", std::string(2096, 'a') + euro},
      // Bytes that are not UTF-8 lose at most three more.
      {std::string(2098, 'a') + "\x80\x80\x80\x80\x80", std::string(2097, 'a')},
      {std::string(2094, 'a') + "\x80\x80\x80\x80\x80\x80", std::string(2094, 'a') + "\x80\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    setSetting("Long", c.value.c_str());
    ZuStr read = getSetting("Long");
    EXPECT_EQ(read.str(), c.expect);
    // Strictly less, because the terminator needs one of the 2100 bytes.
    EXPECT_LT(static_cast<size_t>(read.length()), kSettingReadBuffer);
  }
}

TEST_F(SettingsTest, DataDirectory) {
  // No installer has run: the instance's own folder, created private.
  std::string expected = port::dataDir() + "/dat";
  // This call also creates the folder, so it has to come before stat.
  EXPECT_EQ(ZuGetDataDirectory().str(), expected);
  struct stat st;
  ASSERT_EQ(stat(expected.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An empty setting is the same as none, never "" or "/".
  setSetting("DatDir", "");
  EXPECT_EQ(ZuGetDataDirectory().str(), expected);
  // The path is returned even when its folder check fails; the test needs a machine without this
  // folder.
  setSetting("DatDir", "/srv/tav/dat");
  EXPECT_EQ(ZuGetDataDirectory().str(), "/srv/tav/dat");
  EXPECT_FALSE(fs::exists("/srv/tav/dat"));  // the installer's folder is not made here
}

TEST_F(SettingsTest, FailuresAreSilent) {
  // A registry folder that cannot exist: reads give empty, writes are dropped.
  fs::create_directories(port::configDir());
  // A plain file now sits where the registry needs a folder, so opening and creating the key both
  // fail.
  std::ofstream(port::configDir() + "/registry") << "not a folder";
  setSetting("A", "1");
  EXPECT_EQ(getSetting("A").cStr(), nullptr);
  EXPECT_FALSE(debugLevelOn());
  // The failed read gives empty text, which selects the default folder just as a missing setting
  // does.
  EXPECT_EQ(ZuGetDataDirectory().str(), port::dataDir() + "/dat");
}

}  // namespace
