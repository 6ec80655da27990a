// Helper program for the browser lifetime tests: a process that uses the
// browser engine and then ends in the way the test asks.
//
//   browser_engine_child MODE
//       Start the engine from a short-lived thread (the browser must outlive
//       that thread, not only the process), open a page from the main thread
//       and run a script in it, then print "browser PID PROFILE" (the
//       browser's process id and profile folder). Wait until standard input
//       ends (or the test's signal), then:
//         MODE exit    return from main (atexit stops the browser)
//         MODE _exit   _exit(0): no atexit, the kernel's parent-death signal
//                      must end the browser
//         MODE wait    stay until killed
//         MODE fork    first fork a holder process that keeps a copy of every
//                      descriptor (the debugging pipe among them) and print
//                      "holder PID"; then stay until killed. With the pipe
//                      still open elsewhere, only the parent-death signal
//                      ends the browser. The holder ends itself after 60 s.
//
// Exit code 0 on success, 2 on an error (printed as "error: ...").
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/browser_engine.h"

namespace {

int fail(const std::string& message) {
  std::printf("error: %s\n", message.c_str());
  std::fflush(stdout);
  return 2;
}

// Our browser's profile folder: the one in the temporary folder named after
// our pid.
std::string profileFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  std::string prefix = "tavext-chromium-" + std::to_string(::getpid()) + "-";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::string();
  std::string found;
  while (struct dirent* d = ::readdir(dir)) {
    if (std::strncmp(d->d_name, prefix.c_str(), prefix.size()) == 0)
      found = folder + "/" + d->d_name;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: browser_engine_child exit|_exit|wait|fork");
  std::string mode = argv[1];
  platform::BrowserEngine& engine = platform::BrowserEngine::instance();
  platform::EngineOptions options;
  options.chromium.headless = true;
  engine.configure(options);

  port::Status started;
  std::thread starter([&] { started = engine.ensureStarted(); });
  starter.join();
  if (!started.ok()) return fail(started.message());

  std::unique_ptr<platform::BrowserSession> page;
  port::Status opened = engine.openPage(platform::PageRequest(), &page);
  if (!opened.ok()) return fail(opened.message());
  std::string answer;
  port::Status evaluated = page->evaluate("String(6 * 7)", &answer);
  if (!evaluated.ok() || answer != "42") return fail("evaluate: " + evaluated.message());

  std::printf("browser %d %s\n", static_cast<int>(engine.browserPid()), profileFolder().c_str());
  std::fflush(stdout);
  if (mode == "fork") {
    pid_t holder = ::fork();
    if (holder == 0) {
      ::alarm(60);
      for (;;) ::pause();
    }
    std::printf("holder %d\n", static_cast<int>(holder));
    std::fflush(stdout);
  }
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  if (mode == "_exit") ::_exit(0);
  if (mode == "wait" || mode == "fork") {
    for (;;) ::pause();
  }
  return 0;
}
