#include "port/instance_root.h"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace port {
namespace {

const char* envOrNull(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

std::string homeDir() {
  const char* home = envOrNull("HOME");
  return home ? home : "/tmp";
}

std::string below(const char* sub, const char* xdgVar, const char* xdgDefault) {
  if (const char* root = envOrNull("TAVEXT_ROOT")) return std::string(root) + "/" + sub;
  if (const char* xdg = envOrNull(xdgVar)) return std::string(xdg) + "/tavext";
  return homeDir() + "/" + xdgDefault + "/tavext";
}

}  // namespace

std::string configDir() { return below("config", "XDG_CONFIG_HOME", ".config"); }
std::string dataDir() { return below("data", "XDG_DATA_HOME", ".local/share"); }
std::string cacheDir() { return below("cache", "XDG_CACHE_HOME", ".cache"); }

std::string objectNameSuffix() {
  if (const char* root = envOrNull("TAVEXT_ROOT")) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(root), std::char_traits<char>::length(root),
           digest);
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string("-r") + hex;
  }
  return "-u" + std::to_string(static_cast<unsigned>(geteuid()));
}

Status makeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Status::Error("makeDirs: empty path");
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
      return Status::FromErrno("mkdir", partial, errno);
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Status::FromErrno("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return Status::Error("makeDirs(" + path + "): not a directory");
  return Status::Ok();
}

}  // namespace port
