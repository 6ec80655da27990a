#include "setup/firefox_addon_records.h"

#include <nlohmann/json.hpp>

#include "region/diagnostics.h"
#include "setup/install_paths.h"
#include "setup/text_file.h"

namespace setup {
namespace {

constexpr char kUuidPref[] = "user_pref(\"extensions.webextensions.uuids\", \"";

// prefs.js keeps the map as a JSON text inside a JavaScript string, so its
// quotes appear as \" there: \"{id}\":\"8-4-4-4-12 hex digits\".
bool isUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void replaceIfChanged(const std::string& path, const std::string& before,
                      const std::string& after) {
  if (after == before) return;
  port::Status written = replaceTextFile(path, after);
  if (!written.ok()) logMessage("\nFFInstall, %s", written.message().c_str());
}

}  // namespace

std::string prefsWithoutOurUuid(const std::string& prefsText) {
  size_t start = prefsText.find(kUuidPref);
  // The pref is one line; Firefox writes it at the start of a line.
  if (start == std::string::npos || (start != 0 && prefsText[start - 1] != '\n')) return prefsText;
  size_t end = prefsText.find('\n', start);
  if (end == std::string::npos) end = prefsText.size();
  std::string line = prefsText.substr(start, end - start);

  const std::string key = std::string("\\\"") + kExtensionId + "\\\":\\\"";
  size_t from = line.find(key);
  if (from == std::string::npos) return prefsText;
  size_t uuidAt = from + key.size();
  if (!isUuid(line.substr(uuidAt, 36)) || line.compare(uuidAt + 36, 2, "\\\"") != 0)
    return prefsText;
  size_t to = uuidAt + 38;
  // One separating comma goes with the entry: the one after it, or else the
  // one before it (the last entry of the map).
  if (to < line.size() && line[to] == ',') {
    ++to;
  } else if (from > 0 && line[from - 1] == ',') {
    --from;
  }
  line.erase(from, to - from);
  return prefsText.substr(0, start) + line + prefsText.substr(end);
}

std::string extensionPermissionsWithoutOurs(const std::string& json) {
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json, nullptr, false);
  if (!parsed.is_object() || !parsed.contains(kExtensionId)) return json;
  parsed.erase(kExtensionId);
  // Firefox writes the file compact, on one line.
  return parsed.dump();
}

void removeAddonRecords(const std::string& profile) {
  for (const auto& [name, edit] :
       {std::pair{"/prefs.js", &prefsWithoutOurUuid},
        std::pair{"/extension-preferences.json", &extensionPermissionsWithoutOurs}}) {
    std::string path = profile + name;
    std::string text;
    port::Status read = readTextFile(path, &text);
    if (!read.ok()) {
      logMessage("\nFFInstall, %s", read.message().c_str());
      continue;
    }
    replaceIfChanged(path, text, edit(text));
  }
}

}  // namespace setup
