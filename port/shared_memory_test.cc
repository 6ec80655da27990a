// The shared region mapping: refusal of foreign-looking objects, and the
// Windows lifetime rule (the first mapper formats; a mapper that finds others
// does not; after all have gone the next formats again), across processes.
#include "port/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "port/test_child_process.h"
#include "port/test_root.h"

namespace port {
namespace {

constexpr size_t kSize = 262656;
const char* const kName = "Panelhost.dll";

std::string childPath() { return std::string(TAV_BIN_DIR) + "/lock_child"; }

ChildProcess startMapper(bool barrierWait, int delayMs, const StartBarrier* barrier = nullptr) {
  return ChildProcess::start(
      childPath(),
      {"map", kName, std::to_string(kSize), barrierWait ? "1" : "0", std::to_string(delayMs)},
      barrier);
}

// Makes the object by hand, as another program (or another user) might.
void plant(const std::string& name, off_t size, mode_t mode) {
  std::string full = sharedObjectName(name);
  int fd = ::shm_open(full.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0) << full;
  ASSERT_EQ(::fchmod(fd, mode), 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

TEST(SharedMemoryTest, NameCarriesTheRootSuffix) {
  ScopedTestRoot root;
  std::string full = sharedObjectName(kName);
  EXPECT_EQ(full.rfind("/Panelhost.dll-r", 0), 0u) << full;
  EXPECT_EQ(full.size(), std::string("/Panelhost.dll-r").size() + 16);
  EXPECT_EQ(sharedObjectName("a/b"), "");
  EXPECT_EQ(sharedObjectName(""), "");
  SharedMapping mapping;
  bool mustFormat = false;
  EXPECT_FALSE(mapSharedRegion("../x", kSize, &mapping, &mustFormat).ok());
}

TEST(SharedMemoryTest, RefusesWrongSizeOrOpenMode) {
  struct Case {
    off_t size;
    mode_t mode;
    const char* expected;
  };
  const Case cases[] = {
      {4096, 0600, "has size 4096, expected 262656"},
      {static_cast<off_t>(kSize) + 4096, 0600, "expected 262656"},
      {static_cast<off_t>(kSize), 0644, "has mode 0644"},
      {static_cast<off_t>(kSize), 0660, "has mode 0660"},
      {static_cast<off_t>(kSize), 0606, "has mode 0606"},
  };
  for (const Case& c : cases) {
    ScopedTestRoot root;
    SCOPED_TRACE(c.expected);
    plant(kName, c.size, c.mode);
    SharedMapping mapping;
    bool mustFormat = true;
    Status s = mapSharedRegion(kName, kSize, &mapping, &mustFormat);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.expected), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("refusing"), std::string::npos) << s.message();
    EXPECT_FALSE(mapping.valid());
    EXPECT_FALSE(mustFormat);
  }
}

TEST(SharedMemoryTest, EmptyObjectOfADeadCreatorIsSizedAndFormatted) {
  ScopedTestRoot root;
  plant(kName, 0, 0600);
  SharedMapping mapping;
  bool mustFormat = false;
  Status s = mapSharedRegion(kName, kSize, &mapping, &mustFormat);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(mustFormat);
  EXPECT_EQ(mapping.size(), kSize);
  mapping.base()[kSize - 1] = 1;  // the whole length is backed
  struct stat st;
  ASSERT_EQ(::fstat(mapping.fd(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kSize));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SharedMemoryTest, InjectedFaultsFailCleanly) {
  ScopedTestRoot root;
  for (SharedMemoryFault fault : {SharedMemoryFault::kOpenFails, SharedMemoryFault::kMapFails}) {
    setSharedMemoryFault(fault);
    SharedMapping mapping;
    bool mustFormat = true;
    Status s = mapSharedRegion(kName, kSize, &mapping, &mustFormat);
    setSharedMemoryFault(SharedMemoryFault::kNone);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(mapping.valid());
    EXPECT_FALSE(mustFormat);
  }
  // Nothing was left locked: the next mapper is alone and formats.
  SharedMapping mapping;
  bool mustFormat = false;
  ASSERT_TRUE(mapSharedRegion(kName, kSize, &mapping, &mustFormat).ok());
  EXPECT_TRUE(mustFormat);
}

TEST(SharedMemoryTest, FirstMapperFormatsUntilTheLastOneEnds) {
  ScopedTestRoot root;
  // A: first, formats.
  ChildProcess a = startMapper(false, 0);
  ASSERT_EQ(a.readLine(), "formatting");
  ASSERT_EQ(a.readLine(), "format=1");

  // This process maps while A lives: uses A's contents.
  auto mapping = std::make_unique<SharedMapping>();
  bool mustFormat = true;
  Status s = mapSharedRegion(kName, kSize, mapping.get(), &mustFormat);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_FALSE(mustFormat);
  EXPECT_EQ(mapping->base()[0], 0x5A);
  EXPECT_EQ(mapping->base()[kSize - 1], 0x5A);

  // A dies; we still map it, so B does not format either.
  a.kill(SIGKILL);
  a.wait();
  ChildProcess b = startMapper(false, 0);
  EXPECT_EQ(b.readLine(), "format=0 intact=1");
  b.closeStdin();
  EXPECT_TRUE(exitedWith(b.wait(), 0));

  // We let go too: nobody maps it, the next mapper formats anew.
  mapping.reset();
  ChildProcess c = startMapper(false, 0);
  EXPECT_EQ(c.readLine(), "formatting");
  EXPECT_EQ(c.readLine(), "format=1");
  c.closeStdin();
  EXPECT_TRUE(exitedWith(c.wait(), 0));

  // Same rule inside one process: two mappings are two mappers.
  SharedMapping first, second;
  ASSERT_TRUE(mapSharedRegion(kName, kSize, &first, &mustFormat).ok());
  EXPECT_TRUE(mustFormat);
  EXPECT_TRUE(first.formatPending());
  ASSERT_TRUE(first.publishFormatted().ok());
  ASSERT_TRUE(mapSharedRegion(kName, kSize, &second, &mustFormat).ok());
  EXPECT_FALSE(mustFormat);
  first.base()[100] = 7;
  EXPECT_EQ(second.base()[100], 7);
}

TEST(SharedMemoryTest, MapperKilledWhileFormattingLeavesItToTheNext) {
  ScopedTestRoot root;
  ChildProcess a = startMapper(false, 60000);
  ASSERT_EQ(a.readLine(), "formatting");
  a.kill(SIGKILL);
  a.wait();
  SharedMapping mapping;
  bool mustFormat = false;
  Status s = mapSharedRegion(kName, kSize, &mapping, &mustFormat);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_TRUE(mustFormat);
}

TEST(SharedMemoryTest, MappersStartingTogetherFormatOnceAndNeverSeeAHalfFormat) {
  ScopedTestRoot root;
  constexpr int kMappers = 6;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StartBarrier barrier;
    std::vector<ChildProcess> children;
    // The formatter pauses half-way, so a mapper that did not wait for the
    // format would find the second half unwritten.
    for (int i = 0; i < kMappers; ++i) children.push_back(startMapper(true, 50, &barrier));
    barrier.open();
    int formatted = 0;
    int intact = 0;
    for (ChildProcess& child : children) {
      std::string line = child.readLine();
      if (line == "formatting") line = child.readLine();
      if (line == "format=1") ++formatted;
      if (line == "format=0 intact=1") ++intact;
    }
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(intact, kMappers - 1);
    for (ChildProcess& child : children) {
      child.closeStdin();
      EXPECT_TRUE(exitedWith(child.wait(), 0));
    }
  }
}

}  // namespace
}  // namespace port
