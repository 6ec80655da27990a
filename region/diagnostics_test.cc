// The diagnostic sink, checked in child processes: the sink opens once per
// module, so every case needs a module state of its own.
#include "region/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "region/settings.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the child logs, given the address it printed.
std::string expectedLines(const std::string& address) {
  return "first(1)\nshowMem(" + address + ")(__  0  1  2  3  4__  5  6)\n" +
         std::string(1023, 'x') + "\nlast\n";
}

struct ChildRun {
  int status = -1;
  std::string out;
  std::string err;
};

ChildRun runChild(const std::string& dir, const char* mode) {
  std::string child = std::string(TAV_BIN_DIR) + "/diagnostics_child";
  std::string outPath = dir + "/child.out", errPath = dir + "/child.err";
  ChildRun run;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execl(child.c_str(), child.c_str(), mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &run.status, 0) != pid) return run;
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

enum class Sink { kNone, kStderr, kFile };

TEST(DiagnosticsTest, SinkFollowsTheDebugLogSetting) {
  struct Case {
    const char* name;
    const char* mode;
    const char* debugLog;  // below the case's root; nullptr: not set
    Sink sink;
  } cases[] = {
      {"stderr without DebugLog", "log", nullptr, Sink::kStderr},
      {"stderr with empty DebugLog", "log", "", Sink::kStderr},
      {"file named by DebugLog", "log", "debug.log", Sink::kFile},
      {"unopenable file falls back", "log", "no/such/dir/debug.log", Sink::kStderr},
      {"nothing before openConsole", "closed", "debug.log", Sink::kNone},
      {"second openConsole does nothing", "twice", "debug.log", Sink::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/tav-diagnostics-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    setenv("TAVEXT_ROOT", root.c_str(), 1);
    std::string logPath;
    if (c.debugLog && *c.debugLog) logPath = root + "/" + c.debugLog;
    // Two runs: the file sink appends, it never truncates.
    std::string expectFile;
    for (int i = 0; i < 2; ++i) {
      if (c.debugLog) setSetting("DebugLog", logPath.c_str());  // "twice" moves it
      ChildRun run = runChild(root, c.mode);
      ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
      ASSERT_FALSE(run.out.empty());
      std::string address = run.out.substr(0, run.out.size() - 1);
      // Standard output belongs to the program: nothing of the log there.
      EXPECT_EQ(run.out, address + "\n");
      // A log file that cannot be used says so first, on standard error.
      std::string notice;
      if (c.sink == Sink::kStderr && !logPath.empty()) {
        notice = "\nopenConsole, the setting DebugLog is not used (open(" + logPath +
                 "): No such file or directory); diagnostics go to standard error";
      }
      EXPECT_EQ(run.err, c.sink == Sink::kStderr ? notice + expectedLines(address) : "");
      if (c.sink == Sink::kFile) expectFile += expectedLines(address);
    }
    if (c.sink == Sink::kFile) {
      EXPECT_EQ(slurp(logPath), expectFile);
      struct stat st;
      ASSERT_EQ(stat(logPath.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else if (!logPath.empty()) {
      EXPECT_FALSE(fs::exists(logPath));
    }
    EXPECT_FALSE(fs::exists(root + "/other.log"));
    unsetenv("TAVEXT_ROOT");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

}  // namespace
