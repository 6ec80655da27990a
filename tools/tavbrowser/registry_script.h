// Applying a registry script (the content folder's BholinkReg.txt) to the
// registry stand-in, as the installer does when it attaches the add-on to
// or detaches it from this browser.
//
// Script lines (cut at every run of CR and LF, so empty lines vanish):
//   [ROOT\SUBKEY]   ROOT is HKCR, HKCU or HKLM; selects the current key;
//                   attach creates it, detach deletes it
//   NAME=VALUE      attach writes VALUE as NAME ("@": the default value)
//                   into the current key; detach ignores it
// One setting reference %NAME% in a value line is replaced by that
// setting's value, or by `fallbacks` when the setting is empty (so that a
// build tree works before any installer has recorded "InstallDir").
// Detaching handles the lines in reverse order (subkeys before their keys).
#pragma once

#include <map>
#include <string>

#include "port/status.h"

// Ok, also when the file cannot be read; an error when attaching fails (a
// value line before any key line, a key that cannot be made, a value that
// cannot be written).
port::Status applyRegistryScript(const std::string& path, bool attach,
                                 const std::map<std::string, std::string>& fallbacks);
