/*
 * Applies a script in one pass over its lines, forwards to attach and backwards to detach. A key
 * line sets the root and subkey that later value lines write to, so attaching depends on line
 * order. Each value line has its setting reference expanded first and is then split at its equals
 * signs. A key that cannot be created or opened ends the attach at once, and what earlier lines
 * did stays in place.
 */
#include "tools/tavbrowser/registry_script.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "port/registry.h"
#include "region/settings.h"

namespace {

// Never returns an empty line, which is what lets the caller use front() on each one unchecked.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Leaves *root unwritten when the word is unknown.
bool rootOf(const std::string& word, port::RegRoot* root) {
  if (word == "HKCR")
    *root = port::RegRoot::kClassesRoot;
  else if (word == "HKCU")
    *root = port::RegRoot::kCurrentUser;
  else if (word == "HKLM")
    *root = port::RegRoot::kLocalMachine;
  else
    return false;
  return true;
}

// The one setting reference of a value line, replaced.
std::string expandReference(const std::string& line,
                            const std::map<std::string, std::string>& fallbacks) {
  size_t open = line.find('%');
  if (open == std::string::npos) return line;
  size_t close = line.find('%', open + 1);
  if (close == std::string::npos) return line;
  std::string name = line.substr(open + 1, close - open - 1);
  std::string value = readSettingText(name.c_str());
  if (value.empty()) {
    auto it = fallbacks.find(name);
    if (it != fallbacks.end()) value = it->second;
  }
  // The text after the reference is kept only up to a further '%': with X set to 1, "a%X%b%c"
  // gives "a1b".
  size_t further = line.find('%', close + 1);
  return line.substr(0, open) + value +
         line.substr(close + 1,
                     further == std::string::npos ? std::string::npos : further - close - 1);
}

}  // namespace

port::Status applyRegistryScript(const std::string& path, bool attach,
                                 const std::map<std::string, std::string>& fallbacks) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return port::Status::Ok();
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> lines = splitLines(text.str());
  if (!attach) std::reverse(lines.begin(), lines.end());

  bool haveKey = false;
  port::RegRoot root = port::RegRoot::kCurrentUser;
  std::string subkey;
  for (const std::string& line : lines) {
    if (line.front() == '[') {
      std::string key = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      size_t slash = key.find('\\');
      std::string word = key.substr(0, slash);
      port::RegRoot named;
      // With an unknown root word, the root already in effect stays.
      if (rootOf(word, &named)) root = named;
      subkey = slash == std::string::npos ? std::string() : key.substr(slash + 1);
      haveKey = true;
      if (attach) {
        port::RegKey made;
        port::Status s = port::RegKey::create(root, subkey, &made);
        if (!s.ok()) return s;
      } else if (!subkey.empty()) {
        port::regDeleteKey(root, subkey);
      }
      continue;
    }
    if (!attach) continue;
    if (!haveKey) return port::Status::Error(path + ": a value line before any key line");
    std::string expanded = expandReference(line, fallbacks);
    // Runs of '=' count as one separator and a third field is dropped: "A==B=C" writes B as A. A
    // line of nothing but '=' is skipped.
    size_t start = expanded.find_first_not_of('=');
    if (start == std::string::npos) continue;
    size_t equals = expanded.find('=', start);
    std::string name =
        expanded.substr(start, equals == std::string::npos ? std::string::npos : equals - start);
    std::string value;
    // Without text after the '=', or without any '=', the name is still written, with an empty
    // value.
    if (equals != std::string::npos) {
      size_t valueStart = expanded.find_first_not_of('=', equals);
      if (valueStart != std::string::npos) {
        size_t end = expanded.find('=', valueStart);
        value = expanded.substr(valueStart,
                                end == std::string::npos ? std::string::npos : end - valueStart);
      }
    }
    port::RegKey key;
    port::Status s = port::RegKey::open(root, subkey, &key);
    if (!s.ok()) return s;
    key.writeString(name == "@" ? std::string() : name, value);
  }
  return port::Status::Ok();
}
