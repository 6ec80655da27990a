// Finding the Firefox profile that Firefox really uses, on Linux.
//
// The profiles folder is ~/.mozilla/firefox, or ~/.config/mozilla/firefox
// when the legacy folder does not exist. A first start of Firefox ESR makes
// two profiles there, a used "*.default-esr" and an unused "*.default", so
// the profile is read from Firefox's own records, in this order:
//   1. installs.ini: the Default= of its first section whose folder exists;
//   2. profiles.ini: the Default= of its first [Install...] section, then the
//      [Profile...] section with Default=1, then the only [Profile...]
//      section (Path=);
//   3. the first folder of the profiles folder, in byte order of the names,
//      whose name contains "default" (case-sensitive).
// Relative paths in the files count from the profiles folder; a path that
// does not name an existing folder is passed over.
#pragma once

#include <string>

namespace setup {

// The profiles folder below `home`; empty with *error set when neither
// folder exists (Firefox has not run) or home is empty.
std::string firefoxProfilesFolder(const std::string& home, std::string* error = nullptr);

// The profile in use in `profilesFolder` (see above); empty with *error set
// when there is none.
std::string firefoxUsedProfile(const std::string& profilesFolder, std::string* error = nullptr);

}  // namespace setup
