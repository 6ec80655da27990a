// Starting and stopping the browser process: the real Chromium, a binary
// that cannot start, and a stand-in that ignores the pipe (stop must kill).
#include "platform/chromium_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/browser_test_support.h"
#include "platform/cdp_connection.h"
#include "platform/cdp_json_text.h"

namespace platform {
namespace {

TEST(ChromiumProcess, StartsSpeaksTheProtocolAndStopsWithEveryHelper) {
  ChromiumOptions options;
  options.headless = true;
  std::unique_ptr<ChromiumProcess> browser;
  port::ScopedFd pipe;
  port::Status s = ChromiumProcess::start(options, &browser, &pipe);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_GT(browser->pid(), 0);
  EXPECT_TRUE(browser->headless());
  EXPECT_EQ(::getpgid(browser->pid()), browser->pid()) << "the browser leads its own group";
  std::string profile = browser->profileDir();
  EXPECT_TRUE(std::filesystem::is_directory(profile));

  CdpConnection connection(std::move(pipe));
  CdpReply version = connection.send("Browser.getVersion");
  ASSERT_TRUE(version.ok()) << version.message;
  EXPECT_NE(textField(version.result, "product").find("Chrome/"), std::string::npos);
  // A page with a running script has its renderer process.
  CdpReply target = connection.send("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_TRUE(target.ok()) << target.message;
  CdpReply attached = connection.send("Target.attachToTarget",
                                      {{"targetId", target.result["targetId"]}, {"flatten", true}});
  ASSERT_TRUE(attached.ok()) << attached.message;
  CdpReply evaluated = connection.send("Runtime.evaluate", {{"expression", "6*7"}},
                                       textField(attached.result, "sessionId"));
  ASSERT_TRUE(evaluated.ok()) << evaluated.message;
  EXPECT_EQ(evaluated.result["result"]["value"], 42);
  EXPECT_GE(countBrowserProcesses(browser->pid(), profile), 3)
      << "browser, zygote, renderer at least";
  EXPECT_EQ(countBrowsersOf(::getpid()), 1);

  connection.close();
  browser->stop();
  EXPECT_TRUE(browser->exited());
  EXPECT_EQ(countBrowserProcesses(browser->pid(), profile), 0) << "stop() leaves no helper";
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(ChromiumProcess, ABinaryThatCannotRunIsAnErrorAndLeavesNothing) {
  std::string notExecutable = ::testing::TempDir() + "/not-executable";
  std::ofstream(notExecutable) << "plain text\n";
  ::chmod(notExecutable.c_str(), 0644);
  struct Case {
    std::string binary;
    const char* expected;
  } cases[] = {
      {"/nonexistent/chromium", "not installed"},
      {notExecutable, "not installed"},
      // A folder passes the access check and fails in execve: the child
      // reports the failure through the status pipe.
      {"/tmp", "cannot start Chromium"},
  };
  for (const Case& c : cases) {
    ChromiumOptions options;
    options.binary = c.binary;
    std::unique_ptr<ChromiumProcess> browser;
    port::ScopedFd pipe;
    port::Status s = ChromiumProcess::start(options, &browser, &pipe);
    EXPECT_FALSE(s.ok()) << c.binary;
    EXPECT_NE(s.message().find(c.expected), std::string::npos) << s.message();
    EXPECT_EQ(browser, nullptr);
    EXPECT_FALSE(pipe.valid());
  }
}

TEST(ChromiumProcess, StopKillsABrowserThatIgnoresTheClosedPipe) {
  // $TAVEXT_CHROMIUM names the binary; this one never reads the pipe, and
  // its own child (a helper, as a zygote would be) is in the group too.
  std::string fake = ::testing::TempDir() + "/ignoring-browser.sh";
  std::ofstream(fake) << "#!/bin/sh\nsleep 120 &\nexec sleep 120\n";
  ::chmod(fake.c_str(), 0755);
  ::setenv("TAVEXT_CHROMIUM", fake.c_str(), 1);
  std::unique_ptr<ChromiumProcess> browser;
  port::ScopedFd pipe;
  port::Status s = ChromiumProcess::start(ChromiumOptions(), &browser, &pipe);
  ::unsetenv("TAVEXT_CHROMIUM");
  ASSERT_TRUE(s.ok()) << s.message();
  pid_t group = browser->pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the helper start
  ASSERT_EQ(liveMembersOfGroup(group), 2);

  browser->stop(std::chrono::milliseconds(100));
  EXPECT_TRUE(browser->exited());
  // SIGKILL is delivered at once but a killed process needs a moment of its
  // own to end; a bound against a hang, no timing check.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (liveMembersOfGroup(group) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(liveMembersOfGroup(group), 0) << "the whole group is gone";
}

TEST(ChromiumProcess, AStartRemovesOnlyProfilesWhoseOwnerNoLongerRuns) {
  // Profiles in a folder of this test's own; the parent process stands for
  // an owner that still runs, a reaped child for one that is gone.
  char folder[] = "/tmp/tav-profiles-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const char* oldTmp = std::getenv("TMPDIR");
  const std::string previousTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", folder, 1);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string running = std::to_string(::getppid());
  const long long runningStart = processStartTicks(::getppid());
  ASSERT_GT(runningStart, 0);
  EXPECT_EQ(processStartTicks(gone), -1);
  struct Case {
    std::string name;
    bool kept;
  } cases[] = {
      {running + "-" + std::to_string(runningStart) + "-a1b2c3", true},
      // The pid runs, but it was reused: the owner started at another time.
      {running + "-" + std::to_string(runningStart + 1) + "-a1b2c3", false},
      {std::to_string(gone) + "-" + std::to_string(runningStart) + "-a1b2c3", false},
      // Named by its pid alone.
      {running + "-a1b2c3", true},
      {std::to_string(gone) + "-a1b2c3", false},
      {"x" + running + "-a1b2c3", true},  // not a profile name
  };
  for (const Case& c : cases) {
    std::filesystem::create_directories(std::string(folder) + "/tavext-chromium-" + c.name + "/Default");
  }
  ChromiumOptions options;
  options.headless = true;
  std::unique_ptr<ChromiumProcess> browser;
  port::ScopedFd pipe;
  port::Status s = ChromiumProcess::start(options, &browser, &pipe);
  if (oldTmp != nullptr) {
    ::setenv("TMPDIR", previousTmp.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(s.ok()) << s.message();
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(std::string(folder) + "/tavext-chromium-" + c.name), c.kept)
        << c.name;
  }
  const std::string own = browser->profileDir();
  const std::string ownName = std::string(folder) + "/tavext-chromium-" + std::to_string(::getpid()) +
                              "-" + std::to_string(processStartTicks(::getpid())) + "-";
  EXPECT_EQ(own.rfind(ownName, 0), 0u)
      << own;
  browser->stop();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace platform
