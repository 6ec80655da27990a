// Test helpers for the browser engine's tests: counting the Chromium
// processes a test started, and a worker thread that stands in for a window
// thread's message loop.
//
// Header-only, for *_test.cc files.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/browser_engine.h"
#include "platform/cdp_connection.h"
#include "platform/cdp_json_text.h"
#include "platform/chromium_process.h"

namespace platform {

// One process as /proc shows it.
struct ProcessInfo {
  pid_t pid = 0;
  char state = 0;
  pid_t processGroup = 0;
  std::string commandLine;  // arguments separated by NUL bytes
};

// The whole content of a /proc file, "" when the process went away while
// we read it.
inline std::string readProcFile(const std::string& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (...) {
    return std::string();
  }
}

template <typename Visit>
void forEachProcess(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (struct dirent* d = ::readdir(proc)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + d->d_name;
    std::string stat = readProcFile(base + "/stat");
    size_t close = stat.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos || close + 2 > stat.size()) continue;
    ProcessInfo info;
    info.pid = static_cast<pid_t>(std::atol(d->d_name));
    std::istringstream fields(stat.substr(close + 2));
    long parent = 0, group = 0;
    fields >> info.state >> parent >> group;
    info.processGroup = static_cast<pid_t>(group);
    info.commandLine = readProcFile(base + "/cmdline");
    visit(info);
  }
  ::closedir(proc);
}

inline bool isLive(const ProcessInfo& p) { return p.state != 'Z' && p.state != 'X' && p.state; }

// Chromium's helpers set their titles, which turns their command lines into
// one text with blanks between the arguments.
inline bool isChromium(const ProcessInfo& p) {
  const std::string binary = ChromiumProcess::kDefaultBinary;
  if (p.commandLine.compare(0, binary.size(), binary) != 0) return false;
  return p.commandLine.size() == binary.size() || p.commandLine[binary.size()] == '\0' ||
         p.commandLine[binary.size()] == ' ';
}

// Live Chromium processes of one browser: those of its process group, and
// any other that names its profile folder on its command line (helpers that
// left the group would still show it). Chromium rewrites its helpers'
// environment block for their titles, so an environment mark cannot be used.
inline int countBrowserProcesses(pid_t browserGroup, const std::string& profileDir) {
  int n = 0;
  forEachProcess([&](const ProcessInfo& p) {
    if (!isLive(p) || !isChromium(p)) return;
    bool ofOurs = (browserGroup > 0 && p.processGroup == browserGroup) ||
                  (!profileDir.empty() && p.commandLine.find(profileDir) != std::string::npos);
    if (ofOurs) ++n;
  });
  return n;
}

// Live main browser processes (no --type= switch) started by process `owner`
// (their profile folder carries its pid).
inline int countBrowsersOf(pid_t owner) {
  const std::string profileMark = "tavext-chromium-" + std::to_string(owner) + "-";
  int n = 0;
  forEachProcess([&](const ProcessInfo& p) {
    if (isLive(p) && isChromium(p) && p.commandLine.find("--type=") == std::string::npos &&
        p.commandLine.find(profileMark) != std::string::npos) {
      ++n;
    }
  });
  return n;
}

// Polls until countBrowserProcesses gives 0 or timeout passes (a bound
// against a hung test, not a timing check). Returns the last count.
inline int waitForNoBrowserProcesses(pid_t browserGroup, const std::string& profileDir,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int n = countBrowserProcesses(browserGroup, profileDir);
    if (n == 0 || std::chrono::steady_clock::now() >= deadline) return n;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Processes of process group `group` that have not ended (zombies waiting
// for their reaper are not counted).
inline int liveMembersOfGroup(pid_t group) {
  int n = 0;
  forEachProcess([&](const ProcessInfo& p) {
    if (isLive(p) && p.processGroup == group) ++n;
  });
  return n;
}

// A thread running posted closures in order: the stand-in of a window
// thread's message loop for the sessions' executors.
class WorkerThread {
 public:
  WorkerThread() : thread_([this] { run(); }) {}
  ~WorkerThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(work));
    }
    changed_.notify_all();
  }
  CdpExecutor executor() {
    return [this](std::function<void()> work) { post(std::move(work)); };
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return done_ || !queue_.empty(); });
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;
  std::thread thread_;
};

// A folder of test pages, removed afterwards.
class PageFolder {
 public:
  PageFolder() {
    char pattern[] = "/tmp/tav-pages-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~PageFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  PageFolder(const PageFolder&) = delete;
  PageFolder& operator=(const PageFolder&) = delete;
  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  // Writes the page; its file:// address.
  std::string add(const std::string& name, const std::string& html) {
    std::ofstream(path_ + "/" + name) << html;
    return "file://" + path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Stops the process's browser; how many of its processes are still alive
// after a bounded wait (0 also when none was running).
inline int stopBrowserAndCountLeft() {
  pid_t browser = BrowserEngine::instance().browserPid();
  BrowserEngine::instance().stop();
  return browser > 0 ? waitForNoBrowserProcesses(browser, std::string()) : 0;
}

// Waits until predicate holds (checked under mutex, signalled by changed),
// at most timeout (a bound against a hung test).
template <typename Predicate>
bool waitUntil(std::mutex& mutex, std::condition_variable& changed, Predicate predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, predicate);
}

// The targets Chromium reports crashed from now on.
class CrashWatch {
 public:
  CrashWatch() : connection_(BrowserEngine::instance().connection()) {
    CdpSink sink;
    sink.onEvent = [this](const std::string& method, const nlohmann::json& params) {
      if (method != "Target.targetCrashed") return;
      std::lock_guard<std::mutex> lock(mutex_);
      crashed_.insert(textField(params, "targetId"));
      changed_.notify_all();
    };
    sink_ = connection_->addSink(std::string(), std::move(sink));
    BrowserEngine::instance().call("Target.setDiscoverTargets", {{"discover", true}});
  }
  ~CrashWatch() {
    BrowserEngine::instance().call("Target.setDiscoverTargets", {{"discover", false}});
    connection_->removeSink(sink_);
  }
  bool waitFor(const std::string& targetId) {
    return waitUntil(mutex_, changed_, [&] { return crashed_.count(targetId) == 1; },
                     std::chrono::seconds(10));
  }
  bool crashed(const std::string& targetId) {
    std::lock_guard<std::mutex> lock(mutex_);
    return crashed_.count(targetId) == 1;
  }

 private:
  std::shared_ptr<CdpConnection> connection_;
  uint64_t sink_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> crashed_;
};

}  // namespace platform
