#include "port/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "port/instance_root.h"
#include "port/regular_file.h"
#include "port/scoped_fd.h"

namespace port {
namespace {

constexpr char kValuesFile[] = "values.reg";
constexpr char kLockFile[] = "values.lock";
constexpr char kTempFile[] = "values.reg.tmp";
constexpr char kDeletedPrefix[] = "values.deleted.";
constexpr std::string_view kReservedPrefix = "values.";
constexpr int kMaxTreeDepth = 512;

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = asciiLower(c);
  return out;
}

bool isReserved(std::string_view name) {
  return name.size() >= kReservedPrefix.size() &&
         regNameEquals(name.substr(0, kReservedPrefix.size()), kReservedPrefix);
}

// A flock() on the lock file of one key folder, held until destruction
// (closing the descriptor releases it).
class KeyLock {
 public:
  // Exclusive locks create the lock file. A shared lock is best effort: a
  // reader that cannot create the file (read-only folder) reads unlocked,
  // which is still safe because writers replace the values file atomically.
  Status lock(int dirFd, bool exclusive, const std::string& where) {
    // Only a regular file is locked: a FIFO or device planted in its place
    // is refused rather than waited on.
    Status opened = openRegularFile(dirFd, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW, 0600, &fd_,
                                    nullptr, where + "/" + kLockFile);
    if (!opened.ok()) {
      if (!exclusive) return Status::Ok();
      return Status::Error("registry: " + opened.message());
    }
    while (::flock(fd_.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      fd_.reset();
      if (!exclusive) return Status::Ok();
      return Status::FromErrno("flock", where + "/" + kLockFile, err);
    }
    return Status::Ok();
  }
  // True when the lock file was unlinked: the key is being deleted.
  bool keyDeleted() const {
    struct stat st;
    return fd_.get() >= 0 && ::fstat(fd_.get(), &st) == 0 && st.st_nlink == 0;
  }

 private:
  ScopedFd fd_;
};

const char* rootFolder(RegRoot root) {
  switch (root) {
    case RegRoot::kCurrentUser:
      return "HKCU";
    case RegRoot::kLocalMachine:
      return "HKLM";
    case RegRoot::kClassesRoot:
      return "HKCR";
  }
  return "HKCU";
}

// Splits a key path into its components and checks each (see the header).
Status splitKeyPath(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;  // leading, trailing or repeated backslash
    std::string shown(part.substr(0, 64));
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    if (part == "." || part == "..") {
      return Status::Error("registry: key name \"" + shown + "\" refused");
    }
    if (part.size() > kRegMaxKeyComponent) return Status::Error("registry: key name too long");
    if (isReserved(part)) return Status::Error("registry: key name \"" + shown + "\" is reserved");
    for (char c : part) {
      if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        return Status::Error("registry: key name \"" + shown + "\" holds a forbidden character");
      }
    }
    parts->emplace_back(part);
  }
  return Status::Ok();
}

std::string rootPath(RegRoot root) { return configDir() + "/registry/" + rootFolder(root); }

Status openRoot(RegRoot root, bool create, ScopedFd* fd) {
  std::string path = rootPath(root);
  if (create) {
    Status s = makeDirs(path, 0700);
    if (!s.ok()) return s;
  }
  fd->reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd->get() < 0) return Status::FromErrno("open", path, errno);
  return Status::Ok();
}

// Opens the key folder `part` below dirFd, matching case-insensitively.
// Returns 0, ENOENT when there is no such key, or another errno.
int openChild(int dirFd, const std::string& part, ScopedFd* out, std::string* actual) {
  int fd = ::openat(dirFd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    out->reset(fd);
    *actual = part;
    return 0;
  }
  // ENOTDIR/ELOOP: the exact name is a file or a link, never a key; another
  // spelling may still be one.
  if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) return errno;

  int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return errno;
  DIR* dir = ::fdopendir(dupFd);
  if (dir == nullptr) {
    int err = errno;
    ::close(dupFd);
    return err;
  }
  ::rewinddir(dir);
  std::vector<std::string> candidates;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (name == "." || name == ".." || isReserved(name) || !regNameEquals(name, part)) continue;
    candidates.emplace_back(name);
  }
  ::closedir(dir);
  // Deterministic choice when a hand-made tree holds several spellings.
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& name : candidates) {
    fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      out->reset(fd);
      *actual = name;
      return 0;
    }
  }
  return ENOENT;
}

// Walks from the root to the key named by parts[0, count). With create, missing
// keys are made (each under its parent's lock, so two processes creating the
// same key in different cases still end up with one folder).
Status walk(RegRoot root, const std::vector<std::string>& parts, size_t count, bool create,
            ScopedFd* fd, std::string* name, std::string* path) {
  Status s = openRoot(root, create, fd);
  if (!s.ok()) return s;
  *name = regRootName(root);
  *path = rootPath(root);
  for (size_t i = 0; i < count; ++i) {
    ScopedFd child;
    std::string actual;
    int err = openChild(fd->get(), parts[i], &child, &actual);
    if (err == ENOENT && create) {
      KeyLock parentLock;
      s = parentLock.lock(fd->get(), /*exclusive=*/true, *path);
      if (!s.ok()) return s;
      err = openChild(fd->get(), parts[i], &child, &actual);
      if (err == ENOENT) {
        if (::mkdirat(fd->get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
          return Status::FromErrno("mkdir", *path + "/" + parts[i], errno);
        }
        err = openChild(fd->get(), parts[i], &child, &actual);
      }
    }
    if (err != 0) return Status::FromErrno("open", *path + "/" + parts[i], err);
    fd->reset(child.release());
    *name += "\\" + actual;
    *path += "/" + actual;
  }
  return Status::Ok();
}

Status writeAll(int fd, std::string_view text, const std::string& path) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("write", path, errno);
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

// Removes the folder `name` below parentFd with everything in it. Each key's
// lock is taken first, so a write in progress finishes before its files go and
// a writer that gets the lock later finds the lock file unlinked.
Status removeTree(int parentFd, const std::string& name, const std::string& path, int depth) {
  if (depth > kMaxTreeDepth) return Status::Error("registry: key tree too deep at " + path);
  ScopedFd fd(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::FromErrno("open", path, errno);
  }
  ScopedFd lockFd(::openat(fd.get(), kLockFile, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (lockFd.get() >= 0) {
    while (::flock(lockFd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // A writer that opened the key before the rename may still add a file while
  // we scan; the folder is then not empty and we go round again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int dupFd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return Status::FromErrno("fcntl", path, errno);
    DIR* dir = ::fdopendir(dupFd);
    if (dir == nullptr) {
      int err = errno;
      ::close(dupFd);
      return Status::FromErrno("opendir", path, err);
    }
    ::rewinddir(dir);
    std::vector<std::pair<std::string, bool>> entries;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view n = entry->d_name;
      if (n == "." || n == "..") continue;
      entries.emplace_back(std::string(n), entry->d_type == DT_DIR);
    }
    ::closedir(dir);
    for (const auto& [entryName, isDir] : entries) {
      if (!isDir && ::unlinkat(fd.get(), entryName.c_str(), 0) == 0) continue;
      if (!isDir && errno != EISDIR) {
        if (errno == ENOENT) continue;
        return Status::FromErrno("unlink", path + "/" + entryName, errno);
      }
      Status s = removeTree(fd.get(), entryName, path + "/" + entryName, depth + 1);
      if (!s.ok()) return s;
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0) return Status::Ok();
    if (errno != ENOTEMPTY && errno != EEXIST) return Status::FromErrno("rmdir", path, errno);
  }
  return Status::Error("registry: " + path + " keeps filling while being deleted");
}

// Reads the whole values file; a missing file is empty.
Status readValuesText(int dirFd, const std::string& where, std::string* text) {
  text->clear();
  std::string path = where + "/" + kValuesFile;
  // A FIFO in place of the values file would block the open until a writer
  // came; it is refused at once instead.
  ScopedFd fd;
  int err = 0;
  Status opened = openRegularFile(dirFd, kValuesFile, O_RDONLY | O_NOFOLLOW, 0, &fd, &err, path);
  if (err == ENOENT) return Status::Ok();
  if (!opened.ok()) return Status::Error("registry: " + opened.message());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Status::FromErrno("fstat", path, errno);
  if (static_cast<size_t>(st.st_size) > kRegMaxFileSize) {
    return Status::Error("registry: " + path + " is larger than the limit");
  }
  text->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::FromErrno("read", path, errno);
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
    if (text->size() > kRegMaxFileSize) {
      return Status::Error("registry: " + path + " is larger than the limit");
    }
  }
  return Status::Ok();
}

// Reads a quoted text starting at line[*i] == '"'; false when malformed.
bool parseQuoted(std::string_view line, size_t* i, size_t limit, std::string* out) {
  out->clear();
  size_t p = *i + 1;
  while (p < line.size()) {
    char c = line[p];
    if (c == '"') {
      *i = p + 1;
      return true;
    }
    if (c == '\0') return false;
    if (c == '\\') {
      if (p + 1 >= line.size()) return false;
      switch (line[p + 1]) {
        case '\\':
          c = '\\';
          break;
        case '"':
          c = '"';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        default:
          return false;
      }
      p += 2;
    } else {
      ++p;
    }
    if (out->size() == limit) return false;
    out->push_back(c);
  }
  return false;  // unterminated
}

size_t skipBlanks(std::string_view line, size_t i) {
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

bool parseValueLine(std::string_view line, std::string* name, std::string* value) {
  size_t i = skipBlanks(line, 0);
  if (i >= line.size()) return false;
  if (line[i] == '@') {
    name->clear();
    ++i;
  } else if (line[i] == '"') {
    if (!parseQuoted(line, &i, kRegMaxNameSize, name)) return false;
  } else {
    return false;
  }
  i = skipBlanks(line, i);
  if (i >= line.size() || line[i] != '=') return false;
  i = skipBlanks(line, i + 1);
  if (i >= line.size() || line[i] != '"') return false;
  if (!parseQuoted(line, &i, kRegMaxValueSize, value)) return false;
  return skipBlanks(line, i) == line.size();
}

void appendEscaped(std::string* out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '"':
        *out += "\\\"";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        out->push_back(c);
    }
  }
}

bool representable(const std::string& name, const std::string& value) {
  return name.size() <= kRegMaxNameSize && value.size() <= kRegMaxValueSize &&
         name.find('\0') == std::string::npos && value.find('\0') == std::string::npos;
}

std::atomic<unsigned> gDeleteCounter{0};

}  // namespace

const char* regRootName(RegRoot root) {
  switch (root) {
    case RegRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  return "HKEY_CURRENT_USER";
}

bool regNameEquals(std::string_view name, std::string_view other) {
  if (name.size() != other.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (asciiLower(name[i]) != asciiLower(other[i])) return false;
  }
  return true;
}

RegValues parseRegFile(std::string_view text) {
  RegValues values;
  std::unordered_map<std::string, size_t> index;  // lower-cased name -> position
  std::string name;
  std::string value;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!parseValueLine(line, &name, &value)) continue;
    auto [it, inserted] = index.emplace(lowerName(name), values.size());
    if (inserted) {
      values.emplace_back(name, value);
    } else {
      values[it->second].second = value;
    }
  }
  return values;
}

std::string formatRegFile(std::string_view keyName, const RegValues& values) {
  std::string out = "REGEDIT4\n\n[";
  for (char c : keyName) out.push_back((c == '\n' || c == '\r') ? '?' : c);
  out += "]\n";
  for (const auto& [name, value] : values) {
    if (!representable(name, value)) continue;
    if (name.empty()) {
      out += '@';
    } else {
      out += '"';
      appendEscaped(&out, name);
      out += '"';
    }
    out += "=\"";
    appendEscaped(&out, value);
    out += "\"\n";
  }
  out += '\n';
  return out;
}

RegKey::~RegKey() { close(); }

RegKey::RegKey(RegKey&& other) noexcept
    : dirFd_(std::exchange(other.dirFd_, -1)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)) {}

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    close();
    dirFd_ = std::exchange(other.dirFd_, -1);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void RegKey::close() {
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  name_.clear();
  path_.clear();
}

Status RegKey::openOrCreate(RegRoot root, std::string_view path, bool create, RegKey* key) {
  key->close();
  std::vector<std::string> parts;
  Status s = splitKeyPath(path, &parts);
  if (!s.ok()) return s;
  ScopedFd fd;
  std::string name, where;
  s = walk(root, parts, parts.size(), create, &fd, &name, &where);
  if (!s.ok()) return s;
  key->dirFd_ = fd.release();
  key->name_ = std::move(name);
  key->path_ = std::move(where);
  return Status::Ok();
}

Status RegKey::open(RegRoot root, std::string_view path, RegKey* key) {
  return openOrCreate(root, path, /*create=*/false, key);
}

Status RegKey::create(RegRoot root, std::string_view path, RegKey* key) {
  return openOrCreate(root, path, /*create=*/true, key);
}

Status RegKey::readValues(RegValues* values) const {
  std::string text;
  Status s = readValuesText(dirFd_, path_, &text);
  if (!s.ok()) return s;
  *values = parseRegFile(text);
  return Status::Ok();
}

Status RegKey::enumSubkeys(std::vector<std::string>* names) const {
  if (names == nullptr) return Status::Error("registry: no output for subkeys");
  names->clear();
  if (dirFd_ < 0) return Status::Error("registry: key not open");
  int dupFd = ::fcntl(dirFd_, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return Status::Error("registry: cannot list " + path_ + ": " + std::strerror(errno));
  DIR* dir = ::fdopendir(dupFd);
  if (dir == nullptr) {
    int err = errno;
    ::close(dupFd);
    return Status::Error("registry: cannot list " + path_ + ": " + std::strerror(err));
  }
  ::rewinddir(dir);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    if (name == "." || name == ".." || isReserved(name)) continue;
    struct stat st;
    if (::fstatat(dirFd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    names->emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  return Status::Ok();
}

Status RegKey::enumValues(RegValues* values) const {
  values->clear();
  if (!isOpen()) return Status::Error("registry: key not open");
  KeyLock lock;
  Status s = lock.lock(dirFd_, /*exclusive=*/false, path_);
  if (!s.ok()) return s;
  return readValues(values);
}

Status RegKey::readString(std::string_view name, std::string* value, bool* found) const {
  value->clear();
  if (found) *found = false;
  RegValues values;
  Status s = enumValues(&values);
  if (!s.ok()) return s;
  for (auto& [n, v] : values) {
    if (regNameEquals(n, name)) {
      *value = std::move(v);
      if (found) *found = true;
      break;
    }
  }
  return Status::Ok();
}

// Read-modify-write of the values file under the exclusive lock. change(values,
// &changed) edits the list; the file is rewritten only when it changed.
template <typename Change>
Status RegKey::modify(Change change) {
  if (!isOpen()) return Status::Error("registry: key not open");
  KeyLock lock;
  Status s = lock.lock(dirFd_, /*exclusive=*/true, path_);
  if (!s.ok()) return s;
  if (lock.keyDeleted()) return Status::Error("registry: key " + name_ + " was deleted");
  RegValues values;
  s = readValues(&values);
  if (!s.ok()) return s;
  bool changed = false;
  change(&values, &changed);
  if (!changed) return Status::Ok();
  std::string text = formatRegFile(name_, values);
  if (text.size() > kRegMaxFileSize) {
    return Status::Error("registry: values of " + name_ + " would exceed the file limit");
  }

  // Replace the file atomically; the fixed temporary name is safe because only
  // the holder of the exclusive lock writes it. Whatever a crash or a hand
  // left under that name (a FIFO would block the open) is removed first, and
  // the file is made anew.
  std::string tempPath = path_ + "/" + kTempFile;
  if (::unlinkat(dirFd_, kTempFile, 0) != 0 && errno != ENOENT) {
    return Status::FromErrno("unlink", tempPath, errno);
  }
  ScopedFd fd(
      ::openat(dirFd_, kTempFile, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return Status::FromErrno("open", tempPath, errno);
  s = writeAll(fd.get(), text, tempPath);
  if (s.ok() && ::fsync(fd.get()) != 0) s = Status::FromErrno("fsync", tempPath, errno);
  if (s.ok() && ::close(fd.release()) != 0) s = Status::FromErrno("close", tempPath, errno);
  if (s.ok() && ::renameat(dirFd_, kTempFile, dirFd_, kValuesFile) != 0) {
    s = Status::FromErrno("rename", tempPath, errno);
  }
  if (!s.ok()) {
    ::unlinkat(dirFd_, kTempFile, 0);
    return s;
  }
  // Make the rename itself durable.
  if (::fsync(dirFd_) != 0) return Status::FromErrno("fsync", path_, errno);
  return Status::Ok();
}

Status RegKey::writeString(std::string_view name, std::string_view value) {
  if (name.size() > kRegMaxNameSize) return Status::Error("registry: value name too long");
  if (value.size() > kRegMaxValueSize) return Status::Error("registry: value too long");
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
    return Status::Error("registry: NUL in a value name or value");
  }
  return modify([&](RegValues* values, bool* changed) {
    for (auto& [n, v] : *values) {
      if (regNameEquals(n, name)) {
        *changed = v != value;
        v.assign(value);
        return;
      }
    }
    values->emplace_back(std::string(name), std::string(value));
    *changed = true;
  });
}

Status RegKey::deleteValue(std::string_view name, bool* existed) {
  if (existed) *existed = false;
  return modify([&](RegValues* values, bool* changed) {
    auto it = std::find_if(values->begin(), values->end(),
                           [&](const auto& entry) { return regNameEquals(entry.first, name); });
    if (it == values->end()) return;
    values->erase(it);
    *changed = true;
    if (existed) *existed = true;
  });
}

Status regDeleteKey(RegRoot root, std::string_view path) {
  std::vector<std::string> parts;
  Status s = splitKeyPath(path, &parts);
  if (!s.ok()) return s;
  if (parts.empty()) return Status::Error("registry: a root key cannot be deleted");
  ScopedFd parent;
  std::string name, where;
  s = walk(root, parts, parts.size() - 1, /*create=*/false, &parent, &name, &where);
  if (!s.ok()) return s;

  // Detach the key under the parent's lock (which key creation also takes), so
  // it vanishes at once for every opener; then remove the detached tree.
  std::string doomed = std::string(kDeletedPrefix) + std::to_string(::getpid()) + "." +
                       std::to_string(gDeleteCounter.fetch_add(1));
  {
    KeyLock parentLock;
    s = parentLock.lock(parent.get(), /*exclusive=*/true, where);
    if (!s.ok()) return s;
    ScopedFd child;
    std::string actual;
    int err = openChild(parent.get(), parts.back(), &child, &actual);
    if (err != 0) return Status::FromErrno("open", where + "/" + parts.back(), err);
    if (::renameat(parent.get(), actual.c_str(), parent.get(), doomed.c_str()) != 0) {
      return Status::FromErrno("rename", where + "/" + actual, errno);
    }
  }
  s = removeTree(parent.get(), doomed, where + "/" + doomed, 0);
  ::fsync(parent.get());
  return s;
}

}  // namespace port
