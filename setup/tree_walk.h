// Copying and deleting folder trees, for placing the extension folder into
// a browser profile and taking it out again.
//
// Symbolic links are never followed: a link found in a tree is copied as a
// link and deleted as a link, so deleting a folder can never reach anything
// outside it (a link to a folder elsewhere loses only the link). Folders are
// opened relative to their parent's descriptor with O_NOFOLLOW, so a folder
// swapped for a link while the walk runs is not entered either.
//
// Deleting makes read-only files and folders writable first (on Linux a
// folder's write permission decides whether its entries can go).
//
// Thread-safe free functions; false on failure, with *error saying why when
// given.
#pragma once

#include <string>

namespace setup {

enum class WalkMode { kCopy = 1, kDelete = 2 };

// kCopy: copies the content of `folder` into the existing folder `target`
// (folders created, files overwritten). kDelete: deletes the content of
// `folder` and then `folder` itself (`target` unused). Stops at the first
// failure and returns false; a folder that cannot be listed is a failure.
bool walkTree(const std::string& folder, WalkMode mode, const std::string& target,
              std::string* error = nullptr);

// Creates targetParent + "/" + the last component of `source` and copies the
// source's content into it. Fails without copying when that folder cannot be
// created (because it exists, for one).
bool copyTreeInto(const std::string& targetParent, const std::string& source,
                  std::string* error = nullptr);

// walkTree(folder, kDelete). A symbolic link given as `folder` is removed
// itself, never followed.
bool deleteTree(const std::string& folder, std::string* error = nullptr);

}  // namespace setup
