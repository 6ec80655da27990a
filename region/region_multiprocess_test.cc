// The shared region across real processes: one mapping, one set of records,
// locks that survive a killed owner, damaged pages kept out of use, and
// concurrent string work that leaves every page exactly as it was.
//
// The test process never maps a region itself (a process maps one region for
// its life); a "keep" child holds each test's region alive between the
// children that work on it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "port/test_child_process.h"
#include "port/test_root.h"

namespace {

const std::string kChild = std::string(TAV_BIN_DIR) + "/region_attach_child";

std::string runChild(const std::vector<std::string>& args, int* exitCode = nullptr) {
  port::ChildProcess child = port::ChildProcess::start(kChild, args);
  std::string out = child.readLine();
  int status = child.wait();
  if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class RegionProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = port::ChildProcess::start(kChild, {"keep"});
    ASSERT_EQ(keeper_.readLine(), "ready");
  }
  void TearDown() override {
    keeper_.closeStdin();
    keeper_.wait();
  }
  port::ScopedTestRoot root_;
  port::ChildProcess keeper_;
};

TEST_F(RegionProcessTest, ProcessesShareSlotsAndOffsets) {
  std::string written = runChild({"write-slot", "2", "from-child"});
  ASSERT_FALSE(written.empty());
  // Another process names the buffer by the same region offset and reads the
  // same text.
  EXPECT_EQ(runChild({"read-slot", "2"}), written + " from-child");
}

void killHolder(const char* command) {
  port::ChildProcess holder = port::ChildProcess::start(kChild, {command});
  ASSERT_EQ(holder.readLine(), "locked") << command;
  holder.kill(SIGKILL);
  holder.wait();
}

TEST_F(RegionProcessTest, KilledLockHoldersDoNotFreezeOthers) {
  killHolder("hold-region-lock");
  // The next process recovers the region lock; nothing was half-written.
  EXPECT_EQ(runChild({"check"}), "valid fresh recoveries=1 quarantined=");
  killHolder("hold-record-lock");
  // The next writer recovers the record lock.
  EXPECT_FALSE(runChild({"write-slot", "3", "after"}).empty());
}

TEST_F(RegionProcessTest, APageDamagedByADeadOwnerIsNeverUsedAgain) {
  port::ChildProcess holder = port::ChildProcess::start(kChild, {"corrupt-page", "0"});
  ASSERT_EQ(holder.readLine(), "locked");
  holder.kill(SIGKILL);
  holder.wait();
  EXPECT_EQ(runChild({"check"}), "valid fresh recoveries=1 quarantined= 0");
  // 100 blocks of 3000 bytes would fill page 0 first; they go elsewhere.
  EXPECT_EQ(runChild({"alloc-avoids", "0", "30"}), "ok");
}

TEST_F(RegionProcessTest, ConcurrentStringWorkLeavesEveryPageFresh) {
  port::StartBarrier barrier;
  std::vector<port::ChildProcess> workers;
  for (int i = 0; i < 3; ++i) {
    workers.push_back(port::ChildProcess::start(
        kChild, {"churn", std::to_string(4 + i), "3", "3000"}, &barrier));
  }
  barrier.open();
  for (auto& w : workers) {
    EXPECT_EQ(w.readLine(), "done");
    int status = w.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(runChild({"check"}), "valid fresh recoveries=0 quarantined=");
}

TEST_F(RegionProcessTest, ExhaustionEndsTheProcessWithMinusOneAfterADump) {
  std::string sink = root_.path() + "/exhaust.log";
  port::ChildProcess child = port::ChildProcess::start(kChild, {"exhaust", sink});
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::ifstream in(sink);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("ZuMem::show"), std::string::npos);
  EXPECT_NE(log.find("ZuMemPage::show"), std::string::npos);
}

}  // namespace
