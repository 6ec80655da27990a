// Reads Firefox's "places.sqlite" (bookmarks and history of a profile).
//
// A running Firefox holds the file open and keeps recent writes in its
// write-ahead log ("places.sqlite-wal"), so the reader never opens the
// original: it copies the file and its log into a private folder, opens the
// copy read-only and removes the folder at the end. Every bookmark
// (moz_bookmarks type 1) outside the tags folder is a clip: its place's
// address, its own title, its folders as organisation (as Firefox's HTML
// export has them: the menu's bookmarks at the top, the toolbar and the
// other roots as folders "Bookmarks Toolbar", "Other Bookmarks", ...), the tags Firefox
// files under the tags folder as keyword, dateAdded (microseconds) as time.
#pragma once

#include <string>

#include "tools/tav/imported_clip.h"

// False, with *error, when the file cannot be copied or is no places file.
bool readFirefoxPlaces(const std::string& path, ImportSink& sink, std::string* error);
