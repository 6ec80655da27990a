// The instance root in its canonical form: every spelling of one folder
// gives one root, one object-name suffix and one set of folders; a relative
// root is taken from the current folder and made when missing.
#include "port/instance_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "port/test_root.h"

namespace port {
namespace {

namespace fs = std::filesystem;

// Sets $TAVEXT_ROOT (and the current folder) for one look-up.
class RootAs {
 public:
  RootAs(const std::string& root, const std::string& cwd) {
    // The folder is saved before it changes, so the destructor can put it back. It does not put
    // $TAVEXT_ROOT back; each test sets that again at its end.
    old_ = fs::current_path();
    if (!cwd.empty()) fs::current_path(cwd);
    ::setenv("TAVEXT_ROOT", root.c_str(), 1);
  }
  ~RootAs() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(InstanceRootTest, EverySpellingOfOneFolderIsOneInstance) {
  ScopedTestRoot test;
  // instanceRoot() answers with a realpath, so the expected paths are built from a canonical base;
  // a symbolic link above the test folder would otherwise make equal folders compare unequal.
  const std::string base = fs::canonical(test.path()).string();
  const std::string instance = base + "/instance";
  ASSERT_TRUE(fs::create_directory(instance));
  fs::create_directory_symlink(instance, base + "/link");
  std::string suffix;
  {
    RootAs as(instance, "");
    EXPECT_EQ(instanceRoot(), instance);
    suffix = objectNameSuffix();
  }
  struct Spelling {
    std::string root;
    std::string cwd;
  };
  // "x" does not exist beforehand: makeDirs creates it on its way down the path, which lets
  // realpath resolve "x/../instance". In the last entry getcwd reports the link's target, so ".."
  // leads to the base folder.
  const Spelling spellings[] = {
      {instance + "/", ""},
      {"/" + instance, ""},
      {instance + "/.//", ""},
      {base + "/link", ""},
      {base + "/x/../instance", ""},
      {"instance", base},
      {"./instance/", base},
      {".", instance},
      {"../instance", base + "/link"},
  };
  for (const Spelling& s : spellings) {
    RootAs as(s.root, s.cwd);
    SCOPED_TRACE(s.root + " in " + s.cwd);
    EXPECT_TRUE(checkInstanceRoot().ok());
    EXPECT_EQ(instanceRoot(), instance);
    EXPECT_EQ(objectNameSuffix(), suffix);
    EXPECT_EQ(configDir(), instance + "/config");
    EXPECT_EQ(dataDir(), instance + "/data");
    EXPECT_EQ(cacheDir(), instance + "/cache");
  }
  ::setenv("TAVEXT_ROOT", test.path().c_str(), 1);
}

TEST(InstanceRootTest, ARelativeRootBelongsToItsFolderAndIsMadeThere) {
  ScopedTestRoot test;
  const std::string base = fs::canonical(test.path()).string();
  ASSERT_TRUE(fs::create_directory(base + "/a"));
  ASSERT_TRUE(fs::create_directory(base + "/b"));
  std::string inA, inB;
  {
    // The remembered root is keyed by current folder plus text for a relative value, so the same
    // "store/deep" asked from "b" is resolved afresh instead of answering with the folder under
    // "a".
    RootAs as("store/deep", base + "/a");
    inA = objectNameSuffix();
    EXPECT_EQ(instanceRoot(), base + "/a/store/deep");
  }
  {
    RootAs as("store/deep", base + "/b");
    inB = objectNameSuffix();
    EXPECT_EQ(instanceRoot(), base + "/b/store/deep");
  }
  EXPECT_NE(inA, inB);
  struct stat st;
  ASSERT_EQ(::stat((base + "/b/store/deep").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::setenv("TAVEXT_ROOT", test.path().c_str(), 1);
}

TEST(InstanceRootTest, ARootThatCannotBeAFolderIsReported) {
  ScopedTestRoot test;
  const std::string file = test.path() + "/file";
  ASSERT_TRUE(fs::create_directory(test.path() + "/dir"));
  { std::ofstream(file) << "x"; }
  // The two roots fail at different steps. For the file itself mkdir answers EEXIST, which
  // makeDirs accepts, and the later S_ISDIR check refuses it; for "below" mkdir fails because its
  // parent is no folder.
  for (const std::string& root : {file, file + "/below"}) {
    RootAs as(root, "");
    Status status = checkInstanceRoot();
    EXPECT_FALSE(status.ok()) << root;
    EXPECT_NE(status.message().find("TAVEXT_ROOT=" + root), std::string::npos) << status.message();
  }
  ::setenv("TAVEXT_ROOT", test.path().c_str(), 1);
}

}  // namespace
}  // namespace port
