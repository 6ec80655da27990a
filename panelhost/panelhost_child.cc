// A process that shows a panel through libPanelhost.so and then ends, for
// the tests that no browser outlives its process.
//
//   panelhost_child INSTALL_DIR exit|wait
//
// Prints "ready" once the panel has its window, then returns from main
// ("exit") or waits to be killed ("wait").
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "panelhost/panelhost.h"
#include "platform/window_system.h"
#include "port/shared_library.h"
#include "region/region_attach.h"
#include "region/settings.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  attachRegion();
  setSetting("InstallDir", argv[1]);
  port::SharedLibrary lib;
  if (!port::SharedLibrary::open(port::executableDir() + "/libPanelhost.so", &lib).ok()) return 3;
  auto init = reinterpret_cast<decltype(&wbInit)>(lib.symbol("wbInit"));
  auto window = reinterpret_cast<decltype(&panelhost)>(lib.symbol("panelhost"));
  if (init == nullptr || window == nullptr) return 3;
  PanelParam* panel = init(zuMem(), zuRecordLock(), platform::GetDesktopWindow(), "probe", 4);
  if (panel == nullptr || window(panel) == 0) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::strcmp(argv[2], "wait") == 0) {
    for (;;) pause();
  }
  return 0;
}
