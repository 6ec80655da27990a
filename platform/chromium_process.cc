#include "platform/chromium_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kProfilePrefix = "tavext-chromium-";

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

bool environmentFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

// Field 22 of /proc/PID/stat.
long long processStartTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  // The command name (field 2) may hold blanks and parentheses; the fields
  // after it follow the last ")".
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) rest >> field;
  long long ticks = -1;
  if (!(rest >> ticks)) return -1;
  return ticks;
}

namespace {

// Profiles of processes that were killed before they could remove theirs.
// A folder is removed only when it is ours (same user) and the process named
// in it (pid and start time) no longer runs. A folder without a start time
// counts its pid alone.
void removeOrphanedProfiles(const std::string& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  const std::string prefix = kProfilePrefix;
  for (const std::filesystem::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    long owner = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (owner <= 0 || end == nullptr || *end != '-' || owner == ::getpid()) continue;
    char* afterStart = nullptr;
    long long started = std::strtoll(end + 1, &afterStart, 10);
    const bool hasStart = afterStart != end + 1 && *afterStart == '-' && started >= 0;
    struct stat info;
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      continue;
    }
    if (hasStart) {
      if (processStartTicks(static_cast<pid_t>(owner)) == started) continue;
    } else if (::kill(static_cast<pid_t>(owner), 0) == 0 || errno != ESRCH) {
      continue;
    }
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// Reports a failed start through the status pipe and ends the child.
[[noreturn]] void failWith(int statusFd, int error) {
  ssize_t ignored = ::write(statusFd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Between fork and exec only async-signal-safe calls: other threads of our
// process may hold locks (malloc's among them) that the child would inherit
// locked.
[[noreturn]] void execBrowser(char* const* argv, pid_t parent, int pipeFd, int statusFd, int nullFd,
                              bool diagnostics) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the line above took effect.
  if (::getppid() != parent) ::_exit(1);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);

  // Move what we keep above the fds we are about to fill, then place it.
  int pipeHigh = ::fcntl(pipeFd, F_DUPFD_CLOEXEC, 10);
  int statusHigh = ::fcntl(statusFd, F_DUPFD_CLOEXEC, 10);
  int nullHigh = ::fcntl(nullFd, F_DUPFD_CLOEXEC, 10);
  if (pipeHigh < 0 || statusHigh < 0 || nullHigh < 0) failWith(statusFd, errno);
  if (::dup2(nullHigh, 0) < 0) failWith(statusHigh, errno);
  if (::dup2(diagnostics ? 2 : nullHigh, 1) < 0) failWith(statusHigh, errno);
  if (!diagnostics && ::dup2(nullHigh, 2) < 0) failWith(statusHigh, errno);
  if (::dup2(pipeHigh, 3) < 0 || ::dup2(pipeHigh, 4) < 0) failWith(statusHigh, errno);
  if (::dup3(statusHigh, 5, O_CLOEXEC) < 0) failWith(statusHigh, errno);
  if (::close_range(6, ~0U, 0) != 0) {
    for (int fd = 6; fd < 65536; ++fd) ::close(fd);
  }
  ::execve(argv[0], argv, environ);
  failWith(5, errno);
}

}  // namespace

bool ChromiumProcess::willBeHeadless(const ChromiumOptions& options) {
  auto has = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
  };
  return options.headless || (!has("DISPLAY") && !has("WAYLAND_DISPLAY"));
}

port::Status ChromiumProcess::start(const ChromiumOptions& options,
                                    std::unique_ptr<ChromiumProcess>* process,
                                    port::ScopedFd* pipe) {
  std::string binary = options.binary;
  if (binary.empty()) {
    const char* fromEnvironment = std::getenv("TAVEXT_CHROMIUM");
    binary =
        fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : kDefaultBinary;
  }
  if (::access(binary.c_str(), X_OK) != 0) {
    return port::Status::Error("Chromium is not installed at " + binary + ": " +
                               std::strerror(errno) + " (install the Debian package chromium)");
  }

  std::string folder = temporaryFolder();
  removeOrphanedProfiles(folder);
  std::string pattern = folder + "/" + kProfilePrefix + std::to_string(::getpid()) + "-" +
                        std::to_string(processStartTicks(::getpid())) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return port::Status::FromErrno("mkdtemp", pattern, errno);
  }

  std::unique_ptr<ChromiumProcess> browser(new ChromiumProcess());
  browser->profileDir_ = pattern;
  browser->headless_ = willBeHeadless(options);
  const bool diagnostics = options.diagnostics || environmentFlag("TAVEXT_CHROMIUM_LOG");

  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
    return port::Status::FromErrno("socketpair", "", errno);
  }
  browser->browserEnd_.reset(sockets[0]);
  port::ScopedFd theirEnd(sockets[1]);
  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return port::Status::FromErrno("pipe2", "", errno);
  port::ScopedFd statusRead(status[0]);
  port::ScopedFd statusWrite(status[1]);
  port::ScopedFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull.valid()) return port::Status::FromErrno("open", "/dev/null", errno);

  std::vector<std::string> argv = {
      binary,
      "--remote-debugging-pipe",
      "--user-data-dir=" + browser->profileDir_,
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // Every new window would otherwise preload its omnibox popups as
      // WebUI documents (two per window, in a renderer of their own), about
      // 10 MiB a window that a panel never shows; the native popup stays.
      "--disable-features=Translate,MediaRouter,WebUIOmniboxPopup,WebUIOmniboxAimPopup",
      "--password-store=basic",
  };
  // The sandbox needs a user namespace or a setuid helper; as root Chromium
  // refuses to start with it.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  if (browser->headless_) argv.push_back("--headless");
  if (!options.enableExtensions) argv.push_back("--disable-extensions");
  argv.insert(argv.end(), options.extraArguments.begin(), options.extraArguments.end());
  argv.push_back("about:blank");

  ChromiumProcess* raw = browser.get();
  raw->watcher_ = std::thread(&ChromiumProcess::watch, raw, std::move(argv), theirEnd.release(),
                              statusWrite.release(), devNull.release(), diagnostics);
  {
    std::unique_lock<std::mutex> lock(raw->mutex_);
    raw->changed_.wait(lock, [raw] { return raw->forked_; });
  }
  if (raw->pid_ < 0) return port::Status::Error("cannot start Chromium: fork failed");

  // The status pipe closes on a successful exec; before that the child
  // writes errno when it fails.
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(statusRead.get(), &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    browser->stop(std::chrono::milliseconds(0));
    return port::Status::Error("cannot start Chromium " + binary + ": " +
                               std::strerror(childError));
  }
  *pipe = port::ScopedFd(::fcntl(browser->browserEnd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!pipe->valid()) {
    browser->stop(std::chrono::milliseconds(0));
    return port::Status::FromErrno("fcntl(F_DUPFD_CLOEXEC)", "debugging pipe", errno);
  }
  *process = std::move(browser);
  return port::Status::Ok();
}

void ChromiumProcess::watch(std::vector<std::string> argv, int pipeFd, int statusFd, int nullFd,
                            bool diagnostics) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) execBrowser(args.data(), parent, pipeFd, statusFd, nullFd, diagnostics);
  // Both sides set the group, so that it exists before either relies on it.
  if (pid > 0) ::setpgid(pid, pid);
  ::close(pipeFd);
  ::close(statusFd);
  ::close(nullFd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
    forked_ = true;
    exited_ = pid < 0;
  }
  changed_.notify_all();
  if (pid < 0) return;
  // Wait without reaping: the zombie keeps the pid (and so the process
  // group id) from being reused until stop() has swept the group.
  siginfo_t info;
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exited_ = true;
  }
  changed_.notify_all();
}

ChromiumProcess::~ChromiumProcess() { stop(); }

bool ChromiumProcess::exited() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exited_;
}

bool ChromiumProcess::waitForExit(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return exited_; });
}

void ChromiumProcess::stop(std::chrono::milliseconds grace) {
  if (stopped_) return;
  stopped_ = true;
  if (browserEnd_.valid()) ::shutdown(browserEnd_.get(), SHUT_RDWR);
  if (pid_ > 0) {
    if (!waitForExit(grace)) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      waitForExit(std::chrono::milliseconds(10000));
    }
    // Helpers of the browser still running (a renderer finishing its
    // shutdown) go with the group.
    ::kill(-pid_, SIGKILL);
  }
  if (watcher_.joinable()) watcher_.join();
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  browserEnd_.reset();
  if (!profileDir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(profileDir_, ec);
  }
}

}  // namespace platform
