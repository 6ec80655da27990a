#include "port/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace port {
namespace {

// What the middle process and the program report on the pipe: the
// program's pid ('P'), or why it could not be started ('E', an errno).
struct Report {
  int kind;
  int value;
};

bool isExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file execvp would run; "" when there is none. Done before the fork,
// since execvp itself may allocate.
std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return isExecutableFile(program) ? program : "";
  const char* path = std::getenv("PATH");
  std::string dirs = (path != nullptr && *path != '\0') ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (isExecutableFile(candidate)) return candidate;
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

void writeReport(int fd, int kind, int value) {
  Report report{kind, value};
  // Eight bytes on a pipe are written whole (less than PIPE_BUF).
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// In the program's process, before exec: default handling for every signal
// and none blocked, as a freshly started program expects.
void resetSignals() {
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

int spawnDetached(const std::string& program, const std::vector<std::string>& argv) {
  if (program.empty()) return -1;
  std::string file = findProgram(program);
  if (file.empty()) return -1;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);

  // The program gets no share of the caller's standard input and output:
  // they may be a protocol (a native-messaging host's, tav batch's), which
  // a browser must neither read nor write, nor hold open after the caller
  // ends. Standard error stays, for the program's own complaints.
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return -1;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(devNull);
    return -1;
  }
  // The middle process runs no signal handler of the host: all signals stay
  // blocked in it until the program's process resets them.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t middle = ::fork();
  if (middle == 0) {
    ::close(pipeFds[0]);
    pid_t child = ::fork();
    if (child == 0) {
      resetSignals();
      for (int target : {STDIN_FILENO, STDOUT_FILENO}) {
        // dup2 onto itself would keep the close-on-exec flag.
        if (devNull == target) {
          ::fcntl(target, F_SETFD, 0);
        } else {
          ::dup2(devNull, target);
        }
      }
      ::execve(file.c_str(), args.data(), environ);
      writeReport(pipeFds[1], 'E', errno);
      ::_exit(127);
    }
    if (child < 0) {
      writeReport(pipeFds[1], 'E', errno);
    } else {
      writeReport(pipeFds[1], 'P', static_cast<int>(child));
    }
    ::_exit(0);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(devNull);
  ::close(pipeFds[1]);
  if (middle < 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  // Only the middle process is waited for, by its pid: the host's other
  // children keep their exit statuses.
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The pipe reaches end of file once the program has exec'd (the write end
  // is close-on-exec) or failed to.
  int pid = -1;
  bool failed = false;
  Report report;
  for (;;) {
    ssize_t n = ::read(pipeFds[0], &report, sizeof report);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof report)) break;
    if (report.kind == 'P') pid = report.value;
    if (report.kind == 'E') failed = true;
  }
  ::close(pipeFds[0]);
  return failed ? -1 : pid;
}

}  // namespace port
