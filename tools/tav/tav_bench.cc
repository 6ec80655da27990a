// tav_bench: what the command bridge and `tav batch` cost, beside their
// baselines in the same run.
//
//   tav_bench [CLIPS] [FOLDER]
//
// In this process (which loads libClipstore.so as tav does), each command
// is run N times three ways: calling the store export (or, for the
// browser-state command "wdUrlGet", reading the record under the record
// lock) directly; through DefScriptDispatchFunc; and as JSON Lines piped
// through a `tav batch` child. Then CLIPS clips (default 100,000) are saved
// through a batch session and a fresh `tav batch` pages through all of them,
// its resident memory (VmRSS) sampled as it goes.
//
// Works on a private instance root made below FOLDER (default /dev/shm, so
// the figures show the code rather than the disk), removed at the end. Run
// by hand in a Release build; not part of the tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bridge/bridge_host.h"
#include "bridge/script_dispatch.h"
#include "bridge/store_entries.h"
#include "port/shared_library.h"
#include "port/shared_memory.h"
#include "region/builtin_types.h"
#include "region/named_sync.h"
#include "region/region_attach.h"
#include "region/root_record.h"
#include "region/zu_browser.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a (the baseline) and b n times each, in alternating blocks so that
// drift (a growing table, a busy machine) falls on both alike; the
// microseconds per call of each.
void timePair(int n, const std::function<void(int)>& a, const std::function<void(int)>& b,
              double* perA, double* perB) {
  const int kBlock = 50;
  double ta = 0, tb = 0;
  for (int done = 0; done < n; done += kBlock) {
    int k = std::min(kBlock, n - done);
    auto start = Clock::now();
    for (int i = done; i < done + k; ++i) a(i);
    ta += secondsSince(start);
    start = Clock::now();
    for (int i = done; i < done + k; ++i) b(i);
    tb += secondsSince(start);
  }
  *perA = ta * 1e6 / n;
  *perB = tb * 1e6 / n;
}

std::vector<std::string> dispatch(const std::vector<std::string>& command) {
  ZuStrArray input;
  for (const std::string& t : command) input.append(ZuStr(std::string_view(t)));
  ZuStrArray result = DefScriptDispatchFunc(nullptr, input);
  std::vector<std::string> out;
  for (int32_t i = 0; i < result.iiLen; ++i) out.push_back(result[i].str());
  return out;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string jsonLine(const std::vector<std::string>& command) {
  std::string line = "[";
  for (size_t i = 0; i < command.size(); ++i) {
    if (i > 0) line += ',';
    line += jsonString(command[i]);
  }
  return line + "]\n";
}

// A `tav batch` child with pipes both ways.
class BatchChild {
 public:
  explicit BatchChild(const std::string& tav) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(tav.c_str(), tav.c_str(), "batch", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~BatchChild() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

  // Writes all lines and reads as many answer lines, both at once (a pipe
  // holds only so much); the answers' text.
  std::string pump(const std::string& lines, size_t count) {
    std::string answers;
    size_t written = 0, seen = 0;
    fcntl(in_, F_SETFL, O_NONBLOCK);
    while (seen < count) {
      struct pollfd fds[2] = {{written < lines.size() ? in_ : -1, POLLOUT, 0}, {out_, POLLIN, 0}};
      if (poll(fds, 2, 60000) <= 0) break;
      if (fds[0].revents & POLLOUT) {
        ssize_t n = write(in_, lines.data() + written, lines.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
      }
      if (fds[1].revents & (POLLIN | POLLHUP)) {
        char buffer[65536];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '\n';
        answers.append(buffer, static_cast<size_t>(n));
      }
    }
    return answers;
  }
  std::string ask(const std::vector<std::string>& command) { return pump(jsonLine(command), 1); }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The value of a one-line answer ["name","value"].
std::string valueOf(const std::string& answer) {
  size_t comma = answer.find("\",\"");
  if (comma == std::string::npos) return std::string();
  size_t end = answer.rfind('"');
  return answer.substr(comma + 3, end - comma - 3);
}

// Rows of 7 fields in answer lines ["wdLoadNext","f f f ..."].
int countRows(const std::string& answers) {
  int fields = 0;
  size_t start = 0;
  while (start < answers.size()) {
    size_t nl = answers.find('\n', start);
    if (nl == std::string::npos) nl = answers.size();
    std::string value = valueOf(answers.substr(start, nl - start));
    std::replace(value.begin(), value.end(), ',', ' ');  // header "," rows
    if (!value.empty()) fields += 1 + static_cast<int>(std::count(value.begin(), value.end(), ' '));
    start = nl + 1;
  }
  return fields / 7;
}

void row(const char* name, double direct, double bridge, double batch) {
  std::printf("%-26s %10.2f %10.2f %9.2f %12.0f %12.0f %12.0f\n", name, direct, bridge,
              bridge - direct, 1e6 / direct, 1e6 / bridge, 1e6 / batch);
}

// The measurements; the batch children end (at end of their input) when it
// returns.
int run(int clips, const std::string& root) {
  const std::string tav = port::executableDir() + "/tav";
  attachRegion();
  port::Status bound = bindStoreLibrary();
  if (!bound.ok()) {
    std::fprintf(stderr, "tav_bench: %s\n", bound.message().c_str());
    return 1;
  }
  StoreEntries& store = storeEntries();
  bridgeHost().agentBase = 10000;
  if (store.wdInit(zuMem(), zuRecordLock()) != 1) {
    std::fprintf(stderr, "tav_bench: the store did not open\n");
    return 1;
  }

  std::printf("instance root %s; microseconds per command, commands per second\n\n", root.c_str());
  std::printf("%-26s %10s %10s %9s %12s %12s %12s\n", "command", "direct us", "bridge us",
              "added us", "direct/s", "bridge/s", "batch/s");

  // wdUrlGet: the baseline reads the URL under the record lock, as the
  // bridge does, without the command list around it.
  int browser = store.wdBrowserInit(10000, nullptr);
  std::string id = std::to_string(browser);
  dispatch({"wdUrlSet", id, "https://bench.example/some/page?with=parameters"});
  const int kUrlN = 200000;
  std::string sink;
  double direct, bridge;
  timePair(
      kUrlN,
      [&](int) {
        RecordLockGuard lock(zuRecordLock());
        ZuBrowser* b = findBrowser(getRoot(zuRecordLock()), browser);
        sink = b ? b->URL.str() : std::string();
      },
      [&](int) {
        sink = dispatch({"wdUrlGet", id})[1];
      },
      &direct, &bridge);
  BatchChild urlBatch(tav);
  std::string lines;
  for (int i = 0; i < kUrlN; ++i) lines += jsonLine({"wdUrlGet", id});
  auto start = Clock::now();
  urlBatch.pump(lines, kUrlN);
  double batch = secondsSince(start) * 1e6 / kUrlN;
  row("wdUrlGet", direct, bridge, batch);

  // wdClipSave: each call adds one clip (one transaction).
  const int kSaveN = 3000;
  timePair(
      kSaveN,
      [&](int i) {
        std::string url = "https://direct.example/" + std::to_string(i);
        store.wdClipSave(0, "org", "direct.example", url.c_str(), "", "A title", "direct", i,
                         "review");
      },
      [&](int i) {
        dispatch({"wdClipSave", "0", "org", "bridge.example",
                  "https://bridge.example/" + std::to_string(i), "", "A title", "bridge",
                  std::to_string(i), "review"});
      },
      &direct, &bridge);
  lines.clear();
  for (int i = 0; i < kSaveN; ++i) {
    lines += jsonLine({"wdClipSave", "0", "org", "batch.example",
                       "https://batch.example/" + std::to_string(i), "", "A title", "batch",
                       std::to_string(i), "review"});
  }
  start = Clock::now();
  urlBatch.pump(lines, kSaveN);
  batch = secondsSince(start) * 1e6 / kSaveN;
  row("wdClipSave", direct, bridge, batch);

  // wdClipLoad + wdLoadNext: one list of 3,000 clips read to its end
  // (1 + 300 commands), repeated.
  const int kListRounds = 20;
  // Both read the "direct" clips, so they read the same rows.
  int commands = 0;
  double directSeconds = 0, bridgeSeconds = 0;
  for (int r = 0; r < kListRounds; ++r) {
    start = Clock::now();
    ZuStr out;
    store.wdClipLoad(browser, "direct", nullptr, nullptr, nullptr, nullptr, 0, out);
    ++commands;
    for (;;) {
      ZuStr page;
      store.wdLoadNext(browser, page);
      ++commands;
      if (page.empty()) break;
    }
    directSeconds += secondsSince(start);
    start = Clock::now();
    dispatch({"wdClipLoad", id, "direct", "", "", "", "", "0"});
    while (!dispatch({"wdLoadNext", id})[1].empty()) {
    }
    bridgeSeconds += secondsSince(start);
  }
  direct = directSeconds * 1e6 / commands;
  bridge = bridgeSeconds * 1e6 / commands;
  std::string batchId = valueOf(urlBatch.ask({"wdBrowserInit"}));
  lines.clear();
  int batchCommands = 0;
  for (int r = 0; r < kListRounds; ++r) {
    lines += jsonLine({"wdClipLoad", batchId, "direct", "", "", "", "", "0"});
    ++batchCommands;
    for (int p = 0; p < commands / kListRounds - 1; ++p, ++batchCommands) {
      lines += jsonLine({"wdLoadNext", batchId});
    }
  }
  start = Clock::now();
  urlBatch.pump(lines, static_cast<size_t>(batchCommands));
  batch = secondsSince(start) * 1e6 / batchCommands;
  row("wdClipLoad + wdLoadNext", direct, bridge, batch);
  store.wdBrowserClear(browser);

  // The bridge's own floor: a name it does not know, with 1 and with 10
  // parameters (lists built and copied, record lock, table scan; no store).
  std::vector<std::string> one{"wdNoSuchCommand", "1"};
  std::vector<std::string> ten{
      "wdNoSuchCommand", "0",       "org", "site.example", "https://site.example/page", "",
      "A title",         "keyword", "5",   "review"};
  double floorOne, floorTen;
  timePair(
      kUrlN / 2, [&](int) { dispatch(one); }, [&](int) { dispatch(ten); }, &floorOne, &floorTen);
  std::printf("%-26s %10s %10.2f\n%-26s %10s %10.2f\n", "unknown name, 1 parameter", "-", floorOne,
              "unknown name, 9 parameters", "-", floorTen);

  // Resident memory of a batch session paging through CLIPS clips.
  std::printf("\nmaking %d clips through tav batch ...\n", clips);
  lines.clear();
  for (int i = 0; i < clips; ++i) {
    lines +=
        jsonLine({"wdClipSave", "0", "org", "many.example",
                  "https://many.example/page/" + std::to_string(i), "https://many.example/icon.png",
                  "Page number " + std::to_string(i) + ", a title of some length", "many",
                  std::to_string(i % 100), "a short review"});
  }
  start = Clock::now();
  urlBatch.pump(lines, static_cast<size_t>(clips));
  std::printf("  %.1f s (%.0f saves/s)\n", secondsSince(start), clips / secondsSince(start));
  lines.clear();
  lines.shrink_to_fit();

  BatchChild pager(tav);
  std::string pagerId = valueOf(pager.ask({"wdBrowserInit"}));
  long startKiB = residentKiB(pager.pid());
  long peakKiB = startKiB;
  start = Clock::now();
  std::string first = pager.ask({"wdClipLoad", pagerId, "many", "", "", "", "", "0"});
  int pages = first.empty() ? 0 : 1;
  // The first answer holds the header's 7 names before its rows.
  int rows = countRows(first) - 1;
  for (;;) {
    // Ask for 100 pages at a time, then look at the memory.
    std::string ask;
    for (int i = 0; i < 100; ++i) ask += jsonLine({"wdLoadNext", pagerId});
    std::string answers = pager.pump(ask, 100);
    pages += 100;
    rows += countRows(answers);
    long kib = residentKiB(pager.pid());
    if (kib > peakKiB) peakKiB = kib;
    if (answers.find("[\"wdLoadNext\",\"\"]") != std::string::npos) break;
    if (pages > clips) break;
  }
  double pagingSeconds = secondsSince(start);
  std::printf(
      "  paged %d clips (%d commands) in %.1f s; tav batch VmRSS %ld KiB at start, peak "
      "%ld KiB (%.1f MiB; goal < 30 MiB)\n",
      rows, pages, pagingSeconds, startKiB, peakKiB, peakKiB / 1024.0);

  store.wdClear();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int clips = argc > 1 ? std::atoi(argv[1]) : 100000;
  std::string folder = argc > 2 ? argv[2] : "/dev/shm";
  std::string root = folder + "/tav-bench-XXXXXX";
  if (clips <= 0 || mkdtemp(root.data()) == nullptr) {
    std::fprintf(stderr, "usage: tav_bench [CLIPS] [FOLDER]\n");
    return 1;
  }
  setenv("TAVEXT_ROOT", root.c_str(), 1);
  signal(SIGPIPE, SIG_IGN);
  int status = run(clips, root);
  port::Status removed = port::unlinkSharedObjectsOfRoot();
  if (!removed.ok()) std::fprintf(stderr, "tav_bench: %s\n", removed.message().c_str());
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return status;
}
