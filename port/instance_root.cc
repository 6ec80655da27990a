#include "port/instance_root.h"

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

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

// "/a//b/./c/" -> "/a/b/c": the fallback when the folder cannot be resolved,
// so that one instance still has one name.
std::string lexicallyNormal(const std::string& absolute) {
  std::string out = std::filesystem::path(absolute).lexically_normal().string();
  // Linux reads a leading "//" as "/" (POSIX leaves it open; the library
  // keeps it).
  while (out.size() > 1 && out[0] == '/' && out[1] == '/') out.erase(0, 1);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Resolves one value of $TAVEXT_ROOT: absolute (from the current folder),
// created when missing, then realpath. *canonical is always set.
Status resolveRoot(const std::string& raw, std::string* canonical) {
  std::string absolute = raw;
  if (absolute[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) {
      *canonical = lexicallyNormal("/" + raw);
      return Status::FromErrno("getcwd", "TAVEXT_ROOT=" + raw, errno);
    }
    absolute = std::string(cwd.get()) + "/" + raw;
  }
  Status made = makeDirs(absolute, 0700);
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(absolute.c_str(), nullptr),
                                                   &std::free);
  if (!real) {
    int err = errno;
    *canonical = lexicallyNormal(absolute);
    if (!made.ok()) return Status::Error("TAVEXT_ROOT=" + raw + ": " + made.message());
    return Status::FromErrno("realpath", "TAVEXT_ROOT=" + raw, err);
  }
  *canonical = real.get();
  if (!made.ok()) return Status::Error("TAVEXT_ROOT=" + raw + ": " + made.message());
  return Status::Ok();
}

// The last value resolved without error. Resolving costs a few system calls
// per folder level, and the root is asked for on every settings access.
std::mutex gRootMutex;
std::string gResolvedKey;
std::string gResolvedRoot;

Status canonicalRoot(std::string* root) {
  root->clear();
  const char* raw = envOrNull("TAVEXT_ROOT");
  if (raw == nullptr) return Status::Ok();
  std::string key = raw;
  if (key[0] != '/') {
    // A relative root means another folder from another current folder.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    key = std::string(cwd ? cwd.get() : "") + "\n" + key;
  }
  {
    std::lock_guard<std::mutex> guard(gRootMutex);
    if (!gResolvedKey.empty() && key == gResolvedKey) {
      *root = gResolvedRoot;
      return Status::Ok();
    }
  }
  Status status = resolveRoot(raw, root);
  if (status.ok()) {
    std::lock_guard<std::mutex> guard(gRootMutex);
    gResolvedKey = key;
    gResolvedRoot = *root;
  }
  return status;
}

std::string below(const char* sub, const char* xdgVar, const char* xdgDefault) {
  std::string root = instanceRoot();
  if (!root.empty()) return root + "/" + sub;
  if (const char* xdg = envOrNull(xdgVar)) return std::string(xdg) + "/tavext";
  return homeDir() + "/" + xdgDefault + "/tavext";
}

}  // namespace

std::string instanceRoot() {
  std::string root;
  canonicalRoot(&root);
  return root;
}

Status checkInstanceRoot() {
  std::string root;
  return canonicalRoot(&root);
}

std::string configDir() { return below("config", "XDG_CONFIG_HOME", ".config"); }
std::string dataDir() { return below("data", "XDG_DATA_HOME", ".local/share"); }
std::string cacheDir() { return below("cache", "XDG_CACHE_HOME", ".cache"); }

std::string objectNameSuffix() {
  std::string root = instanceRoot();
  if (!root.empty()) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(root.data()), root.size(), digest);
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
