#include "region/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "port/regular_file.h"
#include "region/settings.h"

namespace {

// Per-module state (hidden visibility keeps one copy per shared library).
char gLogBuffer[1024];
std::atomic<int> gSinkFd{-1};
std::atomic<bool> gConsoleOpened{false};

void writeAll(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

void logText(const char* text) {
  int fd = gSinkFd.load(std::memory_order_acquire);
  if (fd < 0 || text == nullptr) return;
  writeAll(fd, text, std::strlen(text));
}

void logMessage(const char* format, ...) {
  if (gSinkFd.load(std::memory_order_acquire) < 0) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(gLogBuffer, sizeof gLogBuffer, format, args);
  va_end(args);
  logText(gLogBuffer);
}

void openConsole() {
  bool expected = false;
  if (!gConsoleOpened.compare_exchange_strong(expected, true)) return;
  // The setting is read through the std::string core: openConsole runs from
  // ZuMem::init, before strings can be allocated.
  int fd = STDERR_FILENO;
  std::string logFile = readSettingText("DebugLog");
  port::Status refused;
  if (!logFile.empty()) {
    // Appending keeps the lines of several processes whole and in one file.
    // Only a regular file is taken, never through a symbolic link: a FIFO
    // would block this open (and every process waiting on a lock held
    // here), and a link could point the log at any file of the user.
    port::ScopedFd file;
    refused = port::openRegularFile(AT_FDCWD, logFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW,
                                    0600, &file);
    // A log file that cannot be opened must not hide the diagnostics.
    if (refused.ok()) fd = file.release();
  }
  gSinkFd.store(fd, std::memory_order_release);
  if (!refused.ok()) {
    logMessage(
        "\nopenConsole, the setting DebugLog is not used (%s); diagnostics go to standard "
        "error",
        refused.message().c_str());
  }
}

bool consoleOpen() { return gSinkFd.load(std::memory_order_acquire) >= 0; }

const void* showMem(const void* address, int n) {
  logMessage("showMem(%lx)(", reinterpret_cast<unsigned long>(address));
  const auto* bytes = static_cast<const unsigned char*>(address);
  for (int i = 0; i < n; ++i) {
    if (i % 5 == 0) logText("__");
    logMessage(" %2x", bytes[i]);
  }
  logText(")");
  return address;
}
