// tavbrowser: a small browser that loads the registered helper objects into
// each of its tabs, as Internet Explorer loads Browser Helper Objects.
//
//   tavbrowser [--headless] [URL...]     opens each URL in a tab (none:
//                                         about:blank) and runs until every
//                                         tab is closed, or SIGINT/SIGTERM
//   tavbrowser --register | --unregister  applies the content folder's
//                                         BholinkReg.txt to the registry
//                                         stand-in (attach or detach)
//
// Exit status: 0 after a normal end, 1 when the browser cannot start, 2 bad
// usage or a script that cannot be applied, 3 when Chromium ended under it
// (the tabs are detached and their records cleared first).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/browser_engine.h"
#include "port/shared_library.h"
#include "region/settings.h"
#include "setup/registry_script.h"
#include "tools/tavbrowser/browser_tab.h"
#include "tools/tavbrowser/helper_objects.h"

namespace {

constexpr char kContentFolder[] =
    "/src/XpclinkChrome/{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}/content/";

int usage() {
  std::fprintf(stderr,
               "usage: tavbrowser [--headless] [URL...]\n"
               "       tavbrowser --register | --unregister\n");
  return 2;
}

// The installation folder: the one above this program's bin/.
std::string installFolder() {
  std::string bin = port::executableDir();
  size_t slash = bin.rfind('/');
  return slash == std::string::npos ? bin : bin.substr(0, slash);
}

int applyScript(bool attach) {
  const std::string folder = installFolder();
  const std::string script = folder + kContentFolder + "BholinkReg.txt";
  // The script names the library through %InstallDir%: a tree that no
  // installer has recorded yet records itself, as the installer would.
  std::string installDir;
  if (attach && readSetting("InstallDir", &installDir).ok() && installDir.empty()) {
    port::Status s = writeSetting("InstallDir", folder);
    if (!s.ok()) {
      std::fprintf(stderr, "tavbrowser: %s\n", s.message().c_str());
      return 2;
    }
  }
  std::string error;
  if (setup::applyRegistryScript(script, attach, &error) != 0) {
    std::fprintf(stderr, "tavbrowser: %s\n", error.c_str());
    return 2;
  }
  std::fprintf(stderr, "tavbrowser: %s %s\n", attach ? "applied" : "removed", script.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  std::vector<std::string> urls;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--register" || arg == "--unregister") {
      if (argc != 2) return usage();
      return applyScript(arg == "--register");
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      urls.push_back(arg);
    }
  }
  if (urls.empty()) urls.push_back("about:blank");

  // Signals are taken by the main loop below, never by a handler, so that
  // every tab is detached on the way out.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  platform::BrowserEngine& engine = platform::BrowserEngine::instance();
  platform::EngineOptions options;
  options.chromium.headless = headless;
  engine.configure(options);
  port::Status started = engine.ensureStarted();
  if (!started.ok()) {
    std::fprintf(stderr, "tavbrowser: cannot start Chromium: %s\n", started.message().c_str());
    return 1;
  }

  std::vector<platform::Guid> helpers = registeredHelperObjects();
  std::vector<std::unique_ptr<BrowserTab>> tabs;
  for (size_t i = 0; i < urls.size(); ++i) {
    std::unique_ptr<BrowserTab> tab;
    port::Status s = BrowserTab::open(urls[i], /*newWindow=*/i == 0, helpers, &tab);
    if (!s.ok()) {
      std::fprintf(stderr, "tavbrowser: cannot open %s: %s\n", urls[i].c_str(),
                   s.message().c_str());
      continue;
    }
    tabs.push_back(std::move(tab));
  }
  std::fprintf(stdout, "tavbrowser: %zu tab(s), %zu helper object(s)\n", tabs.size(),
               helpers.size());
  std::fflush(stdout);

  bool browserEnded = false;
  for (;;) {
    timespec wait = {0, 100 * 1000 * 1000};
    int signal = sigtimedwait(&stopSignals, nullptr, &wait);
    if (signal == SIGINT || signal == SIGTERM) break;
    if (engine.state() == platform::BrowserEngine::State::kEnded) {
      browserEnded = true;
      break;
    }
    bool anyOpen = false;
    for (const auto& tab : tabs) anyOpen = anyOpen || !tab->gone();
    if (!anyOpen) break;
  }
  for (auto& tab : tabs) tab->close();
  tabs.clear();
  engine.stop();
  if (browserEnded) {
    std::fprintf(stderr, "tavbrowser: Chromium ended unexpectedly; the tabs were detached\n");
    return 3;
  }
  return 0;
}
