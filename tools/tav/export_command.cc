// `tav export [--format html|json|md] [FILE]`: every clip out of the store.
//
// An export holds the decrypted texts (addresses, titles, reviews), so a
// file is written with mode 0600: first as a temporary file beside FILE,
// then renamed over it, so FILE is never a half-written export and never
// readable by others, also while it is written.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "bridge/store_entries.h"
#include "store/clipstore.h"
#include "tools/tav/clip_json_format.h"
#include "tools/tav/exported_clips.h"
#include "tools/tav/table_output.h"
#include "tools/tav/user_commands.h"

using tav::fail;
using tav::Failure;
using tav::ok;

namespace {

// The export's file: a 0600 temporary beside the target until commit().
class ExportFile {
 public:
  // Cleans up after every return that did not reach a successful commit(), which leaves both
  // members empty. This covers the error returns of exportClips() and an exception during the
  // walk.
  ~ExportFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  Failure open(const std::string& target) {
    target_ = target;
    // The temporary stays in the target's folder because rename() works only within one file
    // system. mkstemp() replaces the six X in place, so temporary_ then holds the real name.
    temporary_ = target + ".tav-XXXXXX";
    int fd = ::mkstemp(temporary_.data());  // mode 0600
    if (fd < 0) {
      // No file was made, so the destructor must not unlink the pattern.
      temporary_.clear();
      return fail(tav::kExitUsage, "cannot write " + target + ": " + std::strerror(errno));
    }
    stream_ = ::fdopen(fd, "w");
    if (stream_ == nullptr) {
      ::close(fd);
      return fail(tav::kExitStartup, "cannot write " + target);
    }
    return ok();
  }
  std::FILE* stream() const { return stream_; }
  Failure commit() {
    // Buffered bytes go to the kernel, then to the disk, before the rename; otherwise a crash
    // could leave the new name on incomplete data. ferror() also catches earlier failed writes
    // whose results were not looked at, such as the header's.
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_) &&
                   ::fsync(::fileno(stream_)) == 0;
    std::fclose(stream_);
    stream_ = nullptr;
    // On failure temporary_ stays set, so the destructor removes the file and an older export
    // under the target name remains as it was.
    if (!written || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      return fail(tav::kExitStartup, "cannot write " + target_ + ": " + std::strerror(errno));
    }
    temporary_.clear();
    return ok();
  }

 private:
  std::string target_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

// What the walk hands from clip to clip through the callback's user pointer: JSON goes straight to
// out, the other formats collect in kept.
struct ExportWalk {
  std::FILE* out = nullptr;
  bool json = false;
  bool first = true;
  bool writeFailed = false;
  uint64_t unreadable = 0;
  std::vector<ExportedClip> kept;
};

int visitClip(void* user, const WdClipFields* c) {
  auto* walk = static_cast<ExportWalk*>(user);
  walk->unreadable += static_cast<uint64_t>(c->unreadable);
  if (walk->json) {
    // The separator comes before the clip, since the callback cannot know which clip is the last.
    // Two clips give the header, a line feed, the first object, a comma and line feed, then the
    // second; exportClips() adds the line feed and footer. This is the line layout ClipJsonReader
    // streams.
    std::string line = (walk->first ? "\n" : ",\n") + dumpJson(clipJsonObject(*c));
    walk->first = false;
    if (std::fwrite(line.data(), 1, line.size(), walk->out) != line.size()) {
      walk->writeFailed = true;
      return 1;
    }
    return 0;
  }
  // The values are matched by position, so their order must follow the fields of ExportedClip.
  walk->kept.push_back({c->clip, c->url, c->title, c->icon, c->org, c->site, c->keyword, c->review,
                        c->point, c->clipTime, c->pageTime});
  return 0;
}

}  // namespace

int UserCommands::exportClips(const ExportOptions& o) {
  if (o.format != "html" && o.format != "json" && o.format != "md") {
    return finish(fail(tav::kExitUsage, "--format takes html, json or md, not '" + o.format + "'"));
  }
  // The key is asked for before the temporary is made, so a store that stays locked leaves no file
  // behind.
  Failure f = needKey();
  if (f.failed()) return finish(f);
  ExportFile file;
  std::FILE* out = stdout;
  if (!o.file.empty()) {
    f = file.open(o.file);
    if (f.failed()) return finish(f);
    out = file.stream();
  }
  ExportWalk walk;
  walk.out = out;
  walk.json = o.format == "json";
  if (walk.json) std::fputs(kClipJsonHeader, out);
  int count;
  try {
    count = storeEntries().wdClipExport(visitClip, &walk);
  } catch (const std::exception& e) {
    return finish(fail(tav::kExitDatabase, std::string("database error during the export: ") +
                                               e.what()));
  }
  if (count < 0) return finish(fail(tav::kExitLocked, "store is locked"));
  if (walk.writeFailed) return finish(fail(tav::kExitStartup, "cannot write the export"));
  bool written = true;
  if (walk.json) {
    written = std::fputs("\n", out) >= 0 && std::fputs(kClipJsonFooter, out) >= 0 &&
              std::fputs("\n", out) >= 0;
  } else if (o.format == "html") {
    written = writeNetscapeHtml(out, std::move(walk.kept));
  } else {
    written = writeMarkdown(out, std::move(walk.kept));
  }
  if (!written) return finish(fail(tav::kExitStartup, "cannot write the export"));
  if (!o.file.empty()) {
    f = file.commit();
    if (f.failed()) return finish(f);
    std::fprintf(stderr, "tav: %d clips exported to %s (mode 0600: it holds decrypted texts)\n",
                 count, o.file.c_str());
  }
  // Checked after commit(): the export is kept with its empty values, and only the exit status and
  // message tell of them.
  if (walk.unreadable > 0) {
    return finish(fail(tav::kExitDatabase,
                       std::to_string(walk.unreadable) +
                           " values could not be decrypted and were exported empty: damaged, or "
                           "written under another data key"));
  }
  return tav::kExitOk;
}
