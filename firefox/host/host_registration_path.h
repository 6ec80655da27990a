#pragma once
// Where tavxpchost keeps its component registration file (the stand-in of
// Firefox's compreg.dat). A native-messaging host is never told which
// profile started it, so the file lives in the instance's config folder;
// the installer deletes it on attach and detach so that registration runs
// anew with the component it has just placed.

#include <string>

#include "port/instance_root.h"

namespace xpclink {

inline std::string hostRegistrationFolder() { return port::configDir() + "/xpcom"; }
inline std::string hostRegistrationFile() { return hostRegistrationFolder() + "/compreg.dat"; }

}  // namespace xpclink
