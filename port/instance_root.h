// The instance root: where one user's TavExt state lives.
//
// With $TAVEXT_ROOT set, everything lives below that folder (config/, data/,
// cache/) and kernel-object names carry a digest of it, so tests and parallel
// instances never share a region, a lock or a settings file. Otherwise the XDG
// folders are used and kernel-object names carry the user id.
//
// The environment is read at each call (tests change it between cases).
// All functions are thread-safe.
#pragma once

#include <sys/types.h>

#include <string>

#include "port/status.h"

namespace port {

std::string configDir();  // $TAVEXT_ROOT/config or $XDG_CONFIG_HOME/tavext
std::string dataDir();    // $TAVEXT_ROOT/data   or $XDG_DATA_HOME/tavext
std::string cacheDir();   // $TAVEXT_ROOT/cache  or $XDG_CACHE_HOME/tavext

// Suffix for kernel-object names: "-u<uid>", or "-r<16 hex digits>" of the
// SHA-256 of $TAVEXT_ROOT when it is set.
std::string objectNameSuffix();

// mkdir -p with the given mode for the folders it creates.
Status makeDirs(const std::string& path, mode_t mode = 0700);

}  // namespace port
