// Firefox's own records of our extension in a profile, which it keeps after
// the extension's folder is gone (a folder that vanishes is not an
// uninstall to Firefox, so it skips the clean-up an uninstall does):
//   prefs.js                     our id's entry in the map of extension ids
//                                to their internal UUIDs
//                                ("extensions.webextensions.uuids")
//   extension-preferences.json   our id's granted permissions and origins
// Detaching removes exactly these entries, as an uninstall from Firefox's
// add-ons page does, and leaves every other byte of both files as it was. A
// file that is missing or not in the expected form is left alone: these
// records are inert without the extension, so they never fail a detach.
// Firefox rewrites both files when it exits, so this holds for a closed
// Firefox only.
#pragma once

#include <string>

namespace setup {

// `prefsText` without our id's entry in the UUID map; the same text when
// the entry is not there in the expected form.
std::string prefsWithoutOurUuid(const std::string& prefsText);
// `json` (extension-preferences.json) without our id's entry; the same text
// when it is not a JSON object holding one.
std::string extensionPermissionsWithoutOurs(const std::string& json);

// Both, applied to the files of `profile`.
void removeAddonRecords(const std::string& profile);

}  // namespace setup
