// Test helper: runs the real tav (and the libClipstore.so beside it) as
// child processes, for the end-to-end tests of tools/tav and the other
// programs' tests that check their work with tav: one run with its input
// and both outputs, a run to kill at a chosen moment, and a long-lived
// `tav batch` session.
//
// Header-only, for *_test.cc files; the test's thread. Every wait is
// bounded: a tav that hangs fails the test (and is killed) instead of
// hanging it. The bounds guard against hangs; they are no timing checks.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavtest {

inline const std::string kTav = std::string(TAV_BIN_DIR) + "/tav";
inline constexpr int kHangMillis = 30000;

struct TavRun {
  int status = -1;
  std::string out;
  std::string err;
  bool hung = false;

  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - status; }
  nlohmann::json outJson() const { return nlohmann::json::parse(out, nullptr, false); }
};

// Forks program with args; its standard input, output and error are the
// given descriptors (closed in the parent by the caller).
inline pid_t spawnTav(const std::vector<std::string>& args, int in, int out, int err,
                      const std::string& program = kTav) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Runs program (tav by default) with args and the given standard input;
// collects both outputs. Input and output are pumped together, so neither
// side can block the other however much there is. A run that stays silent
// for kHangMillis is killed and marked hung.
inline TavRun runTav(const std::vector<std::string>& args, const std::string& input = "",
                     const std::string& program = kTav) {
  TavRun run;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  pid_t pid = spawnTav(args, in[0], out[1], err[1], program);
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
    if (poll(fds, 3, kHangMillis) <= 0) {
      run.hung = true;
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
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  waitpid(pid, &run.status, 0);
  return run;
}

// runTav for tests in which a hang is itself a failure.
inline TavRun tav(const std::vector<std::string>& args, const std::string& input = std::string(),
                  const std::string& program = kTav) {
  TavRun run = runTav(args, input, program);
  if (run.hung) ADD_FAILURE() << "tav hangs";
  return run;
}

// Starts tav with `input` already waiting on its standard input and its
// outputs discarded; the caller kills and reaps it.
inline pid_t startTav(const std::vector<std::string>& args, const std::string& input) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = spawnTav(args, in[0], null, null);
  close(in[0]);
  close(null);
  // Short input fits the pipe's buffer: the write never blocks.
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  return pid;
}

// A long-lived `tav batch` session: keeps the region (and so a login) alive
// between runs, and answers one command line at a time. Its standard error
// is the test's.
class BatchSession {
 public:
  BatchSession() {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = spawnTav({"batch"}, in[0], out[1], 2);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~BatchSession() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    finish();
    if (out_ >= 0) close(out_);
  }
  BatchSession(const BatchSession&) = delete;
  BatchSession& operator=(const BatchSession&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one command (a JSON array of texts) and returns its answer line
  // parsed (discarded JSON when no answer came).
  nlohmann::json send(const nlohmann::json& command) { return sendLine(command.dump()); }
  // Sends one line as typed, for malformed commands.
  nlohmann::json sendLine(const std::string& text) {
    std::string line = text + "\n";
    EXPECT_EQ(write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return nlohmann::json::parse(readLine(), nullptr, false);
  }
  // The next answer line; "" at the end of output or after kHangMillis of
  // silence (a guard against a hung test, not a timing check).
  std::string readLine() {
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      struct pollfd p = {out_, POLLIN, 0};
      if (poll(&p, 1, kHangMillis) <= 0) return std::string();
      char chunk[4096];
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::string();
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Ends the input; the session's wait status.
  int finish() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    int status = -1;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

inline bool exitedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Polls `done` every 10 ms for at most `millis`; its last answer.
template <typename Condition>
bool waitUntil(Condition done, int millis = kHangMillis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose parent is `parent` (from /proc/PID/stat).
inline std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (struct dirent* entry = readdir(proc)) {
    char* end;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      children.push_back(static_cast<pid_t>(pid));
    }
  }
  closedir(proc);
  return children;
}

}  // namespace tavtest
