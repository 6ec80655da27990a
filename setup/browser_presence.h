// Whether the browsers the add-on attaches to are installed: a browser counts
// as present when its program is found on PATH, as a person would start it.
//   the first side (tavbrowser):  "chromium"
//   the second side:              "firefox-esr" or "firefox"
// (Windows builds asked the registry for the browsers' keys; Linux has no
// such record, and the programs are what the add-on needs.)
#pragma once

#include <string>

namespace setup {

// The full path of an executable regular file `name` in one of the PATH
// folders (relative folders and empty entries are skipped), or empty.
std::string findProgramOnPath(const std::string& name);

bool chromiumPresent();
bool firefoxPresent();

}  // namespace setup
