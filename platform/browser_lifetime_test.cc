// The browser never outlives the process that started it: a child process
// uses the engine and ends normally, without atexit handlers, or by a
// signal; afterwards no process of its browser is left, and the profile
// folders of killed processes are removed by the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/browser_test_support.h"
#include "port/test_child_process.h"

namespace platform {
namespace {

const std::string kChild = std::string(TAV_BIN_DIR) + "/browser_engine_child";

struct Started {
  port::ChildProcess child;
  pid_t browser = -1;
  std::string profile;
  pid_t holder = -1;  // mode "fork": the process holding a copy of the pipe
};

Started startChild(const std::string& mode) {
  Started s;
  s.child = port::ChildProcess::start(kChild, {mode});
  std::istringstream line(s.child.readLine());
  std::string word;
  int pid = -1;
  line >> word >> pid >> s.profile;
  EXPECT_EQ(word, "browser") << line.str();
  s.browser = pid;
  if (mode == "fork") {
    std::istringstream holderLine(s.child.readLine());
    holderLine >> word >> pid;
    EXPECT_EQ(word, "holder") << holderLine.str();
    s.holder = pid;
  }
  return s;
}

TEST(BrowserLifetime, NoBrowserProcessOutlivesItsProcessHoweverItEnds) {
  // The children's browsers keep their profiles in a folder of this test's
  // own: a browser that another test starts meanwhile removes the profiles
  // of dead owners it finds in its folder, which would take the ones this
  // test expects to find left behind.
  char folder[] = "/tmp/tav-lifetime-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const char* oldTmp = std::getenv("TMPDIR");
  std::string previousTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", folder, 1);
  struct Restore {
    std::string previous;
    bool had;
    std::string folder;
    ~Restore() {
      if (had) {
        ::setenv("TMPDIR", previous.c_str(), 1);
      } else {
        ::unsetenv("TMPDIR");
      }
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } restore{previousTmp, oldTmp != nullptr, folder};
  struct Case {
    const char* mode;
    int signal;  // 0: end standard input and let the child end itself
    bool profileRemoved;
  } cases[] = {
      {"exit", 0, true},         // atexit stops the browser
      {"_exit", 0, false},       // no atexit: the parent-death signal
      {"wait", SIGTERM, false},  // a signal's default action, no atexit
      {"wait", SIGKILL, false},
      // The pipe stays open in a forked process: the browser cannot learn of
      // our end from it, so this case shows the parent-death signal.
      {"fork", SIGKILL, false},
  };
  std::vector<std::string> leftProfiles;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " signal " + std::to_string(c.signal));
    Started s = startChild(c.mode);
    ASSERT_GT(s.browser, 0);
    ASSERT_FALSE(s.profile.empty());
    EXPECT_GE(countBrowserProcesses(s.browser, s.profile), 3)
        << "the browser outlived the thread that started it, and has helpers";
    if (c.signal != 0) {
      s.child.kill(c.signal);
    } else {
      s.child.closeStdin();
    }
    int status = s.child.wait();
    if (c.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal);
    } else {
      EXPECT_TRUE(port::exitedWith(status, 0));
    }
    EXPECT_EQ(waitForNoBrowserProcesses(s.browser, s.profile), 0);
    if (s.holder > 0) {
      ::kill(s.holder, SIGKILL);
      // Reparented away from us: not ours to reap.
    }
    EXPECT_EQ(!std::filesystem::exists(s.profile), c.profileRemoved);
    if (!c.profileRemoved) leftProfiles.push_back(s.profile);
  }

  // The next start removes what killed processes left behind.
  Started next = startChild("exit");
  ASSERT_GT(next.browser, 0);
  for (const std::string& profile : leftProfiles) {
    EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
  }
  next.child.closeStdin();
  EXPECT_TRUE(port::exitedWith(next.child.wait(), 0));
  EXPECT_EQ(waitForNoBrowserProcesses(next.browser, next.profile), 0);
}

}  // namespace
}  // namespace platform
