// The native-messaging host manifests that let the browsers start our host
// program (bin/tavxpchost of the installation) for the extension.
//
//   Firefox:  ~/.mozilla/native-messaging-hosts/com.tavext.xpclink.json
//             (Firefox reads neither the XDG folder nor the profile), with
//             "allowed_extensions": [the extension's gecko id].
//   Chromium: <user-data folder>/NativeMessagingHosts/com.tavext.xpclink.json,
//             the user-data folder being $XDG_CONFIG_HOME/chromium (default
//             ~/.config/chromium), with "allowed_origins": the extension's
//             origin. Written only when that folder exists (Chromium has
//             run); the installer never makes a browser's profile.
//
// The Chromium extension id is the one Chromium gives the installation's
// unpacked extension folder (src/XpclinkChrome/<id>): from the manifest's
// "key" when it has one, otherwise from the folder's absolute path (SHA-256, first 16 bytes, each hex digit
// written as a letter 'a' to 'p').
#pragma once

#include <string>

#include "port/status.h"

namespace setup {

std::string firefoxHostManifestPath(const std::string& home);
// Empty when the Chromium user-data folder does not exist.
std::string chromiumHostManifestPath(const std::string& home);

std::string chromiumExtensionId(const std::string& extensionFolder);

std::string firefoxHostManifest(const std::string& installDir);
std::string chromiumHostManifest(const std::string& installDir, const std::string& extensionId);

// Writes (or replaces) the manifests of both browsers; removes them.
port::Status writeHostManifests(const std::string& home, const std::string& installDir,
                                const std::string& extensionFolder);
port::Status removeHostManifests(const std::string& home);

}  // namespace setup
