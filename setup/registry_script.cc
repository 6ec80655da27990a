#include "setup/registry_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "port/registry.h"
#include "port/regular_file.h"
#include "region/diagnostics.h"
#include "region/settings.h"
#include "setup/install_paths.h"

namespace setup {
namespace {

// A script is a small text shipped with the installation; anything larger is
// not one of ours, and reading it whole would only waste memory.
constexpr size_t kMaxScriptSize = 16u << 20;

// IEInstall words its error by these results, while applyRegistryScript treats both failures as
// nothing to do. A read that fails midway also counts as kCannotOpen.
enum class ReadResult { kOk, kCannotOpen, kTooLarge };

ReadResult readScript(const std::string& path, std::string* text) {
  port::ScopedFd fd;
  if (!port::openRegularFile(AT_FDCWD, path, O_RDONLY, 0, &fd).ok()) return ReadResult::kCannotOpen;
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return ReadResult::kCannotOpen;
    if (n == 0) break;
    // Checked before appending, so the text never grows past the limit; a file of exactly 16 MiB
    // still passes. Bytes after a NUL count here, as the cut comes later.
    if (text->size() + static_cast<size_t>(n) > kMaxScriptSize) return ReadResult::kTooLarge;
    text->append(buffer, static_cast<size_t>(n));
  }
  // The file is read as a zero-terminated text: nothing after a NUL counts.
  size_t nul = text->find('\0');
  if (nul != std::string::npos) text->resize(nul);
  return ReadResult::kOk;
}

// The lines returned are never empty, so the caller can look at line[0]. "\r\na\r\n\nb" gives "a"
// and "b".
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = text.find_first_not_of("\r\n", end);
    if (start == std::string::npos) break;
  }
  return lines;
}

// The match is case-sensitive. An empty result lets the caller keep the root it already has.
std::optional<port::RegRoot> rootOfWord(const std::string& word) {
  if (word == "HKCR") return port::RegRoot::kClassesRoot;
  if (word == "HKCU") return port::RegRoot::kCurrentUser;
  if (word == "HKLM") return port::RegRoot::kLocalMachine;
  return std::nullopt;
}

// The line with its one %SETTING% reference replaced.
std::string expandSettingReference(const std::string& line) {
  // For "path=%InstallDir%\bin", first is 5 and second is 16, so the name is "InstallDir" and the
  // text after it "\bin". With fewer than two '%', as in "one=50%", the line stays as it is.
  size_t first = line.find('%');
  if (first == std::string::npos) return line;
  size_t second = line.find('%', first + 1);
  if (second == std::string::npos) return line;
  size_t third = line.find('%', second + 1);
  std::string name = line.substr(first + 1, second - first - 1);
  std::string after =
      line.substr(second + 1, third == std::string::npos ? std::string::npos : third - second - 1);
  return line.substr(0, first) + readSettingText(name.c_str()) + after;
}

// Cuts like strtok at runs of '='. In "run==a=b" the name ends at 3 and the value runs from 5 to
// 6, giving "run" and "a"; the rest is dropped.
void splitNameValue(const std::string& line, std::string* name, std::string* value) {
  size_t nameStart = line.find_first_not_of('=');
  if (nameStart == std::string::npos) {
    name->clear();
    value->clear();
    return;
  }
  size_t nameEnd = line.find('=', nameStart);
  *name = line.substr(nameStart,
                      nameEnd == std::string::npos ? std::string::npos : nameEnd - nameStart);
  if (nameEnd == std::string::npos) {
    value->clear();
    return;
  }
  size_t valueStart = line.find_first_not_of('=', nameEnd);
  if (valueStart == std::string::npos) {
    value->clear();
    return;
  }
  size_t valueEnd = line.find('=', valueStart);
  *value = line.substr(valueStart,
                       valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart);
}

}  // namespace

int applyRegistryScript(const std::string& path, bool attach, std::string* error) {
  std::string text;
  if (readScript(path, &text) != ReadResult::kOk) return 0;
  std::vector<std::string> lines = splitLines(text);
  if (!attach) std::reverse(lines.begin(), lines.end());

  // These three carry over from line to line. Once a root is known, haveKey stays true for the
  // rest of the walk.
  std::optional<port::RegRoot> root;
  std::string subkey;
  bool haveKey = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line[0] == '[') {
      std::string keyText = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      size_t slash = keyText.find('\\');
      // For "HKCU\Software\A" slash is 4, so the word is "HKCU" and the subkey "Software\A".
      // Without a backslash the whole text is the word and the subkey is empty.
      std::optional<port::RegRoot> named = rootOfWord(keyText.substr(0, slash));
      if (named) root = named;
      subkey = slash == std::string::npos ? std::string() : keyText.substr(slash + 1);
      haveKey = root.has_value();
      if (!attach) {
        // The result is ignored so that a key already gone does not stop the remaining deletions.
        if (haveKey) (void)port::regDeleteKey(*root, subkey);
        continue;
      }
      if (!haveKey) {
        // The number counts the non-empty lines kept by splitLines, so blank lines in the file are
        // not included.
        if (error)
          *error = "line " + std::to_string(i + 1) + ": key line without a known root: " + line;
        return -1;
      }
      port::RegKey key;
      if (port::RegKey::open(*root, subkey, &key).ok()) continue;
      port::Status created = port::RegKey::create(*root, subkey, &key);
      if (!created.ok()) {
        if (error)
          *error = "line " + std::to_string(i + 1) + ": cannot create the key " + line + ": " +
                   created.message();
        return -1;
      }
      continue;
    }
    if (!attach) continue;
    port::RegKey key;
    // haveKey is tested first because root holds no value until a key line has supplied one.
    port::Status opened = haveKey ? port::RegKey::open(*root, subkey, &key)
                                  : port::Status::Error("no key line before this value line");
    std::string name, value;
    // Expansion comes before the split, so an '=' inside the setting's value separates too. It
    // also runs when the open failed, since the error names the value.
    splitNameValue(expandSettingReference(line), &name, &value);
    if (!opened.ok()) {
      if (error)
        *error = "line " + std::to_string(i + 1) + ": cannot open the key for the value " + name +
                 ": " + opened.message();
      return -1;
    }
    (void)key.writeString(name == "@" ? std::string() : name, value);
  }
  return 0;
}

int IEInstall(std::string* error) {
  logMessage("\nIEInstall");
  std::string path = registryScriptPath(ZuGetWorkingDirectory().str());
  std::string text;
  switch (readScript(path, &text)) {
    case ReadResult::kCannotOpen:
      if (error) *error = "cannot read the registry script " + path;
      return -1;
    case ReadResult::kTooLarge:
      if (error) *error = "the registry script " + path + " is larger than 16 MiB";
      return -1;
    case ReadResult::kOk:
      break;
  }
  return applyRegistryScript(path, true, error);
}

// The -1 returns of applyRegistryScript lie on attach-only paths, so a detach gives 0 even without
// a script.
int IEUninstall() {
  logMessage("\nIEUninstall");
  return applyRegistryScript(registryScriptPath(ZuGetWorkingDirectory().str()), false);
}

}  // namespace setup
