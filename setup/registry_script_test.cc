// The registry script against the real registry stand-in of a test root.
#include "setup/registry_script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "port/instance_root.h"
#include "port/registry.h"
#include "port/test_root.h"
#include "region/settings.h"

namespace setup {
namespace {

using port::RegKey;
using port::RegRoot;

class RegistryScriptTest : public ::testing::Test {
 protected:
  std::string writeScript(const std::string& text) {
    std::string path = root_.path() + "/script.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static bool keyExists(RegRoot root, const std::string& path) {
    RegKey key;
    return RegKey::open(root, path, &key).ok();
  }
  // The value, or "<missing>" when the key or value is missing.
  static std::string value(RegRoot root, const std::string& path, const std::string& name) {
    RegKey key;
    if (!RegKey::open(root, path, &key).ok()) return "<missing>";
    std::string text;
    bool found = false;
    if (!key.readString(name, &text, &found).ok() || !found) return "<missing>";
    return text;
  }

  port::ScopedTestRoot root_;
};

TEST_F(RegistryScriptTest, AttachWritesKeysAndValuesAndDetachDeletesThem) {
  std::string path = writeScript("[HKCU\\Software\\A]\r\nx=1\r\n@=2\r\n");
  ASSERT_EQ(applyRegistryScript(path, true), 0);
  EXPECT_EQ(value(RegRoot::kCurrentUser, "Software\\A", "x"), "1");
  EXPECT_EQ(value(RegRoot::kCurrentUser, "Software\\A", ""), "2");
  ASSERT_EQ(applyRegistryScript(path, false), 0);
  EXPECT_FALSE(keyExists(RegRoot::kCurrentUser, "Software\\A"));
  EXPECT_TRUE(keyExists(RegRoot::kCurrentUser, "Software"));
}

// How a value line becomes a name and a value.
TEST_F(RegistryScriptTest, ValueLinesSplitAtEqualsAndExpandOneSetting) {
  setSetting("InstallDir", root_.path().c_str());
  struct Case {
    std::string line, name, value;
  } cases[] = {
      {"path=%InstallDir%\\bin", "path", root_.path() + "\\bin"},
      {"==lead=v", "lead", "v"},
      {"run==a=b", "run", "a"},
      {"bare", "bare", ""},
      {"empty=", "empty", ""},
      {"ref=%NeverSet%tail%dropped", "ref", "tail"},
      {"one=50%", "one", "50%"},
      {"Class=Bholink Object", "Class", "Bholink Object"},
  };
  std::string text = "[HKLM\\SOFTWARE\\T]\n";
  for (const Case& c : cases) text += c.line + "\n";
  ASSERT_EQ(applyRegistryScript(writeScript(text), true), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(value(RegRoot::kLocalMachine, "SOFTWARE\\T", c.name), c.value) << c.line;
  }
}

TEST_F(RegistryScriptTest, KeyLinesPickTheirRoots) {
  std::string path = writeScript(
      "[HKCR\\CLSID\\{1}]\n@=cls\n[HKCR\\CLSID\\{1}\\InprocServer32]\n@=lib\n"
      "[Other\\Kept\\Root]\nv=kept\n[HKLM\\SOFTWARE\\M]\n");
  ASSERT_EQ(applyRegistryScript(path, true), 0);
  EXPECT_EQ(value(RegRoot::kClassesRoot, "CLSID\\{1}", ""), "cls");
  EXPECT_EQ(value(RegRoot::kClassesRoot, "CLSID\\{1}\\InprocServer32", ""), "lib");
  // An unknown root word keeps the previous key line's root.
  EXPECT_EQ(value(RegRoot::kClassesRoot, "Kept\\Root", "v"), "kept");
  EXPECT_TRUE(keyExists(RegRoot::kLocalMachine, "SOFTWARE\\M"));

  // Reversed, the subkey goes before its key. The unknown root word now
  // follows the HKLM line, so it names HKLM\Kept\Root and the HKCR key
  // stays: a script names its root on every key line.
  ASSERT_EQ(applyRegistryScript(path, false), 0);
  for (const char* key : {"CLSID\\{1}\\InprocServer32", "CLSID\\{1}"}) {
    EXPECT_FALSE(keyExists(RegRoot::kClassesRoot, key)) << key;
  }
  EXPECT_TRUE(keyExists(RegRoot::kClassesRoot, "Kept\\Root"));
  EXPECT_TRUE(keyExists(RegRoot::kClassesRoot, "CLSID"));
  EXPECT_FALSE(keyExists(RegRoot::kLocalMachine, "SOFTWARE\\M"));
}

// Scripts that attach nothing or fail, and what they leave.
TEST_F(RegistryScriptTest, FailuresAndEmptyScripts) {
  std::string error;
  EXPECT_EQ(applyRegistryScript(root_.path() + "/missing.txt", true, &error), 0);
  EXPECT_EQ(applyRegistryScript(writeScript("\r\n\n\r\r\n"), true, &error), 0);

  error.clear();
  EXPECT_EQ(applyRegistryScript(writeScript("x=1\n[HKCU\\Software\\Late]\n"), true, &error), -1);
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  EXPECT_FALSE(keyExists(RegRoot::kCurrentUser, "Software\\Late"));

  error.clear();
  EXPECT_EQ(applyRegistryScript(writeScript("[Nowhere\\Key]\n"), true, &error), -1);
  EXPECT_NE(error.find("root"), std::string::npos) << error;

  // Text after a NUL byte does not count.
  std::string withNul = std::string("[HKCU\\Software\\N]\na=1\n") + '\0' + "b=2\n";
  EXPECT_EQ(applyRegistryScript(writeScript(withNul), true), 0);
  EXPECT_EQ(value(RegRoot::kCurrentUser, "Software\\N", "a"), "1");
  EXPECT_EQ(value(RegRoot::kCurrentUser, "Software\\N", "b"), "<missing>");
}

// A local machine root that cannot hold keys stops the attach at its first
// key; the keys before stay, and the next attach after the repair completes.
TEST_F(RegistryScriptTest, UnwritableRootStopsAtItsKeyAndARepairCompletes) {
  RegKey user;
  ASSERT_TRUE(RegKey::create(RegRoot::kCurrentUser, "", &user).ok());
  std::string hklm = port::configDir() + "/registry/HKLM";
  ASSERT_EQ(::mkdir((port::configDir() + "/registry").c_str(), 0700) == 0 || errno == EEXIST, true);
  std::ofstream(hklm) << "not a folder";
  std::string path = writeScript("[HKCU\\Software\\Before]\nb=1\n[HKLM\\SOFTWARE\\After]\na=1\n");
  std::string error;
  EXPECT_EQ(applyRegistryScript(path, true, &error), -1);
  EXPECT_NE(error.find("HKLM\\SOFTWARE\\After"), std::string::npos) << error;
  EXPECT_EQ(value(RegRoot::kCurrentUser, "Software\\Before", "b"), "1");

  ASSERT_EQ(::unlink(hklm.c_str()), 0);
  EXPECT_EQ(applyRegistryScript(path, true), 0);
  EXPECT_EQ(value(RegRoot::kLocalMachine, "SOFTWARE\\After", "a"), "1");
}

TEST_F(RegistryScriptTest, InstallNeedsTheInstallationsScript) {
  setSetting("InstallDir", root_.path().c_str());
  std::string error;
  EXPECT_EQ(IEInstall(&error), -1);
  EXPECT_NE(error.find("BholinkReg.txt"), std::string::npos) << error;
  EXPECT_EQ(IEUninstall(), 0);

  std::string content =
      root_.path() + "/src/XpclinkChrome/{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}/content";
  ASSERT_TRUE(port::makeDirs(content).ok());
  std::ofstream(content + "/BholinkReg.txt") << "[HKCU\\Software\\Ie]\ndir=%InstallDir%\n";
  EXPECT_EQ(IEInstall(&error), 0);
  EXPECT_EQ(value(RegRoot::kCurrentUser, "Software\\Ie", "dir"), root_.path());
  EXPECT_EQ(IEUninstall(), 0);
  EXPECT_FALSE(keyExists(RegRoot::kCurrentUser, "Software\\Ie"));
}

// Ten thousand lines: key lines that cycle over 50 keys, with a value line
// after every hundredth.
TEST_F(RegistryScriptTest, TenThousandLines) {
  std::string text;
  for (int line = 0; line < 10000;) {
    text += "[HKCU\\Software\\Many\\K" + std::to_string(line % 50) + "]\n";
    ++line;
    if (line % 100 == 99) {
      text += "v" + std::to_string(line) + "=" + std::to_string(line) + "\n";
      ++line;
    }
  }
  std::string path = writeScript(text);
  ASSERT_EQ(applyRegistryScript(path, true), 0);
  EXPECT_EQ(value(RegRoot::kCurrentUser, "Software\\Many\\K48", "v9999"), "9999");
  ASSERT_EQ(applyRegistryScript(path, false), 0);
  EXPECT_FALSE(keyExists(RegRoot::kCurrentUser, "Software\\Many\\K0"));
}

}  // namespace
}  // namespace setup
