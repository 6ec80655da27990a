// `tav import FILE [--format F]`: bookmark files into the store.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "bridge/store_entries.h"
#include "store/clipstore.h"
#include "tools/tav/chromium_bookmarks_reader.h"
#include "tools/tav/clip_json_format.h"
#include "tools/tav/firefox_places_reader.h"
#include "tools/tav/import_format.h"
#include "tools/tav/import_run.h"
#include "tools/tav/netscape_html_reader.h"
#include "tools/tav/progress_bar.h"
#include "tools/tav/table_output.h"
#include "tools/tav/user_commands.h"

using tav::fail;
using tav::Failure;
using tav::ok;

namespace {

// streamFile() reads in pieces of 64 KiB; the format is judged from the first 4 KiB at most.
constexpr size_t kReadPiece = 1 << 16;
constexpr size_t kDetectBytes = 4096;

// A file descriptor closed on every path.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice, the second time perhaps one that has since been
  // opened for something else.
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// read() that tells an interrupt (0 bytes, *interrupted) from the end.
ssize_t readSome(int fd, char* buffer, size_t size, bool* interrupted) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return n;
    // A signal that did not ask for an interrupt only restarts the read. Other errors return -1
    // with errno still set for the caller's message.
    if (errno != EINTR) return -1;
    if (interruptRequested()) {
      *interrupted = true;
      return 0;
    }
  }
}

// Streams the rest of `fd` through a reader with feed(bytes)/finish().
template <typename Feed>
Failure streamFile(int fd, const std::string& path, std::string head, ImportRun& run, Feed feed) {
  // The head was already taken from fd to detect the format, so it is counted and fed before
  // anything more is read. Only a read error is a failure here; when the feed declines, the run
  // stops or the user interrupts, the result is ok() and the caller finds the cause in the run or
  // in its own flags.
  uint64_t read = head.size();
  run.progress(read);
  if (!head.empty() && !feed(head)) return ok();
  std::string buffer(kReadPiece, '\0');
  for (;;) {
    if (run.stopped()) return ok();
    bool interrupted = false;
    ssize_t n = readSome(fd, buffer.data(), buffer.size(), &interrupted);
    if (interrupted) return ok();
    if (n < 0) return fail(tav::kExitStartup, "cannot read " + path + ": " + std::strerror(errno));
    if (n == 0) return ok();
    read += static_cast<uint64_t>(n);
    run.progress(read);
    if (!feed(std::string_view(buffer.data(), static_cast<size_t>(n)))) return ok();
  }
}

// Joins the counts by reason, for example "2 malformed, 1 cut off"; empty when nothing was
// refused.
std::string refusalText(const ImportRun& run) {
  std::string text;
  for (const auto& [reason, count] : run.refusals()) {
    if (!text.empty()) text += ", ";
    text += std::to_string(count) + " " + reason;
  }
  return text;
}

}  // namespace

// Checks the options and the file, detects the format, unlocks the store and only then lets one
// reader pass its clips to the ImportRun, which stores them through wdClipImport(). Failures
// before the run starts return at once; later ones are kept in f, so that the summary is still
// printed.
int UserCommands::importClips(const ImportOptions& o) {
  ImportFormat format = ImportFormat::kUnknown;
  if (!o.format.empty()) {
    format = importFormatNamed(o.format);
    if (format == ImportFormat::kUnknown) {
      return finish(fail(tav::kExitUsage, "--format takes html, chromium, firefox or json, not '" +
                                              o.format + "'"));
    }
  }
  FileHandle file(::open(o.file.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return finish(fail(tav::kExitUsage, "cannot open " + o.file + ": " + std::strerror(errno)));
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
    return finish(fail(tav::kExitUsage, o.file + " is a folder, not a file"));
  }
  // The first kilobytes tell the format; they are kept and read first, so
  // that a pipe works as well as a file.
  InterruptCatcher interrupts;
  std::string head;
  {
    std::string buffer(kDetectBytes, '\0');
    // A pipe may return less than asked for, so reading goes on until the head is full or the
    // input ends. Asking only for the remainder keeps the head within kDetectBytes.
    while (head.size() < kDetectBytes) {
      bool interrupted = false;
      ssize_t n = readSome(file.get(), buffer.data(), kDetectBytes - head.size(), &interrupted);
      // No clip has been handed to the store yet, so the count is certain to be zero.
      if (interrupted) return finish(fail(tav::kExitInterrupted, "import interrupted: 0 clips added"));
      if (n < 0) {
        return finish(fail(tav::kExitStartup, "cannot read " + o.file + ": " + std::strerror(errno)));
      }
      if (n == 0) break;
      head.append(buffer.data(), static_cast<size_t>(n));
    }
  }
  // A format given by the user wins; the content is looked at only without one.
  if (format == ImportFormat::kUnknown) format = detectImportFormat(head);
  if (format == ImportFormat::kUnknown) {
    return finish(fail(tav::kExitUsage,
                       "cannot tell the format of " + o.file +
                           "; give --format html, chromium, firefox or json"));
  }
  // These two readers get the path and read the file on their own. From a pipe, the bytes already
  // taken into the head would be lost to them.
  if ((format == ImportFormat::kChromium || format == ImportFormat::kFirefox) &&
      !S_ISREG(info.st_mode)) {
    return finish(fail(tav::kExitUsage, std::string(importFormatTitle(format)) +
                                            " is read from a regular file, not a pipe"));
  }
  // A locked store asks for its password before anything is read or written.
  Failure f = needKey();
  if (f.failed()) return finish(f);

  // The size is passed as 0 where it is unknown, as for a pipe, and for Firefox, whose file is
  // read through SQLite and not through streamFile(). With --json, or when standard error is no
  // terminal, the bar is switched off.
  ProgressBar bar(!options_.json && ::isatty(STDERR_FILENO) == 1,
                  S_ISREG(info.st_mode) && format != ImportFormat::kFirefox
                      ? static_cast<uint64_t>(info.st_size)
                      : 0);
  StoreEntries& store = storeEntries();
  // The callbacks hold references to the store and the bar, so both are declared before the run
  // and outlive it. The outcomes vector is not resized here: it must come with room for one entry
  // per clip.
  ImportRun run(
      [&store](const std::vector<WdClipFields>& clips, std::vector<int32_t>* outcomes) {
        return store.wdClipImport(clips.data(), static_cast<int>(clips.size()), outcomes->data());
      },
      [&bar](uint64_t bytes, uint64_t entries) { bar.show(bytes, entries); });

  std::string error;
  try {
    switch (format) {
      case ImportFormat::kHtml: {
        NetscapeHtmlReader reader(run);
        f = streamFile(file.get(), o.file, std::move(head), run,
                       [&](std::string_view bytes) { return reader.feed(bytes); });
        // finish() is for input that came to its end, not for a failed read or a stopped run.
        if (!f.failed() && !run.stopped()) reader.finish();
        break;
      }
      case ImportFormat::kJson: {
        ClipJsonReader reader(run);
        bool bad = false;
        f = streamFile(file.get(), o.file, std::move(head), run, [&](std::string_view bytes) {
          // feed() returns false both when the sink stops and when the file is not acceptable;
          // only the second sets a message, and only that makes the import fail.
          bad = !reader.feed(bytes, &error) && !error.empty();
          return !bad && !run.stopped();
        });
        if (!f.failed() && !bad && !run.stopped() && !reader.finish(&error)) bad = true;
        if (bad) f = fail(tav::kExitUsage, "cannot import " + o.file + ": " + error);
        break;
      }
      case ImportFormat::kChromium:
        if (!readChromiumBookmarks(o.file, run, &error)) f = fail(tav::kExitUsage, error);
        break;
      case ImportFormat::kFirefox:
        if (!readFirefoxPlaces(o.file, run, &error)) f = fail(tav::kExitUsage, error);
        break;
      default:
        break;
    }
    // An interrupt leaves f without failure, so the flush is reached then too; a read error or a
    // bad file skips it.
    if (!f.failed()) run.flush();
  } catch (const std::exception& e) {
    // A database error ends the import; the transaction it broke left
    // nothing behind.
    f = fail(tav::kExitDatabase, std::string("database error during the import: ") + e.what());
  }
  // Takes the bar off the terminal before the summary is written.
  bar.clear();
  // Replaces any earlier failure, so the user sees the lock as the cause.
  if (run.locked()) {
    f = fail(tav::kExitLocked, "the store was locked during the import (another program locked it)");
  }
  bool interrupted = run.interrupted();
  // The summary is printed after failures as well, since clips may have been added before them.
  if (options_.json) {
    nlohmann::json summary = {{"added", run.added()},
                              {"duplicates", run.duplicates()},
                              {"refused", run.refused()},
                              {"reasons", run.refusals()},
                              {"format", importFormatTitle(format)},
                              {"interrupted", interrupted}};
    printJson(stdout, summary);
  } else {
    std::string refusals = refusalText(run);
    // The temporary string behind c_str() lives until the end of the whole printf statement, so
    // the pointer is valid during the call.
    std::printf("%llu added, %llu duplicates, %llu refused%s\n",
                static_cast<unsigned long long>(run.added()),
                static_cast<unsigned long long>(run.duplicates()),
                static_cast<unsigned long long>(run.refused()),
                refusals.empty() ? "" : (" (" + refusals + ")").c_str());
  }
  // An interrupt sets the status only when nothing else failed; a database error or a lock keeps
  // its own.
  if (!f.failed() && interrupted) {
    f = fail(tav::kExitInterrupted,
             "import interrupted: " + std::to_string(run.added()) +
                 " clips were added before it stopped, and the store holds whole clips only; "
                 "import the same file again to add the rest (clips already there count as "
                 "duplicates)");
  }
  return finish(f);
}
