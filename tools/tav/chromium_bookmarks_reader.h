// Reads Chromium's "Bookmarks" file (JSON, in the profile folder): every
// node of type "url" below "roots" is a clip; the names of the folders
// above it (the root's own name first, "Bookmarks bar", ...) are its
// organisation; "date_added" (microseconds since 1601) its time. Chromium
// keeps no tags or descriptions.
//
// The file is read whole (Chromium writes it as one JSON document); a file
// larger than kMaxBytes is refused.
#pragma once

#include <string>

#include "tools/tav/imported_clip.h"

inline constexpr size_t kMaxChromiumBookmarksBytes = size_t{256} << 20;

// False, with *error, when the file cannot be read or is no Bookmarks file.
bool readChromiumBookmarks(const std::string& path, ImportSink& sink, std::string* error);
