// Test helper: a browser program started as a child in a process group of
// its own, its output in a log file. stop() (and the destructor, on every
// path) asks it to end with SIGTERM, as a desktop session does, and kills
// the whole group when it has not ended in time, so no browser process
// outlives the test.
//
// Header-only, for *_test.cc files; the test's thread.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace setup {

class BrowserProcess {
 public:
  BrowserProcess(std::vector<std::string> argv, const std::string& logPath) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      if (none >= 0) ::dup2(none, 0);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ < 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return;
    }
    ::setpgid(pid_, pid_);  // either side may run first
  }
  ~BrowserProcess() { stop(); }
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  bool running() {
    if (pid_ <= 0) return false;
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -pid_;  // the group id stays known for the final kill
      return false;
    }
    return true;
  }

  // Ends the browser; true when it ended on the request, within `patience`.
  bool stop(std::chrono::seconds patience = std::chrono::seconds(20)) {
    if (pid_ == 0) return true;
    bool clean = true;
    pid_t group = pid_ > 0 ? pid_ : -pid_;
    if (running()) {
      ::kill(pid_, SIGTERM);
      auto end = std::chrono::steady_clock::now() + patience;
      while (running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (running()) {
        clean = false;
        ::kill(-group, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
      }
    }
    // Helpers of the browser (content processes) go with its group.
    ::kill(-group, SIGKILL);
    pid_ = 0;
    return clean;
  }

 private:
  pid_t pid_ = 0;
};

}  // namespace setup
