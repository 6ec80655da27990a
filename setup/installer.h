// The installer's steps, shared by the configuration panel's flow and by the
// commands for scripts (tavsetup attach, detach, status).
//
// Call from the installer's main thread after attachRegion(); settings are
// those of the current instance (port/instance_root.h).
#pragma once

#include <string>

#include "setup/install_state.h"

namespace setup {

// Records the installation: "InstallDir" = installDir at every start; when
// "DatDir" is empty, "DatDir" = installDir + "/dat" and that folder is made.
// A data folder that cannot be made is not recorded (the store then keeps
// its default folder) and *warning says why.
void recordInstallation(const std::string& installDir, std::string* warning);

// The state with the browsers' presence refreshed, written to "InstallCfg"
// (and "InstallVersion" "1.00" when the state was empty). Returns it.
std::string refreshInstallState();
// The same, without writing anything.
std::string currentInstallState();

struct InstallOutcome {
  std::string report;   // the report lines, separated by "\r\n"
  std::string state;    // the new state, as recorded in "InstallCfg"
  std::string details;  // why steps failed, one line each; empty when all went well
  bool ok = true;       // false when a requested step failed
};

// Runs the requested steps (IEInstall/IEUninstall, FFInstall), builds the
// report and the new state from `base` (positions 0 and 1 replaced by the
// outcome; an unrequested side keeps its character) and records the new
// state in "InstallCfg".
InstallOutcome carryOutRequest(const std::string& base, const InstallRequest& request);

}  // namespace setup
