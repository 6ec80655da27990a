// Test helper: gives one test its own instance root.
//
// Makes a fresh folder below /tmp, points $TAVEXT_ROOT at it (so every
// kernel-object name carries its own suffix) and on destruction removes the
// shared-memory objects of that root, the folder, and restores the variable.
// Header-only, for *_test.cc files; one per test, on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "port/shared_memory.h"

namespace port {

class ScopedTestRoot {
 public:
  ScopedTestRoot() {
    char pattern[] = "/tmp/tav-test-root-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    if (const char* old = std::getenv("TAVEXT_ROOT")) previous_ = old;
    ::setenv("TAVEXT_ROOT", path_.c_str(), 1);
  }
  ~ScopedTestRoot() {
    Status s = unlinkSharedObjectsOfRoot();
    EXPECT_TRUE(s.ok()) << s.message();
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    if (previous_) {
      ::setenv("TAVEXT_ROOT", previous_->c_str(), 1);
    } else {
      ::unsetenv("TAVEXT_ROOT");
    }
  }
  ScopedTestRoot(const ScopedTestRoot&) = delete;
  ScopedTestRoot& operator=(const ScopedTestRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace port
