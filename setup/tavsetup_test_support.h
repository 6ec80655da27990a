// Test helper: an installation made with `cmake --install` into a temporary
// prefix, a temporary HOME with Firefox profiles, a PATH of stand-in browser
// programs, and a test root of its own; runs the installed tavsetup.
//
// Header-only, for *_test.cc files; the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "port/test_root.h"
#include "region/settings.h"
#include "setup/install_paths.h"
#include "tools/tav/tav_test_process.h"

namespace setup {

// Sets an environment variable for the life of the object (nullptr unsets).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    std::string copy = value != nullptr ? value : "";
    set(value != nullptr ? copy.c_str() : nullptr);
  }
  ~ScopedEnv() { set(previous_ ? previous_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const char* value) {
    if (value != nullptr) {
      ::setenv(name_.c_str(), value, 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class InstalledSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tav-setup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
    prefix_ = base_ + "/P";
    home_ = base_ + "/home";
    fakeBin_ = base_ + "/bin";
    std::string install = std::string(TAV_CMAKE_COMMAND) + " --install " + TAV_BUILD_TREE +
                          " --prefix " + prefix_ + " > " + base_ + "/install.log 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(fakeBin_);
    setBrowsers({"chromium", "firefox-esr"});
    home_env_.set(home_.c_str());
    path_env_.set(fakeBin_.c_str());
    xdg_env_.set(nullptr);
  }
  void TearDown() override {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(base_, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(base_, ec);
  }

  // The stand-in browser programs on PATH: exactly these.
  void setBrowsers(const std::vector<std::string>& programs) {
    for (const char* name : {"chromium", "firefox-esr", "firefox"})
      ::unlink((fakeBin_ + "/" + name).c_str());
    for (const std::string& name : programs) {
      std::string path = fakeBin_ + "/" + name;
      std::ofstream(path) << "#!/bin/sh\nexit 0\n";
      ::chmod(path.c_str(), 0755);
    }
  }

  // Profiles as a first start of Firefox ESR leaves them: a used
  // "*.default-esr" and an unused "*.default" that sorts first.
  void makeProfiles() {
    std::string root = home_ + "/.mozilla/firefox";
    std::filesystem::create_directories(root + "/a1.default");
    std::filesystem::create_directories(root + "/b2.default-esr");
    std::ofstream(root + "/installs.ini")
        << "[4F96D1932A9F858E]\nDefault=b2.default-esr\nLocked=1\n";
    std::ofstream(root + "/profiles.ini")
        << "[Profile1]\nName=default\nIsRelative=1\nPath=a1.default\nDefault=1\n\n"
           "[Profile0]\nName=default-esr\nIsRelative=1\nPath=b2.default-esr\n\n"
           "[Install4F96D1932A9F858E]\nDefault=b2.default-esr\nLocked=1\n";
  }
  std::string usedProfile() const { return home_ + "/.mozilla/firefox/b2.default-esr"; }
  std::string extensionInProfile() const { return usedProfile() + "/extensions/" + kExtensionId; }
  std::string contentFolder() const { return extensionSource(prefix_) + "/content"; }

  void writeRegistryScript(const std::string& text) {
    std::ofstream(contentFolder() + "/BholinkReg.txt", std::ios::binary) << text;
  }
  // A script shaped like the helper object's: its class and its entry among
  // the browser's helper objects.
  void writeHelperScript() {
    writeRegistryScript(
        "[HKCR\\CLSID\\{0D1C3B5A-0000-4000-8000-000000000001}]\r\n@=TavExt helper object\r\n"
        "[HKCR\\CLSID\\{0D1C3B5A-0000-4000-8000-000000000001}\\InprocServer32]\r\n"
        "@=%InstallDir%/bin/libBholink.so\r\nThreadingModel=Apartment\r\n"
        "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
        "Objects\\{0D1C3B5A-0000-4000-8000-000000000001}]\r\nNoExplorer=1\r\n");
  }

  tavtest::TavRun tavsetup(const std::vector<std::string>& args) {
    tavtest::TavRun run = tavtest::runTav(args, "", prefix_ + "/bin/tavsetup");
    EXPECT_FALSE(run.hung) << "tavsetup hangs";
    return run;
  }
  static std::string setting(const char* name) { return getSetting(name).str(); }

  // Every path below `folder`, relative to it.
  static std::set<std::string> listTree(const std::string& folder) {
    std::set<std::string> paths;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
      paths.insert(std::filesystem::relative(it->path(), folder).string());
    }
    return paths;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  port::ScopedTestRoot root_;
  std::string base_, prefix_, home_, fakeBin_;
  // Restored when the test ends; SetUp sets them.
  ScopedEnv home_env_{"HOME", std::getenv("HOME")};
  ScopedEnv path_env_{"PATH", std::getenv("PATH")};
  ScopedEnv xdg_env_{"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")};
};

}  // namespace setup
