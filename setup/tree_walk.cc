/*
 * Copies or deletes a whole folder tree. Both jobs enter through walkTree, which opens the top
 * folder and then descends by directory descriptors, opening each entry relative to its parent
 * without following symbolic links. The path strings passed along below the top serve only for
 * error messages. The first failure stops the walk and travels up as false with its text in
 * `error`, and what was copied or deleted until then stays that way.
 */
#include "setup/tree_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "port/scoped_fd.h"

namespace setup {
namespace {

// Returns false so that callers can report and leave in one statement. `err` is passed in because
// cleanup calls may change errno before the message is built.
bool fail(std::string* error, const char* call, const std::string& path, int err) {
  if (error) *error = std::string(call) + "(" + path + "): " + strerror(err);
  return false;
}

// Names in a folder, "." and ".." left out. Reads the whole listing before
// the caller changes the folder, so deleting entries cannot confuse it.
bool listFolder(int dirFd, const std::string& shownAs, std::vector<std::string>* names,
                std::string* error) {
  // closedir also closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's dirFd stays open. Both share one read position, hence the rewind.
  int listFd = ::dup(dirFd);
  if (listFd < 0) return fail(error, "dup", shownAs, errno);
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    int err = errno;
    ::close(listFd);
    return fail(error, "fdopendir", shownAs, err);
  }
  ::rewinddir(dir);
  // readdir returns null both at the end and on an error; only an errno cleared before each call
  // tells the two apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names->push_back(entry->d_name);
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return fail(error, "readdir", shownAs, err);
  return true;
}

bool copyFile(int sourceDir, int targetDir, const std::string& name, const struct stat& info,
              const std::string& shownAs, std::string* error) {
  port::ScopedFd in(::openat(sourceDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.valid()) return fail(error, "open", shownAs, errno);
  // The mask keeps the permission bits and drops setuid, setgid and sticky.
  port::ScopedFd out(::openat(targetDir, name.c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                              info.st_mode & 0777));
  if (!out.valid()) return fail(error, "open for writing", shownAs, errno);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) return fail(error, "read", shownAs, errno);
    if (n == 0) break;
    // One write may take fewer bytes than asked: if 4096 of 65536 are written, the next round
    // starts at buffer + 4096.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0) return fail(error, "write", shownAs, errno);
      done += w;
    }
  }
  // An overwritten file keeps its old mode otherwise.
  if (::fchmod(out.get(), info.st_mode & 0777) != 0) return fail(error, "fchmod", shownAs, errno);
  return true;
}

// Copies the link's text unchanged, so a relative link stays relative and then resolves from its
// new place.
bool copyLink(int sourceDir, int targetDir, const std::string& name, const std::string& shownAs,
              std::string* error) {
  // readlinkat adds no terminator, so one byte is held back for the '\0' set below.
  std::vector<char> link(PATH_MAX + 1);
  ssize_t n = ::readlinkat(sourceDir, name.c_str(), link.data(), link.size() - 1);
  if (n < 0) return fail(error, "readlink", shownAs, errno);
  link[static_cast<size_t>(n)] = '\0';
  ::unlinkat(targetDir, name.c_str(), 0);  // overwrite a file or link of that name
  if (::symlinkat(link.data(), targetDir, name.c_str()) != 0)
    return fail(error, "symlink", shownAs, errno);
  return true;
}

// Declared ahead because copyEntry and copyContent call each other, once for each folder level.
bool copyContent(int sourceDir, int targetDir, const std::string& shownAs, std::string* error);

bool copyEntry(int sourceDir, int targetDir, const std::string& name, const std::string& shownAs,
               std::string* error) {
  struct stat info;
  if (::fstatat(sourceDir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(error, "stat", shownAs, errno);
  if (S_ISLNK(info.st_mode)) return copyLink(sourceDir, targetDir, name, shownAs, error);
  if (S_ISREG(info.st_mode)) return copyFile(sourceDir, targetDir, name, info, shownAs, error);
  if (!S_ISDIR(info.st_mode))
    return true;  // devices, FIFOs and sockets are no part of a tree we ship
  // A folder that already exists is merged into. EEXIST also comes from a plain file of that name,
  // but then the O_DIRECTORY open below fails. New folders get 0755 less the umask, not the
  // source's mode.
  if (::mkdirat(targetDir, name.c_str(), 0755) != 0 && errno != EEXIST)
    return fail(error, "mkdir", shownAs, errno);
  port::ScopedFd from(
      ::openat(sourceDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from.valid()) return fail(error, "open", shownAs, errno);
  port::ScopedFd to(
      ::openat(targetDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to.valid()) return fail(error, "open", shownAs, errno);
  return copyContent(from.get(), to.get(), shownAs, error);
}

bool copyContent(int sourceDir, int targetDir, const std::string& shownAs, std::string* error) {
  std::vector<std::string> names;
  if (!listFolder(sourceDir, shownAs, &names, error)) return false;
  for (const std::string& name : names) {
    if (!copyEntry(sourceDir, targetDir, name, shownAs + "/" + name, error)) return false;
  }
  return true;
}

// Deletes the content of the open folder dirFd.
bool deleteContent(int dirFd, const std::string& shownAs, std::string* error) {
  // Listing a folder and removing its entries needs read, write and search permission for the
  // owner, so a read-only folder such as 0555 is first raised to 0755.
  struct stat self;
  if (::fstat(dirFd, &self) == 0 && (self.st_mode & S_IRWXU) != S_IRWXU) {
    if (::fchmod(dirFd, self.st_mode | S_IRWXU) != 0) return fail(error, "chmod", shownAs, errno);
  }
  std::vector<std::string> names;
  if (!listFolder(dirFd, shownAs, &names, error)) return false;
  for (const std::string& name : names) {
    std::string item = shownAs + "/" + name;
    struct stat info;
    if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(error, "stat", item, errno);
    if (S_ISDIR(info.st_mode)) {
      port::ScopedFd sub(
          ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) return fail(error, "open", item, errno);
      // The content goes first, since AT_REMOVEDIR removes only an empty folder.
      if (!deleteContent(sub.get(), item, error)) return false;
      if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
        return fail(error, "rmdir", item, errno);
      continue;
    }
    if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) {
      ::fchmodat(dirFd, name.c_str(), info.st_mode | S_IWUSR, 0);
    }
    if (::unlinkat(dirFd, name.c_str(), 0) != 0) return fail(error, "unlink", item, errno);
  }
  return true;
}

}  // namespace

// For a copy, `target` must already exist and receives the content of `folder`, not the folder
// itself. For a delete, `target` is ignored and `folder` is removed along with its content.
bool walkTree(const std::string& folder, WalkMode mode, const std::string& target,
              std::string* error) {
  port::ScopedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) return fail(error, "open", folder, errno);
  if (mode == WalkMode::kCopy) {
    port::ScopedFd to(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!to.valid()) return fail(error, "open", target, errno);
    return copyContent(dir.get(), to.get(), folder, error);
  }
  if (!deleteContent(dir.get(), folder, error)) return false;
  dir.reset();
  if (::rmdir(folder.c_str()) != 0) return fail(error, "rmdir", folder, errno);
  return true;
}

// The copy takes the last part of `source` as its name: "/a/ext//" is trimmed to "/a/ext" and
// lands in targetParent + "/ext". That folder must not exist yet, because mkdir fails on it, so an
// old copy has to be deleted first.
bool copyTreeInto(const std::string& targetParent, const std::string& source, std::string* error) {
  std::string base = source;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  size_t slash = base.rfind('/');
  std::string target =
      targetParent + "/" + (slash == std::string::npos ? base : base.substr(slash + 1));
  if (::mkdir(target.c_str(), 0755) != 0) return fail(error, "mkdir", target, errno);
  return walkTree(source, WalkMode::kCopy, target, error);
}

// A symbolic link or plain file under this name is unlinked itself, and a link's target stays
// untouched. A missing path is an error here, unlike in removeTextFile.
bool deleteTree(const std::string& folder, std::string* error) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0) return fail(error, "stat", folder, errno);
  if (!S_ISDIR(info.st_mode)) {
    if (::unlink(folder.c_str()) != 0) return fail(error, "unlink", folder, errno);
    return true;
  }
  return walkTree(folder, WalkMode::kDelete, std::string(), error);
}

}  // namespace setup
