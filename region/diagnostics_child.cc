// Helper program for the diagnostics tests: writes a fixed set of log lines
// with a fresh module state, so each test sees the sink as a new process does.
//
//   diagnostics_child log      openConsole(), then the lines
//   diagnostics_child closed   the lines without openConsole()
//   diagnostics_child twice    openConsole(), point "DebugLog" at
//                              $TAVEXT_ROOT/other.log, openConsole() again,
//                              then the lines (they must reach the first sink)
//
// Standard output receives only the address that showMem() logs ("%lx"), so
// the test can build the expected text. Settings come from $TAVEXT_ROOT.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "region/diagnostics.h"
#include "region/settings.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string mode = argv[1];
  if (mode == "log" || mode == "twice") openConsole();
  if (mode == "twice") {
    const char* root = std::getenv("TAVEXT_ROOT");
    if (root == nullptr) return 2;
    setSetting("DebugLog", (std::string(root) + "/other.log").c_str());
    openConsole();
  }
  static const unsigned char kBytes[7] = {0, 1, 2, 3, 4, 5, 6};
  std::printf("%lx\n", reinterpret_cast<unsigned long>(kBytes));
  std::fflush(stdout);

  logMessage("first(%d)\n", 1);
  showMem(kBytes, 7);
  logText("\n");
  std::string longLine(2000, 'x');
  logMessage("%s", longLine.c_str());
  logText("\n");
  logText("last\n");
  return consoleOpen() == (mode != "closed") ? 0 : 1;
}
