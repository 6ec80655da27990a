// Browser records whose owning process has ended are freed; records of live
// processes never are, whichever thread made them and whatever their TID
// says. Real processes, real SIGKILLs, one region per case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "port/test_child_process.h"
#include "port/test_root.h"

namespace {

const std::string kChild = std::string(TAV_BIN_DIR) + "/record_owner_child";

class StaleRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = port::ChildProcess::start(kChild, {"keep"});
    ASSERT_EQ(keeper_.readLine(), "ready");
  }
  void TearDown() override {
    for (port::ChildProcess& owner : owners_) {
      owner.closeStdin();
      owner.wait();
    }
    keeper_.closeStdin();
    keeper_.wait();
  }

  // Starts a record owner; it keeps running (and owning) until killed or
  // until the test ends.
  port::ChildProcess& own(const std::vector<std::string>& args) {
    owners_.push_back(port::ChildProcess::start(kChild, args));
    EXPECT_GT(std::stoi("0" + owners_.back().readLine()), 0) << args[0];
    return owners_.back();
  }

  // Output lines of one command run to its end.
  std::vector<std::string> run(const std::string& command) {
    port::ChildProcess child = port::ChildProcess::start(kChild, {command});
    std::vector<std::string> lines;
    for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
      lines.push_back(line);
    }
    EXPECT_TRUE(port::exitedWith(child.wait(), 0)) << command;
    return lines;
  }

  void killLockHolder(const char* command) {
    port::ChildProcess holder = port::ChildProcess::start(kChild, {command});
    ASSERT_EQ(holder.readLine(), "locked");
    holder.kill(SIGKILL);
    holder.wait();
  }

  static void kill(port::ChildProcess& owner) {
    owner.kill(SIGKILL);
    int status = owner.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  port::ScopedTestRoot root_;
  port::ChildProcess keeper_;
  std::deque<port::ChildProcess> owners_;  // stable references
};

TEST_F(StaleRecordsTest, RecoveryFromADeadLockHolderFreesTheRecordsOfEndedProcesses) {
  own({"make", "alive"});
  port::ChildProcess& killed = own({"make", "killed"});
  // Made by a thread that has ended, in a process that lives: kept.
  own({"make-in-thread", "thread-ended"});
  // Its TID names a thread that lives (the test's), but its process ended:
  // freed. A TID is no proof of life; thread ids are handed out again.
  port::ChildProcess& reused = own({"make-as", std::to_string(getpid()), "tid-alive"});
  kill(killed);
  kill(reused);

  // Nothing frees them until somebody looks.
  EXPECT_EQ(run("list"),
            (std::vector<std::string>{"alive killed thread-ended tid-alive ", "recoveries=0"}));
  killLockHolder("hold");
  EXPECT_EQ(run("list"), (std::vector<std::string>{"alive thread-ended ", "recoveries=1"}));
}

TEST_F(StaleRecordsTest, ASweepFreesOnlyWhatNoLiveProcessOwns) {
  port::ChildProcess& first = own({"make", "first"});
  own({"make", "second"});
  EXPECT_EQ(run("sweep"), (std::vector<std::string>{"freed=0", "first second ", "recoveries=0"}));
  kill(first);
  EXPECT_EQ(run("sweep"), (std::vector<std::string>{"freed=1", "second ", "recoveries=0"}));
  EXPECT_EQ(run("sweep"), (std::vector<std::string>{"freed=0", "second ", "recoveries=0"}));
}

TEST_F(StaleRecordsTest, ADamagedBrowserListIsLeftAsItIs) {
  port::ChildProcess& gone = own({"make", "gone"});
  kill(gone);
  killLockHolder("unlink-last");
  // The recovery finds the list's end out of place and frees nothing rather
  // than unlinking through bad links; the process goes on.
  EXPECT_EQ(run("list"), (std::vector<std::string>{"gone ", "recoveries=1"}));
}

}  // namespace
