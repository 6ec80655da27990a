#include "setup/firefox_profile.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace setup {
namespace {

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;

  std::string value(const std::string& key) const {
    for (const auto& [k, v] : entries) {
      if (k == key) return v;
    }
    return std::string();
  }
};

std::string trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The sections of an INI file in file order; lines outside a section and
// lines without '=' are skipped. A missing file has no sections.
std::vector<IniSection> readIni(const std::string& path) {
  std::vector<IniSection> sections;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      sections.push_back(IniSection{line.substr(1, line.size() - 2), {}});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || sections.empty()) continue;
    sections.back().entries.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return sections;
}

bool isFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Firefox writes IsRelative=0 with an absolute path; a relative path counts
// from the profiles folder either way.
std::string resolve(const std::string& profilesFolder, const std::string& path) {
  if (path.empty()) return std::string();
  return path[0] == '/' ? path : profilesFolder + "/" + path;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string firefoxProfilesFolder(const std::string& home, std::string* error) {
  if (home.empty()) {
    if (error) *error = "HOME is not set, so there is no Firefox profile to use";
    return std::string();
  }
  for (const char* below : {"/.mozilla/firefox", "/.config/mozilla/firefox"}) {
    if (isFolder(home + below)) return home + below;
  }
  if (error)
    *error = "no Firefox profiles folder in " + home + "/.mozilla/firefox or " + home +
             "/.config/mozilla/firefox";
  return std::string();
}

std::string firefoxUsedProfile(const std::string& profilesFolder, std::string* error) {
  std::vector<std::string> candidates;
  for (const IniSection& s : readIni(profilesFolder + "/installs.ini")) {
    candidates.push_back(resolve(profilesFolder, s.value("Default")));
  }
  std::vector<IniSection> profiles = readIni(profilesFolder + "/profiles.ini");
  for (const IniSection& s : profiles) {
    if (startsWith(s.name, "Install"))
      candidates.push_back(resolve(profilesFolder, s.value("Default")));
  }
  std::vector<const IniSection*> listed;
  for (const IniSection& s : profiles) {
    if (startsWith(s.name, "Profile")) listed.push_back(&s);
  }
  for (const IniSection* s : listed) {
    if (s->value("Default") == "1") candidates.push_back(resolve(profilesFolder, s->value("Path")));
  }
  if (listed.size() == 1) {
    candidates.push_back(resolve(profilesFolder, listed[0]->value("Path")));
  }
  for (const std::string& candidate : candidates) {
    if (isFolder(candidate)) return candidate;
  }

  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(profilesFolder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.find("default") != std::string::npos && isFolder(profilesFolder + "/" + name))
      names.push_back(name);
  }
  if (ec) {
    if (error) *error = "cannot list " + profilesFolder + ": " + ec.message();
    return std::string();
  }
  std::sort(names.begin(), names.end());
  if (!names.empty()) return profilesFolder + "/" + names.front();
  if (error) *error = "no Firefox profile in " + profilesFolder;
  return std::string();
}

}  // namespace setup
