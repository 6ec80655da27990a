// Reading and replacing the small text files the installer edits in a
// browser profile (user.js, native-messaging host manifests).
//
// Only regular files are read or replaced: a symbolic link, a FIFO or a
// device under the name is refused, so the installer never writes through a
// link into another file or waits on a FIFO. A replacement is atomic
// (temporary file beside it, fsync, rename): a crash leaves the old text or
// the new one, never half of one.
#pragma once

#include <string>

#include "port/status.h"

namespace setup {

inline constexpr size_t kMaxTextFileSize = 16u << 20;

// A missing file reads as the empty text with *existed false.
port::Status readTextFile(const std::string& path, std::string* text, bool* existed = nullptr);
// A file that exists keeps its mode; a new one gets `mode`.
port::Status replaceTextFile(const std::string& path, const std::string& text, mode_t mode = 0644);
// A missing file is no error.
port::Status removeTextFile(const std::string& path);

}  // namespace setup
