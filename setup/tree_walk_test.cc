/*
 * Runs the copy and delete functions on real folders, each test in a temporary folder of its own.
 * The tests that need a tree build it with the fixture's write(), call the function, and then
 * check the disk as well as the returned flag. Every path hangs off base_, which SetUp fills and
 * TearDown empties and removes whatever state the test left it in.
 */
#include "setup/tree_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace setup {
namespace {

namespace fs = std::filesystem;

class TreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tav-tree-XXXXXX";
    // mkdtemp writes the chosen name into pattern itself, so base_ can be taken only after the
    // call.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override {
    // Folders the tests made read-only must be writable for the clean-up.
    std::error_code ec;
    // The iterator opens a folder on ++it, after the loop body has made it accessible, so nested
    // locked folders are reached too.
    for (auto it = fs::recursive_directory_iterator(base_, ec);
         it != fs::recursive_directory_iterator(); ++it) {
      // is_directory() and chmod both follow links, so without the link check a folder outside
      // base_ could have its mode changed.
      if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(base_, ec);
  }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string base_;
};

TEST_F(TreeWalkTest, CopyTreeIntoMakesTheFolderAndCopiesEverything) {
  std::string source = base_ + "/src/{id}";
  write(source + "/manifest.json", "{}");
  write(source + "/content/a/deep.txt", "deep");
  ::chmod((source + "/manifest.json").c_str(), 0600);
  ASSERT_EQ(::symlink("content/a/deep.txt", (source + "/link").c_str()), 0);
  fs::create_directories(base_ + "/profile/extensions");

  std::string error;
  ASSERT_TRUE(copyTreeInto(base_ + "/profile/extensions", source, &error)) << error;
  std::string copy = base_ + "/profile/extensions/{id}";
  EXPECT_EQ(read(copy + "/content/a/deep.txt"), "deep");
  EXPECT_EQ(fs::status(copy + "/manifest.json").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_TRUE(fs::is_symlink(copy + "/link"));
  // The link's text must come over unchanged: it is relative, so in the copy it leads to the
  // copied deep.txt.
  EXPECT_EQ(fs::read_symlink(copy + "/link"), "content/a/deep.txt");

  // The folder exists now: a second copy fails without copying.
  write(source + "/later.txt", "x");
  EXPECT_FALSE(copyTreeInto(base_ + "/profile/extensions", source, &error));
  // The message must name the failing step, which shows that the call stopped at creating the
  // folder and not later.
  EXPECT_NE(error.find("mkdir"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(copy + "/later.txt"));
}

TEST_F(TreeWalkTest, DeleteTreeRemovesReadOnlyFilesAndFolders) {
  std::string tree = base_ + "/ext";
  write(tree + "/locked/file.txt", "x");
  write(tree + "/top.txt", "y");
  ::chmod((tree + "/locked/file.txt").c_str(), 0444);
  ::chmod((tree + "/top.txt").c_str(), 0444);
  ::chmod((tree + "/locked").c_str(), 0555);
  std::string error;
  ASSERT_TRUE(deleteTree(tree, &error)) << error;
  EXPECT_FALSE(fs::exists(tree));
}

// A link inside the tree to a folder elsewhere loses only the link; so does
// a tree that is itself a link.
TEST_F(TreeWalkTest, DeleteTreeNeverFollowsALinkOut) {
  std::string outside = base_ + "/outside";
  write(outside + "/keep.txt", "keep");
  std::string tree = base_ + "/ext";
  write(tree + "/own.txt", "own");
  ASSERT_EQ(::symlink(outside.c_str(), (tree + "/to-outside").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (tree + "/to-file").c_str()), 0);
  std::string error;
  ASSERT_TRUE(deleteTree(tree, &error)) << error;
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(read(outside + "/keep.txt"), "keep");

  std::string linkedTree = base_ + "/linked";
  ASSERT_EQ(::symlink(outside.c_str(), linkedTree.c_str()), 0);
  ASSERT_TRUE(deleteTree(linkedTree, &error)) << error;
  // is_symlink looks at the link itself, where exists() would report on the folder it leads to.
  EXPECT_FALSE(fs::is_symlink(linkedTree));
  EXPECT_EQ(read(outside + "/keep.txt"), "keep");
}

TEST_F(TreeWalkTest, MissingFoldersFail) {
  std::string error;
  EXPECT_FALSE(deleteTree(base_ + "/none", &error));
  EXPECT_FALSE(walkTree(base_ + "/none", WalkMode::kCopy, base_, &error));
  // The source exists here; the call fails because the new folder's parent does not.
  EXPECT_FALSE(copyTreeInto(base_ + "/no-parent", base_, &error));
}

}  // namespace
}  // namespace setup
