#include "port/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "port/instance_root.h"

namespace port {
namespace {

std::atomic<SharedMemoryFault> gFault{SharedMemoryFault::kNone};

constexpr off_t kLifetimeByte = 0;
constexpr off_t kGateByte = 1;

// One byte-range OFD lock operation; returns 0 or errno.
int ofdLock(int fd, short type, off_t byte, bool wait) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  fl.l_pid = 0;  // required for OFD locks
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

bool isBusy(int err) { return err == EAGAIN || err == EACCES; }

// What an object that is not a plain shared-memory object is, for messages.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a plain file";
}

// glibc keeps POSIX shared memory in this folder.
constexpr char kShmFolder[] = "/dev/shm";

// shm_open that never blocks (a FIFO planted under the name), never makes a
// terminal the controlling one and never follows a symbolic link (glibc adds
// O_NOFOLLOW). When it cannot open, the error says what lies under the name
// if that is no shared-memory object: glibc answers a directory with EINVAL
// and a symbolic link with ELOOP, which would leave a reader guessing.
int openObject(const std::string& fullName, int flags, Status* error) {
  int fd = ::shm_open(fullName.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd >= 0) return fd;
  int err = errno;
  struct stat st;
  if (err != ENOENT && err != EEXIST && ::lstat((kShmFolder + fullName).c_str(), &st) == 0 &&
      !S_ISREG(st.st_mode)) {
    *error = Status::Error("shared object " + fullName + " is " + kindOf(st.st_mode) +
                           ", not a shared-memory object; refusing to use it");
  } else {
    *error = Status::FromErrno("shm_open", fullName, err);
  }
  errno = err;
  return -1;
}

std::string octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string sharedObjectName(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::string();
  return "/" + name + objectNameSuffix();
}

void setSharedMemoryFault(SharedMemoryFault fault) { gFault.store(fault); }

Status openSharedObject(const std::string& fullName, ScopedFd* fd, bool* created, off_t* size) {
  *created = false;
  // The object may be unlinked between a failed create and the open; a few
  // rounds settle that race.
  for (int attempt = 0; attempt < 16; ++attempt) {
    Status error;
    int raw = openObject(fullName, O_RDWR | O_CREAT | O_EXCL, &error);
    if (raw >= 0) {
      fd->reset(raw);
      *created = true;
      // The umask may have cleared owner bits; the object must be usable by
      // every process of this user.
      if (::fchmod(raw, 0600) != 0) return Status::FromErrno("fchmod", fullName, errno);
    } else if (errno == EEXIST) {
      raw = openObject(fullName, O_RDWR, &error);
      if (raw < 0) {
        if (errno == ENOENT) continue;
        return error;
      }
      fd->reset(raw);
    } else {
      return error;
    }

    struct stat st;
    if (::fstat(fd->get(), &st) != 0) return Status::FromErrno("fstat", fullName, errno);
    if (!S_ISREG(st.st_mode)) {
      return Status::Error("shared object " + fullName + " is " + kindOf(st.st_mode) +
                           ", not a shared-memory object; refusing to use it");
    }
    if (st.st_uid != ::geteuid()) {
      return Status::Error("shared object " + fullName + " is owned by uid " +
                           std::to_string(st.st_uid) + ", not by this user (uid " +
                           std::to_string(::geteuid()) + "); refusing to use it");
    }
    if ((st.st_mode & 077) != 0) {
      return Status::Error("shared object " + fullName + " has mode " + octal(st.st_mode) +
                           ", which lets other users access it; refusing to use it");
    }
    *size = st.st_size;
    return Status::Ok();
  }
  return Status::Error("shm_open(" + fullName + "): object keeps disappearing");
}

SharedMapping::~SharedMapping() { reset(); }

SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      fd_(std::move(other.fd_)),
      probe_(std::move(other.probe_)),
      name_(std::move(other.name_)),
      formatPending_(std::exchange(other.formatPending_, false)) {}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept {
  if (this != &other) {
    reset();
    base_ = std::exchange(other.base_, nullptr);
    size_ = std::exchange(other.size_, 0);
    fd_ = std::move(other.fd_);
    probe_ = std::move(other.probe_);
    name_ = std::move(other.name_);
    formatPending_ = std::exchange(other.formatPending_, false);
  }
  return *this;
}

void SharedMapping::reset() {
  // The mapping holds a reference to the open file description, so its
  // locks last until both the unmap and the close.
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
  fd_.reset();
  probe_.reset();
  name_.clear();
  formatPending_ = false;
}

Status SharedMapping::markOwner(uint32_t id) {
  if (!valid() || id >= kMaxOwnerId) return Status::Error("markOwner: no mapping or a bad id");
  if (int err = ofdLock(fd_.get(), F_RDLCK, kOwnerMarkBase + id, false)) {
    return Status::FromErrno("fcntl(F_OFD_SETLK, F_RDLCK)", name_, err);
  }
  return Status::Ok();
}

void SharedMapping::unmarkOwner(uint32_t id) {
  if (valid() && id < kMaxOwnerId) ofdLock(fd_.get(), F_UNLCK, kOwnerMarkBase + id, false);
}

bool SharedMapping::ownerMarked(uint32_t id) const {
  if (!valid() || !probe_.valid() || id >= kMaxOwnerId) return true;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kOwnerMarkBase + id;
  fl.l_len = 1;
  fl.l_pid = 0;
  // The probe's description holds no locks, so every mark conflicts with
  // this question, whoever holds it.
  if (::fcntl(probe_.get(), F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

Status SharedMapping::publishFormatted() {
  if (!formatPending_) return Status::Ok();
  // Exclusive -> shared on the same description is one atomic conversion:
  // no other mapper can slip in between and see itself alone.
  if (int err = ofdLock(fd_.get(), F_RDLCK, kLifetimeByte, false)) {
    return Status::FromErrno("fcntl(F_OFD_SETLK, F_RDLCK)", name_, err);
  }
  if (int err = ofdLock(fd_.get(), F_UNLCK, kGateByte, false)) {
    return Status::FromErrno("fcntl(F_OFD_SETLK, F_UNLCK)", name_, err);
  }
  formatPending_ = false;
  return Status::Ok();
}

Status mapSharedRegion(const std::string& name, size_t size, SharedMapping* out, bool* mustFormat) {
  out->reset();
  *mustFormat = false;
  const std::string fullName = sharedObjectName(name);
  if (fullName.empty()) return Status::Error("shared object name \"" + name + "\" is not valid");
  if (size == 0) return Status::Error("shared object " + fullName + ": size 0 requested");
  if (gFault.load() == SharedMemoryFault::kOpenFails) {
    return Status::FromErrno("shm_open", fullName, EACCES);
  }

  ScopedFd fd;
  bool created = false;
  off_t currentSize = 0;
  Status status = openSharedObject(fullName, &fd, &created, &currentSize);
  if (!status.ok()) return status;

  // The second description for the owner-mark questions, of this very
  // object (the name may have been replaced in between).
  Status probeError;
  ScopedFd probe(openObject(fullName, O_RDWR, &probeError));
  if (!probe.valid()) return probeError;
  struct stat mine, probed;
  if (::fstat(fd.get(), &mine) != 0) return Status::FromErrno("fstat", fullName, errno);
  if (::fstat(probe.get(), &probed) != 0) return Status::FromErrno("fstat", fullName, errno);
  if (mine.st_dev != probed.st_dev || mine.st_ino != probed.st_ino) {
    return Status::Error("shared object " + fullName + " was replaced while it was opened");
  }

  // Gate: one mapper at a time decides and, if alone, formats. A holder
  // keeps it only for a format, so a long wait means a stopped process.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGateWaitMs);
  for (;;) {
    int err = ofdLock(fd.get(), F_WRLCK, kGateByte, false);
    if (err == 0) break;
    if (!isBusy(err)) return Status::FromErrno("fcntl(F_OFD_SETLK, F_WRLCK)", fullName, err);
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status::Error("shared object " + fullName +
                           ": another process has been formatting it for " +
                           std::to_string(kGateWaitMs / 1000) + " s; giving up");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Closing fd (any error return below) drops the gate and any lock taken.
  int err = ofdLock(fd.get(), F_WRLCK, kLifetimeByte, false);
  bool alone = (err == 0);
  if (!alone && !isBusy(err)) {
    return Status::FromErrno("fcntl(F_OFD_SETLK, F_WRLCK)", fullName, err);
  }

  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Status::FromErrno("fstat", fullName, errno);
  if (alone && st.st_size == 0) {
    // Fresh, or left behind by a creator that died before sizing it.
    if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
      return Status::FromErrno("ftruncate", fullName, errno);
    }
  } else if (st.st_size != static_cast<off_t>(size)) {
    return Status::Error("shared object " + fullName + " has size " +
                         std::to_string(static_cast<long long>(st.st_size)) + ", expected " +
                         std::to_string(size) + "; refusing to use it");
  }

  if (!alone) {
    // Shared holders of byte 0 never hold it exclusively without the gate,
    // which we hold, so this cannot be busy.
    if (int e = ofdLock(fd.get(), F_RDLCK, kLifetimeByte, false)) {
      return Status::FromErrno("fcntl(F_OFD_SETLK, F_RDLCK)", fullName, e);
    }
  }

  if (gFault.load() == SharedMemoryFault::kMapFails) {
    return Status::FromErrno("mmap", fullName, ENOMEM);
  }
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) return Status::FromErrno("mmap", fullName, errno);

  if (!alone) {
    if (int e = ofdLock(fd.get(), F_UNLCK, kGateByte, false)) {
      ::munmap(base, size);
      return Status::FromErrno("fcntl(F_OFD_SETLK, F_UNLCK)", fullName, e);
    }
  }

  out->base_ = static_cast<uint8_t*>(base);
  out->size_ = size;
  out->fd_ = std::move(fd);
  out->probe_ = std::move(probe);
  out->name_ = fullName;
  out->formatPending_ = alone;
  *mustFormat = alone;
  return Status::Ok();
}

Status unlinkSharedObject(const std::string& name) {
  const std::string fullName = sharedObjectName(name);
  if (fullName.empty()) return Status::Error("shared object name \"" + name + "\" is not valid");
  if (::shm_unlink(fullName.c_str()) != 0 && errno != ENOENT) {
    return Status::FromErrno("shm_unlink", fullName, errno);
  }
  return Status::Ok();
}

Status unlinkSharedObjectsOfRoot() {
  const char* root = std::getenv("TAVEXT_ROOT");
  if (root == nullptr || *root == '\0') {
    return Status::Error("unlinkSharedObjectsOfRoot: TAVEXT_ROOT is not set; refusing");
  }
  const std::string suffix = objectNameSuffix();
  // Listing the folder is the only way to find the objects of one suffix.
  DIR* dir = ::opendir(kShmFolder);
  if (dir == nullptr) return Status::FromErrno("opendir", kShmFolder, errno);
  Status result;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string entryName = entry->d_name;
    if (entryName.size() <= suffix.size() ||
        entryName.compare(entryName.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::string fullName = "/" + entryName;
    int err = ::shm_unlink(fullName.c_str()) == 0 ? 0 : errno;
    // Something else planted under one of our names (a test's empty folder).
    if (err != 0 && err != ENOENT && entry->d_type == DT_DIR) {
      err = ::rmdir((kShmFolder + fullName).c_str()) == 0 ? 0 : errno;
    }
    if (err != 0 && err != ENOENT && result.ok()) {
      result = Status::FromErrno("shm_unlink", fullName, err);
    }
  }
  ::closedir(dir);
  return result;
}

}  // namespace port
