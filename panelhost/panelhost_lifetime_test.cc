// A process with panels, ending normally or killed, leaves no browser
// process behind.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "panelhost/panelhost_test_support.h"
#include "platform/browser_test_support.h"

namespace panel_host {
namespace {

// A failed start leaves pid at -1, which the test's first assertion catches.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
};

Child startChild(const std::string& install, const char* mode) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string program = std::string(TAV_BIN_DIR) + "/panelhost_child";
    ::execl(program.c_str(), program.c_str(), install.c_str(), mode, nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent has closed its copy of the write end, which would otherwise keep fgets from ever
  // seeing the end of the output.
  return Child{pid, ::fdopen(fds[0], "r")};
}

bool readReady(Child& child) {
  char line[64] = {0};
  return std::fgets(line, sizeof line, child.out) != nullptr && std::string(line) == "ready\n";
}

class PanelHostLifetimeTest : public PanelHostFixture, public ::testing::WithParamInterface<const char*> {};

TEST_P(PanelHostLifetimeTest, NoBrowserOutlivesTheProcess) {
  Child child = startChild(install_, GetParam());
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(readReady(child));
  // Checked first, since a child that never had a browser would pass the final count of zero.
  EXPECT_EQ(platform::countBrowsersOf(child.pid), 1);
  // SIGKILL runs no exit handlers, so here the browser has to end without the child's help.
  if (std::string(GetParam()) == "wait") ::kill(child.pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
  std::fclose(child.out);
  // A killed child has no exit code to compare.
  if (std::string(GetParam()) == "exit") {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // Polled, because the browser may take a moment longer to end than the process that started it.
  EXPECT_TRUE(eventually([&] { return platform::countBrowsersOf(child.pid) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Ending, PanelHostLifetimeTest, ::testing::Values("exit", "wait"));

}  // namespace
}  // namespace panel_host
