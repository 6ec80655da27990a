// The registry's files replaced by FIFOs (and a link): every operation ends
// at once with a clear answer. Each runs in a child process that the test
// waits for with a bound, so a hang fails the test instead of stopping it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "port/instance_root.h"
#include "port/registry.h"
#include "port/test_root.h"

namespace port {
namespace {

constexpr RegRoot kCU = RegRoot::kCurrentUser;
constexpr char kKey[] = "Software\\TavExt\\";

// What an operation did, as the child's exit status.
enum Outcome { kOk = 0, kFailed = 1, kHung = -1 };

// Runs `operation` in a child process; kHung when it has not ended after
// 20 s (the child is then killed). The message of a failure goes to *why
// through a pipe.
int runBounded(const std::function<Status()>& operation, std::string* why) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return kHung;
  pid_t pid = fork();
  if (pid == 0) {
    Status s = operation();
    (void)!write(pipeFds[1], s.message().data(), s.ok() ? 0 : s.message().size());
    _exit(s.ok() ? kOk : kFailed);
  }
  close(pipeFds[1]);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(pipeFds[0]);
      return kHung;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char buffer[512];
  ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
  if (n > 0) why->assign(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kHung;
}

Status readValue(std::string* value) {
  RegKey key;
  Status s = RegKey::open(kCU, kKey, &key);
  return s.ok() ? key.readString("DebugLvl", value) : s;
}

Status writeValue() {
  RegKey key;
  Status s = RegKey::open(kCU, kKey, &key);
  return s.ok() ? key.writeString("DebugLvl", "1") : s;
}

TEST(RegistryFifo, NoOperationWaitsOnAFifoInPlaceOfAFile) {
  struct Case {
    const char* file;  // what is planted in the key's folder
    bool fifo;         // a FIFO, else a symbolic link to a file
    int read;          // outcome of a read
    int write;         // outcome of a write
    const char* why;   // in the failures' message
  } cases[] = {
      // The values file: refused, reads and writes alike.
      {"values.reg", true, kFailed, kFailed, "values.reg is not a regular file"},
      {"values.reg", false, kFailed, kFailed, "values.reg is a symbolic link"},
      // A stale temporary file: replaced by the next write.
      {"values.reg.tmp", true, kOk, kOk, ""},
      // The lock file: a reader reads unlocked, a writer is refused.
      {"values.lock", true, kOk, kFailed, "values.lock is not a regular file"},
  };
  for (const Case& c : cases) {
    ScopedTestRoot root;
    RegKey made;
    ASSERT_TRUE(RegKey::create(kCU, kKey, &made).ok());
    std::string folder = configDir() + "/registry/HKCU/Software/TavExt/";
    std::string planted = folder + c.file;
    if (c.fifo) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0600), 0);
    } else {
      std::string target = root.path() + "/elsewhere.reg";
      FILE* f = fopen(target.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fputs("REGEDIT4\n\n[x]\n\"DebugLvl\"=\"from the link\"\n", f);
      fclose(f);
      std::filesystem::create_symlink(target, planted);
    }
    std::string why;
    std::string value = "unset";
    EXPECT_EQ(runBounded([&] { return readValue(&value); }, &why), c.read) << planted << why;
    if (c.read == kFailed) { EXPECT_NE(why.find(c.why), std::string::npos) << why; }
    why.clear();
    EXPECT_EQ(runBounded(writeValue, &why), c.write) << planted << why;
    if (c.write == kFailed) { EXPECT_NE(why.find(c.why), std::string::npos) << why; }
    if (c.write == kOk) {
      std::string back;
      EXPECT_TRUE(readValue(&back).ok());
      EXPECT_EQ(back, "1") << planted;
    }
  }
}

}  // namespace
}  // namespace port
