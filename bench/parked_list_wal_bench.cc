// The write-ahead log of the data file while a clip list stays parked.
//
// Two processes, as a panel and a browser would be: this one saves 25 clips,
// parks a list of them (wdClipLoad returns the first ten) and keeps it; a
// second one, forked before either touches the region or the store, saves
// SAVES clips (one transaction each). The second prints the log's size
// every tenth of the way, its largest size and the save rate; then this one
// reads the rest of the parked list.
//
// A plain program, run by hand (use a Release build for figures). Runs with
// its own $TAVEXT_ROOT, a temporary folder below FOLDER (default /tmp, a
// disk as the user's store would be), removed at the end.
// Usage: parked_list_wal_bench [SAVES] [FOLDER]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "port/shared_memory.h"
#include "region/region_attach.h"
#include "region/settings.h"
#include "region/zu_browser.h"
#include "store/clipstore.h"

namespace {

using Clock = std::chrono::steady_clock;

long long fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

double mb(long long bytes) { return bytes / 1e6; }

bool openStore() {
  attachRegion();
  return wdInit(zuMem(), zuRecordLock()) == 1;
}

// Counts the rows of a list text (7 fields a row, blank-separated).
int rowsOf(const std::string& rows) {
  if (rows.empty()) return 0;
  return static_cast<int>((std::count(rows.begin(), rows.end(), ' ') + 1) / 7);
}

int saver(int saves, int goFd) {
  char go;
  if (::read(goFd, &go, 1) != 1) return 1;
  if (!openStore()) return 1;
  const std::string data = ZuGetDataDirectory().str() + "/Clipstorea.dat";
  long long largest = 0;
  auto start = Clock::now();
  for (int i = 1; i <= saves; ++i) {
    std::string url = "https://saved.example/page/" + std::to_string(i);
    if (wdClipSave(0, "org", "saved.example", url.c_str(), "https://saved.example/icon.png",
                   "A page title of some length", "saved", i % 100,
                   "a short review of the page") <= 0) {
      std::fprintf(stderr, "save %d failed\n", i);
      return 1;
    }
    largest = std::max(largest, fileSize(data + "-wal"));
    if (i % std::max(1, saves / 10) == 0) {
      std::printf("  after %6d saves: log %9.3f MB, database %7.3f MB\n", i,
                  mb(fileSize(data + "-wal")), mb(fileSize(data)));
      std::fflush(stdout);
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  largest log during the saves: %.3f MB (%lld bytes)\n", mb(largest), largest);
  std::printf("  log at the end: %.3f MB (%lld bytes); database %.3f MB\n",
              mb(fileSize(data + "-wal")), fileSize(data + "-wal"), mb(fileSize(data)));
  std::printf("  %d saves in %.1f s: %.0f saves/s\n", saves, seconds, saves / seconds);
  std::fflush(stdout);  // the child leaves by _exit
  wdClear();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int saves = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string root = std::string(argc > 2 ? argv[2] : "/tmp") + "/tav-wal-bench-XXXXXX";
  if (saves <= 0 || ::mkdtemp(root.data()) == nullptr) {
    std::fprintf(stderr, "usage: parked_list_wal_bench [SAVES] [FOLDER]\n");
    return 1;
  }
  ::setenv("TAVEXT_ROOT", root.c_str(), 1);
  int go[2];
  if (::pipe(go) != 0) return 1;
  pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(go[1]);
    std::fflush(stdout);
    ::_exit(saver(saves, go[0]));
  }
  ::close(go[0]);

  int status = -1;
  bool reaped = false;
  if (openStore()) {
    int browser = wdBrowserInit(kAgentFirefox, nullptr);
    for (int i = 1; i <= 25; ++i) {
      std::string url = "https://listed.example/" + std::to_string(i);
      wdClipSave(0, "org", "listed.example", url.c_str(), "", "A title", "listed", i, "");
    }
    ZuStr first;
    wdClipLoad(browser, "listed", nullptr, nullptr, nullptr, nullptr, 1, first);
    std::string text = first.str();
    std::printf("parked a list of 25 clips (first page: %d rows); %d saves by another process\n",
                rowsOf(text.substr(text.find(',') + 1)), saves);
    std::fflush(stdout);
    if (::write(go[1], "g", 1) == 1) reaped = ::waitpid(child, &status, 0) == child;
    ZuStr second, third;
    wdLoadNext(browser, second);
    wdLoadNext(browser, third);
    std::printf("the parked list then: %d and %d rows\n", rowsOf(second.str()),
                rowsOf(third.str()));
    wdBrowserClear(browser);
    wdClear();
  }
  ::close(go[1]);  // a saver still waiting for the start gives up
  if (!reaped) ::waitpid(child, &status, 0);
  (void)port::unlinkSharedObjectsOfRoot();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
