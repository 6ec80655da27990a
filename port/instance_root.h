// The instance root: where one user's TavExt state lives.
//
// With $TAVEXT_ROOT set, everything lives below that folder (config/, data/,
// cache/) and kernel-object names carry a digest of it, so tests and parallel
// instances never share a region, a lock or a settings file. Otherwise the XDG
// folders are used and kernel-object names carry the user id.
//
// The root is used in its canonical form only: a relative $TAVEXT_ROOT is
// taken from the current folder, the folder is created (mode 0700) when it
// is missing, and symbolic links, "." and "..", repeated and trailing
// slashes are resolved (realpath). So "/x", "/x/", "//x" and "x" run from
// "/" name one instance (one region, one settings store, one data folder),
// and a relative root never names another instance from another folder.
//
// The environment is read at each call (tests change it between cases).
// All functions are thread-safe.
#pragma once

#include <sys/types.h>

#include <string>

#include "port/status.h"

namespace port {

// The canonical $TAVEXT_ROOT (see above); empty when the variable is unset
// or empty. When the folder can neither be created nor resolved, the
// absolute, lexically normalised path (still one text per instance; the
// first use of a folder below it reports the error).
std::string instanceRoot();
// Whether $TAVEXT_ROOT, when set, names a folder that exists or could be
// created; the error names the variable and the path.
Status checkInstanceRoot();

std::string configDir();  // $TAVEXT_ROOT/config or $XDG_CONFIG_HOME/tavext
std::string dataDir();    // $TAVEXT_ROOT/data   or $XDG_DATA_HOME/tavext
std::string cacheDir();   // $TAVEXT_ROOT/cache  or $XDG_CACHE_HOME/tavext

// Suffix for kernel-object names: "-u<uid>", or "-r<16 hex digits>" of the
// SHA-256 of instanceRoot() when $TAVEXT_ROOT is set.
std::string objectNameSuffix();

// mkdir -p with the given mode for the folders it creates.
Status makeDirs(const std::string& path, mode_t mode = 0700);

}  // namespace port
