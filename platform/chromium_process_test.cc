// Starting and stopping the browser process: the real Chromium, a binary
// that cannot start, and a stand-in that ignores the pipe (stop must kill).
#include "platform/chromium_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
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

}  // namespace
}  // namespace platform
