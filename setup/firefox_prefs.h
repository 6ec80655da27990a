// The preferences that let Firefox ESR load our unpacked, unsigned
// extension folder from the profile, kept in the profile's user.js.
//
// Each line we add ends with the marker comment kPrefMarker, so detaching
// removes exactly the lines we added and nothing the user wrote. A
// preference line the user already has, word for word, is not added again
// (and so stays when detaching). Our lines go first, so a line of the user's
// that sets the same preference otherwise still wins. A user.js that held only our lines is
// deleted again.
#pragma once

#include <string>

#include "port/status.h"

namespace setup {

inline constexpr char kPrefMarker[] = " // TavExt";

// The preference lines (without the marker).
inline constexpr const char* kExtensionPrefs[] = {
    "user_pref(\"xpinstall.signatures.required\", false);",
    "user_pref(\"extensions.autoDisableScopes\", 0);",
    "user_pref(\"extensions.startupScanScopes\", 1);",
};

// The text of user.js with our lines added (after taking out those of an
// earlier attach), and with them removed.
std::string userPrefsWithOurs(const std::string& text);
std::string userPrefsWithoutOurs(const std::string& text);

port::Status addExtensionPrefs(const std::string& profile);
port::Status removeExtensionPrefs(const std::string& profile);

}  // namespace setup
