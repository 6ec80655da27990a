/*
 * Reads, replaces and removes single text files by path and reports failures as a port::Status.
 * The functions share no state: an edit reads the old text, changes it in memory and hands the
 * whole result to the replacing function. That one writes a neighbour file first and renames it
 * over the old name.
 */
#include "setup/text_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "port/regular_file.h"
#include "port/scoped_fd.h"

namespace setup {

port::Status readTextFile(const std::string& path, std::string* text, bool* existed) {
  text->clear();
  if (existed) *existed = false;
  port::ScopedFd fd;
  int err = 0;
  port::Status opened = port::openRegularFile(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW, 0, &fd, &err);
  // `err` carries the bare errno, so a missing file can be told from a refused one.
  if (!opened.ok()) return err == ENOENT ? port::Status::Ok() : opened;
  if (existed) *existed = true;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return port::Status::FromErrno("read", path, errno);
    if (n == 0) return port::Status::Ok();
    // Tested before appending, so `text` never grows past the limit; exactly 16 MiB still passes.
    if (text->size() + static_cast<size_t>(n) > kMaxTextFileSize)
      return port::Status::Error(path + " is larger than 16 MiB");
    text->append(buffer, static_cast<size_t>(n));
  }
}

port::Status replaceTextFile(const std::string& path, const std::string& text, mode_t mode) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return port::Status::Error(path + " is not a regular file; left as it is");
    mode = info.st_mode & 07777;  // a replaced file keeps its mode
  }
  std::string temp = path + ".tavext-tmp";
  port::ScopedFd fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return port::Status::FromErrno("open", temp, errno);
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      // Saved first, because unlink may overwrite errno.
      int err = errno;
      ::unlink(temp.c_str());
      return port::Status::FromErrno("write", temp, err);
    }
    done += static_cast<size_t>(n);
  }
  // The umask can cut the mode given to open, 0666 to 0644 under 022, so it is set again. fsync
  // precedes rename so that the final name never refers to unwritten data.
  if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return port::Status::FromErrno("write", path, err);
  }
  return port::Status::Ok();
}

port::Status removeTextFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return port::Status::FromErrno("unlink", path, errno);
  return port::Status::Ok();
}

}  // namespace setup
