/*
 * Wraps dlopen and dlsym, and finds folders by cutting a file's path at its last slash.
 */
#include "port/shared_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace port {

Status SharedLibrary::open(const std::string& path, SharedLibrary* out) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // Reading the message clears it, so dlerror is called just once.
    const char* why = dlerror();
    return Status::Error("dlopen(" + path + "): " + (why ? why : "unknown error"));
  }
  out->handle_ = handle;
  return Status::Ok();
}

void* SharedLibrary::symbol(const char* name) const {
  // In glibc a null handle means RTLD_DEFAULT, which would search the whole program.
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string executableDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  // readlink adds no terminating zero, so n sets the length.
  std::string full(path, static_cast<size_t>(n));
  size_t slash = full.rfind('/');
  return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

std::string moduleDir(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
  char resolved[PATH_MAX];
  // dli_fname may be relative or a link; resolving it gives the real file's folder.
  if (realpath(info.dli_fname, resolved) == nullptr) return std::string();
  std::string full(resolved);
  size_t slash = full.rfind('/');
  return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

}  // namespace port
