// Shared-memory objects planted under the names of the region and its locks
// (wrong type, size, mode or owner): tryAttachRegion answers an error that
// says what is wrong and leaves the module unattached; attachRegion ends the
// process with that message and exit status 1, never with an abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "port/shared_memory.h"
#include "port/test_root.h"
#include "region/region_attach.h"
#include "region/zu_str.h"

namespace {

// Runs attachRegion in a child; its exit status and standard error.
int attachInChild(std::string* err) {
  char path[] = "/tmp/tav-attach-err-XXXXXX";
  int fd = ::mkstemp(path);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 2);
    attachRegion();
    ::_exit(0);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  char buffer[1024] = {};
  ::lseek(fd, 0, SEEK_SET);
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  *err = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  ::close(fd);
  ::unlink(path);
  return status;
}

TEST(RegionAttachRefusalTest, PlantedObjectsAreAnErrorNotAnAbort) {
  struct Case {
    const char* name;
    const char* plant;  // "dir", "fifo", "link" or "file"
    off_t size;
    mode_t mode;
    const char* says;
  };
  const Case cases[] = {
      {"Panelhost.dll", "dir", 0, 0700, "is a directory"},
      {"Panelhost.dll", "fifo", 0, 0600, "is a FIFO"},
      {"Panelhost.dll", "link", 0, 0600, "is a symbolic link"},
      {"Panelhost.dll", "file", 100, 0600, "has size 100"},
      {"Panelhost.dll", "file", 262656, 0640, "has mode 0640"},
      {"Clipstore.dll", "fifo", 0, 0600, "is a FIFO"},
      {"Clipstore.dll", "file", 65, 0600, "has size 65"},
      {"Bholink.dll0", "dir", 0, 0700, "is a directory"},
      {"Bholink.dll0", "file", 64, 0604, "has mode 0604"},
  };
  for (const Case& c : cases) {
    port::ScopedTestRoot root;
    std::string path = "/dev/shm" + port::sharedObjectName(c.name);
    SCOPED_TRACE(path + " " + c.says);
    std::string plant = c.plant;
    if (plant == "dir") {
      ASSERT_EQ(::mkdir(path.c_str(), c.mode), 0);
    } else if (plant == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), c.mode), 0);
    } else if (plant == "link") {
      ASSERT_EQ(::symlink("/etc/hostname", path.c_str()), 0);
    } else {
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, c.size), 0);
      ASSERT_EQ(::fchmod(fd, c.mode), 0);
      ::close(fd);
    }

    port::Status status = tryAttachRegion();
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message().find(c.says), std::string::npos) << status.message();
    EXPECT_NE(status.message().find("refusing"), std::string::npos) << status.message();
    EXPECT_EQ(zuMem()->view, nullptr);
    EXPECT_EQ(zuRecordLock(), nullptr);
    // The module still works on process-heap buffers.
    ZuStr local("still usable");
    EXPECT_EQ(local.str(), "still usable");

    std::string err;
    int exit = attachInChild(&err);
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 1) << "status " << exit;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

}  // namespace
