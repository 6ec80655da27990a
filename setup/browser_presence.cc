#include "setup/browser_presence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace setup {

std::string findProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string folders = path;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t colon = folders.find(':', start);
    if (colon == std::string::npos) colon = folders.size();
    std::string folder = folders.substr(start, colon - start);
    start = colon + 1;
    // A relative entry would make the answer depend on the current folder.
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + "/" + name;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

bool chromiumPresent() { return !findProgramOnPath("chromium").empty(); }

bool firefoxPresent() {
  return !findProgramOnPath("firefox-esr").empty() || !findProgramOnPath("firefox").empty();
}

}  // namespace setup
