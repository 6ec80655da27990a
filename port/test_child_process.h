// Test helper: runs a *_child helper program with pipes on its standard
// input and output, and a start barrier for starting several at once.
//
// Header-only, for *_test.cc files. A ChildProcess belongs to the test's
// thread; its destructor kills (SIGKILL) and reaps a child still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace port {

// Children block on fd 3 until the barrier opens (the test closes its write
// end), so that they start their work at the same moment.
class StartBarrier {
 public:
  StartBarrier() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~StartBarrier() {
    open();
    if (fds_[0] >= 0) ::close(fds_[0]);
  }
  int readFd() const { return fds_[0]; }
  void open() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

class ChildProcess {
 public:
  // Starts program (a path) with args. When barrier is given, the child finds
  // its read end on fd 3 (the program reads it to EOF before starting).
  static ChildProcess start(const std::string& program, const std::vector<std::string>& args,
                            const StartBarrier* barrier = nullptr) {
    ChildProcess child;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return child;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return child;
    }
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      if (barrier != nullptr) ::dup2(barrier->readFd(), 3);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    child.pid_ = pid;
    child.in_ = in[1];
    child.out_ = out[0];
    if (pid < 0) child.reset();
    return child;
  }

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      reset();
      pid_ = std::exchange(other.pid_, -1);
      in_ = std::exchange(other.in_, -1);
      out_ = std::exchange(other.out_, -1);
      buffered_ = std::move(other.buffered_);
    }
    return *this;
  }
  ~ChildProcess() { reset(); }

  bool running() const { return pid_ > 0; }

  // Next line of the child's output without the newline; "" at EOF, or
  // after 20 s without output (a safeguard against a hung test, not a
  // timing assertion).
  std::string readLine() {
    for (;;) {
      size_t nl = buffered_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffered_.substr(0, nl);
        buffered_.erase(0, nl + 1);
        return line;
      }
      struct pollfd pfd = {out_, POLLIN, 0};
      if (out_ < 0 || ::poll(&pfd, 1, 20000) <= 0) return std::string();
      char chunk[256];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::string();
      buffered_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Writes all of `text` to the child's standard input; false when the
  // child is gone or the pipe fails.
  bool write(const std::string& text) {
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
      ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return in_ >= 0;
  }

  // EOF on the child's standard input: the helper's signal to finish.
  void closeStdin() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  void kill(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits for the child to end; returns the waitpid status.
  int wait() {
    int status = -1;
    if (pid_ > 0) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return status;
  }

 private:
  void reset() {
    closeStdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

inline bool exitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

}  // namespace port
