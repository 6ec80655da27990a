// Test helper: runs the real tav program as a child process with pipes on
// its standard input, output and error.
//
// Header-only, for the tav tests. Each call waits for the child to end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavtest {

inline const std::string kTav = std::string(TAV_BIN_DIR) + "/tav";

struct TavRun {
  int status = -1;
  std::string out;
  std::string err;

  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }
  nlohmann::json outJson() const { return nlohmann::json::parse(out, nullptr, false); }
};

// Runs tav with args and the given standard input; collects both outputs.
// Input and output are pumped together, so neither side can block the other
// however much there is.
inline TavRun tav(const std::vector<std::string>& args, const std::string& input = std::string(),
                  const std::string& program = kTav) {
  TavRun run;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  while (outFd >= 0 || errFd >= 0) {
    struct pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 3, 30000) <= 0) {
      ADD_FAILURE() << "tav hangs";
      kill(pid, SIGKILL);
      break;
    }
    if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    for (int i = 1; i < 3; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 1 ? run.out : run.err).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        (i == 1 ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  waitpid(pid, &run.status, 0);
  return run;
}

}  // namespace tavtest
