#include "setup/install_paths.h"

#include <vector>

namespace setup {

std::string extensionSource(const std::string& installDir) {
  return installDir + "/src/XpclinkChrome/" + kExtensionId;
}

std::string registryScriptPath(const std::string& installDir) {
  return extensionSource(installDir) + "/content/BholinkReg.txt";
}

std::string installDirOfProgram(const std::string& programPath) {
  // Components between slashes; repeated slashes make no empty components.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= programPath.size()) {
    size_t slash = programPath.find('/', start);
    if (slash == std::string::npos) slash = programPath.size();
    if (slash > start) parts.push_back(programPath.substr(start, slash - start));
    start = slash + 1;
  }
  if (parts.size() < 3 || programPath.empty() || programPath[0] != '/') return std::string();
  std::string dir;
  for (size_t i = 0; i + 2 < parts.size(); ++i) dir += "/" + parts[i];
  return dir;
}

}  // namespace setup
