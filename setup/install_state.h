// The install state "InstallCfg" and the requests that change it.
//
// The state is a text of at least two characters: position 0 the first side
// (tavbrowser with the helper object), position 1 Firefox; "1" attached,
// "0" detached, "9" the browser is not installed. Positions 2 on belong to
// others and are kept as they are. A first state is "0000000000".
//
// The configuration page asks for changes by writing one extra character
// followed by the state it wants: the installer sees that the setting grew
// longer than what it wrote, drops the first character, and reads position 0
// ("1" attach, anything else detach) and position 1 ("1" attach, "0"
// detach, anything else leave Firefox alone).
//
// Pure functions: the steps themselves are in installer.h.
#pragma once

#include <string>

namespace setup {

inline constexpr char kFirstInstallState[] = "0000000000";

enum class SideAction { kLeave, kAttach, kDetach };

struct InstallRequest {
  SideAction chromium = SideAction::kLeave;
  SideAction firefox = SideAction::kLeave;
};

// The saved state with positions 0 and 1 refreshed: "9" for a browser that
// is not installed, otherwise the saved character with "9" turned into "0".
// An empty saved state counts as kFirstInstallState; a shorter one is padded
// with "0" to two characters.
std::string refreshedState(const std::string& saved, bool chromiumPresent, bool firefoxPresent);

// The request the page wrote (`requested`, the extra first character
// already dropped).
InstallRequest requestOfPage(const std::string& requested);

// "attached", "detached" or "not installed" for a state character.
const char* stateWord(char c);

}  // namespace setup
