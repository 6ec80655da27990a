// Where the parts of an installation live, relative to its folder.
//
// An installation (or a build tree, which has the same layout) is one folder:
//   bin/                                  programs and libraries
//   src/XpclinkChrome/<kExtensionId>/     the extension (manifest, scripts)
//   src/XpclinkChrome/<kExtensionId>/content/   panel pages, BholinkReg.txt
// Every program finds the installation from its own path: the folder above
// the bin/ folder that holds it.
#pragma once

#include <string>

namespace setup {

inline constexpr char kExtensionId[] = "{5A3E9C21-7B44-4F0D-9E12-6C8D2B7F4A90}";
inline constexpr char kNativeHostName[] = "com.tavext.xpclink";
inline constexpr char kNativeHostProgram[] = "tavxpchost";
inline constexpr char kComponentLibrary[] = "libXpclink.so";

// InstallDir + "/src/XpclinkChrome/" + kExtensionId.
std::string extensionSource(const std::string& installDir);
// The registry script of the helper object in the content folder.
std::string registryScriptPath(const std::string& installDir);

// The installation folder of a program at `programPath` (an absolute path):
// the path without its last two components ("/opt/tavext/bin/tavsetup" gives
// "/opt/tavext"). Empty when the path has fewer than three components, so
// that an installation is never the file-system root.
std::string installDirOfProgram(const std::string& programPath);

}  // namespace setup
