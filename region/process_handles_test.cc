// Process-local handles for pointers kept in shared records.
#include "region/process_handles.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks that handles resolve to the pointer and kind they were made with, in one thread, in four
// at once and across a fork. The table belongs to the whole process, so the fixture notes the
// number of entries before a test and requires the same number after it. A test must therefore
// remove each handle it adds.
class ProcessHandlesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tav-handles-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // The 1 replaces a value that is already set.
    setenv("TAVEXT_ROOT", root_.c_str(), 1);
    live_ = processHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(processHandleCount(), live_);
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  int32_t live_ = 0;
};

TEST_F(ProcessHandlesTest, AddLookupRemove) {
  int a = 1, b = 2;
  int32_t ha = processHandleAdd(ProcessHandleKind::kTest, &a);
  int32_t hb = processHandleAdd(ProcessHandleKind::kTest, &b);
  EXPECT_GT(ha, 0);
  EXPECT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(processHandleLookup(ProcessHandleKind::kTest, ha), &a);
  EXPECT_EQ(processHandleLookup(ProcessHandleKind::kTest, hb), &b);
  // Another kind, 0, negative or unknown handles find nothing.
  EXPECT_EQ(processHandleLookup(ProcessHandleKind::kDbQuery, ha), nullptr);
  // A removal with the wrong kind must leave the entry in place; the removal of ha further down
  // depends on it.
  EXPECT_EQ(processHandleRemove(ProcessHandleKind::kDbQuery, ha), nullptr);
  EXPECT_EQ(processHandleLookup(ProcessHandleKind::kTest, 0), nullptr);
  // ha is positive, so its negation is rejected before the table is searched.
  EXPECT_EQ(processHandleLookup(ProcessHandleKind::kTest, -ha), nullptr);
  EXPECT_EQ(processHandleAdd(ProcessHandleKind::kTest, nullptr), 0);

  EXPECT_EQ(processHandleRemove(ProcessHandleKind::kTest, ha), &a);
  EXPECT_EQ(processHandleLookup(ProcessHandleKind::kTest, ha), nullptr);
  EXPECT_EQ(processHandleRemove(ProcessHandleKind::kTest, ha), nullptr);
  EXPECT_EQ(processHandleRemove(ProcessHandleKind::kTest, hb), &b);
}

TEST_F(ProcessHandlesTest, ThreadsAddAndRemoveConcurrently) {
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<int> objects(kThreads * kEach);
  std::vector<std::vector<int32_t>> handles(kThreads);
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it. Each thread writes to its own elements
    // of handles and wrong, so the table is the one thing they contend for.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        int* p = &objects[t * kEach + i];
        int32_t h = processHandleAdd(ProcessHandleKind::kTest, p);
        handles[t].push_back(h);
        if (processHandleLookup(ProcessHandleKind::kTest, h) != p) ++wrong[t];
      }
      // Removes the even positions while other threads may still be adding; the odd ones stay for
      // the check after the join.
      for (size_t i = 0; i < handles[t].size(); i += 2) {
        if (processHandleRemove(ProcessHandleKind::kTest, handles[t][i]) !=
            &objects[t * kEach + i]) {
          ++wrong[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(wrong[t], 0);
    distinct.insert(handles[t].begin(), handles[t].end());
  }
  EXPECT_EQ(distinct.size(), objects.size());
  // Half of the 4 * 2000 handles remain, 4000 above the starting count.
  EXPECT_EQ(processHandleCount(), live_ + kThreads * kEach / 2);
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 1; i < handles[t].size(); i += 2) {
      EXPECT_EQ(processHandleLookup(ProcessHandleKind::kTest, handles[t][i]),
                &objects[t * kEach + i]);
      processHandleRemove(ProcessHandleKind::kTest, handles[t][i]);
    }
  }
}

TEST_F(ProcessHandlesTest, AForkedChildDrawsOtherHandles) {
  // Parent and child share the generator state after fork; the next handles
  // must still differ, or a record written by one would name an object of
  // the other.
  int pipeFds[2];
  // Opened before the fork so that both processes hold its ends.
  ASSERT_EQ(pipe(pipeFds), 0);
  int object = 0;
  pid_t pid = fork();
  if (pid == 0) {
    int32_t h = processHandleAdd(ProcessHandleKind::kTest, &object);
    ssize_t w = write(pipeFds[1], &h, sizeof h);
    // _exit keeps the child from running the fixture's TearDown, which would delete the directory
    // the parent uses.
    _exit(w == sizeof h ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int32_t mine = processHandleAdd(ProcessHandleKind::kTest, &object);
  int32_t theirs = 0;
  // Blocks until the child has sent its handle.
  ASSERT_EQ(read(pipeFds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(pipeFds[0]);
  close(pipeFds[1]);
  // Both draw the same random number, but each mixes in its own process id.
  EXPECT_NE(mine, theirs);
  // The child's entry lived in its own copy of the table, so there is just one handle to remove
  // here.
  EXPECT_EQ(processHandleLookup(ProcessHandleKind::kTest, theirs), nullptr);
  processHandleRemove(ProcessHandleKind::kTest, mine);
}

}  // namespace
