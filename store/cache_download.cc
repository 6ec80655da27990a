// wdCacheGet: downloads an address into the instance's download cache and
// optionally copies the file to a target of the caller's choice.
//
// Only http, https and ftp are fetched; bodies above the size limit, slow
// or stalled transfers and HTTP errors fail. The file appears in the cache
// only when complete (temporary file, then rename).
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
#include "region/diagnostics.h"
#include "region/zu_gid.h"
#include "store/cache_download.h"
#include "store/clipstore.h"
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

bool copyFile(const std::string& from, const char* to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE* out = std::fopen(to, "wb");
  bool ok = out != nullptr;
  char buffer[65536];
  size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    ok = std::fwrite(buffer, 1, n, out) == n;
  }
  std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

}  // namespace

void setCacheDownloadLimit(int64_t bytes) {
  gDownloadLimit = bytes > 0 ? static_cast<curl_off_t>(bytes) : kMaxDownloadBytes;
}

void wdCacheGet(const char* url, const char* target, ZuStr& out) {
  out.clear();
  if (url == nullptr || *url == '\0') return;
  std::string dir = port::cacheDir() + "/downloads";
  if (!port::makeDirs(dir).ok()) return;
  std::string path = dir + "/" + hexName(url);
  if (!download(url, path)) {
    logMessage("\nwdCacheGet, download failed(%s)", url);
    return;
  }
  if (target != nullptr && *target != '\0') {
    // As before, the target's name is the result even when the copy fails;
    // the failure is logged.
    if (!copyFile(path, target)) logMessage("\nwdCacheGet, copy failed(%s)", target);
    out = target;
    return;
  }
  out = path.c_str();
}
