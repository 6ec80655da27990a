// The named mutex across processes: mutual exclusion, recovery from an owner
// killed while holding it, one initialiser among racing creators, refusal of
// foreign-looking objects, and the error results.
#include "port/named_mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "port/shared_memory.h"
#include "port/test_child_process.h"
#include "port/test_root.h"

namespace port {
namespace {

// Each test makes a ScopedTestRoot before it touches a shared object, then opens the mutex by name
// in this process. Where a second process is needed it starts lock_child with a command word
// (count, hold or open) and follows its progress through the lines the child prints. Tests of
// damaged or foreign objects build them with plant, and the rest go through mustOpen.
const char* const kLock = "Clipstore.dll";

std::string childPath() { return std::string(TAV_BIN_DIR) + "/lock_child"; }

// Failure is recorded with EXPECT because ASSERT needs a function returning void. A caller
// therefore carries on with whatever open left in the mutex.
NamedMutex mustOpen(const char* name, bool* initialised = nullptr) {
  NamedMutex mutex;
  Status s = NamedMutex::open(name, &mutex, initialised);
  EXPECT_TRUE(s.ok()) << s.message();
  return mutex;
}

// Makes the raw object without going through NamedMutex::open, so a test can choose a size and
// mode that open would not produce. O_EXCL makes it fail if the name already exists. A failed
// ASSERT leaves only this function, not the calling test.
void plant(const std::string& name, off_t size, mode_t mode) {
  std::string full = sharedObjectName(name);
  int fd = ::shm_open(full.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << full;
  // The mode given to shm_open is filtered by the umask; with 022, a request for 0620 would end up
  // as 0600. fchmod sets the exact bits.
  ASSERT_EQ(::fchmod(fd, mode), 0);
  // Growing the object fills it with zero bytes, so a planted object has a size but no initialised
  // mutex in it.
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(NamedMutexTest, TwoProcessesContendWithoutLosingAnUpdate) {
  ScopedTestRoot root;
  constexpr int kPerChild = 100000;
  NamedMutex mutex = mustOpen(kLock);
  SharedMapping counter;
  bool mustFormat = false;
  ASSERT_TRUE(mapSharedRegion("Counter", 4096, &counter, &mustFormat).ok());
  // This process must be the one that formats the region: it zeroes and publishes the counter
  // before any child is started.
  ASSERT_TRUE(mustFormat);
  std::memset(counter.base(), 0, 4096);
  ASSERT_TRUE(counter.publishFormatted().ok());

  StartBarrier barrier;
  std::vector<ChildProcess> children;
  for (int i = 0; i < 2; ++i) {
    children.push_back(ChildProcess::start(
        childPath(), {"count", kLock, "Counter", std::to_string(kPerChild)}, &barrier));
  }
  // Both are set up before either starts counting, so they overlap.
  for (ChildProcess& child : children) ASSERT_EQ(child.readLine(), "ready");
  barrier.open();
  for (ChildProcess& child : children) {
    EXPECT_EQ(child.readLine(), "done");
    EXPECT_TRUE(exitedWith(child.wait(), 0));
  }
  // Taking the lock for the final read also shows that the children left the mutex usable.
  NamedMutexLock lock(mutex);
  ASSERT_TRUE(lock.owns());
  int32_t value;
  std::memcpy(&value, counter.base(), 4);
  // Two children of 100000 steps each must give 200000; an update lost to an overlap would leave
  // less.
  EXPECT_EQ(value, 2 * kPerChild);
}

TEST(NamedMutexTest, OwnerKilledWhileHoldingIsRecoveredByTheNext) {
  ScopedTestRoot root;
  NamedMutex mutex = mustOpen(kLock);
  ChildProcess holder = ChildProcess::start(childPath(), {"hold", kLock});
  ASSERT_EQ(holder.readLine(), "locked");
  // SIGKILL cannot be caught, so the child gets no chance to unlock.
  holder.kill(SIGKILL);
  // Reaping the child ensures the owner is dead before the lock below is tried.
  holder.wait();
  {
    NamedMutexLock lock(mutex);
    EXPECT_TRUE(lock.owns());
    EXPECT_TRUE(lock.recovered());
  }
  // Consistent again: the following owners see a plain acquire.
  {
    NamedMutexLock lock(mutex);
    EXPECT_EQ(lock.result(), LockResult::kAcquired);
  }
  ChildProcess next = ChildProcess::start(childPath(), {"hold", kLock});
  EXPECT_EQ(next.readLine(), "locked");
  next.closeStdin();
  EXPECT_TRUE(exitedWith(next.wait(), 0));
}

TEST(NamedMutexTest, RacingCreatorsInitialiseExactlyOnce) {
  ScopedTestRoot root;
  constexpr int kOpeners = 6;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Without this, rounds 1 and 2 would find the mutex already initialised and count no
    // initialiser. It must also succeed in round 0, before any opener has run.
    ASSERT_TRUE(unlinkSharedObject(kLock).ok());
    StartBarrier barrier;
    std::vector<ChildProcess> children;
    for (int i = 0; i < kOpeners; ++i) {
      children.push_back(ChildProcess::start(childPath(), {"open", kLock}, &barrier));
    }
    barrier.open();
    int initialisers = 0;
    for (ChildProcess& child : children) {
      std::string line = child.readLine();
      EXPECT_TRUE(line == "init=1" || line == "init=0") << line;
      if (line == "init=1") ++initialisers;
      EXPECT_TRUE(exitedWith(child.wait(), 0));
    }
    EXPECT_EQ(initialisers, 1);
    // Starts as true so that the check below passes only if open really writes false.
    bool initialisedHere = true;
    NamedMutex mutex = mustOpen(kLock, &initialisedHere);
    EXPECT_FALSE(initialisedHere);
  }
}

TEST(NamedMutexTest, ObjectLeftUninitialisedIsTakenOver) {
  // What a creator that died between creating and publishing leaves.
  for (off_t size : {off_t{0}, static_cast<off_t>(NamedMutex::kObjectSize)}) {
    // A fresh root for each size keeps the exclusive create in plant from meeting the previous
    // object.
    ScopedTestRoot root;
    SCOPED_TRACE("size " + std::to_string(size));
    plant(kLock, size, 0600);
    bool initialised = false;
    NamedMutex mutex = mustOpen(kLock, &initialised);
    EXPECT_TRUE(initialised);
    NamedMutexLock lock(mutex);
    // A plain acquire is expected, not a recovery: the mutex was set up afresh and never had an
    // owner that died.
    EXPECT_EQ(lock.result(), LockResult::kAcquired);
  }
}

TEST(NamedMutexTest, RefusesWrongSizeOrOpenMode) {
  struct Case {
    off_t size;
    mode_t mode;
    const char* expected;
  };
  // Each case has one thing wrong: the first two have the right mode and a bad size, the last two
  // the right size and a bad mode. The message must therefore name that cause.
  const Case cases[] = {
      {4096, 0600, "has size 4096, expected 64"},
      {32, 0600, "has size 32, expected 64"},
      {64, 0644, "has mode 0644"},
      {64, 0620, "has mode 0620"},
  };
  for (const Case& c : cases) {
    ScopedTestRoot root;
    SCOPED_TRACE(c.expected);
    plant("Bholink.dll0", c.size, c.mode);
    NamedMutex mutex;
    Status s = NamedMutex::open("Bholink.dll0", &mutex);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.expected), std::string::npos) << s.message();
    EXPECT_FALSE(mutex.valid());
    // After a refused open the object stays invalid, and locking it has to report failure.
    EXPECT_EQ(mutex.lock(), LockResult::kFailed);
  }
}

TEST(NamedMutexTest, SecondLockByTheOwnerFailsInsteadOfHanging) {
  ScopedTestRoot root;
  NamedMutex mutex = mustOpen(kLock);
  NamedMutexLock outer(mutex);
  ASSERT_TRUE(outer.owns());
  // Same thread, same mutex: the attempt must return EDEADLK at once. The inner guard does not own
  // the lock, so the outer one remains the owner.
  NamedMutexLock inner(mutex);
  EXPECT_EQ(inner.result(), LockResult::kFailed);
  EXPECT_EQ(inner.error(), EDEADLK);
  EXPECT_FALSE(inner.owns());
}

TEST(NamedMutexTest, UnlockByANonOwnerIsRefused) {
  ScopedTestRoot root;
  NamedMutex mutex = mustOpen(kLock);
  EXPECT_FALSE(mutex.unlock().ok());
  NamedMutexLock lock(mutex);
  Status fromOtherThread;
  // The main thread holds the mutex here, so this shows that ownership belongs to a thread, not to
  // the process. The join comes before the status is read, so the two threads never touch it
  // together.
  std::thread([&] { fromOtherThread = mutex.unlock(); }).join();
  EXPECT_FALSE(fromOtherThread.ok());
  EXPECT_NE(fromOtherThread.message().find("pthread_mutex_unlock"), std::string::npos);
}

TEST(NamedMutexTest, OwnerDeathNotRepairedMakesItNotRecoverable) {
  ScopedTestRoot root;
  NamedMutex mutex = mustOpen(kLock);
  // A thread that ends holding a robust mutex counts as a dead owner.
  std::thread([&] { EXPECT_EQ(mutex.lock(), LockResult::kAcquired); }).join();
  setNamedMutexFault(NamedMutexFault::kSkipConsistent);
  // The result is kept and checked only after the fault is cleared, so the later lock runs without
  // it.
  LockResult first = mutex.lock();
  setNamedMutexFault(NamedMutexFault::kNone);
  EXPECT_EQ(first, LockResult::kRecovered);
  EXPECT_TRUE(mutex.unlock().ok());  // without marking it consistent

  // Unlocking a robust mutex that was never marked consistent makes it permanently unusable, so
  // this attempt must fail with ENOTRECOVERABLE.
  NamedMutexLock lock(mutex);
  EXPECT_EQ(lock.result(), LockResult::kNotRecoverable);
  EXPECT_EQ(lock.error(), ENOTRECOVERABLE);
  EXPECT_FALSE(lock.owns());
}

}  // namespace
}  // namespace port
