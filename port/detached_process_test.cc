// spawnDetached: which programs it starts, and how they start. (That the
// caller is left with no child is shown end to end through tav batch.)
#include "port/detached_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "port/test_root.h"

namespace port {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void makeScript(const std::string& path, const std::string& body, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), mode);
}

TEST(DetachedProcess, StartsProgramsByPathOrPathLookupAndRefusesTheRest) {
  ScopedTestRoot root;
  // This test adopts the started programs (they are orphans), to reap them.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string report = root.path() + "/report";
  // The program reports its pid, its standard output and its ignored
  // signals ("SigIgn:" of /proc/PID/status, a hexadecimal mask).
  makeScript(root.path() + "/reporter",
             "echo $$ $(readlink /proc/$$/fd/1) $(sed -n 's/^SigIgn:\\t//p' /proc/$$/status) > '" +
                 report + ".tmp'\nmv '" + report + ".tmp' '" + report + "'\n",
             0700);
  makeScript(root.path() + "/not-executable", "exit 0\n", 0600);
  const char* oldPath = getenv("PATH");
  std::string savedPath = oldPath ? oldPath : "";
  setenv("PATH", (std::string("/nowhere:") + root.path() + ":" + savedPath).c_str(), 1);
  // A host that ignores SIGPIPE (tav batch does) must not pass that on.
  struct sigaction ignore = {}, previous;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  for (const std::string& program : {root.path() + "/reporter", std::string("reporter")}) {
    unlink(report.c_str());
    int pid = spawnDetached(program, {"reporter", "null"});
    ASSERT_GT(pid, 0) << program;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(report).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::istringstream fields(slurp(report));
    int reportedPid = 0;
    std::string output, ignored;
    fields >> reportedPid >> output >> ignored;
    EXPECT_EQ(reportedPid, pid) << program;
    EXPECT_EQ(output, "/dev/null") << program;
    unsigned long long mask = std::stoull(ignored.empty() ? "0" : ignored, nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << program;
    int status;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
  }
  sigaction(SIGPIPE, &previous, nullptr);

  for (const std::string& program :
       {std::string(), std::string("no-such-program-here"), root.path() + "/missing",
        root.path() + "/not-executable", std::string("not-executable"), root.path()}) {
    EXPECT_EQ(spawnDetached(program, {"x"}), -1) << program;
  }
  setenv("PATH", savedPath.c_str(), 1);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace port
