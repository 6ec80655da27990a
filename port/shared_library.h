// Loading a shared library and binding its entry points by name.
//
// SharedLibrary is move-only and unloads nothing: like a DLL loaded for the
// life of a process, the library stays mapped (its code may sit in tables
// of function pointers). Thread-safe free functions.
#pragma once

#include <string>

#include "port/status.h"

namespace port {

class SharedLibrary {
 public:
  // dlopen(path, RTLD_NOW | RTLD_LOCAL).
  static Status open(const std::string& path, SharedLibrary* out);
  bool valid() const { return handle_ != nullptr; }
  // The entry point `name`, or nullptr.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

// The folder of the running program (from /proc/self/exe), "" if unknown.
std::string executableDir();

// The folder of the loaded library or program that holds `address` (a
// function or object of it), "" if unknown. A library finds the files
// installed beside it this way.
std::string moduleDir(const void* address);

}  // namespace port
