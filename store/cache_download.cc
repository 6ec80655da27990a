// wdCacheGet: downloads an address into the instance's download cache and
// optionally copies the file to a target of the caller's choice.
//
// Only http, https and ftp are fetched; bodies above the size limit, slow
// or stalled transfers and HTTP errors fail. The file appears in the cache
// only when complete (temporary file, then rename).
#include "store/cache_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "port/instance_root.h"
#include "port/regular_file.h"
#include "region/diagnostics.h"
#include "region/named_sync.h"
#include "region/zu_gid.h"
#include "store/clipstore.h"
#include "store/store_state.h"
#include "store/value_cipher.h"

namespace {

constexpr curl_off_t kMaxDownloadBytes = 64LL << 20;
std::atomic<curl_off_t> gDownloadLimit{kMaxDownloadBytes};

struct Sink {
  FILE* file;
  curl_off_t limit;
  curl_off_t written = 0;
};

size_t writeBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  sink->written += static_cast<curl_off_t>(bytes);
  if (sink->written > sink->limit) return 0;  // aborts the transfer
  return std::fwrite(data, 1, bytes, sink->file);
}

std::string hexName(const char* url) {
  uint8_t digest[32];
  sha256(url, std::char_traits<char>::length(url), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (uint8_t b : digest) {
    name += kHex[b >> 4];
    name += kHex[b & 0xF];
  }
  return name;
}

bool download(const char* url, const std::string& path) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // A temporary file of its own per download: two threads (or processes)
  // fetching one address must not write into each other's file.
  std::string temp = path + ".partXXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    std::remove(temp.c_str());
    return false;
  }
  Sink sink{file, gDownloadLimit.load()};
  CURL* curl = curl_easy_init();
  bool ok = false;
  if (curl != nullptr) {
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, sink.limit);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
  }
  ok = (std::fclose(file) == 0) && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}

// Copies the cache file to the caller's target, replacing a regular file
// there. A FIFO or device as the target is refused: opening one would block
// (or write into a device), where a file copy is all that is asked.
bool copyFile(const std::string& from, const char* to, std::string* why) {
  port::ScopedFd in, out;
  port::Status status = port::openRegularFile(AT_FDCWD, from, O_RDONLY, 0, &in);
  if (status.ok()) {
    status = port::openRegularFile(AT_FDCWD, to, O_WRONLY | O_CREAT | O_TRUNC, 0666, &out);
  }
  char buffer[65536];
  while (status.ok()) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) status = port::Status::FromErrno("read", from, errno);
    if (n <= 0) break;
    for (ssize_t done = 0; status.ok() && done < n;) {
      ssize_t w = ::write(out.get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) status = port::Status::FromErrno("write", to, errno);
      done += w > 0 ? w : 0;
    }
  }
  if (status.ok() && ::close(out.release()) != 0) {
    status = port::Status::FromErrno("close", to, errno);
  }
  if (!status.ok()) *why = status.message();
  return status.ok();
}

}  // namespace

void setCacheDownloadLimit(int64_t bytes) {
  gDownloadLimit = bytes > 0 ? static_cast<curl_off_t>(bytes) : kMaxDownloadBytes;
}

void wdCacheGet(const char* url, const char* target, ZuStr& out) {
  out.clear();
  if (url == nullptr || *url == '\0') return;
  bool copying = target != nullptr && *target != '\0';
  bool downloaded = false;
  std::string path;
  {
    // A transfer may take minutes (a slow server, time-outs); the record
    // lock that the command dispatcher holds for this command must not keep
    // every other process of the region waiting that long. Nothing here
    // touches the region, so the lock is let go for all of it.
    RecordLockPause pause(storeRecordLock());
    std::string dir = port::cacheDir() + "/downloads";
    if (!port::makeDirs(dir).ok()) return;
    path = dir + "/" + hexName(url);
    downloaded = download(url, path);
    if (!downloaded) {
      logMessage("\nwdCacheGet, download failed(%s)", url);
    } else if (copying) {
      // As before, the target's name is the result even when the copy fails;
      // the failure is logged.
      std::string why;
      if (!copyFile(path, target, &why)) {
        logMessage("\nwdCacheGet, copy failed(%s): %s", target, why.c_str());
      }
    }
  }
  if (!downloaded) return;
  out = copying ? target : path.c_str();
}
