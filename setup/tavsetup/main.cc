// tavsetup: the installer and configurator.
//
//   tavsetup                      same as "tavsetup run tavConfig"
//   tavsetup run tavConfig        the configuration panel; carries out what it asks
//   tavsetup run NAME             shows the panel page NAME until it hides itself
//   tavsetup attach ie|firefox|all
//   tavsetup detach ie|firefox|all
//   tavsetup status               the install state in words and as its text
//   anything else                 only records the installation
//
// Every start records the installation from the program's own path (the
// folder above its bin/ folder) as "InstallDir", and on a first start the
// data folder "DatDir". "ie" names the first side, tavbrowser with the
// helper object, as the install state's position 0 does.
//
// Exit status: 0 done; 1 the installation cannot be derived from the
// program's path, a requested step failed, or the panel could not be shown;
// 2 bad usage of attach, detach or run.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "panelhost/panelhost.h"
#include "platform/window_system.h"
#include "port/shared_library.h"
#include "region/diagnostics.h"
#include "region/reentrant_lock.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/settings.h"
#include "setup/install_paths.h"
#include "setup/install_state.h"
#include "setup/installer.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The installer's main thread is listed in the region while the program runs.
class RegionSession {
 public:
  RegionSession() {
    attachRegion();
    RecordLockGuard hold(zuRecordLock());
    if (ZuGlobal* root = getRoot(zuRecordLock())) registerThread(root, currentThreadId(), true);
  }
  ~RegionSession() {
    {
      RecordLockGuard hold(zuRecordLock());
      if (ZuGlobal* root = getRoot(zuRecordLock())) unregisterThread(root, currentThreadId());
    }
    detachRegion();
  }
  RegionSession(const RegionSession&) = delete;
  RegionSession& operator=(const RegionSession&) = delete;
};

std::string programPath() {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

// The command line as words: the arguments joined by blanks and cut at runs
// of blanks, as the one command-line text is.
std::vector<std::string> commandWords(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  std::vector<std::string> words;
  size_t start = line.find_first_not_of(' ');
  while (start != std::string::npos) {
    size_t end = line.find(' ', start);
    words.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? end : line.find_first_not_of(' ', end);
  }
  return words;
}

// A page name stays inside the content folder.
bool validPageName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The report on standard output, with the line ends of a terminal.
void printReport(const std::string& report) {
  std::string text;
  for (size_t i = 0; i < report.size(); ++i) {
    if (report[i] == '\r' && i + 1 < report.size() && report[i + 1] == '\n') continue;
    text += report[i];
  }
  std::printf("%s\n", text.c_str());
}

void printOutcome(const setup::InstallOutcome& outcome) {
  if (!outcome.report.empty()) printReport(outcome.report);
  if (!outcome.details.empty()) std::fprintf(stderr, "tavsetup: %s", outcome.details.c_str());
  std::fflush(stdout);
}

// Shows the panel page `name` through libPanelhost.so (beside this program)
// until the page hides it.
bool showPanelAndWait(const std::string& name) {
  port::SharedLibrary lib;
  std::string library = port::executableDir() + "/libPanelhost.so";
  port::Status opened = port::SharedLibrary::open(library, &lib);
  if (!opened.ok()) {
    std::fprintf(stderr, "tavsetup: %s\n", opened.message().c_str());
    return false;
  }
  auto init = reinterpret_cast<decltype(&wbInit)>(lib.symbol("wbInit"));
  auto show = reinterpret_cast<decltype(&wbShow)>(lib.symbol("wbShow"));
  auto window = reinterpret_cast<decltype(&panelhost)>(lib.symbol("panelhost"));
  auto wait = reinterpret_cast<decltype(&wbWait)>(lib.symbol("wbWait"));
  auto clear = reinterpret_cast<decltype(&wbClear)>(lib.symbol("wbClear"));
  if (!init || !show || !window || !wait || !clear) {
    std::fprintf(stderr, "tavsetup: %s lacks the panel exports\n", library.c_str());
    return false;
  }
  PanelParam* panel = init(zuMem(), zuRecordLock(), platform::GetDesktopWindow(), name.c_str(), 2);
  // A panel without a window is never hidden: waiting for it would never end.
  if (panel == nullptr || window(panel) == 0) {
    std::fprintf(stderr, "tavsetup: cannot show the panel page %s\n", name.c_str());
    if (panel != nullptr) clear(panel);
    return false;
  }
  show(panel, -20000, -20000, 202, 77, 0, 0);
  platform::SetWindowText(window(panel), "TavExt");
  wait(panel);
  clear(panel);
  return true;
}

int runPage(const std::string& name) {
  std::string written;
  if (name == "tavConfig") written = setup::refreshInstallState();
  if (!showPanelAndWait(name)) return kExitFailed;
  if (name != "tavConfig") return 0;
  std::string requested = getSetting("InstallCfg").str();
  if (requested.size() <= written.size()) return 0;
  requested.erase(0, 1);
  setup::InstallOutcome outcome =
      setup::carryOutRequest(requested, setup::requestOfPage(requested));
  printOutcome(outcome);
  return 0;
}

bool parseSides(const std::string& word, setup::SideAction action, setup::InstallRequest* request) {
  if (word == "ie" || word == "all") request->chromium = action;
  if (word == "firefox" || word == "all") request->firefox = action;
  return word == "ie" || word == "firefox" || word == "all";
}

void printStatus(const std::string& state) {
  std::printf("tavbrowser (ie): %s\n", setup::stateWord(state[0]));
  std::printf("Firefox: %s\n", setup::stateWord(state[1]));
  std::printf("InstallCfg: %s\n", state.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  RegionSession session;
  std::string installDir = setup::installDirOfProgram(programPath());
  if (installDir.empty()) {
    std::fprintf(stderr,
                 "tavsetup: cannot derive the installation folder from the program's path\n");
    return kExitFailed;
  }
  std::string warning;
  setup::recordInstallation(installDir, &warning);
  if (!warning.empty()) std::fprintf(stderr, "tavsetup: %s\n", warning.c_str());
  logMessage("\n_tWinMain, ZuGetWorkingDirectory(%s)", ZuGetWorkingDirectory().str().c_str());

  std::vector<std::string> words = commandWords(argc, argv);
  if (words.empty()) words = {"run", "tavConfig"};
  const std::string& command = words[0];

  if (command == "run") {
    std::string name = words.size() > 1 ? words[1] : std::string();
    if (!validPageName(name)) {
      std::fprintf(stderr, "tavsetup: run needs a page name of letters, digits, '_' or '-'\n");
      return kExitUsage;
    }
    return runPage(name);
  }
  if (command == "attach" || command == "detach") {
    setup::InstallRequest request;
    setup::SideAction action =
        command == "attach" ? setup::SideAction::kAttach : setup::SideAction::kDetach;
    if (words.size() != 2 || !parseSides(words[1], action, &request)) {
      std::fprintf(stderr, "usage: tavsetup %s ie|firefox|all\n", command.c_str());
      return kExitUsage;
    }
    setup::InstallOutcome outcome = setup::carryOutRequest(setup::refreshInstallState(), request);
    printOutcome(outcome);
    return outcome.ok ? 0 : kExitFailed;
  }
  if (command == "status") {
    printStatus(setup::currentInstallState());
    return 0;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    std::printf(
        "usage: tavsetup [run NAME | attach ie|firefox|all | detach ie|firefox|all | status]\n"
        "Without a command: the configuration panel (run tavConfig).\n");
  }
  return 0;
}
