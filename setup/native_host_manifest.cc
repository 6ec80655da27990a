/*
 * Builds the JSON manifests through which Firefox and Chromium start the host program, and writes
 * them to or removes them from the user's folders. The path and text functions write nothing
 * themselves; writeHostManifests combines them, and removeHostManifests calls the same path
 * functions, so both look in the same place while home and XDG_CONFIG_HOME stay the same. An empty
 * Chromium path means that its data folder does not exist, and both functions test for that before
 * they use the path.
 */
#include "setup/native_host_manifest.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "port/instance_root.h"
#include "setup/install_paths.h"
#include "setup/text_file.h"

namespace setup {
namespace {

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Uses 16 of the 32 digest bytes, high half first, which gives 32 letters: a byte 0x3f becomes 'd'
// and then 'p'.
std::string idOfBytes(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string id;
  for (int i = 0; i < 16; ++i) {
    id += static_cast<char>('a' + (digest[i] >> 4));
    id += static_cast<char>('a' + (digest[i] & 0x0f));
  }
  return id;
}

// Base64 without line breaks; empty for text that is not Base64.
std::string decodeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::string();
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::string();
  // EVP_DecodeBlock counts padding as decoded zero bytes. For "QQ==" it returns 3, and taking off
  // the two '=' leaves the one real byte.
  size_t padding = 0;
  if (text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n) - padding);
}

std::string chromiumUserDataFolder(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is treated like an unset one.
  std::string base =
      config != nullptr && config[0] == '/' ? std::string(config) : home + "/.config";
  return base + "/chromium";
}

port::Status writeManifest(const std::string& path, const std::string& text) {
  size_t slash = path.rfind('/');
  // The folder has to exist before the file can be put in it, so a failure here ends the write.
  port::Status made = port::makeDirs(path.substr(0, slash), 0755);
  if (!made.ok()) return made;
  return replaceTextFile(path, text, 0644);
}

}  // namespace

std::string firefoxHostManifestPath(const std::string& home) {
  return home + "/.mozilla/native-messaging-hosts/" + kNativeHostName + ".json";
}

std::string chromiumHostManifestPath(const std::string& home) {
  std::string userData = chromiumUserDataFolder(home);
  if (!isFolder(userData)) return std::string();
  return userData + "/NativeMessagingHosts/" + kNativeHostName + ".json";
}

std::string chromiumExtensionId(const std::string& extensionFolder) {
  std::string manifest;
  if (readTextFile(extensionFolder + "/manifest.json", &manifest).ok() && !manifest.empty()) {
    // With exceptions turned off, malformed JSON gives a discarded value; is_object() is then
    // false and the id comes from the path instead.
    nlohmann::json parsed = nlohmann::json::parse(manifest, nullptr, false);
    if (parsed.is_object() && parsed.contains("key") && parsed["key"].is_string()) {
      std::string key = decodeBase64(parsed["key"].get<std::string>());
      if (!key.empty()) return idOfBytes(key);
    }
  }
  // The exact bytes of the path are hashed, so a trailing slash or another spelling of the same
  // folder gives a different id.
  return idOfBytes(extensionFolder);
}

std::string firefoxHostManifest(const std::string& installDir) {
  // The outer list holds only pairs that start with a string, so it becomes an object; the inner
  // braces around the id make a one-element array.
  nlohmann::json m = {{"name", kNativeHostName},
                      {"description", "TavExt clip store and browser state"},
                      {"path", installDir + "/bin/" + kNativeHostProgram},
                      {"type", "stdio"},
                      {"allowed_extensions", {kExtensionId}}};
  return m.dump(2) + "\n";
}

std::string chromiumHostManifest(const std::string& installDir, const std::string& extensionId) {
  nlohmann::json m = {{"name", kNativeHostName},
                      {"description", "TavExt clip store and browser state"},
                      {"path", installDir + "/bin/" + kNativeHostProgram},
                      {"type", "stdio"},
                      {"allowed_origins", {"chrome-extension://" + extensionId + "/"}}};
  return m.dump(2) + "\n";
}

port::Status writeHostManifests(const std::string& home, const std::string& installDir,
                                const std::string& extensionFolder) {
  port::Status firefox =
      writeManifest(firefoxHostManifestPath(home), firefoxHostManifest(installDir));
  if (!firefox.ok()) return firefox;
  std::string chromium = chromiumHostManifestPath(home);
  // A missing Chromium folder counts as success, so the manifest is only written by a later call,
  // once the folder exists.
  if (chromium.empty()) return port::Status::Ok();
  return writeManifest(chromium,
                       chromiumHostManifest(installDir, chromiumExtensionId(extensionFolder)));
}

port::Status removeHostManifests(const std::string& home) {
  std::string firefoxPath = firefoxHostManifestPath(home);
  port::Status firefox = removeTextFile(firefoxPath);
  std::string chromiumPath = chromiumHostManifestPath(home);
  // This removal is tried even when Firefox's failed; if both fail, Firefox's error is the one
  // returned.
  port::Status chromium = chromiumPath.empty() ? port::Status::Ok() : removeTextFile(chromiumPath);
  // The manifest folders go too when they are left empty (writing made them),
  // and so does an empty ~/.mozilla: a Firefox that keeps its profiles in
  // ~/.config/mozilla has no other use for it.
  for (const std::string& path : {firefoxPath, chromiumPath}) {
    // rmdir refuses a folder that is not empty, so one that holds other programs' manifests stays.
    if (!path.empty()) ::rmdir(path.substr(0, path.rfind('/')).c_str());
  }
  ::rmdir((home + "/.mozilla").c_str());
  return firefox.ok() ? chromium : firefox;
}

}  // namespace setup
