// Attaching the extension to Firefox and detaching it, for the current
// user ($HOME).
//
// Attach places, in the profile Firefox uses (firefox_profile.h):
//   extensions/<kExtensionId>/          a fresh copy of the installation's
//                                       extension folder
//   extensions/<kExtensionId>/components/libXpclink.so   from bin/
//   user.js                             the lines of firefox_prefs.h
// and the native-messaging host manifests (native_host_manifest.h). Both
// directions first delete the profile's registration caches (xpti.dat,
// compreg.dat) so that the component registers anew at the next start, and
// the extension folder (never following a link out of it). Detach removes
// everything attach placed.
//
// A step that fails leaves nothing half-placed: a failed attach takes back
// what it placed (so the next attach or detach starts clean), and a detach
// that cannot remove our files fails.
#pragma once

#include <string>

namespace setup {

// 0 on success; -1 with *error set when there is no profile (HOME unset,
// Firefox never run) or a file of ours cannot be placed or removed. Uses
// ZuGetWorkingDirectory() as the installation.
int FFInstall(bool attach, std::string* error = nullptr);

}  // namespace setup
