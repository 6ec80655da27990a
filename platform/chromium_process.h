// ChromiumProcess: one running Chromium browser, started with its DevTools
// protocol on a pipe (--remote-debugging-pipe: the browser reads fd 3 and
// writes fd 4; we give it both ends of one stream socket, so that a browser
// that has ended gives EPIPE rather than SIGPIPE, and shutdown() ends the
// pipe for every copy of the descriptor).
//
// Lifetime rules, the reason this class exists:
//  * The browser never outlives our process. It runs in a process group of
//    its own (the browser, its zygotes, renderers, GPU and utility
//    processes), with a parent-death signal (SIGKILL) set between fork and
//    exec. The parent-death signal follows the thread that forked, so the
//    fork happens on a watcher thread of this object that lives exactly as
//    long as the browser (it waits for the browser's exit). When our process
//    ends by any means, the browser is killed; its children end with it
//    (they lose their IPC channel to it), and stop() sweeps the group too.
//  * stop() ends the pipe (Chromium then quits by itself, in about 150 to
//    600 ms), waits a bounded time, then SIGKILLs the whole group and reaps.
//  * The browser's profile is a private temporary folder
//    ($TMPDIR/tavext-chromium-PID-START-XXXXXX, START: when our process
//    started), removed after the browser ended; start() also removes those
//    left behind by processes that were killed (a reused pid does not keep
//    them: its start time differs).
//
// Thread safety: start() and stop() are for one owner; pid(), exited() and
// waitForExit() may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_api.h"
#include "port/scoped_fd.h"
#include "port/status.h"

namespace platform {

struct ChromiumOptions {
  // The browser binary; empty means $TAVEXT_CHROMIUM, or else
  // /usr/lib/chromium/chromium (the real binary: the /usr/bin wrapper script
  // does not pass the pipe through reliably).
  std::string binary;
  // Headless even when a display is there. Without $DISPLAY and
  // $WAYLAND_DISPLAY the browser is always headless.
  bool headless = false;
  // Extensions are disabled unless asked for.
  bool enableExtensions = false;
  // Chromium's standard error (and output) go to ours instead of /dev/null.
  // $TAVEXT_CHROMIUM_LOG=1 does the same. Our standard output is never
  // given to the browser: it may be a protocol channel of its own.
  bool diagnostics = false;
  // Further command-line switches, placed before the start page.
  std::vector<std::string> extraArguments;
};

// When process pid started (clock ticks since boot), or -1 when no such
// process exists. With the pid it names one process: pids are reused, start
// times are not.
TAV_PLATFORM_API long long processStartTicks(pid_t pid);

class TAV_PLATFORM_API ChromiumProcess {
 public:
  static constexpr const char* kDefaultBinary = "/usr/lib/chromium/chromium";
  static constexpr std::chrono::milliseconds kStopGrace{2000};

  // Starts a browser. On success *process runs it and *pipe is our end of
  // the debugging pipe (for CdpConnection).
  static port::Status start(const ChromiumOptions& options,
                            std::unique_ptr<ChromiumProcess>* process, port::ScopedFd* pipe);

  // Whether start(options) would start a headless browser.
  static bool willBeHeadless(const ChromiumOptions& options);

  ~ChromiumProcess();  // stop()
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool headless() const { return headless_; }
  const std::string& profileDir() const { return profileDir_; }

  // True once the browser process has ended (it has been reaped).
  bool exited() const;
  // Waits up to timeout for the browser's end; true when it has ended.
  bool waitForExit(std::chrono::milliseconds timeout) const;

  // Ends the browser and everything in its process group: ends the pipe,
  // waits up to grace, then SIGKILL; reaps it and removes its profile.
  // Idempotent.
  void stop(std::chrono::milliseconds grace = kStopGrace);

 private:
  ChromiumProcess() = default;
  void watch(std::vector<std::string> argv, int pipeFd, int statusFd, int nullFd, bool diagnostics);

  pid_t pid_ = -1;
  bool headless_ = false;
  std::string profileDir_;
  port::ScopedFd browserEnd_;  // our end; shutdown() on it ends the pipe
  std::thread watcher_;        // forks the browser, then waits for its end

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool forked_ = false;  // guarded by mutex_
  bool exited_ = false;  // guarded by mutex_
  bool stopped_ = false;
};

}  // namespace platform
