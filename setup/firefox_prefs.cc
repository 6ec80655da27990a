#include "setup/firefox_prefs.h"

#include <string_view>
#include <vector>

#include "setup/text_file.h"

namespace setup {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string withoutCarriageReturn(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string trimmed(const std::string& line) {
  size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos) return std::string();
  return line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
}

bool isOurs(const std::string& line) { return endsWith(withoutCarriageReturn(line), kPrefMarker); }

}  // namespace

std::string userPrefsWithoutOurs(const std::string& text) {
  // Every other line is kept byte for byte, with its own line end.
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    if (!isOurs(text.substr(start, (end == std::string::npos ? text.size() : end) - start))) {
      out.append(text, start, next - start);
    }
    start = next;
  }
  return out;
}

std::string userPrefsWithOurs(const std::string& text) {
  // Ours go first, so the user's text follows unchanged (removing ours gives
  // it back byte for byte) and a later line of the user's still wins.
  std::string user = userPrefsWithoutOurs(text);
  std::vector<std::string> kept;
  for (const std::string& line : lines(user)) kept.push_back(trimmed(line));
  std::string out;
  for (const char* pref : kExtensionPrefs) {
    bool present = false;
    for (const std::string& line : kept) present = present || line == pref;
    if (!present) out += std::string(pref) + kPrefMarker + "\n";
  }
  return out + user;
}

port::Status addExtensionPrefs(const std::string& profile) {
  std::string path = profile + "/user.js";
  std::string text;
  port::Status read = readTextFile(path, &text);
  if (!read.ok()) return read;
  std::string updated = userPrefsWithOurs(text);
  if (updated == text) return port::Status::Ok();
  return replaceTextFile(path, updated);
}

port::Status removeExtensionPrefs(const std::string& profile) {
  std::string path = profile + "/user.js";
  std::string text;
  bool existed = false;
  port::Status read = readTextFile(path, &text, &existed);
  if (!read.ok()) return read;
  std::string updated = userPrefsWithoutOurs(text);
  if (updated == text) return port::Status::Ok();
  if (updated.find_first_not_of(" \t\r\n") == std::string::npos) return removeTextFile(path);
  return replaceTextFile(path, updated);
}

}  // namespace setup
