/*
 * Opens a file in fixed steps: a non-blocking open, a type check, a return to blocking mode, then
 * truncation if it was asked for. A local ScopedFd owns the descriptor meanwhile, and the caller's
 * fd receives it only after the last step succeeds. The folder check is separate and opens
 * nothing.
 */
#include "port/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace port {

Status openRegularFile(int dirFd, const std::string& path, int flags, mode_t mode, ScopedFd* fd,
                       int* errorNumber, const std::string& shownAs) {
  fd->reset();
  const std::string& name = shownAs.empty() ? path : shownAs;
  if (errorNumber) *errorNumber = 0;
  const bool truncate = (flags & O_TRUNC) != 0;
  int opened = ::openat(dirFd, path.c_str(), (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
  if (opened < 0) {
    // Saved first, because building the messages may change errno.
    int err = errno;
    if (errorNumber) *errorNumber = err;
    // ENXIO: a FIFO opened for writing with no reader; ELOOP: a symbolic link
    // under O_NOFOLLOW. Both name the real reason better than strerror does.
    if (err == ENXIO) return Status::Error(name + " is not a regular file");
    if (err == ELOOP && (flags & O_NOFOLLOW)) {
      return Status::Error(name + " is a symbolic link, which is not followed");
    }
    return Status::FromErrno("open", name, err);
  }
  ScopedFd file(opened);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Status::FromErrno("fstat", name, errno);
  if (!S_ISREG(st.st_mode)) {
    // No call failed here, so the code is set by hand.
    if (errorNumber) *errorNumber = EINVAL;
    return Status::Error(name + " is not a regular file");
  }
  // F_SETFL replaces the whole set of status flags, so the current ones are read first; otherwise
  // O_APPEND would be lost.
  int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return Status::FromErrno("fcntl", name, errno);
  }
  if (truncate && ::ftruncate(file.get(), 0) != 0) {
    return Status::FromErrno("ftruncate", name, errno);
  }
  *fd = std::move(file);
  return Status::Ok();
}

Status checkFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    return Status::Error("\"" + path + "\" is not an absolute path");
  }
  struct stat st;
  // stat follows links, so a link whose target is gone also ends as ENOENT.
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    if (err == ENOENT) return Status::Error("\"" + path + "\" does not exist");
    return Status::FromErrno("stat", path, err);
  }
  if (!S_ISDIR(st.st_mode)) return Status::Error("\"" + path + "\" is not a folder");
  return Status::Ok();
}

}  // namespace port
