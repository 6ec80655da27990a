#include "setup/installer.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "region/diagnostics.h"
#include "region/settings.h"
#include "setup/browser_presence.h"
#include "setup/firefox_attach.h"
#include "setup/registry_script.h"

namespace setup {
namespace {

void addDetail(InstallOutcome* outcome, const char* step, const std::string& why) {
  outcome->ok = false;
  outcome->details += std::string(step) + ": " + (why.empty() ? "failed" : why) + "\n";
}

}  // namespace

void recordInstallation(const std::string& installDir, std::string* warning) {
  setSetting("InstallDir", installDir.c_str());
  if (!getSetting("DatDir").str().empty()) return;
  std::string dataDir = installDir + "/dat";
  if (::mkdir(dataDir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (warning) *warning = "cannot make the data folder " + dataDir + ": " + strerror(errno);
    return;
  }
  setSetting("DatDir", dataDir.c_str());
}

std::string currentInstallState() {
  return refreshedState(getSetting("InstallCfg").str(), chromiumPresent(), firefoxPresent());
}

std::string refreshInstallState() {
  std::string saved = getSetting("InstallCfg").str();
  if (saved.empty()) {
    saved = kFirstInstallState;
    setSetting("InstallVersion", "1.00");
  }
  logMessage("\nszSaved(%s)", saved.c_str());
  std::string state = refreshedState(saved, chromiumPresent(), firefoxPresent());
  setSetting("InstallCfg", state.c_str());
  return state;
}

InstallOutcome carryOutRequest(const std::string& base, const InstallRequest& request) {
  InstallOutcome outcome;
  outcome.state = base;
  while (outcome.state.size() < 2) outcome.state += '0';
  std::string lines[2];

  if (request.chromium == SideAction::kAttach) {
    std::string why;
    if (IEInstall(&why) == 0) {
      lines[0] = "IE attach: successful.";
      outcome.state[0] = '1';
    } else {
      lines[0] =
          "IE attach: failed.\r\n\tThe first installation for IE requires administrative "
          "privileges. If "
          "your account belongs to administrator group, try to right-click on this program and "
          "select "
          "'Run as administrator'.";
      outcome.state[0] = '0';
      addDetail(&outcome, "IE attach", why);
    }
  } else if (request.chromium == SideAction::kDetach) {
    IEUninstall();
    lines[0] = "IE detach: successful.";
    outcome.state[0] = '0';
  }

  if (request.firefox != SideAction::kLeave) {
    bool attach = request.firefox == SideAction::kAttach;
    logMessage(attach ? "\nFFInstall" : "\nFFUninstall");
    std::string why;
    bool done = FFInstall(attach, &why) == 0;
    if (attach) {
      lines[1] = done ? "Firefox attach: successful."
                      : "Firefox attach: failed.\r\n\tFirefox must have been run once.";
      outcome.state[1] = done ? '1' : '0';
    } else {
      lines[1] = done ? "Firefox detach: successful."
                      : "Firefox detach: failed.\r\n\tFirefox must be closed.";
      outcome.state[1] = done ? '0' : '1';
    }
    if (!done) addDetail(&outcome, attach ? "Firefox attach" : "Firefox detach", why);
  }

  outcome.report = lines[0];
  if (!lines[1].empty()) outcome.report += (outcome.report.empty() ? "" : "\r\n") + lines[1];
  setSetting("InstallCfg", outcome.state.c_str());
  return outcome;
}

}  // namespace setup
