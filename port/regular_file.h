// Opening files that must be regular files, and checking folders named by
// settings.
//
// A name that a person or a script controls (the diagnostic log, a settings
// values file, a download's target) may be a FIFO, a device or a symbolic
// link. Opening a FIFO for reading or writing blocks until the other end
// appears, which hangs the process and every process waiting on a lock it
// holds. openRegularFile therefore opens with O_NONBLOCK (a FIFO then opens
// at once, or fails with ENXIO), checks the open file with fstat, refuses
// anything that is not a regular file, and only then clears O_NONBLOCK.
//
// Thread-safe free functions; failures are port::Status values (port.h).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

#include "port/scoped_fd.h"
#include "port/status.h"

namespace port {

// Opens `path` (relative to dirFd when it is not absolute; AT_FDCWD for the
// working folder) with `flags` plus O_CLOEXEC, and `mode` when O_CREAT makes
// the file. Add O_NOFOLLOW to refuse a symbolic link as the last component.
// O_TRUNC is applied only after the file proved regular. A missing file
// (without O_CREAT) is an error whose errorNumber is ENOENT. Messages name
// the file as `shownAs` (the full path when dirFd is a folder), else as path.
Status openRegularFile(int dirFd, const std::string& path, int flags, mode_t mode, ScopedFd* fd,
                       int* errorNumber = nullptr, const std::string& shownAs = std::string());

// Ok when `path` is an absolute path of an existing folder (a symbolic link
// to one counts); otherwise an error that says what is wrong with it.
Status checkFolder(const std::string& path);

}  // namespace port
